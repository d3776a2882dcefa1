// ScriptedFtpServer: a small FTP server for tests that need exact reply sequences no real server
// sends. It listens on a loopback address and a free port, plays a script step by step on its own
// thread, and records every command line the client sent.
//
//     using S = ScriptedFtpServer;
//     S server({
//         S::Connect("220 Hi\r\n"),
//         S::On("USER ftp", "331 Password\r\n"),
//         S::On("PASS *", "230 In\r\n"),
//         S::On("TYPE I", "200 Binary\r\n"),
//         S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
//         S::On("STOR a.htm", "150 Go\r\n").WithData(S::Receive(), "226 Done\r\n"),
//         S::On("QUIT", "221 Bye\r\n"),
//     });
//     server.Start();            // then connect a client to server.Host():server.Port()
//     ...
//     server.Stop();             // joins the thread; the records are final from here on
//     EXPECT_EQ(server.Transcript(), (std::vector<std::string>{"USER ftp", ...}));
//     EXPECT_EQ(server.Received(), (std::vector<std::string>{"<the uploaded bytes>"}));
//     EXPECT_TRUE(server.Errors().empty());
//
// Steps run in order over one or more control connections:
//   - a step whose expect is kConnect waits for a new control connection (closing the current one)
//     and sends its reply: the greeting;
//   - any other step waits for the next command line and compares it with expect: exact, or a
//     prefix when expect ends with '*'. A mismatch is recorded in Errors() and answered with
//     "500 Unexpected command" without moving on;
//   - reply is sent byte for byte (write the CR LF yourself; several lines may go in one reply,
//     and bytes without a line end are allowed). "{PASV}" in it opens a data listener on the
//     server's address and stands for its six numbers; "{PORT}" opens one and stands for the two
//     port numbers only (to pair it with a foreign address); "{EPSV}" opens one and stands for
//     RFC 2428's "|||port|" (write the parentheses around it yourself, as with "{PASV}");
//   - data, when its kind is not None, moves bytes on a data connection after reply: the server
//     accepts on the last data listener, or (after a PORT or EPRT command) connects to the
//     client's address; then afterData is sent, delayMs milliseconds after the data connection
//     ended. SendThenLinger plays a server that sends its final reply only once the client has
//     closed its end of the data connection: it sends bytes, shuts down its sending side, then
//     waits (at most kLingerLimitMs) for the client's end to close, and only then closes and goes
//     on to afterData. LingerEnds() tells how each of these waits ended. ReceiveSlowly plays a
//     slow reader, which keeps the client's sends short;
// After the last step, lines are still recorded; each is answered by the responder when one is
// set, else with "502 Unscripted command". A client closing the connection ends the session.
//
// Slow servers, for the client's time limits (every drip ends when the client closes, or on
// Stop(); DripEnds() tells which way each ended):
//   - Dripped(ms, piece): the step's reply (a greeting too) goes out piece bytes at a time (0: a
//     line at a time) with ms between pieces. A client that closes the control connection
//     meanwhile ends the step there;
//   - ThenDrippedTls(ms): after the step's reply, the server reads the client's first handshake
//     bytes and answers with the start of a TLS record that never completes, one byte every ms;
//   - data plans: SendPaced sends its bytes piece bytes at a time with ms between pieces, then
//     closes; SendThenStall sends its bytes and then keeps the connection open without a word,
//     at most kIdleTimeoutMs; ReceiveThenDrip (TLS only) reads an upload to the client's
//     close_notify and then, instead of its own, drips the start of a TLS record that never
//     completes, one byte every ms.
//
// Explicit TLS (AUTH TLS), with a certificate given by UseCertificate() before Start():
//     server.UseCertificate(pki.Good().cert, pki.Good().key);   // see TestCertificates.h
//     S::On("AUTH TLS", "234 Go ahead\r\n").ThenTls(),
//     S::On("PBSZ 0", "200 PBSZ=0\r\n"),
//     S::On("PROT P", "200 Protection set to Private\r\n"),
//   - ThenTls(): once the step's replies are sent, the server runs a TLS server handshake on the
//     control connection; every later command and reply of that connection goes over TLS (a
//     ThenClose() then ends it with a close_notify). A client that fails the handshake (it refused
//     the certificate) or closes the connection before its first command over TLS ends the
//     session quietly: it is recorded in TlsFailures(), not in Errors(), and the script goes on
//     at its next Connect step (or is done when there is none);
//   - after the client sends "PROT P" (whatever the step replies), each data connection of that
//     control connection is made as without TLS and, after the step's reply, runs a TLS server
//     handshake (the client is the TLS client; it may resume the control connection's session)
//     before its DataPlan; "PROT C" and a new control connection turn this off. A data handshake
//     that fails is recorded in Errors(). Over TLS, Send and CloseAtOnce end with the server's
//     close_notify and the end of its sending side, then wait at most kCloseNotifyWaitMs for the
//     client's close_notify (or end) before closing; SendThenLinger sends its close_notify
//     where it ends its sending side; a Receive read ends with the client's close_notify (then
//     answered with the server's) or with the bare end of the connection; SendThenCut sends and
//     closes without a close_notify; the reset kinds reset as they do in clear;
//   - DataTlsRecords() tells, per TLS data connection, whether the client resumed a session and
//     whether it ended the connection with a close_notify (always false for SendThenCut and the
//     reset kinds, which do not wait for it).
// Every wait over TLS ends on Stop(), and those on a data connection after a limit too.
//
// Serving mode (ScriptedFtpServer::Serving), for the benchmarks: no script, but one fixed
// behaviour for any number of sessions at once, each on a thread of its own (a client that stays
// logged in beside libcurl's kept connection). It serves one file from memory and one listing,
// whatever the account and the folder, and takes uploads into nothing, noting only whether they
// brought exactly the bytes of that one file. A download or listing ends as SendThenLinger plays
// it: the final reply comes only once the client has closed its end of the data connection (at
// most kLingerLimitMs later), so a client that reads the final reply before it closes pays that
// wait on every transfer; LingerEnds() tells how the waits ended. Passive mode only, in clear:
//
//     USER 331   PASS 230   SYST 215   PWD 257 "/"   CWD 250   TYPE 200   NOOP 200
//     PASV 227, EPSV 229 (a new data listener on the server's address)
//     SIZE <file> 213 <size>          RETR <file> 150, the file, 226    (another name: 550)
//     LIST [anything], NLST: 150, the listing, 226
//     STOR <name>: 150, the data connection read to its end, 226        (StoredTheFile(name))
//     QUIT 221 and the session ends; any other command 502
//
// Every wait is bounded: a data connection that does not come within 10 s, a stalled send of
// 10 s or a session idle for 60 s ends that transfer or session, and Stop() ends them all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

class ScriptedFtpServer {
  public:
    static inline const std::string kConnect = "<connect>";

    enum class DataKind {
        None,
        Send,              // send bytes, then close in order
        Receive,           // read until the client closes; the bytes go to Received()
        SendThenReset,     // send the first resetAfter bytes of bytes, then reset the connection
        ReceiveThenReset,  // read resetAfter bytes (or until the end), then reset the connection
        CloseAtOnce,       // accept or connect, then close in order without moving data
        SendThenLinger,    // send bytes, end sending, wait for the client's close, then close
        SendThenCut,       // send bytes, then close the connection (over TLS: no close_notify)
        SendPaced,         // send bytes piece bytes at a time, intervalMs apart, then close
        SendThenStall,     // send bytes, then keep the connection open and silent
        ReceiveThenDrip,   // TLS: read to the client's close_notify, then drip (see above)
    };
    // The longest a SendThenStall or a drip keeps going on a client that does not close.
    static constexpr int kIdleTimeoutMs = 10000;
    // How the drips ended so far.
    struct Drips {
        int completed = 0;    // every byte went out
        int cutByClient = 0;  // the client closed the connection first
        bool operator==(const Drips&) const = default;
    };
    // The longest SendThenLinger waits for the client's close before it gives up and closes.
    static constexpr int kLingerLimitMs = 10000;
    // How the SendThenLinger waits ended so far.
    struct Lingers {
        int closedByClient = 0;  // the client closed (or reset) its end within the limit
        int limitReached = 0;    // the limit ran out first: the client kept its end open
    };
    struct DataPlan {
        DataKind kind = DataKind::None;
        std::string bytes;  // for Send and SendThenReset
        std::size_t resetAfter = 0;
        // Active mode only: connect first once from this address (e.g. "127.0.0.3", or an IPv6
        // one of the same machine after EPRT), leaving that connection open, before the real
        // connection from the server's own address.
        std::string strangerFrom;
        // Receive kinds: a reader this slow takes at most piece bytes per read, pausing pauseMs
        // after each (0: as fast as it can). SendPaced: piece bytes at a time, pauseMs apart;
        // ReceiveThenDrip: a byte every pauseMs.
        std::size_t piece = 0;
        int pauseMs = 0;
        // Over TLS: how long the server waits after its reply before its side of the data
        // connection's handshake begins (a slow server).
        int tlsDelayMs = 0;

        DataPlan From(std::string stranger) const {
            DataPlan p = *this;
            p.strangerFrom = std::move(stranger);
            return p;
        }
        DataPlan TlsAfter(int delayMs) const {
            DataPlan p = *this;
            p.tlsDelayMs = delayMs;
            return p;
        }
    };
    static DataPlan Send(std::string bytes) { return {DataKind::Send, std::move(bytes), 0, {}}; }
    static DataPlan Receive() { return {DataKind::Receive, {}, 0, {}}; }
    static DataPlan ReceiveSlowly(std::size_t piece, int pauseMs) {
        DataPlan p = Receive();
        p.piece = piece;
        p.pauseMs = pauseMs;
        return p;
    }
    static DataPlan SendThenReset(std::string bytes, std::size_t after) {
        return {DataKind::SendThenReset, std::move(bytes), after, {}};
    }
    static DataPlan ReceiveThenReset(std::size_t after) {
        return {DataKind::ReceiveThenReset, {}, after, {}};
    }
    static DataPlan CloseAtOnce() { return {DataKind::CloseAtOnce, {}, 0, {}}; }
    static DataPlan SendThenLinger(std::string bytes) {
        return {DataKind::SendThenLinger, std::move(bytes), 0, {}};
    }
    static DataPlan SendThenCut(std::string bytes) {
        return {DataKind::SendThenCut, std::move(bytes), 0, {}};
    }
    static DataPlan SendPaced(std::string bytes, std::size_t piece, int pauseMs) {
        return {DataKind::SendPaced, std::move(bytes), 0, {}, piece, pauseMs};
    }
    static DataPlan SendThenStall(std::string bytes) {
        return {DataKind::SendThenStall, std::move(bytes), 0, {}};
    }
    static DataPlan ReceiveThenDrip(int pauseMs) {
        return {DataKind::ReceiveThenDrip, {}, 0, {}, 0, pauseMs};
    }
    // Over TLS, how long Send and CloseAtOnce wait for the client's close_notify after their own.
    static constexpr int kCloseNotifyWaitMs = 2000;
    // One TLS data connection, as the client ran it.
    struct DataTls {
        bool resumed = false;            // the client resumed an earlier session
        bool clientCloseNotify = false;  // the client ended the connection with a close_notify
        bool operator==(const DataTls&) const = default;
    };

    struct Step {
        std::string expect;
        std::string reply;
        DataPlan data;
        std::string afterData;
        int delayMs = 0;
        bool closeAfter = false;    // close the control connection after this step's replies
        bool holdAfter = false;     // then stay silent until the client closes the connection
        bool tlsAfter = false;      // then a TLS handshake on the control connection
        int dripMs = 0;             // the reply dripped, this long between pieces
        std::size_t dripPiece = 0;  // bytes per dripped piece; 0: a line
        int tlsDripMs = 0;          // then a TLS handshake answer dripped, a byte this often

        // This step with a data connection, then afterData sent delayMs after it ended.
        Step WithData(DataPlan plan, std::string after, int delay = 0) const {
            Step s = *this;
            s.data = std::move(plan);
            s.afterData = std::move(after);
            s.delayMs = delay;
            return s;
        }
        // This step, then the control connection closed by the server.
        Step ThenClose() const {
            Step s = *this;
            s.closeAfter = true;
            return s;
        }
        // This step, then silence: whatever the client sends is recorded and not answered until
        // it closes the control connection (a server that stopped answering). A data listener
        // opened by this step's reply is never accepted on.
        Step ThenHold() const {
            Step s = *this;
            s.holdAfter = true;
            return s;
        }
        // This step, then TLS on the control connection from here on ("234" to AUTH TLS).
        Step ThenTls() const {
            Step s = *this;
            s.tlsAfter = true;
            return s;
        }
        // This step with its reply dripped: piece bytes (0: one line) every ms.
        Step Dripped(int ms, std::size_t piece = 0) const {
            Step s = *this;
            s.dripMs = ms;
            s.dripPiece = piece;
            return s;
        }
        // This step, then a TLS handshake answer that never completes, a byte every ms.
        Step ThenDrippedTls(int ms) const {
            Step s = *this;
            s.tlsDripMs = ms;
            return s;
        }
    };
    // A new control connection, greeted with reply.
    static Step Connect(std::string reply) { return On(kConnect, std::move(reply)); }
    // The command line expect (a trailing '*' matches any rest), answered with reply.
    static Step On(std::string expect, std::string reply) {
        Step s;
        s.expect = std::move(expect);
        s.reply = std::move(reply);
        return s;
    }
    // Answers a command line past the end of the script (the reply is sent as it stands).
    using Responder = std::function<std::string(const std::string& command)>;

    // address: the loopback address to listen on ("127.0.0.2" for active-mode tests, so that the
    // client's listening socket at the same port number on 127.0.0.1 is free; "::1" for IPv6).
    explicit ScriptedFtpServer(std::vector<Step> script, std::string address = "127.0.0.1");

    // What the serving mode serves: the one file (RETR and SIZE take fileName only) and the
    // bytes every LIST sends.
    struct Served {
        std::string fileName;
        std::string file;
        std::string listing;
    };
    // A server in serving mode (see above) on address; Start() it as any other.
    static std::unique_ptr<ScriptedFtpServer> Serving(Served served,
                                                      std::string address = "127.0.0.1");
    // Serving mode: whether the last complete STOR of name since the last call brought exactly
    // the bytes of the file RETR serves (compared as they came, so that a 64 MiB upload costs no
    // allocation); the record is forgotten here.
    bool StoredTheFile(const std::string& name);
    ~ScriptedFtpServer();  // Stop()
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    // The certificate (a PEM file, the server's certificate first, then any chain) and its key
    // for TLS; call before Start().
    void UseCertificate(std::string certFile, std::string keyFile);
    // Binds address:0 and starts the thread. Throws std::runtime_error when it cannot listen,
    // when the certificate or key cannot be loaded, or when a ThenTls() step has no certificate.
    void Start();
    // Ends the session (closing every socket) and joins the thread. Idempotent. A step still
    // waiting for its command is recorded in Errors(): call WaitUntilScriptDone() first when the
    // client may be ahead of the server (a reply it had already received answered it).
    void Stop();
    // Blocks until the script has been played to its end (true) or timeoutMs passed (false).
    bool WaitUntilScriptDone(int timeoutMs = 5000);

    void SetResponder(Responder responder);

    const std::string& Host() const { return address_; }
    uint16_t Port() const { return port_; }

    // The command lines received, without their CR LF, in order.
    std::vector<std::string> Transcript() const;
    // The bytes of each Receive / ReceiveThenReset data connection, in order.
    std::vector<std::string> Received() const;
    // Script mismatches and protocol faults seen (a line not ended by CR LF, no data connection).
    std::vector<std::string> Errors() const;
    // How many control connections were accepted.
    int Connections() const;
    // How the SendThenLinger waits ended (a wait cut short by Stop() counts in neither).
    Lingers LingerEnds() const;
    // Why control connections ended in their TLS handshake or right after it, in order.
    std::vector<std::string> TlsFailures() const;
    // Each TLS data connection that completed its handshake, in order.
    std::vector<DataTls> DataTlsRecords() const;
    // How the drips (replies, handshake answers, paced and dripped data) ended.
    Drips DripEnds() const;

  private:
    enum class Played { Done, Failed, TlsEnded };

    // Serving mode: takes sessions until Stop(), each played by Serve on a thread of its own.
    void AcceptSessions();
    void Serve(int control);
    // 150, the bytes on the data connection accepted from dataListener, the lingering wait
    // (LingerUntilClosed), 226.
    void ServeDownload(int control, int& dataListener, const std::string& bytes);
    // 150, the data connection accepted from dataListener read to its end and compared with the
    // served file (storedTheFile_[name]), 226.
    void ServeUpload(int control, int& dataListener, const std::string& name);
    // The data connection accepted from dataListener (after 150 on control), or -1 after a 425.
    int AcceptServedData(int control, int& dataListener);
    // After the server's sending side is shut: waits, at most kLingerLimitMs, for the client to
    // close its end (or reset it), dropping whatever it sends meanwhile, and counts how the wait
    // ended in LingerEnds() (a wait cut short by Stop() counts in neither).
    void LingerUntilClosed(int fd);
    enum class Wait { Ready, Timeout, Stopped };
    // How a read over TLS ended.
    enum class TlsRead { Data, CloseNotify, End, Broken, Timeout, Stopped };

    void Run();
    Played PlayStep(const Step& step);
    bool PlayCommand(const Step& step);
    std::string Expand(const std::string& reply);
    void RunData(const DataPlan& plan, const std::string& reply);
    void RunPlainData(const DataPlan& plan, int& fd);
    // A pause of ms milliseconds that Stop() ends early.
    void Pause(int ms);
    void RunTlsData(const DataPlan& plan, int& fd);
    bool ReadCommand(std::string& line);
    void HoldUntilClosed();
    // False when not every byte went out (the client closed or reset the connection).
    bool SendAll(int fd, const std::string& bytes);
    bool SendControl(const std::string& bytes);
    // Sends bytes piece bytes (0: a line) at a time through send, pausing intervalMs between
    // pieces while watching fd (when not -1) for the client's end. False when the client closed
    // first (the end seen on fd, or a send that failed), or on Stop().
    bool Drip(const std::string& bytes, std::size_t piece, int intervalMs, int fd,
              const std::function<bool(const std::string&)>& send);
    // Waits ms on fd; false when the client ended the connection (or reset it) meanwhile, or
    // on Stop(). Bytes the client sends meanwhile stay unread.
    bool PauseUnlessEnded(int fd, int ms);
    // The start of a TLS record of the given type that never completes.
    static std::string EndlessTlsRecord(char type);
    void CloseControl();  // with a close_notify when the connection runs TLS
    void DropControl();   // without one
    Played StartControlTls();
    Wait Await(int fd, short events, int timeoutMs) const;
    bool StopRequested() const;
    bool Handshake(ssl_st* ssl, int fd, std::string& why);
    TlsRead ReadTls(ssl_st* ssl, int fd, char* buf, std::size_t size, int timeoutMs,
                    std::size_t& got);
    TlsRead AwaitPeerEnd(ssl_st* ssl, int fd, int timeoutMs);
    bool SendTls(ssl_st* ssl, int fd, const std::string& bytes);
    bool SendCloseNotify(ssl_st* ssl, int fd);
    void Fail(const std::string& what);
    void TlsFailure(const std::string& what);

    std::vector<Step> script_;
    std::unique_ptr<Served> served_;             // serving mode: what it serves; null when scripted
    std::vector<std::thread> sessions_;          // serving mode: guarded by mutex_
    std::map<std::string, bool> storedTheFile_;  // serving mode: guarded by mutex_
    std::string address_;
    uint16_t port_ = 0;
    Responder responder_;
    std::string certFile_;
    std::string keyFile_;

    int listenFd_ = -1;
    int controlFd_ = -1;
    int dataListenFd_ = -1;
    std::string activeHost_;  // from the last PORT or EPRT command
    uint16_t activePort_ = 0;
    std::string pending_;               // bytes read past the last command line
    int wakeFds_[2] = {-1, -1};         // Stop() writes here to end a blocking wait
    ssl_ctx_st* tlsContext_ = nullptr;  // with a certificate only
    ssl_st* controlTls_ = nullptr;      // while the control connection runs TLS
    bool protectData_ = false;          // "PROT P" seen on this control connection
    bool tlsFresh_ = false;             // control handshake done, no command over TLS yet
    bool tlsEnded_ = false;             // the last read ended a fresh TLS session
    std::string tlsError_;              // what the last failed TLS call said

    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable scriptDoneCv_;
    std::vector<std::string> transcript_;
    std::vector<std::string> received_;
    std::vector<std::string> errors_;
    std::vector<std::string> tlsFailures_;
    std::vector<DataTls> dataTls_;
    int connections_ = 0;
    Lingers lingers_;
    Drips drips_;
    bool scriptDone_ = false;
    bool stopped_ = false;
};
