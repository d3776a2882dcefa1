// T_TcpIp: connection, tracing, the blocking and message-driven receive.
#include "net/SocketComponent.h"

#include "net/LineAssembler.h"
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
    while (!Eof(Socket)) {
        int count = 0;
        ReceiveData(Socket, Buffer.data(), count, kBufferSize);
        if (count > 0) DataStream.Write(Buffer.data(), static_cast<std::size_t>(count));
    }
    DataStream.Seek(0);
}

void T_TcpIp::SendCommand(const std::string& line) {
    SendString(Socket, line + "\r\n");
    Trace(line, trace_command);
}

void T_TcpIp::Login() {
    if (LoggedIn) Logout();
    RemoteAddress = ResolveHost(Hostname);
    if (RemoteAddress == winsock::kInaddrNone)
        throw ETcpIpError("Couldn't resolve hostname " + Hostname);
    OpenOutputSocket(Socket, RemotePort, RemoteAddress);
    const int error = winsock::WSAGetLastError();
    if (Socket == -1) throw ESocketError(static_cast<uint16_t>(error));
    Closed = false;
    LoggedIn = true;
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

SOCKET T_TcpIp::CreateSocket() {
    return winsock::socket(winsock::kAF_INET, winsock::kSOCK_STREAM, 0);
}

void T_TcpIp::ConnectSocket(SOCKET& s, uint16_t port, uint32_t address) {
    const SockAddrIn name = MakeAddress(port, address);
    if (winsock::connect(s, &name, sizeof name) == 0) {
        Trace("Opened output socket " + PortText(port) + " to host " + AddressToText(address) +
              " successfully; ID " + Number(s));
        return;
    }
    if (winsock::WSAGetLastError() == winsock::kWSAEWOULDBLOCK) return;  // still connecting
    // The caller (Login) reads the connect's error after this.
    KeepLastError keep;
    CloseSocket(s);
    Trace("Failed to open output socket " + PortText(port) + " to host " + AddressToText(address));
}

void T_TcpIp::OpenInputSocket(SOCKET& s, uint16_t port, uint32_t localAddress) {
    CloseSocket(s);
    s = CreateSocket();
    // Active-mode transfers bind the same local port again and again, while the last one's
    // connection may still linger.
    const int reuse = 1;
    winsock::setsockopt(s, winsock::kSOL_SOCKET, winsock::kSO_REUSEADDR,
                        reinterpret_cast<const char*>(&reuse), sizeof reuse);
    const SockAddrIn name = MakeAddress(port, localAddress);
    if (winsock::bind(s, &name, sizeof name) != 0) {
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
    peer = address;
    Trace("Incoming connection found on socket ID " + Number(listening) + "; generated socket ID " +
          Number(accepted));
    return accepted;
}

t_socket_state T_TcpIp::SocketState(SOCKET s) {
    if (s == -1) return tsock_none;
    SockAddrIn peer;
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
    std::vector<char> scratch;
    if (buffer == nullptr) {
        scratch.resize(size > 0 ? static_cast<std::size_t>(size) : 1);
        buffer = scratch.data();
    }
    for (;;) {
        count = winsock::recv(s, buffer, size, 0);
        if (count > 0) {
            // Built only for a handler: this runs once per block of a transfer.
            if (OnTrace) Trace("Received " + Number(count) + " bytes on socket ID " + Number(s));
            return;
        }
        if (count == 0) {
            Closed = true;
            return;
        }
        if (winsock::WSAGetLastError() != winsock::kWSAEWOULDBLOCK) {
            Closed = true;
            return;
        }
        Closed = false;
        if (!AsyncWait) {
            // A non-blocking socket without the message-driven wait: sleep until it is readable.
            winsock::WaitForSocket(s, false);
            continue;
        }
        // Dispatch events until a read notification arrives. The recv above re-armed the
        // socket's own notification, so its data or its end wakes this loop. The socket itself
        // is looked at before every round: a handler run from here (an inner receive) may have
        // taken the notification this wait was counting on, and then the data is there without
        // one. Pending events are still dispatched first, the notification among them.
        DataReady = false;
        while (!DataReady) {
            if (winsock::WaitForSocket(s, false, 0)) {
                winsock::ProcessMessages();
                break;
            }
            winsock::WaitForMessages(s);
        }
    }
}

void T_TcpIp::ReadLine(SOCKET s, std::string& line) {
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
    int sent = 0;
    // One send normally; a non-blocking socket may take part of the bytes or none (also while
    // its connect is still being made), and then the rest follows once it is writable again.
    do {
        const int n = winsock::send(s, bytes + sent, length - sent, 0);
        if (n < 0) {
            if (winsock::WSAGetLastError() != winsock::kWSAEWOULDBLOCK) return;  // failed: silent
            winsock::WaitForSocket(s, true);
            continue;
        }
        sent += n;
    } while (sent < length);
    if (OnTrace) Trace("Sent " + Number(length) + " bytes on socket ID " + Number(s));
}

void T_TcpIp::SendString(SOCKET s, const std::string& text) {
    SendData(s, text.data(), static_cast<int>(text.size()));
}
