#include "upload/SftpUploader.h"

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "net/SocketComponent.h"
#include "net/TcpIpErrors.h"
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

}  // namespace

void UseSshUserPlaces(SshUserPlaces given) {
    const std::lock_guard<std::mutex> lock(placesMutex);
    places = std::move(given);
}

// The watch of libssh's steps: a thread that shuts the connection's socket down when a step passes
// its limit, or when a cancel came (after kCleanupGrace where a temporary file waits for removal),
// since a blocking libssh call can be ended from outside in no other way. The connect before
// them is the socket component's, bounded by its own limit; a cancel reaches it through
// CancelFlag. The worker looks at TimedOut and Cancelled to tell why its call failed.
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
    // A new session: no cancel, no time-out.
    void Reset() {
        const std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = false;
        timedOut_ = false;
    }
    // Set from Cancel until the next Reset: what the socket component's waits look at
    // (T_TcpIp::CancelFlag).
    const std::atomic<bool>& CancelFlag() const { return cancelled_; }
    // A step that must end within limit from now (re-armed by Progress).
    void Begin(std::string step, milliseconds limit) {
        const std::lock_guard<std::mutex> lock(mutex_);
        step_ = std::move(step);
        limit_ = limit;
        deadline_ = Clock::now() + limit;
        changed_.notify_all();
    }
    // The step moved on: its limit starts again.
    void Progress() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (deadline_) deadline_ = Clock::now() + limit_;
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
            const bool armed = socket_ >= 0 && !shut_;
            if (armed && cancelled_) {
                const Clock::time_point cancelEnd =
                    cancelAt_ + (cleanup_ ? kCleanupGrace : milliseconds(0));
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
                timedOut_ = true;
                deadline_.reset();
                shut = true;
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
};

SftpUploader::SftpUploader(ProgramOptions options, TraceProc trace)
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
    if (watch_->TimedOut())
        throw ETimedOut("The SFTP server " + host_ + " did not answer within " +
                        std::to_string(options_.timeout) + " seconds while " + watch_->Step());
    const char* error =
        connection_ && connection_->ssh != nullptr ? ssh_get_error(connection_->ssh) : "";
    throw ETcpIpError(what + (error != nullptr && *error != '\0' ? std::string(": ") + error : ""));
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
        session_.usualPort = port == UsualPort(UploadProtocol::Sftp);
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
    if (agentRuns) {
        // libssh would otherwise look the agent up in the environment itself.
        ssh_options_set(c.ssh, SSH_OPTIONS_IDENTITY_AGENT, agent.c_str());
        Trace("Logging in as " + account.user + " with the SSH agent's keys");
        rc = ssh_userauth_agent(c.ssh, nullptr);
        if (rc == SSH_AUTH_SUCCESS) {
            Trace("Logged in as " + account.user + " with a key of the SSH agent");
            watch_->End();
            return;
        }
        if (rc == SSH_AUTH_ERROR && (watch_->Cancelled() || watch_->TimedOut()))
            Fail("The SFTP login failed");
        Trace("The SSH agent holds no key the server takes");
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
    throw ELoginRefused("The SFTP server " + host_ + " refused the keys for " + account.user +
                        (offered.empty()
                             ? std::string(" that the SSH agent holds")
                             : " (" + offered + (agentRuns ? " and the agent's" : "") + ")"));
}

void SftpUploader::StartSftp() {
    Connection& c = *connection_;
    watch_->Begin("starting SFTP", Limit());
    c.channel = ssh_channel_new(c.ssh);
    if (c.channel == nullptr || ssh_channel_open_session(c.channel) != SSH_OK)
        Fail("The SFTP server " + host_ + " opened no channel");
    if (ssh_channel_request_subsystem(c.channel, "sftp") != SSH_OK)
        Fail("The SSH server " + host_ + " offers no SFTP");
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
        watch_->Progress();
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
                watch_->Progress();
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

void SftpUploader::Store(const std::string& name, const std::string& bytes) {
    OffThread([&] {
        RequireSession();
        Connection& c = *connection_;
        const std::size_t slash = name.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
        const std::string base = name.substr(folder.size());
        const std::string temporary = folder + "." + base + ".hailpost-" + RandomTag();
        watch_->Begin("uploading the page", Limit());

        // From the OPEN on, a failure or a cancel removes the temporary name: the server may
        // have made the file even when its answer never came.
        watch_->SetCleanupPending(true);
        std::string handle;
        uint32_t id = 0;
        try {
            id = c.nextId++;
            Send(sftp::OpenRequest(
                id, temporary,
                sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate | sftp::kOpenExclusive,
                kPagePermissions));
            const sftp::Packet reply = Receive(id, false);
            if (reply.type != sftp::kHandle) ExpectOk(reply, "create " + temporary);
            handle = sftp::ReadHandle(reply);
            Trace("Writing " + std::to_string(bytes.size()) + " bytes to " + temporary);
            for (std::size_t at = 0; at < bytes.size(); at += kWriteChunk) {
                id = c.nextId++;
                Send(sftp::WriteRequest(id, handle, at, bytes.substr(at, kWriteChunk)));
                ExpectOk(Receive(id, false), "write " + temporary);
            }
            id = c.nextId++;
            Send(sftp::CloseRequest(id, handle));
            handle.clear();
            ExpectOk(Receive(id, false), "close " + temporary);
            // The server's umask may have narrowed the mode OPEN asked for.
            id = c.nextId++;
            Send(sftp::ChmodRequest(id, temporary, kPagePermissions));
            ExpectOk(Receive(id, false), "set the permissions of " + temporary);
            if (c.posixRename) {
                id = c.nextId++;
                Send(sftp::PosixRenameRequest(id, temporary, name));
                ExpectOk(Receive(id, false), "put " + temporary + " in the place of " + name);
            } else {
                ReplaceWithoutPosixRename(temporary, name);
            }
        } catch (...) {
            RemoveTemporary(temporary, handle);
            watch_->SetCleanupPending(false);
            throw;
        }
        watch_->SetCleanupPending(false);
        watch_->End();
        Trace("Stored " + name);
    });
}

void SftpUploader::ReplaceWithoutPosixRename(const std::string& temporary,
                                             const std::string& name) {
    Connection& c = *connection_;
    uint32_t id = c.nextId++;
    Send(sftp::RenameRequest(id, temporary, name));
    sftp::Packet reply = Receive(id, false);
    if (reply.type == sftp::kStatus && sftp::ReadStatus(reply).code == sftp::kOk) return;
    // Version 3's RENAME will not replace a file: the old page goes first, and for a moment
    // there is none.
    Trace("The SFTP server cannot replace a file in one step (no posix-rename@openssh.com): " +
          name + " is removed, then " + temporary + " renamed to it");
    id = c.nextId++;
    Send(sftp::RemoveRequest(id, name));
    reply = Receive(id, false);
    if (reply.type == sftp::kStatus && sftp::ReadStatus(reply).code != sftp::kNoSuchFile)
        ExpectOk(reply, "remove the old " + name);
    id = c.nextId++;
    Send(sftp::RenameRequest(id, temporary, name));
    ExpectOk(Receive(id, false), "rename " + temporary + " to " + name);
}

void SftpUploader::RemoveTemporary(const std::string& temporary, const std::string& handle) {
    Connection& c = *connection_;
    if (c.dropped) return;
    // Within the cancel's grace, or the time limit after a failure.
    watch_->Begin("removing the temporary file", watch_->Cancelled() ? kCleanupGrace : Limit());
    try {
        uint32_t id = 0;
        if (!handle.empty()) {
            id = c.nextId++;
            Send(sftp::CloseRequest(id, handle));
            Receive(id, true);
        }
        id = c.nextId++;
        Send(sftp::RemoveRequest(id, temporary));
        Receive(id, true);
        Trace("Removed " + temporary);
    } catch (const std::exception&) {
        // What the failure left is said by the failure itself.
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
