// T_TcpIp: connection, tracing, the blocking and message-driven receive.
#include "net/SocketComponent.h"

#include <algorithm>

#include "net/LineAssembler.h"
#include "net/TlsChannel.h"
#include "net/ip_misc.h"

namespace {

using winsock::SockAddrIn;

SockAddrIn MakeAddress(uint16_t port, uint32_t address) {
    SockAddrIn name;
    name.family = winsock::kAF_INET;
    name.port = winsock::htons(port);
    name.addr = address;
    return name;
}

std::string PortText(uint16_t port) {
    return std::to_string(static_cast<unsigned>(port));
}
std::string Number(int32_t value) {
    return std::to_string(value);
}

// Keeps the thread's socket error across calls that must not change what the caller reads.
class KeepLastError {
  public:
    KeepLastError() : code_(winsock::WSAGetLastError()) {}
    ~KeepLastError() { winsock::WSASetLastError(code_); }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

  private:
    int code_;
};

}  // namespace

T_TcpIp::T_TcpIp() : Buffer(kBufferSize) {
    WindowHandle = winsock::AllocateHWnd([this](TMessage& message) { WndProc(message); });
}

T_TcpIp::~T_TcpIp() {
    OnTrace = nullptr;
    std::vector<char>().swap(Buffer);
    DataStream.Clear();
    if (Socket != -1) Logout();
    winsock::DeallocateHWnd(WindowHandle);
    WindowHandle = nullptr;
}

void T_TcpIp::Trace(const std::string& text, TTraceLevel level) {
    if (OnTrace) OnTrace(text, level);
}

// ---- virtual operations ----

void T_TcpIp::WndProc(TMessage& message) {
    if (message.Msg == SocketMessage && winsock::EventOf(message.LParam) == winsock::kFD_READ)
        DataReady = true;
    // Nothing else is handled here.
}

void T_TcpIp::OpenOutputSocket(SOCKET& s, uint16_t port, uint32_t address) {
    CloseSocket(s);
    s = CreateSocket();
    ConnectSocket(s, port, address);
}

void T_TcpIp::Action() {
    Login();
    DataStream.Clear();
    pacedSocket_ = Socket;
    pace_.Start(Clock::now(), Limit());
    while (!Eof(Socket)) {
        int count = 0;
        ReceiveData(Socket, Buffer.data(), count, kBufferSize);
        if (count > 0) DataStream.Write(Buffer.data(), static_cast<std::size_t>(count));
    }
    pacedSocket_ = -1;
    DataStream.Seek(0);
    // A wait that gave up is no end of the data: what came so far is kept, but it is not all.
    if (lastWait_ == WaitOutcome::Cancelled) throw ECancelled("Cancelled");
    if (lastWait_ == WaitOutcome::TimedOut)
        throw ETimedOut(PaceShortfall("on the connection with " + Hostname));
}

void T_TcpIp::SendCommand(const std::string& line) {
    SendString(Socket, line + "\r\n");
    Trace(line, trace_command);
}

void T_TcpIp::Login() {
    if (LoggedIn) Logout();
    cancelRequested_ = false;
    lastWait_ = WaitOutcome::Ready;
    RemoteAddress = winsock::kInaddrNone;
    RemoteSockAddr = {};
    // The lookup and the connects share one time limit.
    const Clock::time_point deadline = Clock::now() + Limit();
    ConnectToAny(LookUpHostname(deadline), deadline);
    Closed = false;
    LoggedIn = true;
}

std::vector<winsock::SockAddrStorage> T_TcpIp::LookUpHostname(Clock::time_point deadline) {
    winsock::SockAddrStorage literal;
    if (AddressLiteral(Hostname, literal)) return {literal};
    if (Hostname.empty()) throw EHostNotFound(Hostname);
    // The system's resolver may wait for a silent name server far beyond the time limit, and
    // cannot be interrupted: it runs on a thread of its own, which is abandoned when the wait
    // gives up.
    const winsock::AddressLookup lookup(Hostname);
    while (!lookup.Done()) {
        lastWait_ = AwaitAny({lookup.Handle()}, false, deadline, deadline);
        if (lastWait_ == WaitOutcome::Cancelled) throw ECancelled("Cancelled");
        if (lastWait_ == WaitOutcome::TimedOut)
            throw ETimedOut("No address for " + Hostname + " within " + LimitText() +
                            ": the name server did not answer");
    }
    std::vector<winsock::SockAddrStorage> found;
    lookup.Result(found);
    // The broadcast address is no server's, as ResolveHost treats it.
    std::erase_if(found, [](const winsock::SockAddrStorage& a) {
        return a.family == winsock::kAF_INET && a.In().addr == winsock::kInaddrNone;
    });
    if (found.empty()) throw EHostNotFound(Hostname);
    return found;
}

void T_TcpIp::ConnectToAny(const std::vector<winsock::SockAddrStorage>& addresses,
                           Clock::time_point deadline) {
    struct Attempt {
        SOCKET s;
        winsock::SockAddrStorage address;
    };
    std::vector<Attempt> running;
    std::size_t next = 0;
    int error = winsock::kWSAECONNREFUSED;
    Clock::time_point nextStart = Clock::now();
    const auto failed = [this](Attempt& attempt) {
        CloseSocket(attempt.s);
        Trace("Failed to open output socket " + PortText(RemotePort) + " to host " +
              AddressToText(attempt.address));
    };
    const auto won = [&](Attempt& winner) {
        for (Attempt& other : running)
            if (other.s != winner.s) CloseSocket(other.s);
        Socket = winner.s;
        RemoteSockAddr = winner.address;
        RemoteAddress = winner.address.family == winsock::kAF_INET ? winner.address.In().addr
                                                                   : winsock::kInaddrNone;
        Trace("Opened output socket " + PortText(RemotePort) + " to host " +
              AddressToText(winner.address) + " successfully; ID " + Number(winner.s));
    };
    for (;;) {
        // The next address joins the race when the running tries have had their head start, or
        // at once when none is running.
        while (next < addresses.size() && (running.empty() || Clock::now() >= nextStart)) {
            Attempt attempt{-1, addresses[next++]};
            attempt.address.SetPort(winsock::htons(RemotePort));
            attempt.s = CreateSocket(attempt.address.family);
            const int result = attempt.s == -1 ? -1
                                               : winsock::connect(attempt.s, &attempt.address,
                                                                  attempt.address.Length());
            if (result == 0) {
                running.push_back(attempt);
                won(running.back());
                return;
            }
            if (attempt.s != -1 && winsock::WSAGetLastError() == winsock::kWSAEWOULDBLOCK) {
                running.push_back(attempt);
                nextStart = Clock::now() + std::chrono::milliseconds(kAttemptDelayMs);
                continue;
            }
            error = winsock::WSAGetLastError();
            failed(attempt);
        }
        // The outcome of every try whose connect has ended.
        for (auto it = running.begin(); it != running.end();) {
            if (!winsock::WaitForSocket(it->s, true, 0)) {
                ++it;
                continue;
            }
            if (SocketState(it->s) == tsock_connected) {
                Attempt winner = *it;
                won(winner);
                return;
            }
            int code = 0;
            int length = sizeof code;
            winsock::getsockopt(it->s, winsock::kSOL_SOCKET, winsock::kSO_ERROR,
                                reinterpret_cast<char*>(&code), &length);
            error = code != 0 ? code : winsock::kWSAECONNREFUSED;
            failed(*it);
            it = running.erase(it);
        }
        if (running.empty() && next == addresses.size()) {
            Socket = -1;
            throw ESocketError(static_cast<uint16_t>(error));
        }
        std::vector<SOCKET> sockets;
        for (const Attempt& attempt : running) sockets.push_back(attempt.s);
        const Clock::time_point wakeAt = next < addresses.size() ? nextStart : deadline;
        lastWait_ =
            sockets.empty() ? WaitOutcome::Ready : AwaitAny(sockets, true, deadline, wakeAt);
        if (lastWait_ == WaitOutcome::Ready) continue;
        for (Attempt& attempt : running) failed(attempt);
        Socket = -1;
        if (lastWait_ == WaitOutcome::Cancelled) throw ECancelled("Cancelled");
        throw ETimedOut("No connection to " + Hostname + " port " + PortText(RemotePort) +
                        " within " + LimitText());
    }
}

T_TcpIp::WaitOutcome T_TcpIp::AwaitAny(const std::vector<SOCKET>& sockets, bool forWrite,
                                       Clock::time_point deadline, Clock::time_point wakeAt) {
    for (;;) {
        if (Cancelling()) return WaitOutcome::Cancelled;
        if (winsock::WaitForSockets(sockets, forWrite, 0)) {
            // Pending events go first, as in AwaitSocket.
            if (AsyncWait) winsock::ProcessMessages();
            return Cancelling() ? WaitOutcome::Cancelled : WaitOutcome::Ready;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return WaitOutcome::TimedOut;
        if (now >= wakeAt) return WaitOutcome::Ready;
        const Clock::time_point until = std::min(deadline, wakeAt);
        // Rounded up, and at most kCancelCheckMs, as in AwaitSocket.
        const int remainingMs = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1,
            kCancelCheckMs));
        if (AsyncWait)
            winsock::WaitForMessages(sockets, forWrite, remainingMs);
        else
            winsock::WaitForSockets(sockets, forWrite, remainingMs);
    }
}

void T_TcpIp::Logout() {
    CloseSocket(Socket);
    Socket = -1;
    LoggedIn = false;
}

bool T_TcpIp::Eof(SOCKET s) {
    return Closed || SocketState(s) != tsock_connected;
}

// ---- non-virtual operations ----

void T_TcpIp::Cancel() {
    cancelRequested_ = true;
}

bool T_TcpIp::Cancelling() const {
    return cancelRequested_ || (CancelFlag != nullptr && CancelFlag->load());
}

SOCKET T_TcpIp::TakeSocket() {
    const SOCKET taken = Socket;
    Socket = -1;
    LoggedIn = false;
    return taken;
}

int32_t T_TcpIp::TimeoutSeconds() const {
    return Timeout >= 1 ? Timeout : kDefaultTimeoutSeconds;
}

std::string T_TcpIp::LimitText() const {
    const int32_t seconds = TimeoutSeconds();
    return Number(seconds) + (seconds == 1 ? " second" : " seconds");
}

T_TcpIp::Clock::duration T_TcpIp::Limit() const {
    return std::chrono::seconds(TimeoutSeconds());
}

T_TcpIp::OperationLimit::OperationLimit(T_TcpIp& owner, SOCKET s)
    : owner_(owner), socket_(owner.operationSocket_), deadline_(owner.operationDeadline_) {
    owner_.operationSocket_ = s;
    owner_.operationDeadline_ = Clock::now() + owner_.Limit();
}

T_TcpIp::OperationLimit::OperationLimit(T_TcpIp& owner, SOCKET s, Clock::duration limit)
    : owner_(owner), socket_(owner.operationSocket_), deadline_(owner.operationDeadline_) {
    Clock::time_point deadline = Clock::now() + limit;
    if (socket_ == s && s != -1) deadline = std::min(deadline, deadline_);
    owner_.operationSocket_ = s;
    owner_.operationDeadline_ = deadline;
}

T_TcpIp::OperationLimit::~OperationLimit() {
    owner_.operationSocket_ = socket_;
    owner_.operationDeadline_ = deadline_;
}

T_TcpIp::Clock::time_point T_TcpIp::DeadlineFor(SOCKET s, Clock::time_point started) const {
    if (s != -1 && s == operationSocket_) return operationDeadline_;
    if (Paced(s)) return pace_.Deadline();
    return started + Limit();
}

bool T_TcpIp::Paced(SOCKET s) const {
    return s != -1 && s == pacedSocket_;
}

void T_TcpIp::NoteMoved(SOCKET s, int count) {
    if (count > 0 && Paced(s)) pace_.Moved(count, Clock::now());
}

std::string T_TcpIp::PaceShortfall(const std::string& where) const {
    const std::int64_t moved = pace_.MovedSince(Clock::now() - Limit());
    if (moved <= 0) return "No data moved " + where + " for " + LimitText();
    return "Only " + std::to_string(moved) + " bytes moved " + where + " in the last " +
           LimitText() + ", less than 1 KiB";
}

T_TcpIp::WaitOutcome T_TcpIp::AwaitSocket(SOCKET s, bool forWrite, bool dispatch,
                                          const std::function<bool()>& done) {
    const Clock::time_point started = Clock::now();
    for (;;) {
        if (Cancelling()) return WaitOutcome::Cancelled;
        if (done && done()) return WaitOutcome::Ready;
        if (dispatch && winsock::WaitForSocket(s, forWrite, 0)) {
            // Pending events go first, the socket's own notification among them.
            winsock::ProcessMessages();
            return Cancelling() ? WaitOutcome::Cancelled : WaitOutcome::Ready;
        }
        // Asked every round: bytes that a handler moved meanwhile may put a transfer's end off.
        const Clock::time_point deadline = DeadlineFor(s, started);
        const Clock::time_point now = Clock::now();
        // What is there already still counts; nothing more is waited for.
        if (now >= deadline)
            return !dispatch && winsock::WaitForSocket(s, forWrite, 0) ? WaitOutcome::Ready
                                                                       : WaitOutcome::TimedOut;
        // Rounded up, so that the last round does not wake a moment early and spin. A round lasts
        // at most kCancelCheckMs, so that a cancel from another thread is seen within that time.
        const int remainingMs = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1,
            kCancelCheckMs));
        if (dispatch) {
            winsock::WaitForMessages(s, forWrite, remainingMs);
        } else if (winsock::WaitForSocket(s, forWrite, remainingMs)) {
            return WaitOutcome::Ready;
        }
    }
}

SOCKET T_TcpIp::CreateSocket() {
    return CreateSocket(winsock::kAF_INET);
}

SOCKET T_TcpIp::CreateSocket(uint16_t family) {
    SOCKET s = winsock::socket(family, winsock::kSOCK_STREAM, 0);
    uint32_t nonBlocking = 1;
    if (s != -1 && winsock::ioctlsocket(s, winsock::kFIONBIO, &nonBlocking) != 0) {
        KeepLastError keep;
        winsock::closesocket(s);
        s = -1;
    }
    return s;
}

void T_TcpIp::ConnectSocket(SOCKET& s, uint16_t port, uint32_t address) {
    ConnectSocket(s, winsock::SockAddrStorage::From(MakeAddress(port, address)));
}

void T_TcpIp::ConnectSocket(SOCKET& s, const winsock::SockAddrStorage& address) {
    lastWait_ = WaitOutcome::Ready;
    const std::string port = PortText(winsock::ntohs(address.Port()));
    bool connected = winsock::connect(s, &address, address.Length()) == 0;
    if (!connected && winsock::WSAGetLastError() == winsock::kWSAEWOULDBLOCK) {
        // The connect goes on in the background; its outcome is awaited here.
        lastWait_ = AwaitSocket(s, true, AsyncWait);
        if (lastWait_ == WaitOutcome::Ready) {
            connected = SocketState(s) == tsock_connected;
            int code = 0;
            int length = sizeof code;
            if (!connected) {
                winsock::getsockopt(s, winsock::kSOL_SOCKET, winsock::kSO_ERROR,
                                    reinterpret_cast<char*>(&code), &length);
                winsock::WSASetLastError(code != 0 ? code : winsock::kWSAECONNREFUSED);
            }
        } else {
            winsock::WSASetLastError(lastWait_ == WaitOutcome::TimedOut ? winsock::kWSAETIMEDOUT
                                                                        : winsock::kWSAEINTR);
        }
    }
    if (connected) {
        Trace("Opened output socket " + port + " to host " + AddressToText(address) +
              " successfully; ID " + Number(s));
        return;
    }
    // The caller (Login) reads the connect's error after this.
    KeepLastError keep;
    CloseSocket(s);
    Trace("Failed to open output socket " + port + " to host " + AddressToText(address));
}

void T_TcpIp::OpenInputSocket(SOCKET& s, uint16_t port, uint32_t localAddress) {
    OpenInputSocket(s, port, winsock::SockAddrStorage::From(MakeAddress(0, localAddress)));
}

void T_TcpIp::OpenInputSocket(SOCKET& s, uint16_t port,
                              const winsock::SockAddrStorage& localAddress) {
    CloseSocket(s);
    s = CreateSocket(localAddress.family);
    // Active-mode transfers bind the same local port again and again, while the last one's
    // connection may still linger.
    const int reuse = 1;
    winsock::setsockopt(s, winsock::kSOL_SOCKET, winsock::kSO_REUSEADDR,
                        reinterpret_cast<const char*>(&reuse), sizeof reuse);
    winsock::SockAddrStorage name = localAddress;
    name.SetPort(winsock::htons(port));
    if (winsock::bind(s, &name, name.Length()) != 0) {
        KeepLastError keep;
        Trace("Failed to bind socket " + PortText(port) + " for local ip " +
              AddressToText(localAddress));
        CloseSocket(s);
        return;
    }
    Trace("Bound to socket " + PortText(port) + " for local ip " + AddressToText(localAddress));
    if (winsock::listen(s, 2) != 0) {
        KeepLastError keep;
        CloseSocket(s);
        Trace("Failed to set input socket " + PortText(port) + " to listening mode");
        return;
    }
    Trace("Set input socket " + PortText(port) + " to listening mode sucessfully; ID " + Number(s));
}

SOCKET T_TcpIp::AcceptConnection(SOCKET listening, winsock::SockAddrIn& peer) {
    SockAddrIn address;
    int length = sizeof address;
    const SOCKET accepted = winsock::accept(listening, &address, &length);
    if (accepted == -1) {
        KeepLastError keep;
        Trace("No incoming connection found on socket ID " + Number(listening));
        return -1;
    }
    // Non-blocking like every socket of the component (a registered listening socket's
    // connections already are).
    uint32_t nonBlocking = 1;
    winsock::ioctlsocket(accepted, winsock::kFIONBIO, &nonBlocking);
    peer = address;
    Trace("Incoming connection found on socket ID " + Number(listening) + "; generated socket ID " +
          Number(accepted));
    return accepted;
}

SOCKET T_TcpIp::AcceptConnection(SOCKET listening, winsock::SockAddrStorage& peer) {
    winsock::SockAddrStorage address;
    int length = sizeof address;
    const SOCKET accepted = winsock::accept(listening, &address, &length);
    if (accepted == -1) {
        KeepLastError keep;
        Trace("No incoming connection found on socket ID " + Number(listening));
        return -1;
    }
    uint32_t nonBlocking = 1;
    winsock::ioctlsocket(accepted, winsock::kFIONBIO, &nonBlocking);
    peer = address;
    Trace("Incoming connection found on socket ID " + Number(listening) + "; generated socket ID " +
          Number(accepted));
    return accepted;
}

t_socket_state T_TcpIp::SocketState(SOCKET s) {
    if (s == -1) return tsock_none;
    winsock::SockAddrStorage peer;
    int length = sizeof peer;
    if (winsock::getpeername(s, &peer, &length) == 0) return tsock_connected;
    return winsock::WSAGetLastError() == winsock::kWSAENOTCONN ? tsock_unconnected : tsock_error;
}

void T_TcpIp::CloseSocket(SOCKET& s) {
    if (s == -1) return;
    const SOCKET closing = s;
    winsock::closesocket(closing);
    s = -1;
    Trace("Closed socket ID " + Number(closing));
}

void T_TcpIp::ReceiveData(SOCKET s, char* buffer, int& count, int size) {
    Receive(s, buffer, count, size, true);
}

void T_TcpIp::ReceiveAvailable(SOCKET s, char* buffer, int& count, int size) {
    Receive(s, buffer, count, size, false);
}

TlsChannel* T_TcpIp::TlsFor(SOCKET) const {
    return nullptr;
}

void T_TcpIp::Receive(SOCKET s, char* buffer, int& count, int size, bool wait) {
    std::vector<char> scratch;
    if (buffer == nullptr) {
        scratch.resize(size > 0 ? static_cast<std::size_t>(size) : 1);
        buffer = scratch.data();
    }
    lastWait_ = WaitOutcome::Ready;
    wouldBlock_ = false;
    receiveError_ = 0;
    if (TlsChannel* tls = TlsFor(s)) {
        ReceiveTls(s, *tls, buffer, count, size, wait);
        return;
    }
    for (;;) {
        count = winsock::recv(s, buffer, size, 0);
        if (count > 0) {
            NoteMoved(s, count);
            // Built only for a handler: this runs once per block of a transfer.
            if (OnTrace) Trace("Received " + Number(count) + " bytes on socket ID " + Number(s));
            return;
        }
        if (count == 0) {
            Closed = true;
            return;
        }
        if (const int error = winsock::WSAGetLastError(); error != winsock::kWSAEWOULDBLOCK) {
            receiveError_ = error;
            Closed = true;
            return;
        }
        if (!wait) {
            wouldBlock_ = true;
            return;
        }
        Closed = false;
        // Without AsyncWait: sleep until the socket is readable. With it: dispatch events until
        // the socket is readable. The recv above re-armed the socket's own notification, so its
        // data or its end wakes the wait; the socket itself is looked at before every round, since
        // a handler run from here (an inner receive) may have taken that notification.
        DataReady = false;
        lastWait_ = AwaitSocket(s, false, AsyncWait);
        if (lastWait_ != WaitOutcome::Ready) {
            count = -1;
            Closed = true;
            return;
        }
    }
}

void T_TcpIp::ReceiveTls(SOCKET s, TlsChannel& tls, char* buffer, int& count, int size, bool wait) {
    tlsFailure_.clear();
    for (;;) {
        const TlsChannel::Status status = tls.Read(buffer, size, count);
        if (status == TlsChannel::Status::Done && count > 0) {
            NoteMoved(s, count);
            if (OnTrace) Trace("Received " + Number(count) + " bytes on socket ID " + Number(s));
            return;
        }
        if (status == TlsChannel::Status::Closed) {
            // close_notify: the orderly end of the data.
            count = 0;
            Closed = true;
            return;
        }
        if (status == TlsChannel::Status::Failed) {
            // Also the connection's end without close_notify: the data may be cut short.
            tlsFailure_ = tls.ErrorText();
            count = -1;
            Closed = true;
            return;
        }
        if (status == TlsChannel::Status::Done) continue;  // nothing for us in that record
        // A record (or the rest of one) is still to come; a read may also need to send (a key
        // update's answer), and then it waits for room.
        count = -1;
        if (!wait) {
            wouldBlock_ = true;
            return;
        }
        Closed = false;
        DataReady = false;
        lastWait_ = AwaitSocket(s, status == TlsChannel::Status::WantWrite, AsyncWait);
        if (lastWait_ != WaitOutcome::Ready) {
            Closed = true;
            return;
        }
    }
}

T_TcpIp::WaitOutcome T_TcpIp::RunTlsHandshake(SOCKET s, TlsChannel& tls, bool& failed) {
    failed = false;
    lastWait_ = WaitOutcome::Ready;
    // The whole handshake, however its bytes come, within one time limit.
    const OperationLimit limit(*this, s);
    for (;;) {
        const TlsChannel::Status status = tls.Handshake();
        if (status == TlsChannel::Status::Done) return WaitOutcome::Ready;
        if (status != TlsChannel::Status::WantRead && status != TlsChannel::Status::WantWrite) {
            failed = true;
            return WaitOutcome::Ready;
        }
        lastWait_ = AwaitSocket(s, status == TlsChannel::Status::WantWrite, AsyncWait);
        if (lastWait_ != WaitOutcome::Ready) return lastWait_;
    }
}

void T_TcpIp::ReadLine(SOCKET s, std::string& line) {
    const OperationLimit limit(*this, s);
    LineAssembler lines;
    for (;;) {
        char byte = 0;
        int count = 0;
        ReceiveData(s, &byte, count, 1);
        if (count <= 0) return;
        lines.Feed(std::string_view(&byte, 1));
        if (lines.TakeLine(line)) return;
        if (lines.Overflowed()) {
            Closed = true;  // an endless line: give up on this connection
            return;
        }
        if (Eof(s)) return;
    }
}

void T_TcpIp::SendData(SOCKET s, const char* bytes, int length) {
    if (length < 0) {
        lastWait_ = WaitOutcome::Ready;
        winsock::WSASetLastError(winsock::kWSAEINVAL);
        return;  // failed: silent
    }
    const winsock::WSABUF block{static_cast<uint32_t>(length), bytes};
    SendBlocks(s, &block, 1);
}

void T_TcpIp::SendBlocks(SOCKET s, const winsock::WSABUF* blocks, int count) {
    lastWait_ = WaitOutcome::Ready;
    if (count < 0 || count > static_cast<int>(winsock::kMaxSendParts)) {
        winsock::WSASetLastError(winsock::kWSAEINVAL);
        return;
    }
    if (TlsChannel* tls = TlsFor(s)) {
        for (int i = 0; i < count; ++i)
            if (!SendTls(s, *tls, blocks[i].buf, static_cast<int>(blocks[i].len))) return;
        return;
    }
    // The first block not yet taken whole, and how much of it was taken.
    int block = 0;
    uint32_t offset = 0;
    // One call normally hands over every block; a non-blocking socket may take part of them or
    // none (also while its connect is still being made), and then the rest follows once it is
    // writable again. That wait dispatches no events: a handler run from it could send on the
    // same socket from the same buffer.
    while (block < count) {
        winsock::WSABUF rest[winsock::kMaxSendParts];
        uint32_t parts = 0;
        for (int i = block; i < count; ++i) rest[parts++] = blocks[i];
        rest[0].buf += offset;
        rest[0].len -= offset;
        uint32_t taken = 0;
        if (winsock::WSASend(s, rest, parts, &taken, 0) != 0) {
            if (winsock::WSAGetLastError() != winsock::kWSAEWOULDBLOCK) return;  // failed: silent
            lastWait_ = AwaitSocket(s, true, false);
            if (lastWait_ != WaitOutcome::Ready) return;
            continue;
        }
        NoteMoved(s, static_cast<int>(taken));
        // Each block taken whole is traced now, in order.
        for (; block < count && taken >= blocks[block].len - offset; ++block) {
            taken -= blocks[block].len - offset;
            offset = 0;
            // Built only for a handler: this runs once per block of a transfer.
            if (OnTrace)
                Trace("Sent " + Number(static_cast<int32_t>(blocks[block].len)) +
                      " bytes on socket ID " + Number(s));
        }
        if (block < count) offset += taken;
    }
}

bool T_TcpIp::SendTls(SOCKET s, TlsChannel& tls, const char* bytes, int length) {
    int sent = 0;
    // As in clear: the rest waits for the socket, without dispatching events. A TLS write may
    // also need to read first (a renegotiation or key update), and then it waits to read.
    while (sent < length) {
        int n = 0;
        const TlsChannel::Status status = tls.Write(bytes + sent, length - sent, n);
        if (status == TlsChannel::Status::Done) {
            NoteMoved(s, n);
            sent += n;
            continue;
        }
        if (status != TlsChannel::Status::WantRead && status != TlsChannel::Status::WantWrite)
            return false;  // failed: silent, as a failed send in clear
        lastWait_ = AwaitSocket(s, status == TlsChannel::Status::WantWrite, false);
        if (lastWait_ != WaitOutcome::Ready) return false;
    }
    if (OnTrace) Trace("Sent " + Number(length) + " bytes on socket ID " + Number(s));
    return true;
}

void T_TcpIp::SendString(SOCKET s, const std::string& text) {
    SendData(s, text.data(), static_cast<int>(text.size()));
}
