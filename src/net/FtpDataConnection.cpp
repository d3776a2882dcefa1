// FtpDataConnection: the data connection of T_FTP's transfers.
#include "net/FtpDataConnection.h"

#include "net/FtpClient.h"
#include "net/TlsChannel.h"
#include "net/ip_misc.h"

namespace {

// Every data socket event the transfers use; not FD_CLOSE (the end shows as a receive of 0).
constexpr long kDataEvents =
    winsock::kFD_READ | winsock::kFD_WRITE | winsock::kFD_ACCEPT | winsock::kFD_CONNECT;  // 27

}  // namespace

FtpDataConnection::FtpDataConnection(T_FTP& owner) : owner_(owner) {}

FtpDataConnection::~FtpDataConnection() = default;

void FtpDataConnection::SetState(FtpDataState state) {
    if (state == FtpDataState::Ended && state_ != FtpDataState::Ended)
        endedAt_ = std::chrono::steady_clock::now();
    state_ = state;
}

bool FtpDataConnection::HasSocket() const {
    return state_ != FtpDataState::None && owner_.Socket != -1;
}

void FtpDataConnection::Take(SOCKET s, FtpDataState state) {
    owner_.Socket = s;
    SetState(state);
}

void FtpDataConnection::Notify(bool on) {
    winsock::WSAAsyncSelect(owner_.Socket, owner_.WindowHandle, DataSocketMessage,
                            on ? kDataEvents : 0);
}

void FtpDataConnection::Accept(bool notify) {
    T_FTP& ftp = owner_;
    winsock::SockAddrStorage peer;
    const SOCKET accepted = ftp.AcceptConnection(ftp.Socket, peer);
    // A notification that was already used up (the connection was taken meanwhile) finds
    // nothing to accept: the server's connection is still to come, so listening goes on.
    if (accepted == -1 && winsock::WSAGetLastError() == winsock::kWSAEWOULDBLOCK) return;
    // The data connection comes from the server we are talking to, or from nobody: a hostile
    // host must not feed a download or take an upload.
    if (accepted != -1 && !SameHost(peer, ftp.serverAddress_)) {
        SOCKET stranger = accepted;
        ftp.Trace("Refused data connection from " + AddressToText(peer) + ": not the server");
        ftp.CloseSocket(stranger);
        return;
    }
    SOCKET listening = ftp.Socket;
    ftp.Socket = accepted;
    ftp.CloseSocket(listening);
    SetState(accepted == -1 ? FtpDataState::None : FtpDataState::Open);
    if (accepted == -1) return;
    if (notify) Notify(true);
    if (ftp.Busy) ftp.StartPace();
}

int FtpDataConnection::Receive(bool wait) {
    T_FTP& ftp = owner_;
    int count = 0;
    const bool controlClosed = ftp.Closed;
    if (wait)
        ftp.ReceiveData(ftp.Socket, ftp.Buffer.data(), count, kBufferSize);
    else
        ftp.ReceiveAvailable(ftp.Socket, ftp.Buffer.data(), count, kBufferSize);
    ftp.Closed = controlClosed;
    return count;
}

void FtpDataConnection::Secure(std::unique_ptr<TlsChannel> channel) {
    tls_ = std::move(channel);
}

void FtpDataConnection::Close(FtpDataState after) {
    SOCKET& s = owner_.Socket;
    // An Ended connection's socket was closed when its end arrived.
    if (state_ != FtpDataState::None && s != -1) {
        if (tls_) tls_->Shutdown();
        winsock::shutdown(s, winsock::kSD_SEND);
        winsock::closesocket(s);
    }
    tls_.reset();
    s = -1;
    SetState(after);
}

void FtpDataConnection::Drop() {
    tls_.reset();
    if (state_ != FtpDataState::None) owner_.CloseSocket(owner_.Socket);
    owner_.Socket = -1;
    SetState(FtpDataState::None);
}

void FtpDataConnection::Release() {
    tls_.reset();
    if (state_ != FtpDataState::None && owner_.Socket != -1) winsock::closesocket(owner_.Socket);
    SetState(FtpDataState::None);
}
