/*
 * Runs an FTP server on threads of its own, so that tests can drive an FTP client against it. In
 * script mode one thread plays the steps in order: it takes a connection or reads a command,
 * compares it with what the step expects, and answers with a reply, a data transfer, a TLS
 * handshake or a deliberate misbehaviour. In serving mode an acceptor starts one thread per
 * connection, and each answers ordinary commands from one stored file and listing. Polled waits
 * also watch a wake pipe, through which Stop() ends them. What the threads observe goes into
 * records guarded by mutex_, which tests read as copies. UseCertificate() must come before
 * Start(), and sockets and the TLS context are released only after the threads are joined.
 */
#include "support/ScriptedFtpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// A data connection that never comes must not hang a test.
constexpr int kDataTimeoutMs = 3000;
// Serving mode: a client's passive connect, a stalled transfer and an idle session end after
// these.
constexpr int kServedDataConnectMs = 10000;
constexpr int kServedStallMs = 10000;
constexpr int kServedIdleMs = 60000;
// Serving mode: the most one send or one receive of a transfer's data takes.
constexpr std::size_t kServedSendChunk = std::size_t{4} << 20;
// The shifts give 4 MiB for a send and 256 KiB for a receive; the latter is also the size of the
// buffer an upload allocates.
constexpr std::size_t kServedReceiveChunk = std::size_t{256} << 10;
// The longest a TLS handshake may take.
constexpr int kHandshakeTimeoutMs = 10000;
// TLS record types: what a handshake awaits, and what comes once it is done.
constexpr char kHandshakeRecord = 22;
constexpr char kApplicationDataRecord = 23;

// An IPv6 address ("::1") has a colon, an IPv4 one ("127.0.0.1") none.
int FamilyOf(const std::string& host) {
    return host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
}

// host:port as a socket address of host's family, with its length.
sockaddr_storage MakeAddress(const std::string& host, uint16_t port, socklen_t& length) {
    // Zeroing the whole storage leaves fields that are not set below, such as the IPv6 scope id,
    // at 0. The two families differ in size, so bind() and connect() need the length returned
    // here.
    sockaddr_storage a{};
    if (FamilyOf(host) == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&a);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &in->sin_addr);
        length = sizeof *in;
    }
    return a;
}

// The port in host byte order; the family decides which of the two layouts is read.
uint16_t PortOf(const sockaddr_storage& a) {
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(a).sin6_port
                                         : reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

// Opens a listening socket, or returns -1 and leaves boundPort untouched. With port 0 the kernel
// picks a free port, and boundPort is how the caller learns which.
int ListenOn(const std::string& host, uint16_t port, uint16_t& boundPort) {
    const int fd = ::socket(FamilyOf(host), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    // Lets a port be bound while older connections to it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = 0;
    sockaddr_storage a = MakeAddress(host, port, len);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    // getsockname() reads len as the room available and overwrites it with the size used, so it is
    // set back to the full storage first.
    len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    boundPort = PortOf(a);
    return fd;
}

// Keeps the other flags of the descriptor. The TLS code depends on this: OpenSSL then returns
// WANT_READ or WANT_WRITE instead of blocking, and the wait happens in Await(), which Stop() can
// end.
void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Milliseconds left until deadline (at least 0); -1 (no limit) when timeoutMs was negative.
int Left(std::chrono::steady_clock::time_point deadline, int timeoutMs) {
    if (timeoutMs < 0) return -1;
    // Rounds down to whole milliseconds. A deadline already past would give a negative number,
    // which poll() takes as no limit, hence the clamp to 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Pairs with Left(), which must get the same timeoutMs: a negative one yields the present moment
// here, and only Left()'s own check turns it into no limit.
std::chrono::steady_clock::time_point Deadline(int timeoutMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
}

// What OpenSSL said about the failed call that returned error (errno as it was just after it).
std::string TlsErrorText(int error, int savedErrno) {
    // Peeks instead of taking the entry, because IsBareEnd() looks at the same one afterwards.
    // Callers clear the queue before each OpenSSL call, so the entry belongs to the call that
    // failed.
    if (const unsigned long code = ERR_peek_error()) {
        if (const char* reason = ERR_reason_error_string(code)) return reason;
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        return text;
    }
    if (error == SSL_ERROR_SYSCALL)
        return savedErrno != 0 ? std::strerror(savedErrno) : "the connection ended";
    return "TLS error " + std::to_string(error);
}

// Whether the failed call met the end of the connection without a close_notify.
bool IsBareEnd(int error, int savedErrno) {
    // OpenSSL reports this end in two ways, depending on its version: as a system call error with
    // an empty queue and errno 0, or as a protocol error with a reason of its own.
    if (error == SSL_ERROR_SYSCALL) return ERR_peek_error() == 0 && savedErrno == 0;
    return error == SSL_ERROR_SSL &&
           ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// Takes the descriptor by reference and sets it to -1, so closing twice does nothing and cannot
// hit a number the system has since given to another socket.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Closes with a reset (RST) instead of an orderly end.
void ResetFd(int& fd) {
    if (fd < 0) return;
    // Lingering switched on with 0 seconds makes close() discard unsent data and send the reset.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    CloseFd(fd);
}

}  // namespace

// Only stores the script and the address; nothing listens before Start().
ScriptedFtpServer::ScriptedFtpServer(std::vector<Step> script, std::string address)
    : script_(std::move(script)), address_(std::move(address)) {}

// The threads use this object, so they have to be joined before its members go. After an explicit
// Stop() this returns at once.
ScriptedFtpServer::~ScriptedFtpServer() {
    Stop();
}

void ScriptedFtpServer::UseCertificate(std::string certFile, std::string keyFile) {
    certFile_ = std::move(certFile);
    keyFile_ = std::move(keyFile);
}

// Prepares everything the thread will use and starts it last, so port_ is already set when this
// returns. It throws when the certificate, the script, the listener or the pipe is unusable; what
// was opened until then is released by Stop() from the destructor.
void ScriptedFtpServer::Start() {
    if (!certFile_.empty()) {
        tlsContext_ = SSL_CTX_new(TLS_server_method());
        if (!tlsContext_ ||
            SSL_CTX_use_certificate_chain_file(tlsContext_, certFile_.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tlsContext_, keyFile_.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(tlsContext_) != 1)
            throw std::runtime_error("ScriptedFtpServer: cannot use the certificate " + certFile_ +
                                     " with the key " + keyFile_ + ": " +
                                     TlsErrorText(SSL_ERROR_SSL, 0));
        // Sessions (tickets, and the cache for clients without them) let a data connection
        // resume the control connection's session, as FTPS servers may demand.
        static const unsigned char kSessionContext[] = "hailpost-scripted-ftp";
        // Marks the sessions as belonging to this server. Control and data connections are made
        // from the same context, which is what allows one to resume the other's session. The size
        // less 1 leaves out the terminating zero.
        SSL_CTX_set_session_id_context(tlsContext_, kSessionContext, sizeof kSessionContext - 1);
        SSL_CTX_set_session_cache_mode(tlsContext_, SSL_SESS_CACHE_SERVER);
    }
    // Checked up front, so that a script that needs TLS without a certificate fails here and not
    // in the middle of a test.
    for (const Step& step : script_)
        if (step.tlsAfter && !tlsContext_)
            throw std::runtime_error(
                "ScriptedFtpServer: ThenTls() needs UseCertificate() before Start()");
    listenFd_ = ListenOn(address_, 0, port_);
    if (listenFd_ < 0) throw std::runtime_error("ScriptedFtpServer: cannot listen on " + address_);
    // Must exist before the thread does, since its waits poll the read end.
    if (pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("ScriptedFtpServer: pipe");
    thread_ = std::thread([this] { Run(); });
}

// The order matters: the flag is set first, so that an end caused by stopping is not counted as
// the client's or as a limit reached; then the waits are woken, the threads joined, and only then
// are the descriptors and the context they used released. A second call does nothing.
void ScriptedFtpServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    if (wakeFds_[1] >= 0) {
        const char c = 0;
        // One byte is enough for all threads: nobody reads it, so the pipe stays readable and ends
        // later waits as well as those under way.
        [[maybe_unused]] auto n = ::write(wakeFds_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    // No session starts after the acceptor has ended.
    for (std::thread& session : sessions_)
        if (session.joinable()) session.join();
    sessions_.clear();
    DropControl();
    // Null when no certificate was set, which SSL_CTX_free() accepts.
    SSL_CTX_free(tlsContext_);
    tlsContext_ = nullptr;
    CloseFd(dataListenFd_);
    CloseFd(listenFd_);
    CloseFd(wakeFds_[0]);
    CloseFd(wakeFds_[1]);
}

// True once the whole script has been played. A failed script leaves the flag false, so the wait
// then lasts its full timeout and returns false; Errors() tells why a command step failed.
bool ScriptedFtpServer::WaitUntilScriptDone(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return scriptDoneCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return scriptDone_; });
}

// May be called while the server runs: Run() fetches the responder anew for each command that
// follows the script.
void ScriptedFtpServer::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

// This and the getters below return copies made under the lock, so a test may call them while the
// threads are still adding records.
std::vector<std::string> ScriptedFtpServer::Transcript() const {
    std::lock_guard lock(mutex_);
    return transcript_;
}
std::vector<std::string> ScriptedFtpServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}
std::vector<std::string> ScriptedFtpServer::Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}
int ScriptedFtpServer::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}
ScriptedFtpServer::Lingers ScriptedFtpServer::LingerEnds() const {
    std::lock_guard lock(mutex_);
    return lingers_;
}
std::vector<std::string> ScriptedFtpServer::TlsFailures() const {
    std::lock_guard lock(mutex_);
    return tlsFailures_;
}
std::vector<ScriptedFtpServer::DataTls> ScriptedFtpServer::DataTlsRecords() const {
    std::lock_guard lock(mutex_);
    return dataTls_;
}
ScriptedFtpServer::Drips ScriptedFtpServer::DripEnds() const {
    std::lock_guard lock(mutex_);
    return drips_;
}

void ScriptedFtpServer::Fail(const std::string& what) {
    std::lock_guard lock(mutex_);
    errors_.push_back(what);
}

void ScriptedFtpServer::TlsFailure(const std::string& what) {
    std::lock_guard lock(mutex_);
    tlsFailures_.push_back(what);
}

// Waits until fd is readable. False on Stop() or after timeoutMs (-1: no limit).
static bool WaitReadable(int fd, int wakeFd, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        // The wake pipe goes first: with both readable the answer is false. An error or hang-up on
        // fd counts as readable, so that the caller's next accept or recv reports it.
        return n > 0 && !(fds[1].revents & POLLIN) && fds[0].revents != 0;
    }
}

// Body of the server's thread. Serving mode goes its own way; otherwise the script is played to
// its end, the waiters are told, and commands that still come on the last connection go to the
// responder.
void ScriptedFtpServer::Run() {
    if (served_) {
        AcceptSessions();
        return;
    }
    // A TLS write to a connection the client has closed raises SIGPIPE (OpenSSL writes with
    // write(), not with MSG_NOSIGNAL); on this thread it stays pending and harmless.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    bool played = true;
    for (std::size_t i = 0; i < script_.size();) {
        // i already points to the next step when the outcome is examined. If step 1 ends with
        // TlsEnded and step 3 is the next connect, i is 2 here and the loop below moves it to 3.
        const Played outcome = PlayStep(script_[i++]);
        if (outcome == Played::Failed) {
            played = false;
            break;
        }
        // The client refused TLS: the rest of this session's steps are skipped.
        if (outcome == Played::TlsEnded)
            while (i < script_.size() && script_[i].expect != kConnect) ++i;
    }
    {
        // Set under the lock that WaitUntilScriptDone() holds while it checks, so the notification
        // cannot slip in between its check and its wait.
        std::lock_guard lock(mutex_);
        scriptDone_ = played;
    }
    scriptDoneCv_.notify_all();
    if (!played) return;
    // Ends when the client closes or on Stop(), and does not begin when the last step has already
    // closed the connection.
    for (std::string line; controlFd_ >= 0 && ReadCommand(line);) {
        Responder responder;
        {
            std::lock_guard lock(mutex_);
            // Copied so that the responder runs without the lock; it can then call the getters,
            // which lock mutex_ themselves.
            responder = responder_;
        }
        SendControl(responder ? responder(line) : "502 Unscripted command\r\n");
    }
}

// Plays one step: first the connection or command with its reply, then the extras in a fixed order
// of TLS handshake, dripped handshake record, hold and close. Failed ends the script; TlsEnded
// makes Run() go on with the next connect step.
ScriptedFtpServer::Played ScriptedFtpServer::PlayStep(const Step& step) {
    if (step.expect == kConnect) {
        // A connect step begins a new session: the old connection is closed, its unread bytes are
        // dropped, and data connections are in clear again until the client sends PROT P.
        CloseControl();
        pending_.clear();
        protectData_ = false;
        tlsEnded_ = false;
        // Waits without limit for the client; only Stop() or a failing poll ends this without a
        // connection.
        if (!WaitReadable(listenFd_, wakeFds_[0], -1)) return Played::Failed;
        controlFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (controlFd_ < 0) return Played::Failed;
        {
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        if (step.dripMs > 0) {
            // When the client leaves during a dripped greeting, the connection is dropped but the
            // step still counts as played.
            if (!Drip(Expand(step.reply), step.dripPiece, step.dripMs, controlFd_,
                      [this](const std::string& piece) { return SendControl(piece); }))
                DropControl();
        } else {
            SendAll(controlFd_, Expand(step.reply));
        }
    } else {
        if (!PlayCommand(step)) {
            // tlsEnded_ tells a client that refused the certificate from one that simply went
            // away. It is cleared once acted on, so that it does not affect the next session.
            if (!tlsEnded_) return Played::Failed;
            tlsEnded_ = false;
            return Played::TlsEnded;
        }
    }
    // Comes after the reply, because the answer to AUTH TLS still travels in clear and the client
    // starts its handshake only once it has it.
    if (step.tlsAfter) {
        const Played secured = StartControlTls();
        if (secured != Played::Done) return secured;
    }
    if (step.tlsDripMs > 0 && controlFd_ >= 0) {
        // The client's hello is read (it is no command) and answered by a record that never
        // completes.
        if (WaitReadable(controlFd_, wakeFds_[0], kHandshakeTimeoutMs)) {
            char hello[4096];
            [[maybe_unused]] const ssize_t n = ::recv(controlFd_, hello, sizeof hello, 0);
        }
        // No TLS object exists here, so the pieces go out raw through SendAll(). The client either
        // leaves, which ends the drip, or receives the whole unfinished record; the connection is
        // dropped in both cases.
        const int fd = controlFd_;
        Drip(EndlessTlsRecord(kHandshakeRecord), 1, step.tlsDripMs, fd,
             [fd, this](const std::string& piece) { return SendAll(fd, piece); });
        DropControl();
    }
    if (step.holdAfter) HoldUntilClosed();
    if (step.closeAfter) CloseControl();
    return Played::Done;
}

// Reads commands until one matches the step. A wrong command is recorded as an error and answered
// with 500, and the same step keeps waiting, so one stray command does not put the rest of the
// script out of step. False means that the connection ended first.
bool ScriptedFtpServer::PlayCommand(const Step& step) {
    for (;;) {
        std::string line;
        if (controlFd_ < 0 || !ReadCommand(line)) {
            if (!tlsEnded_) Fail("connection ended while waiting for: " + step.expect);
            return false;
        }
        // A trailing * matches any ending: for "RETR *" only the first five characters are
        // compared, so "RETR big.bin" fits and "RETR" does not. A lone "*" fits every command.
        const bool prefix = !step.expect.empty() && step.expect.back() == '*';
        const bool match = prefix ? line.compare(0, step.expect.size() - 1, step.expect, 0,
                                                 step.expect.size() - 1) == 0
                                  : line == step.expect;
        if (!match) {
            Fail("expected '" + step.expect + "', got '" + line + "'");
            SendControl("500 Unexpected command\r\n");
            continue;
        }
        break;
    }
    if (step.dripMs > 0) {
        // Dripping goes before the data plan: a step that has both plays only the drip.
        if (!Drip(Expand(step.reply), step.dripPiece, step.dripMs, controlFd_,
                  [this](const std::string& piece) { return SendControl(piece); })) {
            DropControl();
            return true;  // the client gave up on the reply: the step ends here
        }
    } else if (step.data.kind == DataKind::None) {
        SendControl(Expand(step.reply));
    } else {
        RunData(step.data, Expand(step.reply));
        // Holds back the final reply after the data connection has ended, so the client waits
        // between the two.
        if (step.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
    }
    if (!step.afterData.empty()) SendControl(step.afterData);
    return true;
}

// Answers nothing. Commands that arrive meanwhile are still read and so appear in the transcript.
void ScriptedFtpServer::HoldUntilClosed() {
    for (std::string ignored; ReadCommand(ignored);) {
    }
    tlsEnded_ = false;  // a hold ends with the client's close, whenever it comes
    CloseControl();
    CloseFd(dataListenFd_);
}

std::string ScriptedFtpServer::Expand(const std::string& reply) {
    std::string out = reply;
    for (const std::string key : {"{PASV}", "{PORT}", "{EPSV}"}) {
        const auto at = out.find(key);
        if (at == std::string::npos) continue;
        // At most one data listener is open at a time; a new passive reply replaces the one
        // before.
        CloseFd(dataListenFd_);
        uint16_t port = 0;
        dataListenFd_ = ListenOn(address_, 0, port);
        // RunData() connects out whenever activePort_ is not 0, so an earlier PORT or EPRT has to
        // be forgotten here.
        activePort_ = 0;  // passive from now on
        std::string numbers = std::to_string(port / 256) + "," + std::to_string(port % 256);
        if (key == "{EPSV}") numbers = "|||" + std::to_string(port) + "|";
        if (key == "{PASV}") {
            std::string host = address_;
            for (char& c : host)
                if (c == '.') c = ',';
            numbers = host + "," + numbers;
        }
        out.replace(at, key.size(), numbers);
    }
    return out;
}

// Makes the data connection in the direction the client last asked for, sends the opening reply
// and hands the socket to the clear or the TLS variant, which closes it.
void ScriptedFtpServer::RunData(const DataPlan& plan, const std::string& reply) {
    // Set up the connection first, as real servers do, then say so on the control connection.
    int fd = -1;
    int stranger = -1;
    if (activePort_ != 0) {
        socklen_t toLength = 0;
        const sockaddr_storage to = MakeAddress(activeHost_, activePort_, toLength);
        auto connectFrom = [&](const std::string& from) {
            int s = ::socket(FamilyOf(activeHost_), SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t localLength = 0;
            sockaddr_storage local = MakeAddress(from, 0, localLength);
            // Binding to port 0 of the given address fixes where the connection comes from, which
            // is what the client sees as its peer. A failure at either call leaves -1.
            if (::bind(s, reinterpret_cast<sockaddr*>(&local), localLength) != 0 ||
                ::connect(s, reinterpret_cast<const sockaddr*>(&to), toLength) != 0)
                CloseFd(s);
            return s;
        };
        // The stranger connects before the server itself, so a client that takes the first
        // connection to arrive gets the wrong one.
        if (!plan.strangerFrom.empty()) stranger = connectFrom(plan.strangerFrom);
        fd = connectFrom(address_);
        if (fd < 0) Fail("could not connect to the client's PORT address");
    } else if (dataListenFd_ >= 0 && WaitReadable(dataListenFd_, wakeFds_[0], kDataTimeoutMs)) {
        fd = ::accept4(dataListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // One listener serves one transfer; the next needs a new passive reply.
        CloseFd(dataListenFd_);
    } else {
        Fail("no data connection came");
    }
    // Sent even when no data connection was made: the client gets its scripted reply, and the test
    // finds the failure in Errors().
    SendControl(reply);
    if (fd >= 0) {
        if (protectData_)
            RunTlsData(plan, fd);
        else
            RunPlainData(plan, fd);
    }
    // Kept open and silent during the whole transfer.
    CloseFd(stranger);
}

void ScriptedFtpServer::Pause(int ms) {
    if (ms <= 0) return;
    // The wake pipe is never read, so Stop() ends the pause too.
    pollfd wake{wakeFds_[0], POLLIN, 0};
    ::poll(&wake, 1, ms);
}

// Plays the plan on a data connection in clear. The socket is still blocking here, and each case
// closes it in its own way.
void ScriptedFtpServer::RunPlainData(const DataPlan& plan, int& fd) {
    switch (plan.kind) {
        case DataKind::Send:
        case DataKind::SendThenCut:
            // Without TLS there is no close_notify to leave out, so Send and SendThenCut are the
            // same.
            SendAll(fd, plan.bytes);
            ::shutdown(fd, SHUT_WR);
            CloseFd(fd);
            break;
        case DataKind::SendThenReset:
            // A resetAfter beyond the end of the bytes sends all of them before the reset.
            SendAll(fd, plan.bytes.substr(0, plan.resetAfter));
            ResetFd(fd);
            break;
        case DataKind::Receive:
        case DataKind::ReceiveThenReset: {
            const bool reset = plan.kind == DataKind::ReceiveThenReset;
            std::string got;
            char buf[65536];
            while (!reset || got.size() < plan.resetAfter) {
                if (!WaitReadable(fd, wakeFds_[0], kIdleTimeoutMs)) {
                    Fail("data connection idle");
                    break;
                }
                std::size_t want = sizeof buf;
                // Stops at exactly resetAfter bytes: with 100000, a first read of 65536 leaves at
                // most 34464 for the next. Small pieces with pauses between them make a slow
                // receiver, which lets the client's sending back up.
                if (reset) want = std::min(want, plan.resetAfter - got.size());
                if (plan.piece > 0) want = std::min(want, plan.piece);
                const ssize_t n = ::recv(fd, buf, want, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
                Pause(plan.pauseMs);
            }
            {
                // Whatever arrived is recorded, also after an idle timeout or a broken connection,
                // so tests can look at partial uploads.
                std::lock_guard lock(mutex_);
                received_.push_back(got);
            }
            if (reset)
                ResetFd(fd);
            else
                CloseFd(fd);
            break;
        }
        case DataKind::SendThenLinger:
            SendAll(fd, plan.bytes);
            ::shutdown(fd, SHUT_WR);
            LingerUntilClosed(fd);
            CloseFd(fd);
            break;
        case DataKind::SendPaced:
            // False means the client left or the server is stopping, and then there is no orderly
            // end to send.
            if (Drip(plan.bytes, plan.piece, plan.pauseMs, fd,
                     [&fd, this](const std::string& piece) { return SendAll(fd, piece); }))
                ::shutdown(fd, SHUT_WR);
            CloseFd(fd);
            break;
        case DataKind::SendThenStall:
            SendAll(fd, plan.bytes);
            // True means that the client was still there after the full wait. The second check
            // keeps a Stop() arriving right at the end from being recorded as the client's error.
            if (PauseUnlessEnded(fd, kIdleTimeoutMs) && !StopRequested())
                Fail("the client kept a stalled data connection open");
            CloseFd(fd);
            break;
        case DataKind::ReceiveThenDrip:
            Fail("ReceiveThenDrip needs a TLS data connection");
            CloseFd(fd);
            break;
        case DataKind::CloseAtOnce:
        case DataKind::None:
            CloseFd(fd);
            break;
    }
}

// The same plans over TLS. They also differ in whether a close_notify is sent and whether one
// comes back, which goes into the record added at the end; a failed handshake adds an error
// instead of a record.
void ScriptedFtpServer::RunTlsData(const DataPlan& plan, int& fd) {
    if (!tlsContext_) {
        Fail("PROT P, but no certificate for TLS");
        CloseFd(fd);
        return;
    }
    SetNonBlocking(fd);
    // Keeps the client waiting on a connection that is open but whose handshake gets no answer
    // yet.
    Pause(plan.tlsDelayMs);
    SSL* ssl = SSL_new(tlsContext_);
    SSL_set_fd(ssl, fd);
    std::string why;
    if (!Handshake(ssl, fd, why)) {
        if (!StopRequested()) Fail("data connection: TLS handshake failed: " + why);
        SSL_free(ssl);
        CloseFd(fd);
        return;
    }
    DataTls record;
    // True when the client resumed an earlier session, such as the one of its control connection,
    // instead of negotiating a new one.
    record.resumed = SSL_session_reused(ssl) == 1;
    bool reset = false;
    switch (plan.kind) {
        case DataKind::Send:
        case DataKind::CloseAtOnce:
        case DataKind::None:
            if (plan.kind == DataKind::Send) SendTls(ssl, fd, plan.bytes);
            SendCloseNotify(ssl, fd);
            ::shutdown(fd, SHUT_WR);
            // The server's close_notify and the end of its sending side have gone out by now, so a
            // well-behaved client answers with its own.
            record.clientCloseNotify =
                AwaitPeerEnd(ssl, fd, kCloseNotifyWaitMs) == TlsRead::CloseNotify;
            break;
        case DataKind::SendThenCut:
            // The socket is closed below without a close_notify, so to the client the data looks
            // cut off although all the bytes were sent.
            SendTls(ssl, fd, plan.bytes);
            break;
        case DataKind::SendPaced:
        case DataKind::SendThenStall:
            Fail("SendPaced and SendThenStall run in clear only");
            break;
        case DataKind::ReceiveThenDrip: {
            std::string got;
            TlsRead end = TlsRead::Data;
            char buf[65536];
            for (;;) {
                std::size_t n = 0;
                end = ReadTls(ssl, fd, buf, sizeof buf, kIdleTimeoutMs, n);
                if (end != TlsRead::Data) break;
                got.append(buf, n);
            }
            {
                std::lock_guard lock(mutex_);
                received_.push_back(got);
            }
            record.clientCloseNotify = end == TlsRead::CloseNotify;
            // No close_notify of the server's: bytes of a record that never completes instead.
            // The client has ended its sending side, so only a failed send tells that it closed.
            if (end == TlsRead::CloseNotify)
                Drip(EndlessTlsRecord(kApplicationDataRecord), 1, plan.pauseMs, -1,
                     [&fd, this](const std::string& piece) { return SendAll(fd, piece); });
            break;
        }
        case DataKind::SendThenReset:
            SendTls(ssl, fd, plan.bytes.substr(0, plan.resetAfter));
            reset = true;
            break;
        case DataKind::Receive:
        case DataKind::ReceiveThenReset: {
            reset = plan.kind == DataKind::ReceiveThenReset;
            std::string got;
            TlsRead end = TlsRead::Data;
            char buf[65536];
            while (!reset || got.size() < plan.resetAfter) {
                std::size_t want = sizeof buf;
                if (reset) want = std::min(want, plan.resetAfter - got.size());
                if (plan.piece > 0) want = std::min(want, plan.piece);
                std::size_t n = 0;
                end = ReadTls(ssl, fd, buf, want, kIdleTimeoutMs, n);
                if (end != TlsRead::Data) break;
                got.append(buf, n);
                Pause(plan.pauseMs);
            }
            // Only a wait that ran out is an error here. Other ends are accepted, and the record
            // keeps whether there was a close_notify.
            if (end == TlsRead::Timeout) Fail("data connection idle");
            {
                std::lock_guard lock(mutex_);
                received_.push_back(got);
            }
            record.clientCloseNotify = end == TlsRead::CloseNotify;
            // A client that ended with a close_notify waits for the server's.
            if (!reset && end == TlsRead::CloseNotify) SendCloseNotify(ssl, fd);
            break;
        }
        case DataKind::SendThenLinger: {
            SendTls(ssl, fd, plan.bytes);
            SendCloseNotify(ssl, fd);
            ::shutdown(fd, SHUT_WR);
            const TlsRead end = AwaitPeerEnd(ssl, fd, kLingerLimitMs);
            record.clientCloseNotify = end == TlsRead::CloseNotify;
            // This lock ends with the block of the case, before mutex_ is locked again for the
            // record below.
            std::lock_guard lock(mutex_);
            // A reset or a bare end counts as the client's closing too; only a wait that ran its
            // full time counts as the limit reached.
            if (end == TlsRead::CloseNotify || end == TlsRead::End || end == TlsRead::Broken)
                ++lingers_.closedByClient;
            else if (!stopped_)
                ++lingers_.limitReached;
            break;
        }
    }
    SSL_free(ssl);  // sends nothing: a close_notify goes only where sent above
    if (reset)
        ResetFd(fd);
    else
        CloseFd(fd);
    std::lock_guard lock(mutex_);
    dataTls_.push_back(record);
}

// Takes the next line from pending_ and reads from the socket only when no whole line is there, so
// commands sent together are handed out one by one. It also notes PORT, EPRT and PROT for the next
// data connection, whatever the script replies to them. False means the connection ended or Stop()
// was called.
bool ScriptedFtpServer::ReadCommand(std::string& line) {
    for (;;) {
        const auto lf = pending_.find('\n');
        if (lf != std::string::npos) {
            line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            // A line ended by a bare LF is recorded as an error but still handed on, so the script
            // can continue.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            else
                Fail("line not ended by CR LF: '" + line + "'");
            {
                std::lock_guard lock(mutex_);
                transcript_.push_back(line);
            }
            // "PORT 127,0,0,1,82,9": remember where to connect for the next data plan.
            if (line.rfind("PORT ", 0) == 0) {
                unsigned h[6] = {};
                if (std::sscanf(line.c_str() + 5, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3],
                                &h[4], &h[5]) == 6) {
                    activeHost_ = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." +
                                  std::to_string(h[2]) + "." + std::to_string(h[3]);
                    // The port comes as two numbers, high byte first: "82,9" is 82 * 256 + 9 =
                    // 21001.
                    activePort_ = static_cast<uint16_t>(h[4] * 256 + h[5]);
                    // The last request wins: asking for an active connection gives up a passive
                    // listener still open.
                    CloseFd(dataListenFd_);
                }
            }
            // "EPRT |2|::1|6446|": the same for the extended form (any delimiter).
            if (line.rfind("EPRT ", 0) == 0 && line.size() > 6) {
                // The first character after "EPRT " is the delimiter. "|2|::1|6446|" splits into
                // "2", "::1" and "6446"; text after the last delimiter would not become a field.
                const char d = line[5];
                std::vector<std::string> fields;
                std::size_t at = 6;
                for (std::size_t next; (next = line.find(d, at)) != std::string::npos;
                     at = next + 1)
                    fields.push_back(line.substr(at, next - at));
                // Checks for digits only and a short field, so std::stoul() cannot throw. A
                // malformed EPRT changes nothing here.
                if (fields.size() == 3 && !fields[2].empty() &&
                    fields[2].find_first_not_of("0123456789") == std::string::npos &&
                    fields[2].size() <= 5) {
                    activeHost_ = fields[1];
                    activePort_ = static_cast<uint16_t>(std::stoul(fields[2]));
                    CloseFd(dataListenFd_);
                }
            }
            if (line == "PROT P") protectData_ = true;
            if (line == "PROT C") protectData_ = false;
            return true;
        }
        char buf[4096];
        if (controlTls_) {
            std::size_t n = 0;
            const TlsRead end = ReadTls(controlTls_, controlFd_, buf, sizeof buf, -1, n);
            if (end != TlsRead::Data) {
                // A client that checks the certificate after the handshake and refuses it
                // closes here, before its first command.
                if (tlsFresh_ && end != TlsRead::Stopped) {
                    // tlsFresh_ is still set only when nothing was read since the handshake. The
                    // cause is kept apart from the script's errors, since a refused certificate
                    // may be just what a test expects.
                    TlsFailure("the client ended the connection right after the TLS handshake (" +
                               std::string(end == TlsRead::CloseNotify ? "close_notify"
                                           : end == TlsRead::End       ? "no close_notify"
                                                                       : tlsError_) +
                               ")");
                    tlsEnded_ = true;
                    DropControl();
                }
                return false;
            }
            // Data from the client means that it went on after the handshake, so a later end is an
            // ordinary one.
            tlsFresh_ = false;
            pending_.append(buf, n);
            continue;
        }
        if (!WaitReadable(controlFd_, wakeFds_[0], -1)) return false;
        const ssize_t n = ::recv(controlFd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

// Repeats send() until all is out, since one call may take only a part. MSG_NOSIGNAL turns a write
// to a closed connection into an error instead of a signal. A full buffer on a non-blocking socket
// counts as a failure; nothing is waited for.
bool ScriptedFtpServer::SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return done == bytes.size();
}

// Waits ms milliseconds while watching for the client's end. True means the time passed with the
// connection still there; false means that it ended or that Stop() was called.
bool ScriptedFtpServer::PauseUnlessEnded(int fd, int ms) {
    const auto deadline = Deadline(ms);
    for (;;) {
        const int left = Left(deadline, ms);
        if (left <= 0) return true;
        const Wait w = Await(fd, POLLIN, left);
        if (w == Wait::Stopped) return false;
        if (w == Wait::Timeout) return true;
        char byte = 0;
        // Peeking tells an end (0) from data without consuming anything, so a command that comes
        // during the pause is still there for ReadCommand().
        const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        // The client sent something (a command, TLS bytes): it stays for later; the rest of the
        // pause is slept without looking at the socket again.
        if (n > 0) return Await(-1, 0, Left(deadline, ms)) != Wait::Stopped;
    }
}

// Sends bytes in pieces with a pause between them and counts the outcome. A piece of 0 means line
// by line: "220-a\r\n220 b\r\n" goes out as two pieces of 7 bytes. It returns true only when
// everything was sent.
bool ScriptedFtpServer::Drip(const std::string& bytes, std::size_t piece, int intervalMs, int fd,
                             const std::function<bool(const std::string&)>& send) {
    std::size_t at = 0;
    bool whole = true;
    while (at < bytes.size()) {
        std::size_t n = piece;
        if (n == 0) {
            const auto lf = bytes.find('\n', at);
            n = lf == std::string::npos ? bytes.size() - at : lf + 1 - at;
        }
        n = std::min(n, bytes.size() - at);
        if (!send(bytes.substr(at, n))) {
            whole = false;
            break;
        }
        at += n;
        // No pause follows the last piece, so the drip ends as soon as everything is out.
        if (at == bytes.size()) break;
        // With fd -1 the pause does not watch the client, and only a failed send can show that it
        // left.
        const bool paused =
            fd >= 0 ? PauseUnlessEnded(fd, intervalMs) : Await(-1, 0, intervalMs) != Wait::Stopped;
        if (!paused) {
            whole = false;
            break;
        }
    }
    std::lock_guard lock(mutex_);
    if (whole)
        ++drips_.completed;
    else if (!stopped_)
        ++drips_.cutByClient;
    return whole;
}

std::string ScriptedFtpServer::EndlessTlsRecord(char type) {
    // A record in TLS 1.2 framing announcing 16 KiB, then a part of that: dripped a byte at a
    // time it never completes in a test's time.
    std::string record{type, '\x03', '\x03', '\x40', '\x00'};
    // The header's 0x40 0x00 announces 16384 bytes but 4096 follow, so the record stays 12288
    // bytes short even if all of it is sent.
    record.append(4096, '\0');
    return record;
}

// Replies to commands go through here, so they are encrypted as soon as the control connection has
// TLS.
bool ScriptedFtpServer::SendControl(const std::string& bytes) {
    if (controlTls_) return SendTls(controlTls_, controlFd_, bytes);
    return SendAll(controlFd_, bytes);
}

// The orderly end, with a close_notify under TLS. DropControl() alone ends the connection without
// one, as is needed when the client has already gone.
void ScriptedFtpServer::CloseControl() {
    if (controlTls_) SendCloseNotify(controlTls_, controlFd_);
    DropControl();
}

void ScriptedFtpServer::DropControl() {
    // Freeing the TLS object does not close a socket given to it by SSL_set_fd(), so that is done
    // separately below. Without TLS the pointer is null, which SSL_free() accepts.
    SSL_free(controlTls_);
    controlTls_ = nullptr;
    tlsFresh_ = false;
    CloseFd(controlFd_);
}

// Puts TLS on the control connection. A client that refuses or has already left gives TlsEnded,
// which skips only this session's steps; Stop() gives Failed and ends the script.
ScriptedFtpServer::Played ScriptedFtpServer::StartControlTls() {
    if (controlFd_ < 0) return Played::TlsEnded;
    // Commands sent in clear must not be read later as if they had come under TLS, so they are
    // reported and dropped.
    if (!pending_.empty()) {
        Fail(std::to_string(pending_.size()) + " bytes came in clear before the TLS handshake");
        pending_.clear();
    }
    SetNonBlocking(controlFd_);
    controlTls_ = SSL_new(tlsContext_);
    SSL_set_fd(controlTls_, controlFd_);
    std::string why;
    if (Handshake(controlTls_, controlFd_, why)) {
        // Until the client's first bytes arrive, an end of the connection is put down to the
        // handshake in ReadCommand().
        tlsFresh_ = true;
        return Played::Done;
    }
    DropControl();
    if (StopRequested()) {
        Fail("stopped during the TLS handshake");
        return Played::Failed;
    }
    TlsFailure("TLS handshake failed: " + why);
    return Played::TlsEnded;
}

// Waits for fd or Stop(), whichever comes first. poll() ignores a negative fd, so Await(-1, 0, ms)
// is a sleep that Stop() can end. A failing poll counts as Stopped, so loops built on this do not
// spin.
ScriptedFtpServer::Wait ScriptedFtpServer::Await(int fd, short events, int timeoutMs) const {
    pollfd fds[2] = {{fd, events, 0}, {wakeFds_[0], POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return Wait::Stopped;
        return n > 0 ? Wait::Ready : Wait::Timeout;
    }
}

bool ScriptedFtpServer::StopRequested() const {
    // Asks the wake pipe and not stopped_, so it needs no lock.
    return Await(-1, 0, 0) == Wait::Stopped;
}

// Drives SSL_accept() on a non-blocking socket, waiting each time for the direction OpenSSL names.
// One deadline covers all rounds, so a client that sends a little at a time cannot stretch it. On
// failure why holds the reason.
bool ScriptedFtpServer::Handshake(SSL* ssl, int fd, std::string& why) {
    const auto deadline = Deadline(kHandshakeTimeoutMs);
    for (;;) {
        // SSL_get_error() also looks at the thread's error queue; an entry left by an earlier call
        // would make this one look failed.
        ERR_clear_error();
        const int r = SSL_accept(ssl);
        // Saved at once, because the calls that follow may change errno.
        const int savedErrno = errno;
        if (r == 1) return true;
        const int error = SSL_get_error(ssl, r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            why = TlsErrorText(error, savedErrno);
            return false;
        }
        const Wait w = Await(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                             Left(deadline, kHandshakeTimeoutMs));
        if (w != Wait::Ready) {
            why = w == Wait::Timeout ? "the client did not complete it in time" : "stopped";
            return false;
        }
    }
}

// Reads at least one byte of decrypted data within timeoutMs (negative: no limit) or tells how the
// connection ended. got is meaningful only with TlsRead::Data. For End and Broken the cause stays
// in tlsError_.
ScriptedFtpServer::TlsRead ScriptedFtpServer::ReadTls(SSL* ssl, int fd, char* buf, std::size_t size,
                                                      int timeoutMs, std::size_t& got) {
    const auto deadline = Deadline(timeoutMs);
    short events = POLLIN;
    for (;;) {
        // Bytes OpenSSL has already decrypted need no wait on the socket, only a look for Stop().
        const bool buffered = SSL_pending(ssl) > 0;
        const Wait w = buffered ? Await(-1, 0, 0) : Await(fd, events, Left(deadline, timeoutMs));
        if (w == Wait::Stopped) return TlsRead::Stopped;
        if (w == Wait::Timeout && !buffered) return TlsRead::Timeout;
        ERR_clear_error();
        const int r = SSL_read_ex(ssl, buf, size, &got);
        const int savedErrno = errno;
        if (r == 1) return TlsRead::Data;
        const int error = SSL_get_error(ssl, r);
        // A readable socket need not yield data: it may hold part of a record or a message of TLS
        // itself. The loop then waits again, for the direction OpenSSL asks for and on the same
        // deadline.
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            events = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            continue;
        }
        if (error == SSL_ERROR_ZERO_RETURN) return TlsRead::CloseNotify;
        tlsError_ = TlsErrorText(error, savedErrno);
        return IsBareEnd(error, savedErrno) ? TlsRead::End : TlsRead::Broken;
    }
}

// Reads and drops whatever the client still sends until its end, for at most timeoutMs.
ScriptedFtpServer::TlsRead ScriptedFtpServer::AwaitPeerEnd(SSL* ssl, int fd, int timeoutMs) {
    const auto deadline = Deadline(timeoutMs);
    char buf[4096];
    for (;;) {
        std::size_t n = 0;
        // Passing on only the time left keeps a client that never stops sending from extending the
        // wait.
        const TlsRead end = ReadTls(ssl, fd, buf, sizeof buf, Left(deadline, timeoutMs), n);
        if (end != TlsRead::Data) return end;
    }
}

bool ScriptedFtpServer::SendTls(SSL* ssl, int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ERR_clear_error();
        std::size_t n = 0;
        // After WANT_READ or WANT_WRITE OpenSSL requires the same data again; done has not moved
        // in that case, so the repeated call passes the same position and length.
        const int r = SSL_write_ex(ssl, bytes.data() + done, bytes.size() - done, &n);
        if (r == 1) {
            done += n;
            continue;
        }
        const int error = SSL_get_error(ssl, r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
        // The limit applies to each wait, not to the whole transfer: a slow client that keeps
        // taking data is fine.
        if (Await(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, kIdleTimeoutMs) !=
            Wait::Ready)
            return false;
    }
    return true;
}

// Sends the server's close_notify without waiting for the client's; AwaitPeerEnd() does that where
// a plan wants it.
bool ScriptedFtpServer::SendCloseNotify(SSL* ssl, int fd) {
    for (;;) {
        ERR_clear_error();
        const int r = SSL_shutdown(ssl);
        if (r >= 0) return true;  // sent (0), or sent after the client's (1)
        const int error = SSL_get_error(ssl, r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
        if (Await(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, kIdleTimeoutMs) !=
            Wait::Ready)
            return false;
    }
}

// Used where the server has finished sending and the client should close. It adds to exactly one
// of the two counters, or to none when Stop() ended the wait.
void ScriptedFtpServer::LingerUntilClosed(int fd) {
    // The client's end closing shows as the end of what it sends (or a reset); anything it sends
    // before that is dropped.
    const auto deadline = Deadline(kLingerLimitMs);
    bool closed = false;
    for (;;) {
        const int left = Left(deadline, kLingerLimitMs);
        if (left <= 0 || Await(fd, POLLIN, left) != Wait::Ready) break;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closed = true;
            break;
        }
    }
    std::lock_guard lock(mutex_);
    if (closed)
        ++lingers_.closedByClient;
    else if (!stopped_)
        ++lingers_.limitReached;
}

// ---- serving mode ----

std::unique_ptr<ScriptedFtpServer> ScriptedFtpServer::Serving(Served served, std::string address) {
    // A serving server has an empty script. served_ has to be set before Start(), because Run()
    // picks the mode by it.
    auto server = std::make_unique<ScriptedFtpServer>(std::vector<Step>{}, std::move(address));
    server->served_ = std::make_unique<Served>(std::move(served));
    return server;
}

// Takes the result out, so a second call is false until that name is uploaded again. False stands
// both for no finished upload and for one with different content.
bool ScriptedFtpServer::StoredTheFile(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto it = storedTheFile_.find(name);
    if (it == storedTheFile_.end()) return false;
    const bool same = it->second;
    storedTheFile_.erase(it);
    return same;
}

namespace {

// All of size bytes on a non-blocking socket; false when the client failed or stalled (waiting
// through wait), or on Stop().
bool SendAllWaiting(int fd, const char* bytes, std::size_t size,
                    const std::function<bool(int fd, short events)>& wait) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::send(fd, bytes + done, std::min(kServedSendChunk, size - done), MSG_NOSIGNAL);
        // A partial send is normal on a non-blocking socket: the next round continues at done. The
        // stall limit starts afresh with each wait, so only a client that takes nothing for that
        // long fails.
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(fd, POLLOUT)) continue;
        return false;
    }
    return true;
}

}  // namespace

// Runs until Stop(), starting one thread per client. The threads are kept in sessions_ until
// Stop() joins them, also those whose client has long gone.
void ScriptedFtpServer::AcceptSessions() {
    while (WaitReadable(listenFd_, wakeFds_[0], -1)) {
        const int control = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (control < 0) continue;
        // Replies go out at once, as FTP servers send them: otherwise a 226 that follows a 150
        // the client has not yet acknowledged waits for the client's delayed acknowledgement.
        const int one = 1;
        ::setsockopt(control, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        ++connections_;
        sessions_.emplace_back([this, control] { Serve(control); });
    }
}

// One client's session. The listener and the unread bytes are local, so sessions do not disturb
// each other; the records they share are written under mutex_. Any user and password are accepted.
void ScriptedFtpServer::Serve(int control) {
    const Served& served = *served_;
    const auto send = [this, control](const std::string& text) { return SendAll(control, text); };
    int dataListener = -1;
    std::string pending;
    bool open = send("220 Scripted server, serving\r\n");
    while (open) {
        // One command line: "RETR big.bin\r\n".
        const auto lf = pending.find('\n');
        if (lf == std::string::npos) {
            if (Await(control, POLLIN, kServedIdleMs) != Wait::Ready) break;
            char chunk[4096];
            const ssize_t n = ::recv(control, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            pending.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        // Unlike in script mode, a missing CR is accepted without an error.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        {
            std::lock_guard lock(mutex_);
            transcript_.push_back(line);
        }
        const auto space = line.find(' ');
        // Without a space the find gives npos, and substr() then takes the whole line as the verb.
        std::string verb = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        // Commands match in upper or lower case; the transcript keeps them as they were sent.
        for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

        // Stays empty after a transfer, whose method has already sent its own replies on the
        // control connection.
        std::string reply;
        if (verb == "USER") {
            reply = "331 Password please\r\n";
        } else if (verb == "PASS") {
            reply = "230 Logged in\r\n";
        } else if (verb == "SYST") {
            reply = "215 UNIX Type: L8\r\n";
        } else if (verb == "PWD") {
            reply = "257 \"/\" is the current directory\r\n";
        } else if (verb == "CWD") {
            reply = "250 Directory changed\r\n";
        } else if (verb == "TYPE") {
            reply = "200 Type set\r\n";
        } else if (verb == "NOOP") {
            reply = "200 Still here\r\n";
        } else if (verb == "PASV") {
            // A repeated PASV or EPSV replaces a listener that was not used.
            CloseFd(dataListener);
            uint16_t port = 0;
            dataListener = ListenOn(address_, 0, port);
            std::string host = address_;
            std::replace(host.begin(), host.end(), '.', ',');
            reply = dataListener < 0
                        ? "425 Cannot open a data listener\r\n"
                        : "227 Entering Passive Mode (" + host + "," + std::to_string(port / 256) +
                              "," + std::to_string(port % 256) + ")\r\n";
        } else if (verb == "EPSV") {
            CloseFd(dataListener);
            uint16_t port = 0;
            dataListener = ListenOn(address_, 0, port);
            reply = dataListener < 0 ? "425 Cannot open a data listener\r\n"
                                     : "229 Entering Extended Passive Mode (|||" +
                                           std::to_string(port) + "|)\r\n";
        } else if (verb == "SIZE") {
            reply = argument == served.fileName
                        ? "213 " + std::to_string(served.file.size()) + "\r\n"
                        : "550 No such file\r\n";
        } else if (verb == "RETR") {
            if (argument == served.fileName)
                ServeDownload(control, dataListener, served.file);
            else
                reply = "550 No such file\r\n";
        } else if (verb == "LIST" || verb == "NLST") {
            // The same stored listing answers both commands, whatever their argument.
            ServeDownload(control, dataListener, served.listing);
        } else if (verb == "STOR") {
            ServeUpload(control, dataListener, argument);
        } else if (verb == "QUIT") {
            send("221 Goodbye\r\n");
            break;
        } else {
            reply = "502 Command not implemented\r\n";
        }
        // A reply that cannot be sent ends the session.
        if (!reply.empty()) open = send(reply);
    }
    CloseFd(dataListener);
    CloseFd(control);
}

// Takes the client's data connection, non-blocking, for one transfer. On failure it has already
// sent the 425 and returns -1, so callers just return. The listener is closed either way, so each
// transfer needs its own PASV or EPSV.
int ScriptedFtpServer::AcceptServedData(int control, int& dataListener) {
    if (dataListener < 0) {
        SendAll(control, "425 Use PASV first\r\n");
        return -1;
    }
    int data = -1;
    if (Await(dataListener, POLLIN, kServedDataConnectMs) == Wait::Ready)
        data = ::accept4(dataListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    CloseFd(dataListener);
    if (data < 0) {
        SendAll(control, "425 No data connection\r\n");
        return -1;
    }
    SendAll(control, "150 Opening data connection\r\n");
    return data;
}

// Compares the upload with the served file as it arrives instead of storing it, so a large file
// needs only the one buffer. The result is kept under the name the client gave.
void ScriptedFtpServer::ServeUpload(int control, int& dataListener, const std::string& name) {
    int data = AcceptServedData(control, dataListener);
    if (data < 0) return;
    const std::string& file = served_->file;
    std::vector<char> chunk(kServedReceiveChunk);
    std::size_t at = 0;  // bytes received so far
    bool same = true;    // and all of them equal to the file's
    bool whole = false;  // the client ended the data connection in order
    for (;;) {
        const ssize_t n = ::recv(data, chunk.data(), chunk.size(), 0);
        if (n > 0) {
            const auto got = static_cast<std::size_t>(n);
            // The length is checked before the comparison, so memcmp() never reads past the file:
            // with 10 bytes in the file and 8 received, 4 more make 12 and same turns false. It
            // then stays false, but the rest is still read so that the client can finish.
            same = same && at + got <= file.size() &&
                   std::memcmp(chunk.data(), file.data() + at, got) == 0;
            at += got;
            continue;
        }
        if (n == 0) {
            whole = true;
            break;
        }
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
            Await(data, POLLIN, kServedStallMs) == Wait::Ready)
            continue;
        break;  // a reset, a stalled client or Stop()
    }
    CloseFd(data);
    // An aborted upload records nothing, so a result stored earlier under that name stays as it
    // was.
    if (!whole) {
        SendAll(control, "426 Transfer aborted\r\n");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The size is compared too, since an upload that stops early matches in every byte it
        // sent.
        storedTheFile_[name] = same && at == file.size();
    }
    SendAll(control, "226 Transfer complete\r\n");
}

// Sends bytes over a new data connection and reports the outcome on the control connection. Files
// and listings both go this way.
void ScriptedFtpServer::ServeDownload(int control, int& dataListener, const std::string& bytes) {
    int data = AcceptServedData(control, dataListener);
    if (data < 0) return;
    const bool sent = SendAllWaiting(
        data, bytes.data(), bytes.size(),
        [this](int fd, short events) { return Await(fd, events, kServedStallMs) == Wait::Ready; });
    if (!sent) {
        CloseFd(data);
        SendAll(control, "426 Transfer aborted\r\n");
        return;
    }
    ::shutdown(data, SHUT_WR);
    // The 226 goes out only after the client has closed its side or the limit has passed. The wait
    // is counted in the record LingerEnds() returns, so a test can see whether clients close
    // promptly.
    LingerUntilClosed(data);
    CloseFd(data);
    SendAll(control, "226 Transfer complete\r\n");
}
