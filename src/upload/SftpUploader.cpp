#include "upload/SftpUploader.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "net/ProtocolProbe.h"
#include "net/SocketComponent.h"
#include "net/TcpIpErrors.h"
#include "net/TransferPace.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/winsock.h"
#include "upload/SftpProtocol.h"
#include "upload/WorkerCall.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a cancel leaves the worker to remove a temporary file on the server before the
// socket goes down: the whole cancel still ends within a second.
constexpr milliseconds kCleanupGrace{600};
// How long after the SSH agent was given up the connection waits for libssh's call to come back
// before it goes down too.
constexpr milliseconds kAgentGrace{500};
// A read's slice between looks at a cancel.
constexpr int kSliceMs = 100;
// The bytes of one WRITE: what every SFTP server takes.
constexpr std::size_t kWriteChunk = 32768;
// The permissions of the stored page: the owner writes, everyone reads.
constexpr uint32_t kPagePermissions = 0644;

std::mutex placesMutex;
SshUserPlaces places;  // guarded by placesMutex: logins run on worker threads

// The places UseSshUserPlaces handed over, as they stand now.
SshUserPlaces UserPlaces() {
    const std::lock_guard<std::mutex> lock(placesMutex);
    return places;
}

// The user's home folder; empty for a program without one (a system service), which then has no
// known_hosts and no keys of its own.
std::string HomeFolder() {
    return UserPlaces().home;
}

// Six letters and digits, for a temporary name nobody else uses.
std::string RandomTag() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string tag;
    for (int i = 0; i < 6; ++i) tag += kLetters[pick(device)];
    return tag;
}

// A passphrase callback that records that a key asked for one and gives none.
int NoPassphrase(const char*, char*, size_t, int, int, void* userdata) {
    *static_cast<bool*>(userdata) = true;
    return -1;
}

// The folder part of a path as Store takes it ("" or ending in "/").
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The names this program made on a server and could not remove, for the next login to that
// server to remove (in the same folder, by that name and no other): a temporary file a dropped
// connection or a time-out left, and the old page's copy that was moved aside (page names the
// page it stood for). Kept for the whole run, per server and user, since every publish has an
// uploader of its own. A copy is remembered before its RENAME is sent, so that a page whose
// rename went through unanswered can still be put back; until the server confirmed that RENAME
// the copy's name is not known to be this program's, and it is never removed.
struct Leftover {
    std::string path;
    std::string page;       // "" for a temporary file
    bool confirmed = true;  // the server said it made path
};
std::mutex leftoversMutex;
std::map<std::string, std::vector<Leftover>> leftovers;  // guarded by leftoversMutex

void Remember(const std::string& server, const std::string& path, const std::string& page = "",
              bool confirmed = true) {
    const std::lock_guard<std::mutex> lock(leftoversMutex);
    std::vector<Leftover>& list = leftovers[server];
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Leftover& l) { return l.path == path; });
    if (it == list.end())
        list.push_back({path, page, confirmed});
    else
        it->confirmed = confirmed;
}

void Forget(const std::string& server, const std::string& path) {
    const std::lock_guard<std::mutex> lock(leftoversMutex);
    const auto it = leftovers.find(server);
    if (it == leftovers.end()) return;
    std::erase_if(it->second, [&](const Leftover& l) { return l.path == path; });
    if (it->second.empty()) leftovers.erase(it);
}

// What is left on server in folder.
std::vector<Leftover> LeftIn(const std::string& server, const std::string& folder) {
    const std::lock_guard<std::mutex> lock(leftoversMutex);
    std::vector<Leftover> found;
    if (const auto it = leftovers.find(server); it != leftovers.end())
        for (const Leftover& l : it->second)
            if (FolderOf(l.path) == folder) found.push_back(l);
    return found;
}

// A connection to the SSH agent's Unix socket at path, made by deadline or given up on a cancel:
// its descriptor (blocking), or -1 with why set.
int ConnectAgent(const std::string& path, Clock::time_point deadline,
                 const std::atomic<bool>& cancelled, std::string& why) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        why = "its name is too long for a socket";
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        const int error = errno;
        // A listener whose backlog is full: tried again until the deadline.
        if (error != EAGAIN && error != EINPROGRESS && error != EINTR) {
            why = std::strerror(error);
            ::close(fd);
            return -1;
        }
        if (cancelled || Clock::now() >= deadline) {
            why = cancelled ? "cancelled" : "it took no connection in time";
            ::close(fd);
            return -1;
        }
        pollfd wait{fd, POLLOUT, 0};
        ::poll(&wait, 1, kSliceMs);
        if (error == EINPROGRESS) {
            int result = 0;
            socklen_t length = sizeof result;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length);
            if ((wait.revents & POLLOUT) != 0 && result == 0) break;
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

void UseSshUserPlaces(SshUserPlaces given) {
    const std::lock_guard<std::mutex> lock(placesMutex);
    places = std::move(given);
}

// The watch of libssh's steps: a thread that shuts the connection's socket down when a step passes
// its deadline, or when a cancel came (after kCleanupGrace where a temporary file waits for
// removal), since a blocking libssh call can be ended from outside in no other way. The connect
// before them is the socket component's, bounded by its own limit; a cancel reaches it through
// CancelFlag. The worker looks at TimedOut and Cancelled to tell why its call failed.
//
// While the SSH agent is asked, the agent's socket is watched too: at the deadline that one goes
// down (AgentTimedOut), which ends libssh's wait for the agent, and the connection itself only
// kAgentGrace later, should the call still not have come back (a server that is silent too).
class SftpUploader::Watch {
  public:
    Watch() : thread_([this] { Run(); }) {}
    ~Watch() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // The socket to shut down; -1 before it is handed to libssh's close.
    void SetSocket(int socket) {
        const std::lock_guard<std::mutex> lock(mutex_);
        socket_ = socket;
        shut_ = false;
        changed_.notify_all();
    }
    // The SSH agent's socket (a descriptor of the watch's own), shut down at the deadline or a
    // cancel instead of the connection's; -1 once the agent is no longer asked (AgentTimedOut
    // then still says how the last one ended).
    void SetAgentSocket(int socket) {
        const std::lock_guard<std::mutex> lock(mutex_);
        agentSocket_ = socket;
        if (socket >= 0) agentTimedOut_ = false;
        changed_.notify_all();
    }
    // A new session: no cancel, no time-out.
    void Reset() {
        const std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = false;
        timedOut_ = false;
        agentTimedOut_ = false;
    }
    // Set from Cancel until the next Reset: what the socket component's waits look at
    // (T_TcpIp::CancelFlag).
    const std::atomic<bool>& CancelFlag() const { return cancelled_; }
    // A step whose first exchange must end within limit from now.
    void Begin(std::string step, milliseconds limit) {
        const std::lock_guard<std::mutex> lock(mutex_);
        step_ = std::move(step);
        limit_ = limit;
        deadline_ = Clock::now() + limit;
        changed_.notify_all();
    }
    // The next exchange of the step: the whole of it within the step's limit from now, however
    // many bytes come meanwhile.
    void Restart() {
        const std::lock_guard<std::mutex> lock(mutex_);
        deadline_ = Clock::now() + limit_;
        changed_.notify_all();
    }
    // The step ends at deadline (a transfer's pace moves it).
    void Until(Clock::time_point deadline) {
        const std::lock_guard<std::mutex> lock(mutex_);
        deadline_ = deadline;
        changed_.notify_all();
    }
    void End() {
        const std::lock_guard<std::mutex> lock(mutex_);
        deadline_.reset();
    }
    // Whether a temporary file waits for removal: a cancel then leaves the worker kCleanupGrace.
    void SetCleanupPending(bool pending) {
        const std::lock_guard<std::mutex> lock(mutex_);
        cleanup_ = pending;
        changed_.notify_all();
    }
    void Cancel() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!cancelled_) cancelAt_ = Clock::now();
        cancelled_ = true;
        changed_.notify_all();
    }
    bool Cancelled() const { return cancelled_; }
    bool TimedOut() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return timedOut_;
    }
    // The agent's socket went down at the deadline.
    bool AgentTimedOut() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return agentTimedOut_;
    }
    std::string Step() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return step_;
    }
    milliseconds Limit() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return limit_;
    }

  private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_) {
            std::optional<Clock::time_point> wake = deadline_;
            const bool armed = (socket_ >= 0 && !shut_) || agentSocket_ >= 0;
            if (armed && cancelled_) {
                const Clock::time_point cancelEnd =
                    agentSocket_ >= 0 ? cancelAt_
                                      : cancelAt_ + (cleanup_ ? kCleanupGrace : milliseconds(0));
                if (!wake || cancelEnd < *wake) wake = cancelEnd;
            }
            if (wake)
                changed_.wait_until(lock, *wake);
            else
                changed_.wait(lock);
            if (quit_) break;
            const Clock::time_point now = Clock::now();
            bool shut = false;
            if (deadline_ && now >= *deadline_) {
                if (agentSocket_ >= 0) {
                    // The agent is given up; the connection stays for the other logins.
                    ::shutdown(agentSocket_, SHUT_RDWR);
                    agentSocket_ = -1;
                    agentTimedOut_ = true;
                    deadline_ = now + kAgentGrace;
                } else {
                    timedOut_ = true;
                    deadline_.reset();
                    shut = true;
                }
            }
            if (cancelled_ && agentSocket_ >= 0) {
                ::shutdown(agentSocket_, SHUT_RDWR);
                agentSocket_ = -1;
            }
            if (cancelled_ && now >= cancelAt_ + (cleanup_ ? kCleanupGrace : milliseconds(0)))
                shut = true;
            if (shut && socket_ >= 0 && !shut_) {
                winsock::shutdown(socket_, 2);
                shut_ = true;
            }
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int socket_ = -1;
    bool shut_ = false;  // socket_ was shut down: nothing more to do until the next one
    int agentSocket_ = -1;
    bool agentTimedOut_ = false;
    std::atomic<bool> cancelled_ = false;  // written under mutex_, read anywhere
    Clock::time_point cancelAt_;
    bool cleanup_ = false;
    bool timedOut_ = false;
    std::optional<Clock::time_point> deadline_;
    milliseconds limit_{0};
    std::string step_;
    bool quit_ = false;
    std::thread thread_;  // last: it starts once everything above is set
};

// One SSH session with its SFTP channel, used on the worker thread only.
struct SftpUploader::Connection {
    ~Connection() {
        if (channel != nullptr) ssh_channel_free(channel);
        if (ssh != nullptr) ssh_free(ssh);
    }

    std::string host;
    ssh_session ssh = nullptr;
    ssh_channel channel = nullptr;
    std::string received;  // bytes of the SFTP stream not yet taken as packets
    uint32_t nextId = 1;
    bool posixRename = false;
    bool dropped = false;  // the connection is unusable: released without a word
    // user@host:port, which the names left behind are kept under (Remember).
    std::string server;
    // While the page's bytes go out: its pace, which then bounds every wait.
    bool paced = false;
    TransferPace pace;
};

SftpUploader::SftpUploader(UploadTarget options, TraceProc trace)
    : options_(std::move(options)), trace_(std::move(trace)), watch_(std::make_unique<Watch>()) {}

SftpUploader::~SftpUploader() {
    Release();
}

void SftpUploader::Cancel() {
    watch_->Cancel();
}

void SftpUploader::Trace(const std::string& line) {
    if (!trace_) return;
    const std::lock_guard<std::mutex> lock(traceMutex_);
    traced_.push_back(line);
}

void SftpUploader::OffThread(const std::function<void()>& work) {
    auto flush = [this] {
        std::vector<std::string> lines;
        {
            const std::lock_guard<std::mutex> lock(traceMutex_);
            lines.swap(traced_);
        }
        for (const std::string& line : lines) trace_(line);
    };
    try {
        RunOffThread(work);
    } catch (...) {
        if (trace_) flush();
        throw;
    }
    if (trace_) flush();
}

milliseconds SftpUploader::Limit() const {
    return std::chrono::seconds(options_.timeout);
}

void SftpUploader::Release() {
    if (!connection_) return;
    watch_->SetSocket(-1);
    connection_.reset();
}

void SftpUploader::ThrowIfCancelled() const {
    if (watch_->Cancelled()) throw ECancelled("The SFTP session with " + host_ + " was cancelled");
}

void SftpUploader::Fail(const std::string& what) {
    if (connection_) connection_->dropped = true;
    ThrowIfCancelled();
    if (watch_->TimedOut() && connection_ && connection_->paced)
        throw ETimedOut("The SFTP server " + host_ + " did not answer within " +
                        std::to_string(options_.timeout) +
                        " seconds while taking the page: it took less than 1 KiB of it in that "
                        "time");
    if (watch_->TimedOut())
        throw ETimedOut("The SFTP server " + host_ + " did not answer within " +
                        std::to_string(options_.timeout) + " seconds while " + watch_->Step());
    const char* error =
        connection_ && connection_->ssh != nullptr ? ssh_get_error(connection_->ssh) : "";
    const std::string message =
        what + (error != nullptr && *error != '\0' ? std::string(": ") + error : "");
    // libssh's "Socket error: disconnected" and the like: the connection itself ended, as the
    // socket told (a reset seen before libssh read) or as it tells now.
    if (error != nullptr && std::string_view(error).starts_with("Socket error")) {
        int code = 0;
        if (connection_ && connection_->ssh != nullptr) {
            const int fd = ssh_get_fd(connection_->ssh);
            int pending = 0;
            int length = sizeof pending;
            if (fd >= 0 && winsock::getsockopt(fd, winsock::kSOL_SOCKET, winsock::kSO_ERROR,
                                               reinterpret_cast<char*>(&pending), &length) == 0)
                code = pending;
        }
        if (code == 0 && std::string_view(error).find("reset") != std::string_view::npos)
            code = winsock::kWSAECONNRESET;
        throw EConnectionLost(message, code);
    }
    throw ETcpIpError(message);
}

void SftpUploader::CheckOpening(int socket, const std::string& host, uint16_t port) {
    const auto start = std::chrono::steady_clock::now();
    const auto quiet = std::min<milliseconds>(kProbeAfter, Limit());
    for (;;) {
        ThrowIfCancelled();
        const auto waited =
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
        if (waited >= quiet) break;
        if (!winsock::WaitForSocket(
                socket, false,
                static_cast<int>(std::min<milliseconds::rep>((quiet - waited).count(), 100))))
            continue;
        char bytes[64];
        const int count = winsock::recv(socket, bytes, sizeof bytes, winsock::kMSG_PEEK);
        if (count <= 0) {
            // Ended before a word: said as libssh says it of a connection that ended.
            const int error = count == 0 ? 0 : winsock::WSAGetLastError();
            throw EConnectionLost("The SSH connection to " + host_ + " failed: Socket error: " +
                                      (error == 0 ? "disconnected" : "connection reset"),
                                  error);
        }
        const std::string_view seen(bytes, static_cast<std::size_t>(count));
        if (count < 4 && std::string_view("SSH-").starts_with(seen)) {
            std::this_thread::sleep_for(milliseconds(20));
            continue;
        }
        const PeerSpeaks speaks = ClassifyOpening(seen);
        if (speaks == PeerSpeaks::Ftp || speaks == PeerSpeaks::Http || speaks == PeerSpeaks::Tls) {
            Trace("Server's first line: " +
                  std::string(seen.substr(0, std::min(seen.find_first_of("\r\n"), seen.size()))));
            throw EWrongProtocol(WrongProtocolText(host, port, speaks, "SSH"), "SSH",
                                 PeerSpeaksName(speaks));
        }
        return;
    }
    // A limit too short for the probe leaves the server to libssh.
    if (Limit() <= kProbeAfter) return;
    // Silent: SSH servers speak first, HTTP and TLS servers wait. The probe goes on a connection
    // of its own, so that an SSH server slow to send its banner meets only libssh on this one.
    Trace("No SSH banner after " + std::to_string(quiet.count()) +
          " ms: probing for an HTTP or TLS server");
    T_TcpIp probe;
    probe.Hostname = host;
    probe.RemotePort = port;
    // HTTP and TLS servers answer at once; a server silent to the probe as well is left to
    // libssh, which has the time limit from then on.
    probe.Timeout = std::min<int32_t>(options_.timeout, 2);
    probe.CancelFlag = &watch_->CancelFlag();
    std::string answer;
    try {
        probe.Login();
        probe.SendString(probe.Socket, ProbeBytes());
        char bytes[64];
        int count = 0;
        probe.ReceiveData(probe.Socket, bytes, count, sizeof bytes);
        if (count > 0) answer.assign(bytes, static_cast<std::size_t>(count));
        probe.Logout();
    } catch (const ETcpIpError&) {
        ThrowIfCancelled();
        return;  // no answer: libssh goes on, under its own time limit
    }
    ThrowIfCancelled();
    const PeerSpeaks speaks = ClassifyOpening(answer);
    if (speaks == PeerSpeaks::Http || speaks == PeerSpeaks::Tls)
        throw EWrongProtocol(WrongProtocolText(host, port, speaks, "SSH"), "SSH",
                             PeerSpeaksName(speaks));
}

int SftpUploader::OpenSocket(const std::string& host, uint16_t port) {
    // The socket component's connect, as FTP's: the name looked up within the limit, its
    // addresses of both families raced in the resolver's order, the whole bounded by the time
    // limit and ended by a cancel. It runs here on the worker, so its waits sleep.
    T_TcpIp link;
    link.Hostname = host;
    link.RemotePort = port;
    link.Timeout = options_.timeout;
    link.CancelFlag = &watch_->CancelFlag();
    link.OnTrace = [this](const std::string& line, TTraceLevel) { Trace(line); };
    try {
        link.Login();
    } catch (const ECancelled&) {
        ThrowIfCancelled();
        throw;
    }
    const int socket = link.TakeSocket();
    try {
        CheckOpening(socket, host, port);
    } catch (...) {
        winsock::closesocket(socket);
        throw;
    }
    // libssh's session is a blocking one and gets the socket blocking; the watch ends a call
    // blocked on it.
    uint32_t blocking = 0;
    winsock::ioctlsocket(socket, winsock::kFIONBIO, &blocking);
    return socket;
}

void SftpUploader::Connect(const UploadAccount& account) {
    OffThread([&] {
        Release();
        watch_->Reset();
        session_ = {};
        host_ = account.host;
        const uint16_t port = account.port != 0 ? account.port : options_.port;
        session_.port = port;
        session_.usualPort = port == ProtocolOf(UploadProtocol::Sftp).usualPort;
        if (account.user.empty())
            throw ELoginRefused("No user name to log in to the SFTP server " + host_ + " with");

        // libssh opens the known_hosts files by name, at the key exchange and at the host key's
        // check: a named pipe or a device there would keep it waiting, so it is refused first.
        if (const std::string home = HomeFolder(); !home.empty())
            RefuseSpecialFile(home + "/.ssh/known_hosts", "The known_hosts file");
        RefuseSpecialFile("/etc/ssh/ssh_known_hosts", "The known_hosts file");

        const int socket = OpenSocket(account.host, port);
        connection_ = std::make_unique<Connection>();
        Connection& c = *connection_;
        c.host = account.host;
        c.server = account.user + "@" + account.host + ":" + std::to_string(port);
        c.ssh = ssh_new();
        if (c.ssh == nullptr) {
            winsock::closesocket(socket);
            throw ETcpIpError("libssh could not make an SSH session");
        }
        // From here libssh owns the socket and closes it; the watch may shut it down.
        ssh_options_set(c.ssh, SSH_OPTIONS_FD, &socket);
        watch_->SetSocket(socket);
        const int quiet = SSH_LOG_NOLOG;
        ssh_options_set(c.ssh, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
        // The user's ssh_config is not read: what this program does is what its settings say.
        const bool readConfig = false;
        ssh_options_set(c.ssh, SSH_OPTIONS_PROCESS_CONFIG, &readConfig);
        ssh_options_set(c.ssh, SSH_OPTIONS_HOST, account.host.c_str());
        const unsigned int sshPort = port;
        ssh_options_set(c.ssh, SSH_OPTIONS_PORT, &sshPort);
        ssh_options_set(c.ssh, SSH_OPTIONS_USER, account.user.c_str());
        // libssh's own limit lies beyond the watch's, which fires first and says which step.
        const long seconds = options_.timeout + 2;
        ssh_options_set(c.ssh, SSH_OPTIONS_TIMEOUT, &seconds);
        const std::string home = HomeFolder();
        const std::string sshFolder = home.empty() ? "/nonexistent" : home + "/.ssh";
        ssh_options_set(c.ssh, SSH_OPTIONS_SSH_DIR, sshFolder.c_str());
        const std::string knownHosts = sshFolder + "/known_hosts";
        ssh_options_set(c.ssh, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str());

        watch_->Begin("exchanging SSH keys", Limit());
        if (ssh_connect(c.ssh) != SSH_OK) Fail("The SSH connection to " + host_ + " failed");
        watch_->End();
        const char* banner = ssh_get_serverbanner(c.ssh);
        Trace(std::string("SSH server: ") + (banner != nullptr ? banner : "(no banner)"));
        CheckHostKey();
        LogIn(account);
        StartSftp();
        const char* cipher = ssh_get_cipher_out(c.ssh);
        session_.protection = UploadProtection::Encrypted;
        session_.encryption =
            std::string("SSH") + (cipher != nullptr ? std::string(" (") + cipher + ")" : "");
    });
}

void SftpUploader::CheckHostKey() {
    Connection& c = *connection_;
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(c.ssh, &key) != SSH_OK) Fail("The SFTP server showed no host key");
    unsigned char* hash = nullptr;
    size_t hashLength = 0;
    const int hashed = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength);
    const std::string type = ssh_key_type_to_char(ssh_key_type(key));
    ssh_key_free(key);
    if (hashed != 0) Fail("The SFTP server's host key could not be read");
    char* printed = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
    ssh_clean_pubkey_hash(&hash);
    const std::string fingerprint = printed != nullptr ? printed : "";
    ssh_string_free_char(printed);
    std::string keyFingerprint;
    ParseHostKey(fingerprint, keyFingerprint);
    Trace("Host key: " + type + " " + keyFingerprint);

    std::string why;
    if (!options_.hostKey.empty()) {
        if (keyFingerprint == options_.hostKey) {
            Trace("Host key: the one HostKey names");
            return;
        }
        why = "HostKey in the settings names another key (" + options_.hostKey +
              "): the server's key changed, or someone is in the middle";
    } else {
        switch (ssh_session_is_known_server(c.ssh)) {
            case SSH_KNOWN_HOSTS_OK:
                Trace("Host key: known_hosts knows it");
                return;
            case SSH_KNOWN_HOSTS_CHANGED:
                why =
                    "known_hosts holds another key for this server: the server's key changed, "
                    "or someone is in the middle";
                break;
            case SSH_KNOWN_HOSTS_OTHER:
                why =
                    "known_hosts holds a key of another type for this server: the server's key "
                    "changed, or someone is in the middle";
                break;
            case SSH_KNOWN_HOSTS_UNKNOWN:
            case SSH_KNOWN_HOSTS_NOT_FOUND:
                why = HomeFolder().empty()
                          ? "the program has no home folder, so no known_hosts of its own, and "
                            "HostKey is not set"
                          : "neither known_hosts nor HostKey in the settings knows it";
                break;
            case SSH_KNOWN_HOSTS_ERROR:
            default:
                why = "known_hosts could not be read";
                break;
        }
    }
    // Nothing was sent but the key exchange: the session goes without a word.
    connection_->dropped = true;
    throw EUntrustedServer("The SFTP server " + host_ + " showed the host key " + type + " " +
                               keyFingerprint + ", which is not trusted: " + why,
                           kSshHostKey, keyFingerprint, why);
}

void SftpUploader::LogIn(const UploadAccount& account) {
    Connection& c = *connection_;
    watch_->Begin("logging in", Limit());
    int rc = ssh_userauth_none(c.ssh, nullptr);
    if (rc == SSH_AUTH_ERROR) Fail("The SFTP server " + host_ + " did not take the login");
    if (rc == SSH_AUTH_SUCCESS) {
        Trace("Logged in as " + account.user + " without a password");
        watch_->End();
        return;
    }
    const int methods = ssh_userauth_list(c.ssh, nullptr);
    const bool byPassword = !account.password.empty() && options_.keyFile.empty();
    if (byPassword) {
        Trace("Logging in as " + account.user + " with the password");
        watch_->Restart();
        if ((methods & SSH_AUTH_METHOD_PASSWORD) != 0) {
            rc = ssh_userauth_password(c.ssh, nullptr, account.password.c_str());
        } else if ((methods & SSH_AUTH_METHOD_INTERACTIVE) != 0) {
            // A server that asks through keyboard-interactive gets the password for each hidden
            // prompt.
            rc = ssh_userauth_kbdint(c.ssh, nullptr, nullptr);
            while (rc == SSH_AUTH_INFO) {
                const int prompts = ssh_userauth_kbdint_getnprompts(c.ssh);
                for (int i = 0; i < prompts; ++i) {
                    char echo = 0;
                    ssh_userauth_kbdint_getprompt(c.ssh, static_cast<unsigned>(i), &echo);
                    ssh_userauth_kbdint_setanswer(c.ssh, static_cast<unsigned>(i),
                                                  echo ? "" : account.password.c_str());
                }
                rc = ssh_userauth_kbdint(c.ssh, nullptr, nullptr);
            }
        } else {
            c.dropped = true;
            throw ELoginRefused("The SFTP server " + host_ + " takes no password for " +
                                account.user +
                                "; log in by key: clear the password and give the key");
        }
        if (rc == SSH_AUTH_ERROR) Fail("The SFTP server " + host_ + " did not take the login");
        if (rc != SSH_AUTH_SUCCESS) {
            c.dropped = true;
            throw ELoginRefused("The SFTP server " + host_ + " refused the password for " +
                                account.user);
        }
        Trace("Logged in as " + account.user);
        watch_->End();
        return;
    }

    if ((methods & SSH_AUTH_METHOD_PUBLICKEY) == 0) {
        c.dropped = true;
        throw ELoginRefused("The SFTP server " + host_ + " takes no key for " + account.user +
                            "; log in with the password");
    }
    const std::string agent = UserPlaces().agentSocket;
    const bool agentRuns = !agent.empty();
    // Why the agent was given up, for the failure's words when no other login works either.
    std::string agentSilent;
    if (agentRuns) {
        // The agent's socket is connected here and handed to libssh, so that the watch can end
        // a wait for an agent that never answers (one waiting for a confirmation or a PIN): the
        // whole exchange with the agent within the time limit, ended by a cancel. libssh closes
        // the descriptor it was given; the watch shuts the socket down through one of its own.
        Trace("Logging in as " + account.user + " with the SSH agent's keys");
        std::string why;
        const int socket = ConnectAgent(agent, Clock::now() + Limit(), watch_->CancelFlag(), why);
        ThrowIfCancelled();
        if (socket < 0) {
            agentSilent = "the SSH agent at " + agent + " took no connection (" + why + ")";
            Trace("The SSH agent at " + agent + " took no connection: " + why);
        } else {
            const int watched = ::dup(socket);
            ssh_set_agent_socket(c.ssh, socket);
            watch_->Begin("asking the SSH agent", Limit());
            watch_->SetAgentSocket(watched);
            rc = ssh_userauth_agent(c.ssh, nullptr);
            watch_->SetAgentSocket(-1);
            if (watched >= 0) ::close(watched);
            const bool agentTimedOut = watch_->AgentTimedOut();
            ThrowIfCancelled();
            watch_->Begin("logging in", Limit());
            if (rc == SSH_AUTH_SUCCESS) {
                Trace("Logged in as " + account.user + " with a key of the SSH agent");
                watch_->End();
                return;
            }
            if (rc == SSH_AUTH_ERROR && (watch_->Cancelled() || watch_->TimedOut()))
                Fail("The SFTP login failed");
            if (agentTimedOut) {
                agentSilent = "the SSH agent at " + agent + " did not answer within " +
                              std::to_string(options_.timeout) + " seconds";
                Trace("The SSH agent at " + agent + " did not answer within " +
                      std::to_string(options_.timeout) + " seconds: the other logins are tried");
            } else {
                Trace("The SSH agent holds no key the server takes");
            }
        }
    }

    std::vector<std::string> keys;
    if (!options_.keyFile.empty()) {
        keys.push_back(options_.keyFile);
    } else if (const std::string home = HomeFolder(); !home.empty()) {
        for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
            const std::string path = home + "/.ssh/" + name;
            if (FileExists(path)) keys.push_back(path);
        }
    }
    std::string locked;
    std::string offered;
    for (const std::string& path : keys) {
        bool askedPassphrase = false;
        ssh_key key = nullptr;
        // Read here, never waited on: a named pipe or a device at the key's name is refused. A
        // file that cannot be read leaves the text empty, which libssh then takes for no key.
        std::string keyText;
        try {
            keyText = ReadWholeFile(path, "The key file");
        } catch (const ESpecialFile& e) {
            c.dropped = true;
            throw ENoUsableKey(e.what());
        } catch (const EFOpenError&) {
        }
        if (ssh_pki_import_privkey_base64(keyText.c_str(), nullptr, NoPassphrase, &askedPassphrase,
                                          &key) != SSH_OK) {
            if (askedPassphrase) {
                Trace("The key " + path + " has a passphrase");
                if (locked.empty()) locked = path;
                continue;
            }
            c.dropped = true;
            throw ENoUsableKey("The key " + path + " cannot be read" +
                               (FileExists(path) ? ": it is no private key libssh knows"
                                                 : ": there is no such file"));
        }
        Trace("Logging in as " + account.user + " with the key " + path);
        watch_->Restart();
        rc = ssh_userauth_publickey(c.ssh, nullptr, key);
        ssh_key_free(key);
        if (rc == SSH_AUTH_SUCCESS) {
            Trace("Logged in as " + account.user);
            watch_->End();
            return;
        }
        if (rc == SSH_AUTH_ERROR) Fail("The SFTP login failed");
        offered += (offered.empty() ? "" : ", ") + path;
    }
    c.dropped = true;
    if (!locked.empty() && offered.empty())
        throw ENoUsableKey(
            "The key " + locked + " has a passphrase, and the program asks for none: " +
            (agentRuns ? "add it to the SSH agent (ssh-add " + locked + ")"
                       : "start an SSH agent and add the key to it (ssh-add " + locked + ")") +
            ", then publish again");
    if (keys.empty() && !agentRuns)
        throw ENoUsableKey("No key to log in to the SFTP server " + host_ +
                           " with: no SSH agent runs and neither KeyFile nor ~/.ssh/id_ed25519, "
                           "id_ecdsa or id_rsa names a key; give the password or a key");
    if (keys.empty() && !agentSilent.empty()) {
        agentSilent[0] = 'T';
        throw ENoUsableKey(agentSilent +
                           ", and neither KeyFile nor ~/.ssh/id_ed25519, id_ecdsa or " +
                           "id_rsa names a key to log in to the SFTP server " + host_ +
                           " with; give the password or a key");
    }
    throw ELoginRefused(
        "The SFTP server " + host_ + " refused the keys for " + account.user +
        (offered.empty() ? std::string(" that the SSH agent holds")
                         : " (" + offered +
                               (agentRuns && agentSilent.empty() ? " and the agent's" : "") + ")") +
        (agentSilent.empty() ? "" : "; " + agentSilent));
}

void SftpUploader::StartSftp() {
    Connection& c = *connection_;
    watch_->Begin("starting SFTP", Limit());
    c.channel = ssh_channel_new(c.ssh);
    if (c.channel == nullptr || ssh_channel_open_session(c.channel) != SSH_OK)
        Fail("The SFTP server " + host_ + " opened no channel");
    if (ssh_channel_request_subsystem(c.channel, "sftp") != SSH_OK)
        Fail("The SSH server " + host_ + " offers no SFTP");
    // INIT and its VERSION: one exchange, within the limit however slowly the answer comes.
    watch_->Restart();
    Send(sftp::InitRequest());
    const sftp::Packet reply = Receive(0, false);
    if (reply.type != sftp::kVersion) {
        c.dropped = true;
        throw ETcpIpError("The SFTP server " + host_ + " did not answer SFTP's start");
    }
    const sftp::Version version = sftp::ReadVersion(reply);
    c.posixRename = version.Offers(sftp::kPosixRename);
    Trace("SFTP version " + std::to_string(version.version) +
          (c.posixRename ? ", replacing files in one step" : ", without posix-rename"));
    watch_->End();
}

void SftpUploader::Send(const std::string& bytes) {
    Connection& c = *connection_;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = ssh_channel_write(c.channel, bytes.data() + sent,
                                        static_cast<uint32_t>(bytes.size() - sent));
        if (n < 0) Fail("The SFTP connection to " + host_ + " broke");
        sent += static_cast<std::size_t>(n);
        if (c.paced && n > 0) {
            c.pace.Moved(n, Clock::now());
            watch_->Until(c.pace.Deadline());
        }
    }
}

sftp::Packet SftpUploader::Receive(uint32_t id, bool evenCancelled) {
    Connection& c = *connection_;
    sftp::Packet packet;
    char buffer[16384];
    try {
        while (!sftp::TakePacket(c.received, packet)) {
            if (!evenCancelled) ThrowIfCancelled();
            const int n = ssh_channel_read_timeout(c.channel, buffer, sizeof buffer, 0, kSliceMs);
            if (n > 0) {
                c.received.append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 || ssh_channel_is_eof(c.channel) != 0) {
                Fail("The SFTP connection to " + host_ + " broke");
            }
        }
    } catch (const sftp::BadPacket& e) {
        c.dropped = true;
        throw ETcpIpError(std::string("The SFTP server ") + host_ +
                          " sent what SFTP is not: " + e.what());
    }
    // A reply to a request given up on (a write a cancel cut short) goes unread.
    if (packet.type != sftp::kVersion && packet.id < id) return Receive(id, evenCancelled);
    if (packet.type != sftp::kVersion && packet.id != id) {
        c.dropped = true;
        throw ETcpIpError("The SFTP server " + host_ + " answered a request it was not asked");
    }
    return packet;
}

void SftpUploader::ExpectOk(const sftp::Packet& reply, const std::string& what) {
    if (reply.type != sftp::kStatus) {
        connection_->dropped = true;
        throw ETcpIpError("The SFTP server " + host_ + " gave no status after " + what);
    }
    const sftp::Status status = sftp::ReadStatus(reply);
    if (status.code != sftp::kOk)
        throw ESftpRefused("The SFTP server " + host_ + " refused to " + what + ": " +
                               sftp::StatusWords(status.code) +
                               (status.message.empty() ? "" : " (" + status.message + ")"),
                           status.code);
}

sftp::Packet SftpUploader::Exchange(const std::string& request, uint32_t id) {
    watch_->Restart();
    Send(request);
    return Receive(id, false);
}

void SftpUploader::WriteAll(const std::string& handle, const std::string& path,
                            const std::string& bytes) {
    Connection& c = *connection_;
    // The transfer keeps the pace (net/TransferPace.h) rather than a limit for the whole: a
    // server that takes the page slowly but steadily gets the time it needs, one that stalls or
    // drips its answers is ended one stretch after its last kilobyte went out. Each WRITE is
    // answered only once all of it arrived, so the WRITEs start at the pace's kilobyte and grow
    // while the server answers them quickly (to kWriteChunk), and shrink again when it does not:
    // a server that keeps the pace is never asked to take more in a stretch than it does.
    c.pace.Start(Clock::now(), Limit());
    c.paced = true;
    watch_->Until(c.pace.Deadline());
    std::size_t chunk = TransferPace::kFloorBytes;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t size = std::min(chunk, bytes.size() - at);
        const uint32_t id = c.nextId++;
        const Clock::time_point sent = Clock::now();
        Send(sftp::WriteRequest(id, handle, at, bytes.substr(at, size)));
        ExpectOk(Receive(id, false), "write " + path);
        at += size;
        const Clock::duration took = Clock::now() - sent;
        if (took < Limit() / 8 && chunk < kWriteChunk)
            chunk *= 2;
        else if (took > Limit() / 4 && chunk > TransferPace::kFloorBytes)
            chunk /= 2;
    }
    c.paced = false;
}

void SftpUploader::RemoveLeftovers(const std::string& folder) {
    Connection& c = *connection_;
    for (const Leftover& left : LeftIn(c.server, folder)) {
        if (left.page.empty()) {
            const uint32_t id = c.nextId++;
            const sftp::Packet reply = Exchange(sftp::RemoveRequest(id, left.path), id);
            const uint32_t code =
                reply.type == sftp::kStatus ? sftp::ReadStatus(reply).code : sftp::kFailure;
            if (code == sftp::kOk || code == sftp::kNoSuchFile) Forget(c.server, left.path);
            if (code == sftp::kOk)
                Trace("Removed " + left.path + ", which an earlier upload left behind");
            continue;
        }
        // The old page's copy moved aside: back in its place when the page is missing, else
        // removed (when the server confirmed making it).
        uint32_t id = c.nextId++;
        sftp::Packet reply = Exchange(sftp::StatRequest(id, left.page), id);
        const bool missing =
            reply.type == sftp::kStatus && sftp::ReadStatus(reply).code == sftp::kNoSuchFile;
        if (!missing && !left.confirmed) {
            Forget(c.server, left.path);
            continue;
        }
        id = c.nextId++;
        reply = Exchange(missing ? sftp::RenameRequest(id, left.path, left.page)
                                 : sftp::RemoveRequest(id, left.path),
                         id);
        const uint32_t code =
            reply.type == sftp::kStatus ? sftp::ReadStatus(reply).code : sftp::kFailure;
        if (code == sftp::kOk || code == sftp::kNoSuchFile) Forget(c.server, left.path);
        if (code == sftp::kOk)
            Trace(
                (missing ? "Put " + left.path + " back as " + left.page : "Removed " + left.path) +
                ", which an earlier upload left behind");
    }
}

void SftpUploader::Store(const std::string& name, const std::string& bytes) {
    OffThread([&] {
        RequireSession();
        Connection& c = *connection_;
        const std::string folder = FolderOf(name);
        const std::string base = name.substr(folder.size());
        const std::string temporary = folder + "." + base + ".hailpost-" + RandomTag();
        watch_->Begin("uploading the page", Limit());
        RemoveLeftovers(folder);

        // From the OPEN on, a failure or a cancel removes the temporary file as far as the
        // connection lets it, and once the server answered the OPEN with a handle, the next
        // upload removes what this one could not. A refused OPEN made nothing of this program's:
        // whatever has that name is not removed. Where the OPEN's answer never came (a dropped
        // connection), the name is not known to be this program's and is left alone.
        watch_->SetCleanupPending(true);
        TemporaryState state;
        try {
            state.openId = c.nextId++;
            const sftp::Packet reply =
                Exchange(sftp::OpenRequest(state.openId, temporary,
                                           sftp::kOpenWrite | sftp::kOpenCreate |
                                               sftp::kOpenTruncate | sftp::kOpenExclusive,
                                           kPagePermissions),
                         state.openId);
            state.openId = 0;
            if (reply.type != sftp::kHandle) {
                state.refused = true;
                ExpectOk(reply, "create " + temporary);
                connection_->dropped = true;
                throw ETcpIpError("The SFTP server " + host_ + " gave no handle for " + temporary);
            }
            state.handle = sftp::ReadHandle(reply);
            Remember(c.server, temporary);
            Trace("Writing " + std::to_string(bytes.size()) + " bytes to " + temporary);
            WriteAll(state.handle, temporary, bytes);
            uint32_t id = c.nextId++;
            const std::string handle = state.handle;
            state.handle.clear();
            ExpectOk(Exchange(sftp::CloseRequest(id, handle), id), "close " + temporary);
            // The server's umask may have narrowed the mode OPEN asked for.
            id = c.nextId++;
            ExpectOk(Exchange(sftp::ChmodRequest(id, temporary, kPagePermissions), id),
                     "set the permissions of " + temporary);
            bool stays = false;  // the temporary file is still there once the page is in place
            if (c.posixRename) {
                id = c.nextId++;
                ExpectOk(Exchange(sftp::PosixRenameRequest(id, temporary, name), id),
                         "put " + temporary + " in the place of " + name);
            } else {
                stays = ReplaceWithoutPosixRename(temporary, name, bytes);
            }
            if (stays) {
                id = c.nextId++;
                ExpectOk(Exchange(sftp::RemoveRequest(id, temporary), id), "remove " + temporary);
                Trace("Removed " + temporary);
            }
            Forget(c.server, temporary);
        } catch (...) {
            if (!state.refused) RemoveTemporary(temporary, state);
            watch_->SetCleanupPending(false);
            throw;
        }
        watch_->SetCleanupPending(false);
        watch_->End();
        Trace("Stored " + name);
    });
}

bool SftpUploader::ReplaceWithoutPosixRename(const std::string& temporary, const std::string& name,
                                             const std::string& bytes) {
    Connection& c = *connection_;
    uint32_t id = c.nextId++;
    sftp::Packet reply = Exchange(sftp::RenameRequest(id, temporary, name), id);
    if (reply.type != sftp::kStatus) ExpectOk(reply, "rename " + temporary + " to " + name);
    const sftp::Status first = sftp::ReadStatus(reply);
    if (first.code == sftp::kOk) return false;
    // Version 3's RENAME will not replace a file. The old page is moved aside, the new one put
    // in its place, then the old copy removed; should the second rename fail, the old page goes
    // back. The page is never missing but for the moment between the two renames.
    const std::string aside =
        FolderOf(name) + "." + name.substr(FolderOf(name).size()) + ".hailpost-old-" + RandomTag();
    Trace("The SFTP server cannot replace a file in one step (no posix-rename@openssh.com): " +
          name + " is moved aside to " + aside + ", " + temporary +
          " renamed to it, then the old copy removed");
    Remember(c.server, aside, name, false);
    id = c.nextId++;
    reply = Exchange(sftp::RenameRequest(id, name, aside), id);
    if (reply.type != sftp::kStatus) ExpectOk(reply, "rename " + name + " to " + aside);
    const sftp::Status moved = sftp::ReadStatus(reply);
    if (moved.code == sftp::kOk) {
        Remember(c.server, aside, name);
        id = c.nextId++;
        reply = Exchange(sftp::RenameRequest(id, temporary, name), id);
        if (reply.type != sftp::kStatus) ExpectOk(reply, "rename " + temporary + " to " + name);
        const sftp::Status second = sftp::ReadStatus(reply);
        if (second.code == sftp::kOk) {
            id = c.nextId++;
            reply = Exchange(sftp::RemoveRequest(id, aside), id);
            if (reply.type == sftp::kStatus && sftp::ReadStatus(reply).code == sftp::kOk)
                Forget(c.server, aside);
            else
                Trace("The old copy " + aside + " could not be removed: the next upload tries");
            return false;
        }
        id = c.nextId++;
        reply = Exchange(sftp::RenameRequest(id, aside, name), id);
        const bool back = reply.type == sftp::kStatus && sftp::ReadStatus(reply).code == sftp::kOk;
        if (back) Forget(c.server, aside);
        throw ESftpReplaceRefused(
            "The SFTP server " + host_ + " refused to rename " + temporary + " to " + name + ": " +
                sftp::StatusWords(second.code) +
                (second.message.empty() ? "" : " (" + second.message + ")") +
                (back ? "; the old page is back in its place"
                      : "; the old page is now " + aside + ", put back at the next upload"),
            second.code, "renaming the new page into the old one's place");
    }
    Forget(c.server, aside);
    // The server refuses RENAME (the first one was refused although the old page may be
    // renamed in no way either): the page is written in place, now that the whole of it arrived
    // in the temporary file, which is then removed. For the moment of the write the page is
    // incomplete.
    Trace("The SFTP server refuses RENAME (" + sftp::StatusWords(first.code) + "): " + name +
          " is written in place, now that the whole page arrived as " + temporary);
    id = c.nextId++;
    reply = Exchange(
        sftp::OpenRequest(id, name, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate,
                          kPagePermissions),
        id);
    if (reply.type != sftp::kHandle) {
        if (reply.type != sftp::kStatus) ExpectOk(reply, "write " + name + " in place");
        const sftp::Status refused = sftp::ReadStatus(reply);
        throw ESftpReplaceRefused(
            "The SFTP server " + host_ + " refused to rename " + temporary + " to " + name + " (" +
                sftp::StatusWords(first.code) + ") and to write " + name +
                " in place: " + sftp::StatusWords(refused.code) +
                (refused.message.empty() ? "" : " (" + refused.message + ")") +
                "; the old page stays as it was",
            refused.code, "renaming files (RENAME) and writing the page in place");
    }
    const std::string handle = sftp::ReadHandle(reply);
    WriteAll(handle, name, bytes);
    id = c.nextId++;
    ExpectOk(Exchange(sftp::CloseRequest(id, handle), id), "close " + name);
    return true;
}

void SftpUploader::RemoveTemporary(const std::string& temporary, TemporaryState state) {
    Connection& c = *connection_;
    c.paced = false;
    if (c.dropped) return;
    // Within the cancel's grace, or the time limit after a failure.
    watch_->Begin("removing the temporary file", watch_->Cancelled() ? kCleanupGrace : Limit());
    try {
        uint32_t id = 0;
        if (state.openId != 0) {
            // The OPEN's answer did not come before the failure: it says whether the file is ours.
            const sftp::Packet reply = Receive(state.openId, true);
            if (reply.type != sftp::kHandle) return;
            state.handle = sftp::ReadHandle(reply);
            Remember(c.server, temporary);
        }
        if (!state.handle.empty()) {
            id = c.nextId++;
            Send(sftp::CloseRequest(id, state.handle));
            Receive(id, true);
        }
        id = c.nextId++;
        Send(sftp::RemoveRequest(id, temporary));
        const sftp::Packet reply = Receive(id, true);
        const uint32_t code =
            reply.type == sftp::kStatus ? sftp::ReadStatus(reply).code : sftp::kFailure;
        if (code == sftp::kOk || code == sftp::kNoSuchFile) Forget(c.server, temporary);
        if (code == sftp::kOk) Trace("Removed " + temporary);
    } catch (const std::exception&) {
        // What the failure left is said by the failure itself; the next login to this server
        // removes the file.
    }
}

void SftpUploader::CheckFolder(const std::string& folder) {
    OffThread([&] {
        RequireSession();
        Connection& c = *connection_;
        watch_->Begin("looking at the folder", Limit());
        const uint32_t id = c.nextId++;
        Send(sftp::StatRequest(id, folder));
        const sftp::Packet reply = Receive(id, false);
        watch_->End();
        if (reply.type == sftp::kStatus)
            throw EFolderRefused("it answered STAT " + folder + " with " +
                                 sftp::StatusWords(sftp::ReadStatus(reply).code));
        const std::optional<uint32_t> permissions =
            reply.type == sftp::kAttrs ? sftp::ReadPermissions(reply) : std::nullopt;
        if (permissions && !sftp::IsFolder(*permissions))
            throw EFolderRefused(folder + " is a file, not a folder");
    });
}

void SftpUploader::RequireSession() {
    ThrowIfCancelled();
    if (!connection_ || connection_->dropped)
        throw ETcpIpError("Not connected to the SFTP server " + host_);
}

void SftpUploader::Disconnect() {
    if (!connection_) return;
    if (connection_->dropped || watch_->Cancelled()) {
        Release();
        return;
    }
    const auto logOut = [&] {
        Connection& c = *connection_;
        watch_->Begin("logging out", std::min(Limit(), milliseconds(2000)));
        if (c.channel != nullptr) {
            ssh_channel_send_eof(c.channel);
            ssh_channel_close(c.channel);
            // Freed here: libssh's disconnect frees every channel it still holds.
            ssh_channel_free(c.channel);
            c.channel = nullptr;
        }
        watch_->SetSocket(-1);
        watch_->End();
        ssh_disconnect(c.ssh);
        Trace("Logged out");
    };
    try {
        OffThread(logOut);
    } catch (...) {
        Release();
        throw;
    }
    Release();
}
