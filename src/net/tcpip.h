// The network components: T_TcpIp, one TCP client connection with tracing and a message-driven
// receive, and T_FTP, the FTP client built on it, with the directory listing parser.
//
// Everything runs on the one user-interface thread. Events are std::functions, raised
// synchronously and only when set. Sockets are 32-bit handles, -1 for none; addresses are IPv4 in
// network byte order, 0xFFFFFFFF for none; ports are 16-bit in host order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/MemoryStream.h"
#include "platform/TextLines.h"
#include "platform/winsock.h"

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

// ---------------------------------------------------------------------------------------------
// Exceptions of the socket layer

class ETcpIpError : public Exception {
public:
    explicit ETcpIpError(const std::string& message) : Exception(message) {}
};

// No connection could be made. The message is always "Error creating socket".
class ESocketError : public ETcpIpError {
public:
    explicit ESocketError(uint16_t errorCode)
        : ETcpIpError("Error creating socket"), ErrorCode(errorCode) {}
    uint16_t ErrorCode;  // the socket library's error code
};

// A server's error reply (or a reply that is not one the protocol expects).
class EProtocolError : public ETcpIpError {
public:
    EProtocolError(const std::string& protocol, const std::string& message, uint16_t errorCode)
        : ETcpIpError(message), ErrorCode(errorCode), Protocol(protocol) {}
    uint16_t ErrorCode;    // the reply code
    std::string Protocol;  // "FTP"
};

// A transfer was started while one runs. The message is always "Protocol busy".
class EProtocolBusy : public ETcpIpError {
public:
    EProtocolBusy() : ETcpIpError("Protocol busy") {}
};

// ---------------------------------------------------------------------------------------------
// T_TcpIp: one TCP client connection.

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
    uint16_t RemotePort = 0;               // port that Login connects to
    uint32_t RemoteAddress = 0xFFFFFFFFu;  // last outgoing connection's address
    // One flag for the whole component: a receive saw its socket end or fail.
    bool Closed = false;
    // Set by WndProc on a read notification; ends an AsyncWait receive.
    bool DataReady = false;
    MemoryStream DataStream;          // transfer data
    std::vector<char> Buffer;         // kBufferSize bytes, allocated once
    bool AsyncWait = false;           // a would-block receive waits dispatching events
    bool LoggedIn = false;

    // ---- virtual operations ----
    // Message procedure of WindowHandle: SocketMessage with FD_READ sets DataReady.
    virtual void WndProc(TMessage& message);
    // CloseSocket(s), then a new socket connected (or connecting) to address:port in s.
    virtual void OpenOutputSocket(SOCKET& s, uint16_t port, uint32_t address);
    // Login, then everything the server sends into DataStream (positioned at 0); stays connected.
    virtual void Action();
    // Sends line + CR LF on Socket, then traces line at trace_command.
    virtual void SendCommand(const std::string& line);
    // Resolves Hostname and connects to RemotePort. Throws ETcpIpError ("Couldn't resolve
    // hostname " + Hostname) or ESocketError.
    virtual void Login();
    // Closes Socket; LoggedIn false.
    virtual void Logout();
    // True when Closed is set or s is not connected.
    virtual bool Eof(SOCKET s);

    // ---- non-virtual operations ----
    SOCKET CreateSocket();
    void ConnectSocket(SOCKET& s, uint16_t port, uint32_t address);
    void OpenInputSocket(SOCKET& s, uint16_t port, uint32_t localAddress);
    // The accepted socket or -1; peer receives the peer's address when one was accepted.
    SOCKET AcceptConnection(SOCKET listening, winsock::SockAddrIn& peer);
    t_socket_state SocketState(SOCKET s);
    void CloseSocket(SOCKET& s);
    // One receive of up to size bytes into buffer (a temporary one, dropped, when buffer is
    // null). Returns with count > 0 (traced "Received <count> bytes on socket ID <s>"), or with
    // Closed set and count 0 (orderly end) or -1 (failure). When the socket has no data yet it
    // waits, without a time limit: with AsyncWait it dispatches the thread's events until a read
    // notification arrives (DataReady) or the socket itself turns readable, then tries again;
    // without AsyncWait it sleeps until the socket is readable. Handlers run during the wait may
    // receive on this component themselves.
    void ReceiveData(SOCKET s, char* buffer, int& count, int size);
    // One line without CR and LF into line, read byte by byte. line is unchanged when the
    // connection ends (or Eof turns true) before a LF, and when a line grows past 64 KiB: that
    // peer is treated as broken and Closed is set.
    void ReadLine(SOCKET s, std::string& line);
    // Sends all length bytes, in order: on a non-blocking socket that takes only part of them
    // (or none, also while its connect is still being made) it waits until the socket is
    // writable and goes on. Traces "Sent <length> bytes on socket ID <s>" unless the send failed;
    // a failure is silent.
    void SendData(SOCKET s, const char* bytes, int length);
    void SendString(SOCKET s, const std::string& text);

protected:
    void Trace(const std::string& text, TTraceLevel level = trace_socket);
};

// ---------------------------------------------------------------------------------------------
// T_FTP: the FTP client.

enum t_ftp_mode : uint8_t { tftp_download = 0, tftp_upload = 1, tftp_getdir = 2 };

class T_FTP;
using TDataTransferProc = std::function<void(T_FTP* Sender, t_ftp_mode mode, int32_t bytes)>;
using TFTPActionCompleteProc = std::function<void(T_FTP* Sender, t_ftp_mode mode)>;

// One parsed directory entry. The fields keep the record's order but not a byte-packed layout:
// the name is an owned string, and a string placed at an unaligned offset is undefined behaviour
// (the sanitizer build stops on it).
struct t_filedata {
    uint8_t filetype = 0;  // 0 none, 1 directory, 2 file, 3 link
    int32_t size = 0;
    std::string name;
    double datetime = 0;  // days since 30 December 1899, the fraction the time of day
};
// The empty entry: what every parse failure gives.
inline const t_filedata EmptyFileData{};

class T_FTP : public T_TcpIp {
public:
    T_FTP();
    ~T_FTP() override;

    // ---- fields, in declaration order (after the base's) ----
    std::string URI;            // remote file of Download and Upload, sent unchanged
    int32_t ReplyCode = 0;      // first line's code of the last reply; 999 when not a number
    std::string ReplyText;      // first line of the last reply from its fifth character
    std::string Username = "ftp";
    std::string Password;       // defaults to the anonymous-login placeholder (a build setting)
    SOCKET ControlSocket = -1;
    bool Passive = true;
    uint16_t Port = 21;         // control port; in active mode also the local data port
    t_ftp_mode Mode = tftp_download;
    t_ftp_mode TransferMode = tftp_download;
    TextLines Listing;          // lines of the last directory listing
    int32_t ListingIndex = 0;   // next Listing line for NextDirEntry
    int32_t TransferSize = 0;
    bool Busy = false;          // a transfer was accepted and has not finished
    TFTPActionCompleteProc OnActionComplete;
    TDataTransferProc OnDataReceived;
    MemoryStream ListingStream;
    bool Async = false;         // message-driven transfers

    // ---- overrides ----
    // DataSocketMessage: FD_READ receives blocks of a download or listing, FD_WRITE sends one of
    // an upload, FD_ACCEPT takes the server's active-mode connection (only from the server's
    // address); the handlers act on Socket and only while it is a data socket. Other messages go
    // to T_TcpIp::WndProc.
    void WndProc(TMessage& message) override;
    // Login, then Download, Upload or GetDirectory(".") by Mode (DataStream emptied first unless
    // uploading), then Logout. Exceptions pass through; Logout then does not run.
    void Action() override;
    // Sends line + CR LF on ControlSocket and traces line at trace_command. Throws ETcpIpError,
    // sending nothing, when line holds CR, LF or a zero byte.
    void SendCommand(const std::string& line) override;
    // Connects to Hostname:Port (logging out first when logged in), reads the greeting, sends
    // USER, PASS (traced as "PASS ******") and TYPE I. Every reply below 400 counts as success.
    // Throws ETcpIpError (a user name or password holding CR, LF or a zero byte, before
    // connecting; a name that does not resolve), ESocketError, or EProtocolError from a reply;
    // after the connection is made, LoggedIn stays true whatever follows.
    void Login() override;
    // Abort when Busy, then QUIT and its reply, then every socket closed. Not logged in: nothing.
    // An exception from ABOR or QUIT leaves the sockets open and LoggedIn true.
    void Logout() override;

    // ---- the session and the transfers ----
    // Reads one whole reply. ReplyCode: the first line's first three characters as a number, 999
    // when they are none; ReplyText: that line from its fifth character. Throws EProtocolError
    // ("FTP", ReplyText, ReplyCode) for 400 or more before reading any continuation line; else
    // reads on while the line has its first hyphen at position 4 or begins with a blank.
    //
    // The transfers below refuse to start while Busy (EProtocolBusy, nothing sent), log in when
    // not logged in, and refuse an argument holding CR, LF or a zero byte (ETcpIpError, before
    // anything is sent). A data connection goes to the control connection's server only, at the
    // port a 227 reply names; in active mode the listening socket takes the control port's
    // number on LocalHostAddress(). Each raises OnActionComplete once, Busy still true, and then
    // clears Busy; an error in the final reply leaves Busy set until Abort (or Logout).
    // GetDirectory: LIST path into Listing (ListingIndex 0), then TYPE I. Empty path: nothing.
    // Download: SIZE (any answer; TransferSize from it or 0), then RETR URI into DataStream,
    //   positioned at 0. Empty URI: nothing.
    // Upload: STOR URI with the whole of DataStream from its first byte, in blocks of
    //   kBufferSize; the stream ends positioned at its end, unchanged. Empty URI: nothing.
    // RemoveFile: DELE name (also for an empty name).
    // Abort: only when Busy: ABOR; a 426 is followed by one more reply; Busy cleared unless a
    //   reply of 400 or more (other than that 426) raises.
    void ReadReply();
    void GetDirectory(const std::string& path);
    void Download();
    void Upload();
    void RemoveFile(const std::string& name);
    void Abort();
    // The next listing entry that has a type and is neither "." nor "..", parsed from
    // Listing[ListingIndex] on, with ListingIndex moved past it; the empty entry (ListingIndex at
    // the number of lines) when none is left. Lines are parsed into the same record, so a line
    // ParseListLine leaves alone keeps the previous line's entry. Never throws; a negative
    // ListingIndex gives the empty entry and stays as it is.
    void NextDirEntry(t_filedata& entry);

    // ---- inside the component (public for the tests) ----
    void OpenDataConnection();
    bool ReceiveChunk();
    bool SendChunk();
    void FinishUpload();
    void FinishDownload();
    void FinishListing();

private:
    // Busy check, argument check (when argument is given) and login: the start of every transfer
    // operation. what names the argument in the error message.
    void BeginOperation(const std::string* argument, const char* what);
    // The transfer command and its preliminary reply; Busy from here on.
    void StartTransfer(const std::string& command, t_ftp_mode mode);
    // Download and listing: the blocks and the final reply, blocking or message-driven.
    void ReceiveUntilFinalReply();
    // Active mode, blocking: takes the server's connection from the listening socket.
    void AcceptFromServer();
    // Message-driven upload: waits until the data socket can take the first block.
    void AwaitDataConnection();
    // FD_ACCEPT: the server's connection replaces the listening socket.
    void AcceptNotified();
    // shutdown for sending, close without a trace line, Socket -1.
    void CloseDataSocket();

    // The control connection's peer: passive data connections go only to it, and active ones are
    // taken only from it, whatever a reply names (a hostile server must not steer the client to
    // another host).
    uint32_t serverAddress_ = 0xFFFFFFFFu;
    // Active mode: the listening socket while it is still in Socket, so that blocks never go to it
    // and a stale accept notification is told apart; -1 otherwise.
    SOCKET listeningSocket_ = -1;
    // The current data connection has reported its end; its later read notifications are ignored
    // (a socket at its end stays readable and would be read again and again).
    bool dataEnded_ = false;

    // One reply line from the control connection, by ReadLine's rules (CR dropped wherever it
    // stands, LF ends the line, a line cut off by the connection's end is dropped and leaves line
    // unchanged, a line past 64 KiB ends the connection), but received in chunks.
    void ReadControlLine(std::string& line);
    // Bytes received on the control connection and not yet handed out as lines. Replies are read
    // a chunk per receive instead of a byte per receive: per-byte system calls made every reply
    // cost more than a 1 MiB transfer's data.
    std::string controlPending_;
};

// ---------------------------------------------------------------------------------------------
// The listing parser: pure functions that never throw; every failure gives EmptyFileData.
// Each writes its result into the record it is given. Day counts are calendar arithmetic, so
// neither the time zone nor the locale changes them; "today" is the local date.

// "Jan" .. "Dec".
extern const char* const MonthNames[12];
// 1..12 for "Jan".."Dec" (exact case, exact length), 0 otherwise.
int MonthIndex(const std::string& text);
// One listing line of either style. "total" as the first five characters gives the empty entry;
// a line starting with '-', 'd', 'l' or 's' goes to ParseUnixLine, one starting with a digit to
// ParseDosLine; any other line, and the empty line, leaves entry as it was.
void ParseListLine(const std::string& line, t_filedata& entry);
// '-rw-r--r--   1 user group 1234 Jan 15 12:34 index.htm': type from the first character ('-'
// file, 'd' directory, 'l' link; 's' and others keep entry's type), name after the last blank,
// the date field as the 12 characters before that blank ('Mmm dd hh:mm' in the current year, or
// 'Mmm dd  yyyy' at 00:00), the size as the word before the date field. A name with a blank, a
// link's 'name -> target', a size beyond 32 bits or an invalid date give the empty entry.
void ParseUnixLine(const std::string& line, t_filedata& entry);
// '01-15-99  03:45PM       <DIR>          public_html': a directory when "<DIR>" occurs in the
// line, else a file; name after the last blank; size the word before it (none: 0); date and
// time read from the first 17 characters, month first, a year of 99 or less in the current
// century, AM/PM in any case. Changes no process-wide setting.
void ParseDosLine(const std::string& line, t_filedata& entry);
