// T_TcpIp, the socket component: one TCP client connection with tracing, a blocking receive and a
// message-driven one that dispatches the thread's events while it waits.
//
// Everything runs on one thread: the user-interface thread, or a worker that has the component to
// itself (its waits then sleep, AsyncWait unset; only Cancel comes from elsewhere). Events are
// std::functions, raised synchronously and only when set. Sockets are 32-bit handles, -1 for
// none; addresses are IPv4 in network byte order, 0xFFFFFFFF for none; ports are 16-bit in host
// order. IPv6 comes beside IPv4: the members that take or give an address of either family use
// winsock::SockAddrStorage.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/TcpIpErrors.h"
#include "net/TransferPace.h"
#include "platform/MemoryStream.h"
#include "platform/winsock.h"

class TlsChannel;

using winsock::SOCKET;
using winsock::TMessage;

// ---------------------------------------------------------------------------------------------
// Shared types

enum TTraceLevel : uint8_t { trace_command = 0, trace_reply = 1, trace_socket = 2 };
// Trace event: a text and its level.
using TTraceProc = std::function<void(const std::string& s, TTraceLevel level)>;

enum t_socket_state : uint8_t {
    tsock_none = 0,
    tsock_unconnected = 1,
    tsock_connected = 2,
    tsock_error = 3
};

// Notification message numbers of the hidden window: the control socket and the data sockets.
inline constexpr unsigned SocketMessage = winsock::kWM_USER + 256;      // 1280
inline constexpr unsigned DataSocketMessage = winsock::kWM_USER + 257;  // 1281

// Size of the one transfer buffer: every block received or sent goes through it.
inline constexpr int kBufferSize = 32512;

// The longest a wait for the peer sleeps before it looks again whether it was cancelled.
inline constexpr int kCancelCheckMs = 200;

// The time limit of every wait for the peer, in seconds, unless Timeout says otherwise.
inline constexpr int32_t kDefaultTimeoutSeconds = 30;

// How long Login's connect to one of a name's addresses runs alone before the next address is
// tried beside it (RFC 8305's connection attempt delay).
inline constexpr int kAttemptDelayMs = 250;

// ---------------------------------------------------------------------------------------------
// T_TcpIp

class T_TcpIp {
  public:
    // Create: buffer and stream allocated, Socket and RemoteAddress -1, the hidden window made.
    T_TcpIp();
    // Unsets OnTrace, frees the buffer and stream, logs out when a socket is still held (without
    // tracing), releases the hidden window.
    virtual ~T_TcpIp();
    T_TcpIp(const T_TcpIp&) = delete;
    T_TcpIp& operator=(const T_TcpIp&) = delete;

    // ---- fields, in declaration order ----
    winsock::HWND WindowHandle = nullptr;  // receives the socket notifications; feeds WndProc
    SOCKET Socket = -1;                    // current socket; T_FTP keeps the data socket here
    std::string Hostname;                  // server name or dotted address
    TTraceProc OnTrace;
    uint16_t RemotePort = 0;                        // port that Login connects to
    uint32_t RemoteAddress = winsock::kInaddrNone;  // last outgoing connection's address
    // The last outgoing connection's address of either family, its port included (family 0 for
    // none); RemoteAddress is its IPv4 address, 0xFFFFFFFF when it is an IPv6 one.
    winsock::SockAddrStorage RemoteSockAddr;
    // One flag for the whole component: a receive saw its socket end or fail.
    bool Closed = false;
    // Set by WndProc on a read notification; ends an AsyncWait receive.
    bool DataReady = false;
    MemoryStream DataStream;   // transfer data
    std::vector<char> Buffer;  // kBufferSize bytes, allocated once
    bool AsyncWait = false;    // a would-block receive waits dispatching events
    bool LoggedIn = false;
    // The time limit in seconds (below 1: kDefaultTimeoutSeconds). It bounds whole operations, not
    // single waits, so that a peer dripping bytes cannot stretch one: a connect, a line (ReadLine),
    // a TLS handshake each get it as a total; a transfer (Action) is ended when it moves less than
    // TransferPace::kFloorBytes in any stretch of that length; any other wait gets it from its
    // start.
    int32_t Timeout = kDefaultTimeoutSeconds;
    // An owner's cancel flag, read by every wait as Cancel's own (null: none). Set, the operation
    // under way ends with ECancelled within kCancelCheckMs, and so does every later one until the
    // owner clears it: Login does not. For an owner that runs the component on a thread of its own
    // and cancels from another one, which cannot tell whether Login has begun (a Cancel just before
    // it would be cleared by it).
    const std::atomic<bool>* CancelFlag = nullptr;

    // ---- virtual operations ----
    // Message procedure of WindowHandle: SocketMessage with FD_READ sets DataReady.
    virtual void WndProc(TMessage& message);
    // CloseSocket(s), then a new socket connected (or connecting) to address:port in s.
    virtual void OpenOutputSocket(SOCKET& s, uint16_t port, uint32_t address);
    // Login, then everything the server sends into DataStream (positioned at 0); stays connected.
    // A server that moves less than 1 KiB in a stretch of the time limit ends it with ETcpIpError
    // (what came so far stays in DataStream).
    virtual void Action();
    // Sends line + CR LF on Socket, then traces line at trace_command.
    virtual void SendCommand(const std::string& line);
    // Resolves Hostname and connects to RemotePort, the whole within the time limit. Hostname is
    // a dotted IPv4 address, an IPv6 address without brackets ("2001:db8::5") or a name, which is
    // looked up on a thread of its own (winsock::AddressLookup) while the wait dispatches events
    // (AsyncWait) or sleeps, so that Cancel ends it at once and a silent name server at the time
    // limit. A name's addresses, of both families, are tried in the resolver's order: each try
    // that has not connected after kAttemptDelayMs is joined by the next one, the first to connect
    // wins and the others are closed (RFC 8305's staggered race), so a dead address costs the
    // others only that delay. Each failed try traces its socket's close and "Failed to open output
    // socket"; the winner "Opened output socket". Throws EHostNotFound, ECancelled, ETimedOut (no
    // answer for the name, or no connection, within the time limit) or ESocketError (every
    // address refused or unreachable: the last one's code).
    virtual void Login();
    // Closes Socket; LoggedIn false.
    virtual void Logout();
    // True when Closed is set or s is not connected.
    virtual bool Eof(SOCKET s);

    // ---- non-virtual operations ----
    // Ends the operation under way at its next wait for the peer, or at the one it is in: the
    // wait gives up and the operation throws ECancelled. Called from a handler that a wait
    // dispatched, the wait ends at once; from another thread (the only member that may be
    // called from one), within kCancelCheckMs. The next Login clears it.
    void Cancel();
    bool CancelRequested() const { return cancelRequested_; }

    // Hands the connection Login made over to the caller, who closes it from then on: returns
    // Socket (-1 when there is none) and leaves Socket -1 and LoggedIn false, so that neither
    // Logout nor the destructor closes it. Nothing is traced. For a library that takes a
    // connected socket and speaks its own protocol on it.
    SOCKET TakeSocket();

    // A new non-blocking stream socket, or -1. Every wait on it is one of the bounded waits below.
    SOCKET CreateSocket();
    // The same for a family: winsock::kAF_INET or kAF_INET6.
    SOCKET CreateSocket(uint16_t family);
    // Connects s to address:port and waits, within the time limit (dispatching events while
    // AsyncWait is set), for the outcome. On failure s is closed and -1, and the error code is the
    // connect's (WSAETIMEDOUT when the limit ran out, WSAEINTR when cancelled).
    void ConnectSocket(SOCKET& s, uint16_t port, uint32_t address);
    // The same for an address of either family (its port is used; s of the same family).
    void ConnectSocket(SOCKET& s, const winsock::SockAddrStorage& address);
    void OpenInputSocket(SOCKET& s, uint16_t port, uint32_t localAddress);
    // The same on a local address of either family; port 0 takes one the system chooses.
    void OpenInputSocket(SOCKET& s, uint16_t port, const winsock::SockAddrStorage& localAddress);
    // The accepted socket or -1; peer receives the peer's address when one was accepted.
    SOCKET AcceptConnection(SOCKET listening, winsock::SockAddrIn& peer);
    // The same for a peer of either family.
    SOCKET AcceptConnection(SOCKET listening, winsock::SockAddrStorage& peer);
    t_socket_state SocketState(SOCKET s);
    void CloseSocket(SOCKET& s);
    // One receive of up to size bytes into buffer (a temporary one, dropped, when buffer is
    // null). Returns with count > 0 (traced "Received <count> bytes on socket ID <s>"), or with
    // Closed set and count 0 (orderly end) or -1 (failure, time limit or cancel; see
    // LastWaitOutcome). When the socket has no data yet it waits within the time limit: with
    // AsyncWait it dispatches the thread's events until the socket turns readable, then tries
    // again; without AsyncWait it sleeps until the socket is readable. Handlers run during the
    // wait may receive on this component themselves.
    void ReceiveData(SOCKET s, char* buffer, int& count, int size);
    // One line without CR and LF into line, read byte by byte, the whole line within the time
    // limit. line is unchanged when the connection ends (or Eof turns true) before a LF, when the
    // limit runs out (see LastWaitOutcome), and when a line grows past 64 KiB: that peer is
    // treated as broken and Closed is set.
    void ReadLine(SOCKET s, std::string& line);
    // Sends all length bytes, in order: on a non-blocking socket that takes only part of them
    // (or none, also while its connect is still being made) it waits until the socket is
    // writable and goes on, within the time limit and without dispatching events. Traces "Sent
    // <length> bytes on socket ID <s>" unless the send failed; a failure is silent (a wait that
    // gave up shows in LastWaitOutcome).
    void SendData(SOCKET s, const char* bytes, int length);
    // The blocks, in order, each sent as SendData sends its bytes and traced as SendData traces
    // it (once all of its bytes were taken), but handed to the socket together: one system call
    // takes as many of them as the socket has room for. A failure ends the call silently, the
    // blocks not taken whole untraced; a wait that gave up shows in LastWaitOutcome. At most
    // winsock::kMaxSendParts blocks. Under TLS they go through the channel one after another.
    void SendBlocks(SOCKET s, const winsock::WSABUF* blocks, int count);
    void SendString(SOCKET s, const std::string& text);
    // Like ReceiveData, but without waiting: when nothing can be read at once, count is -1,
    // Closed is left as it was and LastReceiveWouldBlock() turns true. For handlers of read
    // notifications, which must not start a wait of their own.
    void ReceiveAvailable(SOCKET s, char* buffer, int& count, int size);
    bool LastReceiveWouldBlock() const { return wouldBlock_; }
    // The socket library's error code of the last receive that failed (kWSAECONNRESET for a
    // reset), 0 when it did not fail that way.
    int LastReceiveError() const { return receiveError_; }

    // How the last receive, send or connect ended its wait: Ready unless the time limit ran out
    // or the operation was cancelled.
    enum class WaitOutcome : uint8_t { Ready, TimedOut, Cancelled };
    WaitOutcome LastWaitOutcome() const { return lastWait_; }
    // Timeout as it applies (kDefaultTimeoutSeconds for a value below 1), and as words for
    // messages ("30 seconds").
    int32_t TimeoutSeconds() const;
    std::string LimitText() const;

  protected:
    using Clock = std::chrono::steady_clock;

    void Trace(const std::string& text, TTraceLevel level = trace_socket);

    // One operation on one socket (a whole line or reply, a handshake, an orderly end) under one
    // time limit: every wait on that socket while the span lasts ends at the same deadline,
    // however many bytes come meanwhile. Spans nest; the innermost holds while it lasts.
    class OperationLimit {
      public:
        OperationLimit(T_TcpIp& owner, SOCKET s);
        // A span of its own length, at most until the span it is nested in ends.
        OperationLimit(T_TcpIp& owner, SOCKET s, Clock::duration limit);
        ~OperationLimit();
        OperationLimit(const OperationLimit&) = delete;
        OperationLimit& operator=(const OperationLimit&) = delete;

      private:
        T_TcpIp& owner_;
        SOCKET socket_;
        Clock::time_point deadline_;
    };

    // When a wait on s that began at started gives up. Asked again after every round of events
    // the wait dispatches: bytes that a handler moved may put it off. In this order: the
    // innermost OperationLimit on s; the transfer's pace when s is Paced; else the time limit
    // counted from started.
    virtual Clock::time_point DeadlineFor(SOCKET s, Clock::time_point started) const;
    // Whether s carries the transfer under way, whose waits keep its pace (Action's socket).
    virtual bool Paced(SOCKET s) const;
    // count bytes moved on s (received, or taken by a send; after TLS). Counted into the pace
    // when s is Paced.
    void NoteMoved(SOCKET s, int count);
    // The time limit as a duration.
    Clock::duration Limit() const;
    // The running transfer's pace (see Paced); the owner starts it when its data begins to move.
    TransferPace pace_;
    // Words for a transfer that its pace ended: what moved in the last stretch, and from whom
    // ("No data moved on the data connection with H for 30 seconds").
    std::string PaceShortfall(const std::string& where) const;

    // The TLS channel that carries the connection of s, or null for a connection in clear. Its
    // receives and sends go through that channel; the waits stay the component's own.
    virtual TlsChannel* TlsFor(SOCKET s) const;
    // Runs the TLS handshake of tls on s to its end, waiting (the whole handshake within the time
    // limit, dispatching events while AsyncWait is set) whenever it needs the socket. Ready when
    // the handshake is complete or failed (TlsChannel::ErrorText then tells; failed is true), else
    // how the wait gave up.
    WaitOutcome RunTlsHandshake(SOCKET s, TlsChannel& tls, bool& failed);
    // Why the last receive on a TLS connection failed (empty when it did not).
    const std::string& LastTlsFailure() const { return tlsFailure_; }

    // Waits until s is readable (or writable), or done() (when given) turns true, at most until
    // DeadlineFor(s, the wait's start); dispatch: the thread's events are dispatched meanwhile (a
    // cancel from one of their handlers is then seen at once). Ready, TimedOut or Cancelled;
    // nothing is thrown, traced or closed here.
    WaitOutcome AwaitSocket(SOCKET s, bool forWrite, bool dispatch,
                            const std::function<bool()>& done = {});

    WaitOutcome lastWait_ = WaitOutcome::Ready;

  private:
    // Login's steps: Hostname's addresses (a literal as it stands, a name looked up off this
    // thread), and the staggered race of connects to them; both end by deadline.
    std::vector<winsock::SockAddrStorage> LookUpHostname(Clock::time_point deadline);
    void ConnectToAny(const std::vector<winsock::SockAddrStorage>& addresses,
                      Clock::time_point deadline);
    // Waits until any of sockets is readable (or writable), at most until deadline (TimedOut) or
    // until wakeAt (Ready), dispatching events while AsyncWait is set; Cancelled on Cancel.
    WaitOutcome AwaitAny(const std::vector<SOCKET>& sockets, bool forWrite,
                         Clock::time_point deadline, Clock::time_point wakeAt);
    void Receive(SOCKET s, char* buffer, int& count, int size, bool wait);
    void ReceiveTls(SOCKET s, TlsChannel& tls, char* buffer, int& count, int size, bool wait);
    // True when all of the bytes were taken (and traced).
    bool SendTls(SOCKET s, TlsChannel& tls, const char* bytes, int length);

    // The innermost OperationLimit: its socket (-1 for none) and deadline.
    SOCKET operationSocket_ = -1;
    Clock::time_point operationDeadline_{};
    // Action's socket while it reads.
    SOCKET pacedSocket_ = -1;
    bool wouldBlock_ = false;
    int receiveError_ = 0;
    std::string tlsFailure_;
    // Set by Cancel, which may run on another thread.
    std::atomic<bool> cancelRequested_ = false;
    // Cancel's flag or the owner's CancelFlag is set.
    bool Cancelling() const;
};
