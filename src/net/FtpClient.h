// T_FTP, the FTP client: the session on the control connection, data connections (passive and
// active) and the transfers over them, blocking or driven by socket notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/FtpDataConnection.h"
#include "net/FtpSecurity.h"
#include "net/LineAssembler.h"
#include "net/ListParser.h"
#include "net/SocketComponent.h"
#include "platform/MemoryStream.h"
#include "platform/TextLines.h"

class TlsChannel;
class TlsContext;

enum t_ftp_mode : uint8_t { tftp_download = 0, tftp_upload = 1, tftp_getdir = 2 };

class T_FTP;
using TDataTransferProc = std::function<void(T_FTP* Sender, t_ftp_mode mode, int32_t bytes)>;
using TFTPActionCompleteProc = std::function<void(T_FTP* Sender, t_ftp_mode mode)>;

// What the control connection is doing, and so what the client waits for on it.
enum class FtpControlState : uint8_t {
    Down,    // no connection: nothing is awaited; Login connects
    Up,      // connected: replies are awaited after each command
    Broken,  // it ended or failed while in use (or sent an endless line): no reply will come
};

class T_FTP : public T_TcpIp {
  public:
    T_FTP();
    ~T_FTP() override;

    // ---- fields, in declaration order (after the base's) ----
    std::string URI;        // remote file of Download and Upload, sent unchanged
    int32_t ReplyCode = 0;  // first line's code of the last reply; 999 when not a number
    std::string ReplyText;  // first line of the last reply from its fifth character
    std::string Username = "ftp";
    std::string Password;  // defaults to the anonymous-login placeholder (a build setting)
    SOCKET ControlSocket = -1;
    bool Passive = true;
    uint16_t Port = 21;  // control port; in active mode also the local data port
    t_ftp_mode Mode = tftp_download;
    t_ftp_mode TransferMode = tftp_download;
    TextLines Listing;         // lines of the last directory listing
    int32_t ListingIndex = 0;  // next Listing line for NextDirEntry
    int32_t TransferSize = 0;
    bool Busy = false;  // a transfer was accepted and has not finished
    TFTPActionCompleteProc OnActionComplete;
    TDataTransferProc OnDataReceived;
    MemoryStream ListingStream;
    bool Async = false;  // message-driven transfers
    // Explicit TLS (AUTH TLS). Plain keeps the connection in clear, as without this field.
    FtpSecurity Security = FtpSecurity::Plain;
    // The one certificate trusted beyond the certificate authorities: its SHA-256 fingerprint
    // (any form CanonicalFingerprint takes); empty for none.
    std::string Fingerprint;
    // A file of trusted certificate authorities (PEM) used instead of the system's store; empty
    // for the system's store.
    std::string CaFile;

    // Whether the control connection of the current session runs over TLS, and whether Login
    // went on in clear because the server refused AUTH TLS (Security Auto only).
    bool TlsActive() const;
    bool FellBackToPlain() const { return fellBack_; }
    // The control connection's TLS protocol ("TLSv1.3"); empty without TLS.
    std::string TlsProtocol() const;

    // The connections' states. The public fields follow them: ControlSocket is the control
    // connection's socket while it is not Down, Closed is set exactly while it is Broken (apart
    // from the moment a data receive runs), and Socket is the data socket while the data
    // connection is Listening, Connecting or Open (-1 once it has Ended).
    FtpControlState ControlState() const { return control_; }
    FtpDataState DataState() const { return data_.State(); }

    // The time limit is the base's Timeout (seconds, default 30), for whole operations, however
    // their bytes come: the connect, each whole reply (all of its lines), each command sent, a
    // TLS handshake, a data connection's connect or accept, and the orderly end of an upload's
    // TLS data connection each get it as a total. A transfer's data is ended when less than
    // 1 KiB moves in any stretch of that length from the transfer's start (TransferPace), so a
    // transfer that keeps moving may take longer, and one that stalls or drips may not. A limit
    // reached breaks the control connection and throws ETimedOut saying which limit it was:
    // what did not come (or come whole) in what time, or how little data moved. In
    // message-driven mode every wait for the server dispatches the thread's events (replies
    // during login and logout too), so the user interface stays live and Cancel ends a session
    // at once (ECancelled, the connection broken); sends wait without dispatching. The final
    // reply of a message-driven download or listing, awaited while the data still moves, keeps
    // the transfer's pace until the data has ended, and has the time limit from then on.

    // ---- overrides ----
    // DataSocketMessage: FD_READ receives blocks of a download or listing, FD_WRITE sends the
    // next blocks of an upload (SendChunks), FD_ACCEPT takes the server's active-mode connection
    // (only from the server's address); the handlers act on Socket and only while it is a data
    // socket. Uploads are sent by the transfer's finish, which waits (without dispatching events)
    // whenever the socket cannot take more; FD_WRITE sends blocks only when a write notification
    // is dispatched before that and after Upload has put the stream at its start (not during the
    // data connection's TLS handshake), and then the finish goes on from where the stream
    // stands. Other messages go to T_TcpIp::WndProc.
    void WndProc(TMessage& message) override;
    // Login, then Download, Upload or GetDirectory(".") by Mode (DataStream emptied first unless
    // uploading), then Logout. Exceptions pass through; Logout then does not run.
    void Action() override;
    // Sends line + CR LF on ControlSocket and traces line at trace_command. Throws ETcpIpError,
    // sending nothing, when line holds CR, LF or a zero byte.
    void SendCommand(const std::string& line) override;
    // Connects to Hostname:Port (logging out first when logged in: an old session that cannot
    // end in order, its ABOR or QUIT refused or unanswered in time, is closed without a word, so
    // that no old server keeps a new session from starting), reads the greeting, sends
    // USER, PASS (traced as "PASS ******") and TYPE I. Every reply below 400 counts as success.
    // With Security Auto or Tls, AUTH TLS follows the greeting and the control connection runs
    // over TLS from its 2xx answer on; the server's certificate must verify (CaFile or the
    // system's store, and Hostname as name or address) or have the Fingerprint, else the
    // session is dropped before USER (EUntrustedCertificate). After the login, PBSZ 0 and PROT P
    // put every data connection under TLS too, each resuming the control connection's session.
    // A 5xx answer to AUTH TLS: Auto goes on in clear (FellBackToPlain), Tls ends the session
    // with ETlsError (Refused) before USER. A TLS handshake that fails (ETlsError) or does not
    // end within the time limit (ETimedOut) drops the connection.
    // Throws ETcpIpError (a user name or password holding CR, LF or a zero byte, before
    // connecting), EHostNotFound, ESocketError, ETimedOut (any wait for the server that reached
    // the time limit), or EProtocolError from a reply; after the connection is made, LoggedIn
    // stays true whatever follows.
    void Login() override;
    // Abort when Busy, then QUIT and its reply, then every socket closed. Not logged in: nothing.
    // An error reply to ABOR or QUIT leaves the sockets open and LoggedIn true. A broken control
    // connection (it ended, failed, announced its end with 421, or did not answer within the time
    // limit, before or during these exchanges) is closed without ABOR or QUIT, or without
    // waiting any longer for their answer, Busy cleared, so that the next Login starts afresh.
    void Logout() override;

    // ---- the session and the transfers ----
    // Reads one whole reply, all of its lines within the time limit, and only then judges it. A
    // first line of three digits and a hyphen ("220-Welcome") opens a multi-line reply, which
    // ends only at the line that begins with the same digits and a blank ("220 Ready"); the
    // lines between may hold any text, and every line is traced. ReplyCode: the first line's
    // first three characters as a number, 999 when they are none; ReplyText: that line from its
    // fifth character. Throws EProtocolError ("FTP", ReplyText, ReplyCode) for 400 or more, once
    // the reply is whole. Throws ETcpIpError when the reply cannot be read to its end: the control
    // connection ends or fails ("Connection closed by <server>"), a line grows too long, the reply
    // passes 10000 lines or 1 MiB, or the limit runs out; the connection is then broken (see
    // ControlState), and so it is after a 421 reply.
    //
    // The transfers below refuse to start while Busy (EProtocolBusy, nothing sent), log in when
    // not logged in, and refuse an argument holding CR, LF or a zero byte (ETcpIpError, before
    // anything is sent). A data connection goes to the control connection's server only, at the
    // port a 227 reply names. On an IPv6 control connection passive mode sends EPSV instead, and
    // its 229 reply must name a port as ParseEpsvText takes it, else the transfer ends with
    // ETcpIpError saying what the reply held, before its command; active mode listens on the
    // control connection's own IPv6 address (at the control port's number, or at a port the
    // system chooses when that one is taken there) and sends "EPRT |2|address|port|"; a 522
    // answer ends the transfer with EProtocolError (522) naming the family the server wants. A 227
    // reply without a usable port gives no data connection; the transfer command is still sent and
    // the server's replies decide, and a failure that follows says that the PASV reply gave no
    // usable address or port (EProtocolError keeps its code, and its text gets that note). In
    // active mode the listening socket takes the control port's number on the control connection's
    // own local address (LocalHostAddress() only when that cannot be read). Each raises
    // OnActionComplete once, Busy still true, and then clears Busy; an error in the final reply
    // leaves Busy set until Abort (or Logout). Download and GetDirectory close the data connection
    // as soon as its end arrives, before they await the final reply (some servers send it only
    // after that close). GetDirectory: LIST path into Listing (ListingIndex 0), then TYPE I. Empty
    // path: nothing. Download: SIZE (any answer; TransferSize from it or 0), then RETR URI into
    // DataStream,
    //   positioned at 0. Empty URI: nothing.
    // Upload: STOR URI with the whole of DataStream from its first byte, in blocks of
    //   kBufferSize; the stream ends positioned at its end, unchanged. Empty URI: nothing.
    // RemoveFile: DELE name (also for an empty name).
    // RenameFile: RNFR from, then RNTO to (the server's rename, which replaces a file at to).
    // Abort: only when Busy: ABOR; a 426 is followed by one more reply; Busy cleared unless a
    //   reply of 400 or more (other than that 426) raises.
    void ReadReply();
    void GetDirectory(const std::string& path);
    void Download();
    void Upload();
    void RemoveFile(const std::string& name);
    void RenameFile(const std::string& from, const std::string& to);
    void Abort();
    // The session's folder, with the transfers' checks (EProtocolBusy while Busy, an argument
    // holding CR, LF or a zero byte refused, logged in first when not):
    // ChangeDirectory: CWD path; a folder the server does not have (or refuses) raises its reply
    //   as EProtocolError.
    // CurrentDirectory: PWD; the folder its 257 reply names in double quotes, "" when it names
    //   none.
    void ChangeDirectory(const std::string& path);
    std::string CurrentDirectory();
    // The next listing entry that has a type and is neither "." nor "..", parsed from
    // Listing[ListingIndex] on, with ListingIndex moved past it; the empty entry (ListingIndex at
    // the number of lines) when none is left. Lines are parsed into the same record, so a line
    // ParseListLine leaves alone keeps the previous line's entry. Never throws; a negative
    // ListingIndex gives the empty entry and stays as it is.
    void NextDirEntry(t_filedata& entry);

  private:
    friend class FtpDataConnection;

    // PASV and a connect to the port it names, or a listening socket and PORT: the transfer's
    // data connection, made before its command. On an IPv6 control connection EPSV and EPRT
    // take their places (OpenExtendedPassive, OpenExtendedActive).
    void OpenDataConnection();
    void OpenExtendedPassive();
    void OpenExtendedActive();
    // The passive data connection's connect to to (the server's address, the port a reply
    // named), within the time limit; Open, or the transfer ends with words.
    void ConnectDataConnection(const winsock::SockAddrStorage& to);
    // One receive on the data socket into the transfer's stream, then OnDataReceived with the
    // count; true when bytes came. A count of 0 (the end) or below (a failure) closes the data
    // socket first, as FtpDataConnection::Close does, and leaves the data connection Ended. With no
    // data socket (Socket -1) it returns false without an event. wait false (read notifications): a
    // receive that would have to wait returns false at once, with nothing changed and no event.
    bool ReceiveChunk(bool wait = true);
    // The next blocks of DataStream (up to four, one under TLS), each read through Buffer and
    // traced "Sent <n> bytes on socket ID <s>" once taken whole, handed to the data socket in one
    // go (SendBlocks); true when there was one, false also when a wait for room gave up (recorded
    // for ThrowIfDataGaveUp). The upload's finish and FD_WRITE use it.
    bool SendChunks();
    // The end of every transfer, by TransferMode: the rest of the data moved (an upload's blocks
    // sent and its TLS ended in order, a download's or listing's blocks received), the data
    // connection closed, then the upload's final reply (a download's and a listing's came in
    // ReceiveUntilFinalReply), the listing's TYPE I, a TLS data connection cut short refused,
    // the stream at its start (download) or split into Listing (listing), OnActionComplete, and
    // Busy cleared.
    void FinishTransfer();

    // AsyncWait set (when on) for a span, and put back as it was on every way out.
    class AsyncWaitScope {
      public:
        AsyncWaitScope(T_FTP& ftp, bool on) : ftp_(ftp), was_(ftp.AsyncWait) {
            ftp_.AsyncWait = was_ || on;
        }
        ~AsyncWaitScope() { ftp_.AsyncWait = was_; }
        AsyncWaitScope(const AsyncWaitScope&) = delete;
        AsyncWaitScope& operator=(const AsyncWaitScope&) = delete;

      private:
        T_FTP& ftp_;
        bool was_;
    };

    // A wait for the server that gave up (outcome TimedOut or Cancelled): the control connection
    // is broken and the matching exception thrown; timedOut says what did not come in what time.
    [[noreturn]] void GiveUp(WaitOutcome outcome, const std::string& timedOut);
    // The text of a command that the server would not take in time.
    std::string SendTimedOut() const;
    // The text of an active-mode data connection that the server did not open in time.
    std::string AcceptTimedOut() const;
    // A data receive or send that gave up (recorded by ReceiveChunk or SendChunks, which also run
    // from notifications and so cannot throw) ends the transfer here.
    void ThrowIfDataGaveUp();

    // Busy check, argument check (when argument is given) and login: the start of every transfer
    // operation. what names the argument in the error message.
    void BeginOperation(const std::string* argument, const char* what);
    // The transfer command and its preliminary reply; Busy from here on.
    void StartTransfer(const std::string& command, t_ftp_mode mode);
    // Download and listing: the blocks and the final reply, blocking or message-driven; the
    // data socket is closed (ReceiveChunk) before the final reply is awaited when its end comes
    // first.
    void ReceiveUntilFinalReply();
    // How TakeDataConnection waits.
    enum class DataWait : uint8_t {
        Blocking,     // without dispatching events
        Dispatching,  // dispatching events, the data socket's notifications held back
        // Dispatching events, the accepted socket's notifications on, and ending when a reply
        // comes on the control connection (registered for reads): the server gave up on
        // connecting, and the data socket is dropped.
        MessageDriven,
    };
    // Active mode: waits, within the time limit, until the server's connection is taken from
    // the listening socket (FtpDataConnection::Accept, the one accept, which the FD_ACCEPT
    // handler uses too). A passive connection is there already: nothing to wait for.
    void TakeDataConnection(DataWait how);
    // The pace of the running transfer counts from now: its data connection is there.
    void StartPace();
    // Whether the running transfer's data connection is still to come or still moving.
    bool DataStillMoving() const;
    // The words for a transfer that its pace ended.
    std::string PaceEndedText() const;
    // The rest of a transfer after OpenDataConnection: when the PASV reply gave no usable port,
    // a failure in it gets a note saying so.
    template <class Rest>
    void NotingUnusablePasv(Rest&& rest);
    // That note, once: the reply is forgotten with it.
    std::string PasvNote();

    // The one place where the control connection's state changes; nothing is traced here (the
    // data connection's is FtpDataConnection::SetState).
    void SetControlState(FtpControlState state);

    // One reply line from the control connection, by the line rules of LineAssembler, received a
    // chunk at a time, within the reply's time limit. The end of the connection, a failure, the
    // limit or an endless line breaks the control connection and throws ETcpIpError saying so
    // ("Connection closed by <server>"); without a session (Down) line is left unchanged instead.
    // begun: lines of the reply came already (for the words of a limit reached).
    void ReadControlLine(std::string& line, bool begun);
    // The server as the user named it (or its address), for messages.
    std::string PeerName() const;
    // The greeting, as ReadReply reads a reply, within the time limit; a server of another
    // protocol throws EWrongProtocol. Servers that greet do so at once; when nothing has come
    // after kProbeAfter (net/ProtocolProbe.h), the probe goes out so that an HTTP or TLS server
    // answers (only under a time limit longer than that wait). An FTP server that greets only
    // after the probe took it for a command: the connection is made again and its greeting read
    // without a probe.
    void ReadGreeting();
    // The bytes of one receive on the control connection within limit ("" when none came: see
    // LastWaitOutcome and LastReceiveError).
    std::string ReceiveOpening(Clock::duration limit);

    FtpControlState control_ = FtpControlState::Down;
    FtpDataConnection data_{*this};
    // The control connection's peer: passive data connections go only to it, and active ones are
    // taken only from it, whatever a reply names (a hostile server must not steer the client to
    // another host).
    winsock::SockAddrStorage serverAddress_;
    // Bytes received on the control connection and not yet handed out as lines. Replies are read
    // a chunk per receive instead of a byte per receive: a system call per byte, made for every
    // reply, would cost more than a 1 MiB transfer's data.
    LineAssembler controlLines_;
    // The command whose reply is awaited ("USER", "RETR", ...); empty for the greeting.
    std::string awaiting_;
    // How the last data receive or send of the running transfer ended its wait.
    WaitOutcome dataWait_ = WaitOutcome::Ready;
    bool fellBack_ = false;
    // A message-driven download's or listing's final reply is awaited while the data moves.
    bool finalReplyWithData_ = false;
    // The text of a 227 reply that named no usable port, while its transfer runs; else empty.
    std::string unusablePasv_;

    // The waits of the running transfer's data connection keep its pace, and so does the final
    // reply's wait while the data still moves.
    Clock::time_point DeadlineFor(SOCKET s, Clock::time_point started) const override;
    bool Paced(SOCKET s) const override;

    // ---- TLS ----
    TlsChannel* TlsFor(SOCKET s) const override;
    // AUTH TLS and its answer; the control connection's TLS when the server takes it.
    void NegotiateTls();
    // The control connection's handshake and the check of the server's certificate.
    void StartControlTls();
    // The running transfer's data connection: accepted first in active mode, then its
    // handshake, resuming the control connection's session.
    void SecureDataConnection();
    // Upload's end under TLS: close_notify, the sending side shut, and whatever the server still
    // sends (its own close_notify, session tickets) read to its end, so that closing the socket
    // cannot reset the connection before the server has read all of the data.
    void EndUploadTls();
    // The control connection's TLS dropped; close_notify sent first (without waiting) when
    // notify is set.
    void EndControlTls(bool notify);
    // A TLS data connection that failed or ended without close_notify: the transfer is
    // incomplete.
    void ThrowIfDataTruncated();

    std::unique_ptr<TlsContext> tlsContext_;
    std::string tlsContextCaFile_;
    std::unique_ptr<TlsChannel> controlTls_;
    bool protectData_ = false;       // PROT P was accepted
    std::string serverFingerprint_;  // the control connection's certificate
    std::string dataTlsFailure_;     // why the running transfer's TLS data connection failed
    // Upload blocks waiting for the one after them to come through Buffer, so that the kernel
    // takes them together (SendChunks); allocated by the first upload longer than a block.
    std::vector<char> sendBatch_;
    // The running upload has put DataStream at its start: from here on a write notification may
    // send its next block (cleared when the next transfer starts).
    bool uploadPositioned_ = false;
};
