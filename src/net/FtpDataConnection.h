// The data connection of T_FTP's transfers (net/FtpClient.h): one object beside the session on
// the control connection, with its socket, its state, its TLS channel, its socket notifications
// and the accept of the server's connection in active mode. Its socket is the client's Socket
// field, which the component's interface names as the data socket while a data connection
// exists; the session and the transfers reach the connection through this object only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "net/SocketComponent.h"

class T_FTP;
class TlsChannel;

// What the data connection of a transfer is doing, and so what the client waits for on it.
enum class FtpDataState : uint8_t {
    None,        // no data socket: nothing is awaited
    Listening,   // active mode: waits for the server to connect to our listening socket
    Connecting,  // passive mode: waits for our connect to the server's port to complete
    Open,        // connected: blocks are awaited (download, listing) or sent (upload)
    // Its end was received (or a receive failed), and the data socket was shut down and closed
    // right then (Socket -1): some servers send the final reply only after that close. Only the
    // finish step (data connection None) is left.
    Ended,
};

class FtpDataConnection {
  public:
    explicit FtpDataConnection(T_FTP& owner);
    ~FtpDataConnection();
    FtpDataConnection(const FtpDataConnection&) = delete;
    FtpDataConnection& operator=(const FtpDataConnection&) = delete;

    FtpDataState State() const { return state_; }
    // The one place where the state changes; nothing is traced here. The moment it becomes
    // Ended is kept (EndedAt).
    void SetState(FtpDataState state);
    std::chrono::steady_clock::time_point EndedAt() const { return endedAt_; }
    // Whether a data socket is there to wait on or move data through.
    bool HasSocket() const;

    // s (just created) becomes the data socket, in state (Listening or Connecting).
    void Take(SOCKET s, FtpDataState state);
    // The data socket's notifications (DataSocketMessage to the client's window): every event
    // the transfers use (FD_READ, FD_WRITE, FD_ACCEPT, FD_CONNECT; not FD_CLOSE, the end shows as
    // a receive of 0), or none when on is false, which also holds back what is pending.
    void Notify(bool on);

    // Active mode, Listening: takes one connection waiting on the listening socket. The server's
    // own replaces the listening socket (Open; the transfer's pace counts from now when it runs;
    // notify: its notifications on, as the listening socket's were); one from any other host is
    // refused with a trace line and listening goes on; nothing waiting (a notification already
    // used up) leaves it listening. A failed accept closes the listening socket (None).
    void Accept(bool notify);

    // One receive on the data socket into the client's Buffer, waiting for bytes when wait is
    // set, else taking only what is there; the count as the socket component gives it (0 the
    // end, below 0 a failure). The client's Closed belongs to the control connection's reader:
    // the data connection's end is kept out of it, so that it cannot cut short a reply being
    // read meanwhile.
    int Receive(bool wait);

    // The TLS channel over the connection; null in clear.
    TlsChannel* Tls() const { return tls_.get(); }
    // channel runs over the data socket from now on, until the socket goes.
    void Secure(std::unique_ptr<TlsChannel> channel);

    // The orderly close: close_notify under TLS (without waiting: the server has sent its end),
    // the sending side shut, the socket closed without a trace line (unless it was closed
    // already: Ended); Socket -1, then the state after (None, or Ended from a receive's end).
    void Close(FtpDataState after = FtpDataState::None);
    // The socket (or -1 for none) closed with its trace line; None.
    void Drop();
    // Whatever is open released without a word to the server or a trace line; None. For a
    // session that ends or starts afresh.
    void Release();

  private:
    T_FTP& owner_;
    FtpDataState state_ = FtpDataState::None;
    std::unique_ptr<TlsChannel> tls_;
    // When the connection ended (Ended): a final reply awaited while data moved has the time
    // limit from then on.
    std::chrono::steady_clock::time_point endedAt_{};
};
