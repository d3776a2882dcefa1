// The platform's socket stand-in: error codes, names, and WSAAsyncSelect's notification rules.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsock.h"
#include "support/LoopbackPeer.h"

namespace {

using namespace std::chrono_literals;
using winsock::SOCKET;
using winsock::TMessage;

// Count matches on event and socket and ignores this number, so a message posted with another Msg
// value would be counted too.
constexpr unsigned kMsg = winsock::kWM_USER + 300;
// Already in network order, so it compares directly with the addr fields and HostEntry addresses
// without another conversion.
const uint32_t kLoopback = winsock::htonl(0x7F000001u);

// Takes the port in host order and swaps it here, so callers must not pass it through htons first.
// Port 0 in a bind leaves the choice to the system.
winsock::SockAddrIn Loopback(uint16_t port) {
    winsock::SockAddrIn a;
    a.family = winsock::kAF_INET;
    a.port = winsock::htons(port);
    a.addr = kLoopback;
    return a;
}

// A hidden window that records what it is sent.
class Window {
  public:
    // The handler captures its own shared_ptr to the log rather than this, so neither a late
    // message nor a test reading the log after the window is gone touches a destroyed Window.
    Window()
        : log_(std::make_shared<std::vector<TMessage>>()),
          wnd_(winsock::AllocateHWnd([log = log_](TMessage& m) { log->push_back(m); })) {}
    ~Window() { winsock::DeallocateHWnd(wnd_); }
    winsock::HWND Handle() const { return wnd_; }
    std::vector<TMessage>& Log() { return *log_; }
    std::shared_ptr<std::vector<TMessage>> SharedLog() const { return log_; }

    // Dispatches events for ms milliseconds.
    void Pump(int ms) {
        QElapsedTimer t;
        t.start();
        // The full time passes even when messages arrive early. That is what tests need to show
        // that a notification does not come, but it makes them as slow as the sum of their pumps.
        while (t.elapsed() < ms) {
            winsock::ProcessMessages();
            QThread::msleep(2);
        }
    }
    // Dispatches events until `count` messages with this event have arrived (or 3 s passed).
    bool PumpUntil(long event, SOCKET s = -1, int count = 1) {
        // The count is the total since the log was last cleared, not the number of new arrivals.
        // After one FD_READ has been logged, waiting for the next one means passing 2; passing 1
        // would return true at once.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 3000) {
            winsock::ProcessMessages();
            if (Count(event, s) >= count) return true;
            QThread::msleep(2);
        }
        return false;
    }
    int Count(long event, SOCKET s = -1) const {
        int n = 0;
        // The low 16 bits of LParam hold the event and the bits above them the error code, so a
        // failed event is counted like a successful one. A socket of -1 matches messages for any
        // socket.
        for (const TMessage& m : *log_)
            if ((m.LParam & 0xFFFF) == event && (s == -1 || m.WParam == static_cast<uintptr_t>(s)))
                ++n;
        return n;
    }

  private:
    // Must stay declared before wnd_: members are initialised in declaration order, and the
    // handler given to AllocateHWnd copies this pointer.
    std::shared_ptr<std::vector<TMessage>> log_;
    winsock::HWND wnd_;
};

// A connected pair: our socket (through the stand-in) and the test's peer.
struct Connection {
    explicit Connection(LoopbackListener& listener) {
        s = winsock::socket(winsock::kAF_INET, winsock::kSOCK_STREAM, 0);
        const auto a = Loopback(listener.Port());
        // The kernel completes the handshake for a listening socket by itself, so this blocking
        // connect returns before Accept is called and one thread can play both sides.
        EXPECT_EQ(winsock::connect(s, &a, sizeof a), 0);
        peer = listener.Accept();
    }
    ~Connection() {
        // A test that closes the socket itself sets s to -1. Otherwise this would close the same
        // number twice, and by then the system may have given it to another socket.
        if (s != -1) winsock::closesocket(s);
    }
    SOCKET s = -1;
    LoopbackPeer peer;
};

TEST(Winsock, StartupIsCounted) {
    // The count belongs to the whole process, so the test measures from wherever it stands instead
    // of assuming zero.
    const int before = winsock::StartupCount();
    EXPECT_EQ(winsock::WSAStartup(0x0101), 0);
    EXPECT_EQ(winsock::WSAStartup(0x0101), 0);
    EXPECT_EQ(winsock::StartupCount(), before + 2);
    EXPECT_EQ(winsock::WSACleanup(), 0);
    EXPECT_EQ(winsock::WSACleanup(), 0);
    EXPECT_EQ(winsock::StartupCount(), before);
    // One cleanup too many can be tried only from zero; with a higher starting count it would
    // succeed and take away a startup made elsewhere. The failed call must leave the count at 0,
    // not at -1.
    if (before == 0) {
        EXPECT_EQ(winsock::WSACleanup(), -1);
        EXPECT_EQ(winsock::StartupCount(), 0);
    }
}

TEST(Winsock, DottedAddressesAndByteOrder) {
    const struct {
        const char* text;
        uint32_t hostOrder;
    } rows[] = {
        {"127.0.0.1", 0x7F000001u},       {"192.168.1.20", 0xC0A80114u},
        {"10.0.0.1", 0x0A000001u},        {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFFu}, {"", 0xFFFFFFFFu},
        {"not.an.address", 0xFFFFFFFFu},  {"1.2.3.256", 0xFFFFFFFFu},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(winsock::ntohl(winsock::inet_addr(row.text)), row.hostOrder) << row.text;
    }
    EXPECT_EQ(winsock::inet_ntoa(winsock::htonl(0xC0A80014u)), "192.168.0.20");
    // This value holds on a little-endian host, where the two bytes swap. The round trip through
    // ntohs after it and the look at the first byte in memory below hold for either byte order.
    EXPECT_EQ(winsock::htons(0x1234), 0x3412);
    EXPECT_EQ(winsock::ntohs(winsock::htons(21)), 21);
    const uint32_t a = winsock::inet_addr("1.2.3.4");
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&a)[0], 1) << "network order in memory";
}

TEST(Winsock, ResolverGivesOneEntryPerAddressAndCanBeReplaced) {
    const auto entry = winsock::gethostbyname("localhost");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->length, 4);
    ASSERT_EQ(entry->addresses.size(), 1u);
    EXPECT_EQ(entry->addresses[0], kLoopback);

    // The hook answers every gethostbyname call while it is set, including localhost, which
    // resolved a moment ago. An empty optional becomes a failed lookup with kWSAHOST_NOT_FOUND.
    winsock::SetResolverHook([](const std::string& name) -> std::optional<winsock::HostEntry> {
        if (name != "two") return std::nullopt;
        return winsock::HostEntry{4,
                                  {winsock::inet_addr("10.0.0.1"), winsock::inet_addr("10.0.0.2")}};
    });
    EXPECT_EQ(winsock::gethostbyname("two")->addresses.size(), 2u);
    EXPECT_FALSE(winsock::gethostbyname("localhost").has_value());
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAHOST_NOT_FOUND);
    // The hook is not tied to any object in this test, so it has to be taken out by hand, or later
    // lookups would still go through it. The next line shows that the ordinary resolver is back.
    winsock::SetResolverHook(nullptr);
    EXPECT_TRUE(winsock::gethostbyname("localhost").has_value());
}

TEST(Winsock, ErrorsAreRecognisable) {
    LoopbackListener listener;
    Connection c(listener);
    // This socket has no registration and so still blocks. The refusal therefore comes from
    // connect itself, whereas a registered socket learns of it through FD_CONNECT.
    SOCKET fresh = winsock::socket(winsock::kAF_INET, winsock::kSOCK_STREAM, 0);
    winsock::SockAddrIn peer;
    int length = sizeof peer;
    EXPECT_EQ(winsock::getpeername(fresh, &peer, &length), -1);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAENOTCONN);
    const auto refused = Loopback(UnusedLoopbackPort());
    EXPECT_EQ(winsock::connect(fresh, &refused, sizeof refused), -1);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAECONNREFUSED);
    winsock::closesocket(fresh);

    // Registering (even for nothing) makes the socket non-blocking.
    Window w;
    // The connection is idle, so if this call left the socket blocking, the recv below would wait
    // for data that the peer does not send.
    ASSERT_EQ(winsock::WSAAsyncSelect(c.s, w.Handle(), kMsg, 0), 0);
    char buf[4];
    EXPECT_EQ(winsock::recv(c.s, buf, sizeof buf, 0), -1);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAEWOULDBLOCK);
}

TEST(Winsock, BufferSizesAddressReuseAndTheUnsentLimitCanBeSetAndNothingElse) {
    SOCKET s = winsock::socket(winsock::kAF_INET, winsock::kSOCK_STREAM, 0);
    ASSERT_NE(s, -1);
    const int size = 1 << 20;
    const char* value = reinterpret_cast<const char*>(&size);
    // The kernel reports the doubled size it keeps for a size it was given.
    int kept = 0;
    // getsockopt reads this as the room available and writes back the size it used. The options
    // read here are ints, so one variable serves for the whole test.
    socklen_t length = sizeof kept;
    ASSERT_EQ(winsock::setsockopt(s, winsock::kSOL_SOCKET, winsock::kSO_RCVBUF, value, sizeof size),
              0);
    // Read back with the system's own getsockopt, so the check does not depend on the layer under
    // test. This works because a SOCKET here is a plain file descriptor.
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_RCVBUF, &kept, &length), 0);
    EXPECT_GE(kept, size);
    EXPECT_EQ(winsock::setsockopt(s, winsock::kSOL_SOCKET, winsock::kSO_SNDBUF, value, sizeof size),
              0);
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_SNDBUF, &kept, &length), 0);
    EXPECT_GE(kept, size);

    // Address reuse is the caller's choice (active mode's listening socket makes it), not bind's.
    const int on = 1;
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &kept, &length), 0);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(winsock::setsockopt(s, winsock::kSOL_SOCKET, winsock::kSO_REUSEADDR,
                                  reinterpret_cast<const char*>(&on), sizeof on),
              0);
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &kept, &length), 0);
    // A switched-on flag need not read back as exactly 1, so the test asks only for a value other
    // than zero.
    EXPECT_NE(kept, 0);

    // The TCP level offers the limit on bytes held unsent, and nothing else.
    const int unsent = 32 * 1024;
    // Zero is the state of a new socket: no limit of its own.
    ASSERT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kept, &length), 0);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(winsock::setsockopt(s, winsock::kIPPROTO_TCP, winsock::kTCP_NOTSENT_LOWAT,
                                  reinterpret_cast<const char*>(&unsent), sizeof unsent),
              0);
    ASSERT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kept, &length), 0);
    // Unlike the buffer sizes, this limit is kept as given: 32 * 1024 reads back as 32768.
    EXPECT_EQ(kept, unsent);
    // The level is supported and the value is well formed, so the refusal is about the option
    // number alone.
    EXPECT_EQ(winsock::setsockopt(s, winsock::kIPPROTO_TCP, 0x0001 /* TCP_NODELAY */,
                                  reinterpret_cast<const char*>(&on), sizeof on),
              -1);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAENOPROTOOPT);

    EXPECT_EQ(
        winsock::setsockopt(s, winsock::kSOL_SOCKET, 0x0008 /* SO_KEEPALIVE */, value, sizeof size),
        -1);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAENOPROTOOPT);
    // kSO_RCVBUF was accepted above with a full int, so the length of 2 is what fails here. A
    // value too short for its option gives kWSAEFAULT, not kWSAENOPROTOOPT.
    EXPECT_EQ(winsock::setsockopt(s, winsock::kSOL_SOCKET, winsock::kSO_RCVBUF, value, 2), -1);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAEFAULT);
    winsock::closesocket(s);
}

TEST(Winsock, MessagesArriveOnlyWhenEventsAreDispatched) {
    Window w;
    // Packs LParam as a notification does, with the event in the low 16 bits and the error above
    // them. Shifting right by 16 gives 10054 back.
    winsock::PostMessage(w.Handle(), kMsg, 7, winsock::kFD_READ | (10054 << 16));
    // Posting only queues. A handler that ran inside PostMessage would already have filled the log
    // here.
    EXPECT_TRUE(w.Log().empty());
    winsock::ProcessMessages();
    ASSERT_EQ(w.Log().size(), 1u);
    EXPECT_EQ(w.Log()[0].Msg, kMsg);
    EXPECT_EQ(w.Log()[0].WParam, 7u);
    EXPECT_EQ(w.Log()[0].LParam >> 16, 10054);
}

TEST(Winsock, ReleasedWindowGetsNoQueuedMessages) {
    auto w = std::make_unique<Window>();
    // Taken before the window is destroyed, since the log can no longer be reached through w after
    // the reset.
    auto log = w->SharedLog();
    winsock::PostMessage(w->Handle(), kMsg, 1, winsock::kFD_READ);
    w.reset();
    winsock::ProcessMessages();
    EXPECT_TRUE(log->empty());
}

TEST(Winsock, WindowReleasedFromItsOwnMessageGetsNothingMore) {
    int calls = 0;
    // Declared before the handler because the lambda captures it by reference. The handler first
    // runs inside ProcessMessages, when the assignment below has already filled it in.
    winsock::HWND wnd = nullptr;
    wnd = winsock::AllocateHWnd([&](TMessage&) {
        ++calls;
        winsock::DeallocateHWnd(wnd);
    });
    winsock::PostMessage(wnd, kMsg, 1, winsock::kFD_READ);
    // Still queued when the handling of message 1 releases the window, so it has to be dropped
    // during the same round of dispatching. If it were delivered, calls would be 2.
    winsock::PostMessage(wnd, kMsg, 2, winsock::kFD_READ);
    winsock::ProcessMessages();
    winsock::PostMessage(wnd, kMsg, 3, winsock::kFD_READ);  // released: dropped
    winsock::ProcessMessages();
    // Runs deletions that Qt has put off, so a window freed late is torn down while calls and wnd,
    // which its handler refers to, still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(calls, 1);
}

TEST(Winsock, ReadIsNotifiedOncePerReadinessAndReArmedByRecv) {
    LoopbackListener listener;
    Connection c(listener);
    Window w;
    ASSERT_EQ(winsock::WSAAsyncSelect(c.s, w.Handle(), kMsg, winsock::kFD_READ), 0);
    w.Pump(50);
    EXPECT_EQ(w.Count(winsock::kFD_READ), 0) << "no data, no notification";

    c.peer.Send("ab");
    ASSERT_TRUE(w.PumpUntil(winsock::kFD_READ, c.s));
    // Data arriving after a notification does not cause a second one by itself; the count stays at
    // 1 until recv is called.
    c.peer.Send("cd");
    w.Pump(100);
    EXPECT_EQ(w.Count(winsock::kFD_READ), 1) << "not re-armed before a recv";

    char buf[2];
    // Takes "ab" and leaves "cd". The recv re-arms the notification, and since data is still
    // waiting the second message comes without any further send.
    ASSERT_EQ(winsock::recv(c.s, buf, 2, 0), 2);
    EXPECT_TRUE(w.PumpUntil(winsock::kFD_READ, c.s, 2)) << "data left after the recv";
    // This recv re-arms as well, but it empties the socket, so the count must stay at 2.
    ASSERT_EQ(winsock::recv(c.s, buf, 2, 0), 2);
    w.Pump(100);
    EXPECT_EQ(w.Count(winsock::kFD_READ), 2) << "nothing left: no notification";

    c.peer.Close();  // the end makes the socket readable: one notification
    EXPECT_TRUE(w.PumpUntil(winsock::kFD_READ, c.s, 3));
    // A result of 0 is the end of the stream. The socket stays readable from then on, so plain
    // re-arming after this recv would report the end again and again; the count must stay at 3.
    EXPECT_EQ(winsock::recv(c.s, buf, 2, 0), 0);
    w.Pump(100);
    EXPECT_EQ(w.Count(winsock::kFD_READ), 3) << "the end is reported once";
}

TEST(Winsock, AcceptIsNotifiedAndTheNewSocketInheritsTheRegistration) {
    Window w;
    SOCKET l = winsock::socket(winsock::kAF_INET, winsock::kSOCK_STREAM, 0);
    const uint16_t port = UnusedLoopbackPort();
    const auto a = Loopback(port);
    ASSERT_EQ(winsock::bind(l, &a, sizeof a), 0);
    ASSERT_EQ(winsock::listen(l, 2), 0);
    // The one mask given to the listening socket serves both sockets: the listener reports the
    // accept, and the accepted socket reports write and read with no WSAAsyncSelect call of its
    // own.
    ASSERT_EQ(winsock::WSAAsyncSelect(l, w.Handle(), kMsg, 27), 0);

    LoopbackPeer client = LoopbackPeer::Connect("127.0.0.1", port);
    ASSERT_TRUE(w.PumpUntil(winsock::kFD_ACCEPT, l));
    winsock::SockAddrIn from;
    int length = sizeof from;
    SOCKET s = winsock::accept(l, &from, &length);
    ASSERT_NE(s, -1);
    EXPECT_EQ(from.addr, kLoopback);
    // Matching on s proves that the message names the new socket and not the listening one.
    ASSERT_TRUE(w.PumpUntil(winsock::kFD_WRITE, s)) << "a connected socket is writable";
    client.Send("x");
    ASSERT_TRUE(w.PumpUntil(winsock::kFD_READ, s));
    char buf[1];
    EXPECT_EQ(winsock::recv(s, buf, 1, 0), 1);
    // The single byte sent is gone, so a blocking socket would hang here. The accepted socket took
    // over the non-blocking state together with the registration.
    EXPECT_EQ(winsock::recv(s, buf, 1, 0), -1) << "non-blocking, like the listening socket";
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAEWOULDBLOCK);
    winsock::closesocket(s);
    winsock::closesocket(l);
}

TEST(Winsock, ConnectIsNotifiedWithItsErrorCode) {
    LoopbackListener listener;
    Window w;
    const struct {
        const char* name;
        uint16_t port;
        int error;
    } rows[] = {{"accepted", listener.Port(), 0},
                {"refused", UnusedLoopbackPort(), winsock::kWSAECONNREFUSED}};
    for (const auto& row : rows) {
        // Both rows share the window, and the checks below look at the first message, so leftovers
        // from the row before would be taken for this row's.
        w.Log().clear();
        SOCKET s = winsock::socket(winsock::kAF_INET, winsock::kSOCK_STREAM, 0);
        ASSERT_EQ(winsock::WSAAsyncSelect(s, w.Handle(), kMsg, 27), 0) << row.name;
        const auto a = Loopback(row.port);
        // Registered sockets do not block, so an unfinished connect returns an error with
        // kWSAEWOULDBLOCK and the outcome arrives as a message. An immediate success is accepted
        // too, and FD_CONNECT is still expected after it.
        if (winsock::connect(s, &a, sizeof a) != 0) {
            EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAEWOULDBLOCK) << row.name;
        }
        ASSERT_TRUE(w.PumpUntil(winsock::kFD_CONNECT, s)) << row.name;
        // The connect message has to come before any write message, because a program starts
        // sending on FD_WRITE and must know the outcome by then.
        EXPECT_EQ(w.Log()[0].LParam & 0xFFFF, winsock::kFD_CONNECT) << row.name;
        EXPECT_EQ(w.Log()[0].LParam >> 16, row.error) << row.name;
        w.Pump(50);
        // The system marks a refused socket as readable and writable as well, so the layer has to
        // hold those events back. A successful connect gives exactly one FD_WRITE.
        EXPECT_EQ(w.Count(winsock::kFD_WRITE, s), row.error == 0 ? 1 : 0) << row.name;
        EXPECT_EQ(w.Count(winsock::kFD_READ, s), 0) << row.name;
        winsock::closesocket(s);
    }
    LoopbackPeer accepted = listener.Accept();
}

TEST(Winsock, WriteIsReArmedWhenASendWouldBlock) {
    LoopbackListener listener;
    Connection c(listener);
    Window w;
    ASSERT_EQ(winsock::WSAAsyncSelect(c.s, w.Handle(), kMsg, winsock::kFD_WRITE), 0);
    ASSERT_TRUE(w.PumpUntil(winsock::kFD_WRITE, c.s));
    // The peer reads nothing during the loop below, so repeated 64 KB sends fill the buffers at
    // both ends until a send is refused.
    std::string chunk(1 << 16, 'z');
    std::size_t sent = 0;
    for (;;) {
        const int n = winsock::send(c.s, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (n < 0) break;
        sent += static_cast<std::size_t>(n);
        // Ends the test at 1 GiB if send never reports a full buffer, instead of looping forever.
        ASSERT_LT(sent, std::size_t{1} << 30);
    }
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAEWOULDBLOCK);
    w.Pump(50);
    EXPECT_EQ(w.Count(winsock::kFD_WRITE), 1) << "still full: nothing yet";
    // Draining needs its own thread, because this one has to keep dispatching events for the
    // notification to arrive. Receive is given the exact number of bytes sent, so it can finish
    // without the connection being closed.
    std::thread drain([&] { c.peer.Receive(sent, 5000); });
    // An EXPECT and not an ASSERT: an ASSERT would return before the join, and destroying a thread
    // that is still joinable ends the program.
    EXPECT_TRUE(w.PumpUntil(winsock::kFD_WRITE, c.s, 2)) << "writable again after draining";
    drain.join();
    w.Pump(50);
    // The socket stays writable after draining, yet nothing more may come, since no send has been
    // refused since the second message.
    EXPECT_EQ(w.Count(winsock::kFD_WRITE), 2) << "once per would-block";
}

// A gathered send hands the parts over as one stream; a socket with little room takes what fits,
// which may end inside any part, and then nothing (FD_WRITE re-armed as by send).
TEST(Winsock, GatheredSendTakesThePartsInOrderUpToTheRoomThereIs) {
    LoopbackListener listener;
    Connection c(listener);
    Window w;
    ASSERT_EQ(winsock::WSAAsyncSelect(c.s, w.Handle(), kMsg, winsock::kFD_WRITE), 0);
    ASSERT_TRUE(w.PumpUntil(winsock::kFD_WRITE, c.s));

    // The empty part in the middle must neither end the send nor count: 2 + 0 + 3 gives the 5
    // checked below. Starting sent at 99 shows that the call writes it.
    const winsock::WSABUF small[] = {{2, "ab"}, {0, ""}, {3, "cde"}};
    uint32_t sent = 99;
    ASSERT_EQ(winsock::WSASend(c.s, small, 3, &sent, 0), 0);
    EXPECT_EQ(sent, 5u);
    EXPECT_EQ(c.peer.Receive(5, 2000), "abcde");

    // Three parts of distinct bytes, far more than a small send buffer and the peer's receive
    // buffer (nothing reads it yet) hold together.
    constexpr std::size_t kPart = 200000;
    // Set only now, after the connection is up and the short send is done, so that the long send
    // below meets little room.
    const int room = 4096;
    ASSERT_EQ(winsock::setsockopt(c.s, winsock::kSOL_SOCKET, winsock::kSO_SNDBUF,
                                  reinterpret_cast<const char*>(&room), sizeof room),
              0);
    std::string bytes(3 * kPart, '\0');
    // i * 7 alone repeats every 256 bytes, so the second term shifts the pattern every 512: byte 0
    // is 0 and byte 512 is 1. Bytes lost or sent twice then show up as a difference.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 9));
    std::string taken;
    bool endedInsideAPart = false;
    for (;;) {
        // The parts from where the socket stopped taking.
        std::vector<winsock::WSABUF> parts;
        // The first part runs from the current position to the next part boundary, and the later
        // ones are whole. With 250000 bytes taken, the parts are 150000 bytes from 250000 and
        // 200000 bytes from 400000.
        for (std::size_t at = taken.size(); at < bytes.size(); at = (at / kPart + 1) * kPart)
            parts.push_back({static_cast<uint32_t>((at / kPart + 1) * kPart - at), &bytes[at]});
        ASSERT_FALSE(parts.empty()) << "a small send buffer took all of it";
        if (winsock::WSASend(c.s, parts.data(), static_cast<uint32_t>(parts.size()), &sent, 0) != 0)
            break;
        // A success that took nothing would repeat the same call forever; a full socket has to
        // answer with an error instead.
        ASSERT_GT(sent, 0u);
        // Copies from the source the stretch that the socket reported as taken, so taken is what
        // the peer must receive and its size is where the next round starts.
        taken.append(bytes, taken.size(), sent);
        endedInsideAPart = endedInsideAPart || taken.size() % kPart != 0;
    }
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAEWOULDBLOCK);
    // The refused call resets the count. Otherwise the number from the last successful round would
    // remain, and a caller adding it up would skip bytes it has not sent.
    EXPECT_EQ(sent, 0u);
    EXPECT_TRUE(endedInsideAPart);
    std::string received;
    std::thread drain([&] { received = c.peer.Receive(taken.size(), 5000); });
    EXPECT_TRUE(w.PumpUntil(winsock::kFD_WRITE, c.s, 2)) << "re-armed by the refused send";
    drain.join();
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes rather than both long
    // strings. Reading received is allowed here because the thread writing it has been joined.
    EXPECT_TRUE(received == taken) << "received " << received.size() << " of " << taken.size();

    // One part more than the limit. The parts are empty, so the refusal comes from their number
    // and not from their content.
    const winsock::WSABUF many[winsock::kMaxSendParts + 1] = {};
    const struct {
        const char* name;
        uint32_t count;
        uint32_t* sent;
        int error;
    } refused[] = {
        {"more parts than offered", winsock::kMaxSendParts + 1, &sent, winsock::kWSAEINVAL},
        {"nowhere to say what was taken", 1, nullptr, winsock::kWSAEFAULT},
    };
    for (const auto& row : refused) {
        // Set again for each row to show that a refused call stores 0 when it has somewhere to
        // store it.
        sent = 99;
        EXPECT_EQ(winsock::WSASend(c.s, many, row.count, row.sent, 0), -1) << row.name;
        EXPECT_EQ(winsock::WSAGetLastError(), row.error) << row.name;
        if (row.sent != nullptr) {
            EXPECT_EQ(sent, 0u) << row.name;
        }
    }
}

TEST(Winsock, ClosingARegisteredSocketWithAQueuedNotificationIsHarmless) {
    LoopbackListener listener;
    Connection c(listener);
    Window w;
    ASSERT_EQ(winsock::WSAAsyncSelect(c.s, w.Handle(), kMsg, winsock::kFD_READ), 0);
    c.peer.Send("q");
    // The data reaches the socket while no events are dispatched, so the socket is closed while
    // readable and with its registration still in place.
    QThread::msleep(50);
    const SOCKET old = c.s;
    // Posted by hand so that a message for this socket is certain to be in the queue when it is
    // closed. The final count of exactly 1 then means that the registration adds none of its own
    // after the close.
    winsock::PostMessage(w.Handle(), kMsg, static_cast<uintptr_t>(old), winsock::kFD_READ);
    EXPECT_EQ(winsock::closesocket(c.s), 0);
    c.s = -1;
    w.Pump(50);
    // The queued message still arrives and names the closed socket; nothing else happens.
    EXPECT_EQ(w.Count(winsock::kFD_READ, old), 1);
}

TEST(Winsock, WaitForSocketSleepsUntilReady) {
    LoopbackListener listener;
    Connection c(listener);
    // The second argument chooses between waiting to read (false) and waiting to write (true). An
    // idle connection times out on reading, while the wait for writing succeeds with a timeout of
    // 0, which only looks at the present state.
    EXPECT_FALSE(winsock::WaitForSocket(c.s, false, 20));
    EXPECT_TRUE(winsock::WaitForSocket(c.s, true, 0));
    c.peer.Send("r");
    EXPECT_TRUE(winsock::WaitForSocket(c.s, false, 2000));
}

// Datagram sockets, both ends through the stand-in: Winsock's results for sendto and recvfrom.
TEST(Winsock, DatagramsCarryTheirSenderAndKeepWinsocksSizeRules) {
    // Protocol 6 is TCP, which does not go with a datagram socket. The sockets below show that 0,
    // the default, and 17, UDP, are both taken.
    EXPECT_EQ(winsock::socket(winsock::kAF_INET, winsock::kSOCK_DGRAM, 6), -1);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAEINVAL);
    const SOCKET a = winsock::socket(winsock::kAF_INET, winsock::kSOCK_DGRAM, 0);
    const SOCKET b = winsock::socket(winsock::kAF_INET, winsock::kSOCK_DGRAM, 17);
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    const auto any = Loopback(0);
    ASSERT_EQ(winsock::bind(b, &any, sizeof any), 0);
    // Only b is made non-blocking. Without it, the recvfrom below and the last row of the table
    // would wait for datagrams that do not come.
    uint32_t nonBlocking = 1;
    ASSERT_EQ(winsock::ioctlsocket(b, winsock::kFIONBIO, &nonBlocking), 0);
    char buf[8];
    winsock::SockAddrIn from;
    int fromLength = sizeof from;
    EXPECT_EQ(winsock::recvfrom(b, buf, sizeof buf, 0, &from, &fromLength), -1);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAEWOULDBLOCK) << "nothing has come yet";

    // b's port, as the system picked it: a sends to b, and b learns a's port from what arrives.
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    // sin_port is in network order while Loopback expects host order, hence the ntohs on the next
    // line.
    ASSERT_EQ(::getsockname(b, reinterpret_cast<sockaddr*>(&bound), &boundLength), 0);
    const auto toB = Loopback(winsock::ntohs(bound.sin_port));

    EXPECT_EQ(winsock::sendto(a, "hello", 5, 0, &toB, 8), -1) << "a short address";
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAEFAULT);
    // a was not bound, so the system gives it a port with this first successful send and keeps it
    // for the later ones.
    ASSERT_EQ(winsock::sendto(a, "hello", 5, 0, &toB, sizeof toB), 5);
    ASSERT_EQ(winsock::sendto(a, "", 0, 0, &toB, sizeof toB), 0);
    ASSERT_EQ(winsock::sendto(a, "0123456789", 10, 0, &toB, sizeof toB), 10);
    ASSERT_TRUE(winsock::WaitForSocket(b, false, 5000));

    // The rows depend on their order: each call takes one datagram off the queue, and the last
    // finds it empty. The 10-byte datagram meets an 8-byte buffer, so "89" is lost and does not
    // turn up in the next call.
    const struct {
        const char* name;
        int result;
        int error;  // when result is -1
        std::string bytes;
    } rows[] = {
        {"a datagram whole", 5, 0, "hello"},
        {"an empty datagram is not an end", 0, 0, ""},
        {"a datagram longer than the buffer", -1, winsock::kWSAEMSGSIZE, "01234567"},
        {"the rest of it is gone", -1, winsock::kWSAEWOULDBLOCK, ""},
    };
    winsock::SockAddrIn sender;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so that an address left over from the previous datagram cannot
        // pass the checks.
        from = {};
        fromLength = sizeof from;
        const int n = winsock::recvfrom(b, buf, sizeof buf, 0, &from, &fromLength);
        ASSERT_EQ(n, row.result);
        if (n < 0) {
            EXPECT_EQ(winsock::WSAGetLastError(), row.error);
        }
        if (row.error == winsock::kWSAEWOULDBLOCK) continue;
        // For the oversized datagram the result is -1, yet the buffer is full and the sender is
        // filled in, so the comparison uses all 8 bytes there instead of n.
        EXPECT_EQ(std::string(buf, n < 0 ? sizeof buf : static_cast<std::size_t>(n)), row.bytes);
        EXPECT_EQ(fromLength, 16);
        EXPECT_EQ(from.family, winsock::kAF_INET);
        EXPECT_EQ(from.addr, kLoopback);
        EXPECT_NE(from.port, 0);
        // Port 0 marks the sender as not yet known. The first datagram sets it, and the later ones
        // must show the same port.
        if (sender.port == 0) sender = from;
        EXPECT_EQ(from.port, sender.port) << "one sender, one port";
    }

    // Answering to the address a datagram came from reaches the unbound sender.
    ASSERT_EQ(winsock::sendto(b, "back", 4, 0, &sender, sizeof sender), 4);
    ASSERT_TRUE(winsock::WaitForSocket(a, false, 5000));
    int shortLength = 8;
    // The call is refused before the datagram is taken off the queue; that is why the next
    // recvfrom still gets "back".
    EXPECT_EQ(winsock::recvfrom(a, buf, sizeof buf, 0, &from, &shortLength), -1);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAEFAULT) << "room for a whole address";
    // Null for both the address and its length means that the sender is not wanted. The cast gives
    // the null a type, since recvfrom is called with SockAddrIn and with SockAddrStorage pointers.
    EXPECT_EQ(winsock::recvfrom(a, buf, sizeof buf, 0, static_cast<winsock::SockAddrIn*>(nullptr),
                                nullptr),
              4);
    EXPECT_EQ(std::string(buf, 4), "back");
    winsock::closesocket(a);
    winsock::closesocket(b);
}

}  // namespace

// IPv6 through the same calls: a connection on ::1 with both ends' addresses; the IPv4-only forms
// refuse an IPv6 address (it does not fit) instead of giving a wrong one.
TEST(Winsock, Ipv6SocketsConnectAcceptAndName) {
    using namespace winsock;
    // Calls that share their name and arguments with the system's functions stay qualified,
    // because after the using directive a bare name would find both.
    const SOCKET listening = winsock::socket(kAF_INET6, kSOCK_STREAM, 0);
    ASSERT_NE(listening, kInvalidSocket);
    SockAddrIn6 any;
    any.family = kAF_INET6;
    ASSERT_EQ(inet_pton(kAF_INET6, "::1", any.addr), 1);
    const SockAddrStorage local = SockAddrStorage::From(any);
    ASSERT_EQ(winsock::bind(listening, &local, local.Length()), 0);
    ASSERT_EQ(winsock::listen(listening, 2), 0);
    SockAddrStorage bound;
    // Goes in as the room available, enough for either family, and comes back as the size of the
    // address written: 28 for IPv6, against 16 for IPv4.
    int length = sizeof bound;
    ASSERT_EQ(winsock::getsockname(listening, &bound, &length), 0);
    EXPECT_EQ(length, 28);
    EXPECT_EQ(bound.family, kAF_INET6);
    EXPECT_NE(bound.Port(), 0);

    const SOCKET client = winsock::socket(kAF_INET6, kSOCK_STREAM, 0);
    ASSERT_EQ(winsock::connect(client, &bound, bound.Length()), 0);
    SockAddrStorage peer;
    length = sizeof peer;
    const SOCKET accepted = winsock::accept(listening, &peer, &length);
    ASSERT_NE(accepted, kInvalidSocket);
    EXPECT_EQ(inet_ntop(kAF_INET6, peer.In6().addr), "::1");
    SockAddrStorage server;
    length = sizeof server;
    ASSERT_EQ(winsock::getpeername(client, &server, &length), 0);
    EXPECT_EQ(server.Port(), bound.Port());

    SockAddrIn narrow;
    length = sizeof narrow;
    // A 16-byte SockAddrIn cannot hold the 28-byte address, so the call fails as a whole instead
    // of handing back a cut-off one.
    EXPECT_EQ(winsock::getpeername(client, &narrow, &length), -1);
    EXPECT_EQ(WSAGetLastError(), kWSAEFAULT);
    EXPECT_EQ(winsock::getsockname(client, &narrow, &length), -1);
    EXPECT_EQ(WSAGetLastError(), kWSAEFAULT);
    // Too short for the family it names.
    EXPECT_EQ(winsock::connect(client, &bound, 16), -1);
    EXPECT_EQ(WSAGetLastError(), kWSAEFAULT);
    for (const SOCKET s : {accepted, client, listening}) winsock::closesocket(s);
}

// IPv6 datagrams on ::1: the sender's whole address comes with each one, an answer to it arrives,
// and addresses too short for their family are refused.
TEST(Winsock, Ipv6DatagramsCarryTheirSender) {
    using namespace winsock;
    const SOCKET a = winsock::socket(kAF_INET6, kSOCK_DGRAM, 0);
    const SOCKET b = winsock::socket(kAF_INET6, kSOCK_DGRAM, 17);
    ASSERT_NE(a, kInvalidSocket);
    ASSERT_NE(b, kInvalidSocket);
    SockAddrIn6 loopback;
    loopback.family = kAF_INET6;
    ASSERT_EQ(inet_pton(kAF_INET6, "::1", loopback.addr), 1);
    const SockAddrStorage local = SockAddrStorage::From(loopback);
    ASSERT_EQ(winsock::bind(b, &local, local.Length()), 0);
    SockAddrStorage toB;
    int length = sizeof toB;
    ASSERT_EQ(winsock::getsockname(b, &toB, &length), 0);

    EXPECT_EQ(winsock::sendto(a, "hello", 5, 0, &toB, 16), -1) << "an IPv6 address takes 28";
    EXPECT_EQ(WSAGetLastError(), kWSAEFAULT);
    ASSERT_EQ(winsock::sendto(a, "hello", 5, 0, &toB, toB.Length()), 5);
    ASSERT_TRUE(winsock::WaitForSocket(b, false, 5000));
    char buf[8];
    SockAddrStorage sender;
    // Exactly the size of an IPv6 address, and still refused: the storage form wants its whole
    // size, because the family of the next datagram is not known beforehand.
    int shortLength = 28;
    EXPECT_EQ(winsock::recvfrom(b, buf, sizeof buf, 0, &sender, &shortLength), -1)
        << "room for an address of either family";
    EXPECT_EQ(WSAGetLastError(), kWSAEFAULT);
    length = sizeof sender;
    // Gets the datagram that the refused call above left in the queue.
    ASSERT_EQ(winsock::recvfrom(b, buf, sizeof buf, 0, &sender, &length), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(length, 28);
    EXPECT_EQ(sender.family, kAF_INET6);
    EXPECT_EQ(inet_ntop(kAF_INET6, sender.In6().addr), "::1");
    EXPECT_NE(sender.Port(), 0);

    ASSERT_EQ(winsock::sendto(b, "back", 4, 0, &sender, sender.Length()), 4);
    ASSERT_TRUE(winsock::WaitForSocket(a, false, 5000));
    SockAddrStorage from;
    length = sizeof from;
    EXPECT_EQ(winsock::recvfrom(a, buf, sizeof buf, 0, &from, &length), 4);
    EXPECT_EQ(std::string(buf, 4), "back");
    EXPECT_EQ(from.Port(), toB.Port());
    winsock::closesocket(a);
    winsock::closesocket(b);
}

// getaddrinfo keeps the resolver's order and both families; the lookup on its own thread gives
// the same answer through a handle that turns readable.
TEST(Winsock, AddressLookupGivesTheResolversAnswerOffTheCallingThread) {
    using namespace winsock;
    const auto literal = [](const char* text) {
        SockAddrIn6 in6;
        in6.family = kAF_INET6;
        inet_pton(kAF_INET6, text, in6.addr);
        return SockAddrStorage::From(in6);
    };
    SockAddrIn four;
    four.family = kAF_INET;
    four.addr = inet_addr("192.0.2.7");
    // IPv4 stands between two IPv6 addresses, so sorting or grouping by family would change the
    // order and fail the checks below.
    const std::vector<SockAddrStorage> answer = {
        literal("2001:db8::5"), SockAddrStorage::From(four), literal("2001:db8::6")};
    std::thread::id askedOn;
    // The hook refers to answer and askedOn by reference and is called on the lookup's thread, so
    // both must outlive any lookup made while it is set.
    SetAddressResolverHook([&](const std::string& name) {
        askedOn = std::this_thread::get_id();
        return name == "both.example" ? std::optional(answer) : std::nullopt;
    });
    std::vector<SockAddrStorage> found;
    ASSERT_EQ(getaddrinfo("both.example", found), 0);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(inet_ntop(kAF_INET6, found[0].In6().addr), "2001:db8::5");
    EXPECT_EQ(inet_ntoa(found[1].In().addr), "192.0.2.7");
    EXPECT_EQ(inet_ntop(kAF_INET6, found[2].In6().addr), "2001:db8::6");
    EXPECT_EQ(getaddrinfo("other.example", found), kWSAHOST_NOT_FOUND);
    // The three addresses from the call before are removed on failure, so a caller that misses the
    // error does not connect to another host's addresses.
    EXPECT_TRUE(found.empty());

    {
        // The inner block ends the lookup before the hook is taken out and before the variables
        // the hook refers to go away.
        const AddressLookup lookup("both.example");
        ASSERT_TRUE(WaitForSocket(lookup.Handle(), false, 5000));
        ASSERT_TRUE(lookup.Done());
        ASSERT_EQ(lookup.Result(found), 0);
        // found was empty after the failed call, so these three come from the lookup itself.
        EXPECT_EQ(found.size(), 3u);
        EXPECT_NE(askedOn, std::this_thread::get_id());
    }
    SetAddressResolverHook(nullptr);
}
