// T_TcpIp against real loopback peers: connecting, tracing, lines, blocks and the waits.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/ip_misc.h"
#include "net/tcpip.h"
#include "support/FakeNameServer.h"
#include "support/FtpTestSupport.h"
#include "support/LoopbackPeer.h"

namespace {

using namespace std::chrono_literals;
using Trace = std::pair<std::string, TTraceLevel>;

const uint32_t kLoopback = winsock::htonl(0x7F000001u);

// A component whose traces are recorded, logged in to a fresh loopback listener.
class TcpIpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tcp = std::make_unique<T_TcpIp>();
        tcp->OnTrace = [this](const std::string& s, TTraceLevel level) {
            traces.emplace_back(s, level);
        };
        tcp->Hostname = "127.0.0.1";
        tcp->RemotePort = listener.Port();
    }

    // Logs in and accepts the connection on the peer side.
    void Connect() {
        tcp->Login();
        peer = listener.Accept();
        ASSERT_TRUE(peer.Connected());
        traces.clear();
    }

    // Registers the component's socket for read notifications under SocketMessage, as the FTP
    // client does around its message-driven waits.
    void RegisterForReads() {
        ASSERT_EQ(winsock::WSAAsyncSelect(tcp->Socket, tcp->WindowHandle, SocketMessage,
                                          winsock::kFD_READ),
                  0);
    }

    std::string Sock() const { return std::to_string(tcp->Socket); }

    LoopbackListener listener;
    LoopbackPeer peer;
    std::vector<Trace> traces;
    std::unique_ptr<T_TcpIp> tcp;
};

// Runs f on a helper thread after a pause, so that it happens while the main thread waits.
class Later {
  public:
    template <typename F>
    explicit Later(F f, std::chrono::milliseconds pause = 100ms)
        : thread_([f = std::move(f), pause]() mutable {
              std::this_thread::sleep_for(pause);
              f();
          }) {}
    ~Later() { thread_.join(); }

  private:
    std::thread thread_;
};

// Fails the test (instead of hanging it) when a wait has not ended after a few seconds: sets
// the flag and then ends the wait the only way the component offers.
class Watchdog {
  public:
    explicit Watchdog(T_TcpIp& tcp, int ms = 5000) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this, &tcp] {
            fired = true;
            winsock::PostMessage(tcp.WindowHandle, SocketMessage, 0, winsock::kFD_READ);
        });
        timer_.start(ms);
    }
    bool fired = false;

  private:
    QTimer timer_;
};

TEST_F(TcpIpTest, CreateStartsEmpty) {
    T_TcpIp fresh;
    EXPECT_EQ(fresh.Socket, -1);
    EXPECT_EQ(fresh.RemoteAddress, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.RemotePort, 0);
    EXPECT_FALSE(fresh.LoggedIn || fresh.Closed || fresh.DataReady || fresh.AsyncWait);
    EXPECT_NE(fresh.WindowHandle, nullptr);
    EXPECT_EQ(fresh.Buffer.size(), 32512u);
    EXPECT_EQ(fresh.DataStream.Size(), 0u);
}

TEST_F(TcpIpTest, LoginConnectsAndTraces) {
    tcp->Login();
    EXPECT_TRUE(tcp->LoggedIn);
    EXPECT_FALSE(tcp->Closed);
    EXPECT_EQ(tcp->RemoteAddress, kLoopback);
    EXPECT_EQ(tcp->SocketState(tcp->Socket), tsock_connected);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], Trace("Opened output socket " + std::to_string(listener.Port()) +
                                   " to host 127.0.0.1 successfully; ID " + Sock(),
                               trace_socket));
}

TEST_F(TcpIpTest, LoginToRefusedPortTracesAndThrowsSocketError) {
    const uint16_t port = UnusedLoopbackPort();
    ASSERT_GT(port, 32767) << "the trace must show a high port unsigned";
    tcp->RemotePort = port;
    try {
        tcp->Login();
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_STREQ(e.what(), "Error creating socket");
        EXPECT_EQ(e.ErrorCode, winsock::kWSAECONNREFUSED);
    }
    EXPECT_EQ(tcp->Socket, -1);
    EXPECT_FALSE(tcp->LoggedIn);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].first.rfind("Closed socket ID ", 0), 0u) << traces[0].first;
    EXPECT_GE(std::stoi(traces[0].first.substr(17)), 0);
    EXPECT_EQ(traces[1],
              Trace("Failed to open output socket " + std::to_string(port) + " to host 127.0.0.1",
                    trace_socket));
}

// The trace handler may run other socket work (the window repaints its status line, and a timer
// tick looks the address up); the exception still carries the connect's error.
TEST_F(TcpIpTest, SocketErrorKeepsTheConnectsCodeWhateverTheTraceHandlerDoes) {
    winsock::SetResolverHook([](const std::string&) { return std::nullopt; });
    tcp->OnTrace = [](const std::string&, TTraceLevel) {
        EXPECT_EQ(ResolveHost("unknown.example"), 0xFFFFFFFFu);
        EXPECT_EQ(winsock::WSAGetLastError(), winsock::kWSAHOST_NOT_FOUND);
    };
    tcp->RemotePort = UnusedLoopbackPort();
    try {
        tcp->Login();
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.ErrorCode, winsock::kWSAECONNREFUSED);
    }
    winsock::SetResolverHook(nullptr);
}

TEST_F(TcpIpTest, LoginWithUnresolvableNameThrowsBeforeAnySocket) {
    winsock::SetResolverHook([](const std::string&) { return std::nullopt; });
    tcp->Hostname = "no-such-host.example";
    try {
        tcp->Login();
        FAIL() << "no exception";
    } catch (const ESocketError&) {
        FAIL() << "must not be a socket error";
    } catch (const ETcpIpError& e) {
        EXPECT_STREQ(e.what(), "Couldn't resolve hostname no-such-host.example");
    }
    winsock::SetResolverHook(nullptr);
    EXPECT_EQ(tcp->RemoteAddress, 0xFFFFFFFFu);
    EXPECT_EQ(tcp->Socket, -1);
    EXPECT_FALSE(tcp->LoggedIn);
    EXPECT_TRUE(traces.empty());
}

TEST_F(TcpIpTest, SecondLoginClosesTheOldConnectionFirst) {
    Connect();
    const std::string old = Sock();
    tcp->Login();
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].first, "Closed socket ID " + old);
    EXPECT_EQ(traces[1].first.rfind("Opened output socket ", 0), 0u);
    EXPECT_TRUE(tcp->LoggedIn);
    EXPECT_EQ(peer.Receive(1, 2000), "") << "the old connection was closed";
}

TEST_F(TcpIpTest, LogoutClosesAndLeavesClosedAlone) {
    Connect();
    const std::string old = Sock();
    tcp->Closed = true;
    tcp->Logout();
    EXPECT_EQ(tcp->Socket, -1);
    EXPECT_FALSE(tcp->LoggedIn);
    EXPECT_TRUE(tcp->Closed);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], Trace("Closed socket ID " + old, trace_socket));
}

TEST_F(TcpIpTest, ReadLineTakesLinesAndDropsCarriageReturns) {
    Connect();
    const struct {
        std::string sent;
        std::string line;
    } rows[] = {
        {"hello world\r\n", "hello world"},
        {"a\rb\n", "ab"},
        {"\r\n", ""},
        {"lf only\n", "lf only"},
        {std::string("nul\0inside\n", 11), std::string("nul\0inside", 10)},
    };
    for (const auto& row : rows) ASSERT_TRUE(peer.Send(row.sent));
    for (const auto& row : rows) {
        traces.clear();
        std::string line = "previous";
        tcp->ReadLine(tcp->Socket, line);
        EXPECT_EQ(line, row.line) << "sent " << row.sent;
        // One receive, and one trace, per byte.
        ASSERT_EQ(traces.size(), row.sent.size()) << "sent " << row.sent;
        EXPECT_EQ(traces[0], Trace("Received 1 bytes on socket ID " + Sock(), trace_socket));
    }
    EXPECT_FALSE(tcp->Eof(tcp->Socket));
}

TEST_F(TcpIpTest, ReadLineKeepsTheOldLineWhenThePeerClosesMidLine) {
    Connect();
    peer.Send("abc");
    peer.Close();
    std::string line = "earlier line";
    tcp->ReadLine(tcp->Socket, line);
    EXPECT_EQ(line, "earlier line");
    EXPECT_TRUE(tcp->Closed);
    EXPECT_TRUE(tcp->Eof(tcp->Socket));
}

TEST_F(TcpIpTest, ReadLineWhileClosedIsSetReadsOneByteOnly) {
    Connect();
    peer.Send("xy\n");
    tcp->Closed = true;  // left over from another socket
    std::string line = "unchanged";
    tcp->ReadLine(tcp->Socket, line);
    EXPECT_EQ(line, "unchanged");
    tcp->Closed = false;
    tcp->ReadLine(tcp->Socket, line);
    EXPECT_EQ(line, "y");
}

TEST_F(TcpIpTest, ReadLineGivesUpOnAnEndlessLine) {
    Connect();
    tcp->OnTrace = nullptr;  // one trace per byte is too many to keep here
    Later send([&] { peer.Send(std::string(200000, 'a')); }, 0ms);
    std::string line = "before";
    tcp->ReadLine(tcp->Socket, line);
    EXPECT_EQ(line, "before");
    EXPECT_TRUE(tcp->Closed);
    EXPECT_TRUE(tcp->Eof(tcp->Socket));
    // It stopped just past the limit instead of reading on.
    int count = 0;
    tcp->Closed = false;
    int total = 0;
    while (total < 200000 - 65537) {
        tcp->ReceiveData(tcp->Socket, nullptr, count, 65536);
        ASSERT_GT(count, 0);
        total += count;
    }
    EXPECT_EQ(total, 200000 - 65537);
}

TEST_F(TcpIpTest, ReceiveDataReportsOrderlyCloseAndReset) {
    Connect();
    int count = 99;
    peer.Close();
    tcp->ReceiveData(tcp->Socket, tcp->Buffer.data(), count, kBufferSize);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(tcp->Closed);

    tcp->Login();
    LoopbackPeer second = listener.Accept();
    tcp->Closed = false;
    second.Reset();
    std::this_thread::sleep_for(50ms);
    tcp->ReceiveData(tcp->Socket, tcp->Buffer.data(), count, kBufferSize);
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(tcp->Closed);
}

TEST_F(TcpIpTest, ReceiveDataWithoutBufferDropsTheBytes) {
    Connect();
    peer.Send("12345");
    int count = 0;
    tcp->ReceiveData(tcp->Socket, nullptr, count, 5);
    EXPECT_EQ(count, 5);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].first, "Received 5 bytes on socket ID " + Sock());
}

TEST_F(TcpIpTest, NonBlockingReceiveWithoutAsyncWaitWaitsForData) {
    Connect();
    ASSERT_EQ(winsock::WSAAsyncSelect(tcp->Socket, tcp->WindowHandle, SocketMessage, 0), 0);
    int count = 0;
    {
        Later send([&] { peer.Send("late"); });
        tcp->ReceiveData(tcp->Socket, tcp->Buffer.data(), count, kBufferSize);
    }
    EXPECT_EQ(std::string(tcp->Buffer.data(), 4), "late");
    EXPECT_EQ(count, 4);
    EXPECT_FALSE(tcp->Closed);
}

TEST_F(TcpIpTest, AsyncWaitEndsOnTheReadNotification) {
    Connect();
    RegisterForReads();
    tcp->AsyncWait = true;
    Watchdog watchdog(*tcp);
    int count = 0;
    {
        Later send([&] { peer.Send("reply"); });
        tcp->ReceiveData(tcp->Socket, tcp->Buffer.data(), count, kBufferSize);
    }
    EXPECT_FALSE(watchdog.fired);
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(tcp->DataReady);
    // The receive re-armed the notification: the next data is announced again.
    Later send([&] { peer.Send("again"); });
    tcp->ReceiveData(tcp->Socket, tcp->Buffer.data(), count, kBufferSize);
    EXPECT_EQ(count, 5);
    EXPECT_FALSE(watchdog.fired);
}

// Records every message the component's window delivers.
class RecordingTcpIp : public T_TcpIp {
  public:
    void WndProc(TMessage& message) override {
        messages.push_back(message);
        if (onMessage) onMessage(message);
        T_TcpIp::WndProc(message);
    }
    std::vector<TMessage> messages;
    std::function<void(TMessage&)> onMessage;
};

TEST_F(TcpIpTest, QueuedReadNotificationForAnotherSocketEndsTheWaitAndRecvIsRetried) {
    RecordingTcpIp rec;
    rec.Hostname = "127.0.0.1";
    rec.RemotePort = listener.Port();
    rec.Login();
    peer = listener.Accept();
    ASSERT_EQ(
        winsock::WSAAsyncSelect(rec.Socket, rec.WindowHandle, SocketMessage, winsock::kFD_READ), 0);
    winsock::PostMessage(rec.WindowHandle, SocketMessage, 4242, winsock::kFD_READ);
    rec.AsyncWait = true;
    Watchdog watchdog(rec);
    int count = 0;
    {
        Later send([&] { peer.Send("data"); }, 200ms);
        rec.ReceiveData(rec.Socket, rec.Buffer.data(), count, kBufferSize);
    }
    EXPECT_FALSE(watchdog.fired);
    EXPECT_EQ(count, 4);
    ASSERT_GE(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].WParam, 4242u);
}

TEST_F(TcpIpTest, AsyncWaitEndsWhenThePeerCloses) {
    Connect();
    RegisterForReads();
    tcp->AsyncWait = true;
    Watchdog watchdog(*tcp);
    int count = 7;
    {
        Later close([&] { peer.Close(); });
        tcp->ReceiveData(tcp->Socket, tcp->Buffer.data(), count, kBufferSize);
    }
    EXPECT_FALSE(watchdog.fired);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(tcp->Closed);
}

TEST_F(TcpIpTest, AsyncWaitOnASocketWithoutReadNotificationsStillSeesItsData) {
    Connect();
    // Non-blocking, but registered for nothing.
    ASSERT_EQ(winsock::WSAAsyncSelect(tcp->Socket, tcp->WindowHandle, SocketMessage, 0), 0);
    tcp->AsyncWait = true;
    Watchdog watchdog(*tcp);
    int count = 0;
    {
        Later send([&] { peer.Send("x"); });
        tcp->ReceiveData(tcp->Socket, tcp->Buffer.data(), count, kBufferSize);
    }
    EXPECT_FALSE(watchdog.fired);
    EXPECT_EQ(count, 1);
}

// The outer wait is on socket A. A handler run during it receives on socket B and itself has to
// wait; during that inner wait A's notification arrives and ends the inner wait's round. The
// outer wait must still finish when it gets control back, although the notification it was
// counting on has been taken.
TEST_F(TcpIpTest, InnerReceiveTakingTheNotificationDoesNotStrandTheOuterWait) {
    constexpr unsigned kOtherMessage = SocketMessage + 1;
    RecordingTcpIp rec;
    rec.Hostname = "127.0.0.1";
    rec.RemotePort = listener.Port();
    rec.Login();
    LoopbackPeer peerA = listener.Accept();
    SOCKET b = -1;
    rec.OpenOutputSocket(b, listener.Port(), kLoopback);
    LoopbackPeer peerB = listener.Accept();
    ASSERT_NE(b, -1);
    ASSERT_EQ(
        winsock::WSAAsyncSelect(rec.Socket, rec.WindowHandle, SocketMessage, winsock::kFD_READ), 0);
    ASSERT_EQ(winsock::WSAAsyncSelect(b, rec.WindowHandle, kOtherMessage, winsock::kFD_READ), 0);

    std::string inner;
    rec.onMessage = [&](TMessage& m) {
        if (m.Msg != kOtherMessage || !inner.empty()) return;
        int n = 0;
        char buf[16];
        rec.ReceiveData(b, buf, n, 1);  // the byte that is there
        inner.append(buf, static_cast<std::size_t>(n));
        rec.ReceiveData(b, buf, n, 16);  // waits; A's notification arrives meanwhile
        inner.append(buf, static_cast<std::size_t>(n));
    };
    rec.AsyncWait = true;
    Watchdog watchdog(rec);
    int count = 0;
    {
        Later peers([&] {
            peerB.Send("1");
            std::this_thread::sleep_for(150ms);
            peerA.Send("outer");
            std::this_thread::sleep_for(150ms);
            peerB.Send("2");
        });
        rec.ReceiveData(rec.Socket, rec.Buffer.data(), count, kBufferSize);
    }
    EXPECT_FALSE(watchdog.fired) << "the outer wait was left waiting";
    EXPECT_EQ(inner, "12");
    ASSERT_EQ(count, 5);
    EXPECT_EQ(std::string(rec.Buffer.data(), 5), "outer");
    rec.CloseSocket(b);
}

TEST_F(TcpIpTest, SendCommandSendsTheLineWithCrLfAndTracesInOrder) {
    Connect();
    tcp->SendCommand("QUIT");
    EXPECT_EQ(peer.Receive(6, 2000), "QUIT\r\n");
    const std::vector<Trace> expected = {{"Sent 6 bytes on socket ID " + Sock(), trace_socket},
                                         {"QUIT", trace_command}};
    EXPECT_EQ(traces, expected);
}

TEST_F(TcpIpTest, FailedSendIsSilentButTheCommandIsStillTraced) {
    tcp->SendCommand("NOOP");  // no socket at all
    const std::vector<Trace> expected = {{"NOOP", trace_command}};
    EXPECT_EQ(traces, expected);
}

TEST_F(TcpIpTest, SendDataOnANonBlockingSocketDeliversEveryByteInOrder) {
    Connect();
    ASSERT_EQ(winsock::WSAAsyncSelect(tcp->Socket, tcp->WindowHandle, SocketMessage + 1,
                                      winsock::kFD_WRITE),
              0);
    // Far more than the socket buffers hold, so sends come back short or would block.
    std::string data(16 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 16));
    std::string received;
    {
        Later drain([&] { received = peer.Receive(data.size(), 10000); }, 300ms);
        tcp->SendData(tcp->Socket, data.data(), static_cast<int>(data.size()));
    }
    EXPECT_TRUE(received == data) << "received " << received.size() << " bytes";
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].first,
              "Sent " + std::to_string(data.size()) + " bytes on socket ID " + Sock());
}

// Blocks handed over together, to a socket with room for only a few kilobytes at a time: each call
// takes part of them, ending anywhere, and each block is still traced once, in order, with its
// own length. A peer that resets part way leaves the blocks not taken whole untraced.
TEST_F(TcpIpTest, SendBlocksTracesEachBlockOnceInOrderWhateverEachCallTakes) {
    const std::vector<int> sizes = {kBufferSize, 1, 0, kBufferSize, 70000, 3, kBufferSize};
    const struct {
        const char* name;
        std::size_t resetAfter;  // 0: the peer reads everything
        int repeats;             // how often the blocks are sent in one call
    } rows[] = {{"peer reads all", 0, 1}, {"peer resets part way", 50000, 8}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tcp = std::make_unique<T_TcpIp>();
        SetUp();
        Connect();
        const int room = 4096;
        ASSERT_EQ(winsock::setsockopt(tcp->Socket, winsock::kSOL_SOCKET, winsock::kSO_SNDBUF,
                                      reinterpret_cast<const char*>(&room), sizeof room),
                  0);
        std::vector<winsock::WSABUF> blocks;
        std::vector<Trace> expected;
        std::size_t total = 0;
        for (int r = 0; r < row.repeats; ++r) {
            for (const int size : sizes) {
                blocks.push_back({static_cast<uint32_t>(size), nullptr});
                expected.emplace_back(
                    "Sent " + std::to_string(size) + " bytes on socket ID " + Sock(), trace_socket);
                total += static_cast<std::size_t>(size);
            }
        }
        std::string bytes(total, '\0');
        for (std::size_t i = 0; i < total; ++i) bytes[i] = static_cast<char>(i * 13 + (i >> 10));
        std::size_t at = 0;
        for (winsock::WSABUF& b : blocks) {
            b.buf = bytes.data() + at;
            at += b.len;
        }
        std::string received;
        {
            Later read(
                [&] {
                    if (row.resetAfter == 0) {
                        received = peer.Receive(total, 10000);
                    } else {
                        received = peer.Receive(row.resetAfter, 10000);
                        peer.Reset();
                    }
                },
                50ms);
            tcp->SendBlocks(tcp->Socket, blocks.data(), static_cast<int>(blocks.size()));
        }
        EXPECT_EQ(tcp->LastWaitOutcome(), T_TcpIp::WaitOutcome::Ready);
        EXPECT_TRUE(received == bytes.substr(0, received.size())) << "bytes out of order";
        if (row.resetAfter == 0) {
            EXPECT_EQ(received.size(), total);
            EXPECT_EQ(traces, expected);
        } else {
            ASSERT_LT(traces.size(), expected.size()) << "the blocks after the reset went nowhere";
            EXPECT_TRUE(std::equal(traces.begin(), traces.end(), expected.begin()));
        }
        tcp.reset();
        traces.clear();
    }
}

TEST_F(TcpIpTest, ActionCollectsEverythingUntilThePeerCloses) {
    std::string data(100000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    Later serve(
        [&] {
            LoopbackPeer p = listener.Accept();
            p.Send(data);
            p.Close();
        },
        0ms);
    tcp->Action();
    EXPECT_TRUE(tcp->DataStream.View() == data) << tcp->DataStream.Size() << " bytes";
    EXPECT_EQ(tcp->DataStream.Position(), 0u);
    EXPECT_TRUE(tcp->LoggedIn);
    EXPECT_TRUE(tcp->Closed);
}

// A peer that drips bytes cannot stretch a line or a transfer: the line gets the time limit as
// a whole, a transfer must move 1 KiB in every stretch of it. Each ends at its limit, with what
// came so far kept (the line as it was; the transfer's bytes in DataStream).
TEST_F(TcpIpTest, ALineOrATransferDrippedSlowerThanItsLimitEndsThere) {
    tcp->Timeout = 1;
    tcp->OnTrace = nullptr;
    std::atomic<bool> stop{false};
    // 50 bytes every 200 ms: each byte comes well within the limit, a line never, and 1 KiB
    // takes four seconds.
    auto drip = [&stop](LoopbackPeer& p) {
        for (int i = 0; i < 40 && !stop; ++i) {
            if (!p.Send(std::string(50, 'x'))) return;
            std::this_thread::sleep_for(200ms);
        }
    };
    {
        Connect();
        Later send([&] { drip(peer); }, 0ms);
        std::string line = "before";
        const auto start = std::chrono::steady_clock::now();
        tcp->ReadLine(tcp->Socket, line);
        EXPECT_LE(std::chrono::steady_clock::now() - start, 2500ms);
        EXPECT_EQ(line, "before");
        EXPECT_EQ(tcp->LastWaitOutcome(), T_TcpIp::WaitOutcome::TimedOut);
        stop = true;
    }
    stop = false;
    tcp->Logout();
    Later serve(
        [&] {
            LoopbackPeer p = listener.Accept();
            drip(p);
        },
        0ms);
    const auto start = std::chrono::steady_clock::now();
    try {
        tcp->Action();
        ADD_FAILURE() << "a dripping peer was read to its end";
    } catch (const ETcpIpError& e) {
        const std::string message = e.Message();
        EXPECT_EQ(message.rfind("Only ", 0), 0u) << message;
        EXPECT_NE(message.find(" bytes moved on the connection with 127.0.0.1 in the last 1 "
                               "second, less than 1 KiB"),
                  std::string::npos)
            << message;
    }
    EXPECT_LE(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_GT(tcp->DataStream.Size(), 0u);
    stop = true;
    tcp->Logout();
}

TEST_F(TcpIpTest, DestroyingAConnectedComponentClosesWithoutTracing) {
    Connect();
    tcp.reset();
    EXPECT_TRUE(traces.empty());
    EXPECT_EQ(peer.Receive(1, 2000), "") << "the connection is closed";
}

TEST_F(TcpIpTest, SocketStateAndEof) {
    Connect();
    SOCKET unconnected = tcp->CreateSocket();
    const struct {
        const char* name;
        SOCKET s;
        bool closed;
        t_socket_state state;
        bool eof;
    } rows[] = {
        {"none", -1, false, tsock_none, true},
        {"unconnected", unconnected, false, tsock_unconnected, true},
        {"not a socket", 1000000, false, tsock_error, true},
        {"connected", tcp->Socket, false, tsock_connected, false},
        {"connected, Closed set", tcp->Socket, true, tsock_connected, true},
    };
    for (const auto& row : rows) {
        tcp->Closed = row.closed;
        EXPECT_EQ(tcp->SocketState(row.s), row.state) << row.name;
        EXPECT_EQ(tcp->Eof(row.s), row.eof) << row.name;
    }
    tcp->CloseSocket(unconnected);
    EXPECT_EQ(unconnected, -1);
}

TEST_F(TcpIpTest, InputSocketBindsListensAndAccepts) {
    const uint16_t port = UnusedLoopbackPort();
    const std::string p = std::to_string(port);
    SOCKET listening = -1;
    tcp->OpenInputSocket(listening, port, kLoopback);
    ASSERT_NE(listening, -1);
    const std::vector<Trace> expected = {
        {"Bound to socket " + p + " for local ip 127.0.0.1", trace_socket},
        {"Set input socket " + p + " to listening mode sucessfully; ID " +
             std::to_string(listening),
         trace_socket}};
    EXPECT_EQ(traces, expected);

    LoopbackPeer client = LoopbackPeer::Connect("127.0.0.1", port);
    ASSERT_TRUE(client.Connected());
    traces.clear();
    winsock::SockAddrIn from;
    SOCKET accepted = tcp->AcceptConnection(listening, from);
    ASSERT_NE(accepted, -1);
    EXPECT_EQ(from.addr, kLoopback);
    EXPECT_EQ(traces.at(0).first, "Incoming connection found on socket ID " +
                                      std::to_string(listening) + "; generated socket ID " +
                                      std::to_string(accepted));

    // Nothing more to accept on a non-blocking listening socket.
    ASSERT_EQ(winsock::WSAAsyncSelect(listening, tcp->WindowHandle, DataSocketMessage, 0), 0);
    traces.clear();
    EXPECT_EQ(tcp->AcceptConnection(listening, from), -1);
    EXPECT_EQ(traces.at(0).first,
              "No incoming connection found on socket ID " + std::to_string(listening));

    // The port is taken now: bind fails, traced before the socket is closed.
    traces.clear();
    SOCKET second = -1;
    tcp->OpenInputSocket(second, port, kLoopback);
    EXPECT_EQ(second, -1);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].first, "Failed to bind socket " + p + " for local ip 127.0.0.1");
    EXPECT_EQ(traces[1].first.rfind("Closed socket ID ", 0), 0u);
    tcp->CloseSocket(accepted);
    tcp->CloseSocket(listening);
}

TEST_F(TcpIpTest, HighPortsAreTracedUnsigned) {
    SOCKET listening = -1;
    tcp->OpenInputSocket(listening, 65535, kLoopback);
    ASSERT_FALSE(traces.empty());
    EXPECT_TRUE(traces[0].first == "Bound to socket 65535 for local ip 127.0.0.1" ||
                traces[0].first == "Failed to bind socket 65535 for local ip 127.0.0.1")
        << traces[0].first;
    tcp->CloseSocket(listening);
}

}  // namespace

// ---- IPv6, names of both families, the bounded lookup ----

TEST_F(TcpIpTest, LoginReachesAnIpv6LiteralBesideTheIpv4Members) {
    LoopbackListener six(LoopbackListener::Ipv6::Listening, 0);
    tcp->Hostname = "::1";
    tcp->RemotePort = six.Port();
    tcp->Login();
    EXPECT_TRUE(tcp->LoggedIn);
    EXPECT_EQ(tcp->SocketState(tcp->Socket), tsock_connected);
    EXPECT_EQ(tcp->RemoteAddress, 0xFFFFFFFFu);  // no IPv4 address
    EXPECT_EQ(tcp->RemoteSockAddr.family, winsock::kAF_INET6);
    EXPECT_EQ(AddressToText(tcp->RemoteSockAddr), "::1");
    EXPECT_EQ(winsock::ntohs(tcp->RemoteSockAddr.Port()), six.Port());
    EXPECT_EQ(traces, (std::vector<Trace>{{"Opened output socket " + std::to_string(six.Port()) +
                                               " to host ::1 successfully; ID " + Sock(),
                                           trace_socket}}));
    ASSERT_TRUE(six.Accept().Connected());
}

// A name's addresses in the resolver's order until one connects: an address that refuses or never
// answers costs the next one at most the head start of a try, well within the time limit.
TEST_F(TcpIpTest, LoginTriesEveryAddressOfANameInOrder) {
    const uint16_t port = listener.Port();  // 127.0.0.1 listens here
    const std::string p = std::to_string(port);
    const struct {
        const char* name;
        LoopbackListener::Ipv6 six;  // what answers on ::1 at the same port
        bool sixListens;
        std::vector<std::string> addresses;
        std::string winner;
        bool sixTraced;  // the try on ::1 failed with its own trace line
    } rows[] = {
        {"refused IPv6, live IPv4",
         LoopbackListener::Ipv6::Listening,
         false,
         {"::1", "127.0.0.1"},
         "127.0.0.1",
         true},
        {"dead IPv6, live IPv4",
         LoopbackListener::Ipv6::Silent,
         true,
         {"::1", "127.0.0.1"},
         "127.0.0.1",
         false},
        {"live IPv6 first",
         LoopbackListener::Ipv6::Listening,
         true,
         {"::1", "127.0.0.1"},
         "::1",
         false},
        {"live IPv4 first",
         LoopbackListener::Ipv6::Listening,
         true,
         {"127.0.0.1", "::1"},
         "127.0.0.1",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<LoopbackListener> six;
        if (row.sixListens) six = std::make_unique<LoopbackListener>(row.six, port);
        const NameWithAddresses name("both.example", row.addresses);
        T_TcpIp client;
        std::vector<std::string> lines;
        client.OnTrace = [&lines](const std::string& s, TTraceLevel) { lines.push_back(s); };
        client.Hostname = "both.example";
        client.RemotePort = port;
        client.Timeout = 5;  // a dead address that took the whole limit would fail the login
        client.Login();
        EXPECT_EQ(AddressToText(client.RemoteSockAddr), row.winner);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Opened output socket " + p + " to host " + row.winner +
                                    " successfully; ID " + std::to_string(client.Socket));
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Failed to open output socket " + p + " to host ::1"),
                  row.sixTraced ? 1 : 0);
        client.Logout();
    }
}

TEST_F(TcpIpTest, LoginWhereEveryAddressRefusesThrowsTheSocketError) {
    const uint16_t port = UnusedLoopbackPort();
    const NameWithAddresses name("none.example", {"::1", "127.0.0.1"});
    tcp->Hostname = "none.example";
    tcp->RemotePort = port;
    try {
        tcp->Login();
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.ErrorCode, winsock::kWSAECONNREFUSED);
    }
    EXPECT_FALSE(tcp->LoggedIn);
    EXPECT_EQ(tcp->Socket, -1);
    std::vector<std::string> failed;
    for (const auto& [s, level] : traces)
        if (s.rfind("Failed to open output socket", 0) == 0) failed.push_back(s);
    const std::string p = std::to_string(port);
    EXPECT_EQ(failed, (std::vector<std::string>{
                          "Failed to open output socket " + p + " to host ::1",
                          "Failed to open output socket " + p + " to host 127.0.0.1"}));
}

// The lookup is bounded by the time limit and ends at once on a cancel from a handler that its
// wait dispatches (the window's Escape), though the name server never answers.
TEST_F(TcpIpTest, ASilentNameServerEndsTheLoginAtTheLimitOrAtACancel) {
    const SilentNameServer silent;
    tcp->Hostname = "silent.example";
    {
        tcp->Timeout = 1;
        const Stopwatch watch;
        try {
            tcp->Login();
            FAIL() << "no exception";
        } catch (const ETimedOut& e) {
            EXPECT_STREQ(e.what(),
                         "No address for silent.example within 1 second: the name server did not "
                         "answer");
        }
        EXPECT_LT(watch.Elapsed(), 1s + kLimitSlack);
    }
    {
        tcp->Timeout = 30;
        tcp->AsyncWait = true;
        QTimer::singleShot(100, [this] { tcp->Cancel(); });
        const Stopwatch watch;
        EXPECT_THROW(tcp->Login(), ECancelled);
        EXPECT_LT(watch.Elapsed(), 100ms + kLimitSlack);
    }
    EXPECT_FALSE(tcp->LoggedIn);
    EXPECT_TRUE(traces.empty());
}

// A component on a worker of its own, as a library that speaks its own protocol over the
// connection uses it: the owner's cancel flag ends the login whether it was set before Login
// (which clears only Cancel's own) or from another thread during it, and the connection Login
// made, once taken over, outlives the component.
TEST_F(TcpIpTest, AnOwnersCancelFlagEndsALoginOnAWorkerAndItsSocketCanBeTakenOver) {
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "set before Login" : "set during Login");
        const SilentNameServer silent;
        std::atomic<bool> cancel = before;
        std::thread worker([&] {
            T_TcpIp link;
            link.CancelFlag = &cancel;
            link.Timeout = 30;
            link.Hostname = "silent.example";
            EXPECT_THROW(link.Login(), ECancelled);
            EXPECT_FALSE(link.LoggedIn);
        });
        const Stopwatch watch;
        if (!before) {
            std::this_thread::sleep_for(100ms);
            cancel = true;
        }
        worker.join();
        EXPECT_LT(watch.Elapsed(), 100ms + kLimitSlack);
    }
    SOCKET taken = -1;
    std::thread worker([&] {
        T_TcpIp link;
        link.Hostname = "127.0.0.1";
        link.RemotePort = listener.Port();
        link.Login();
        taken = link.TakeSocket();
        EXPECT_EQ(link.Socket, -1);
        EXPECT_FALSE(link.LoggedIn);
    });
    worker.join();
    ASSERT_NE(taken, -1);
    LoopbackPeer server = listener.Accept();
    ASSERT_TRUE(server.Connected());
    EXPECT_EQ(winsock::send(taken, "hi", 2, 0), 2);
    EXPECT_EQ(server.Receive(2), "hi");
    winsock::closesocket(taken);
}
