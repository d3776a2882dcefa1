// SFTP as an uploader (upload/Uploader.h): SSH from libssh (the connection, its keys and the
// login) and SFTP version 3 over its channel (upload/SftpProtocol.h).
//
// libssh's calls block, so every member runs them on a worker thread (RunOffThread,
// upload/WorkerCall.h) while the calling thread dispatches its events. The connection is made
// there by the socket component's connect, as FTP's (T_TcpIp::Login, net/SocketComponent.h):
// every address of the name, IPv6 too, in the resolver's order, bounded by the time limit and
// ended by Cancel; libssh is then handed the connected socket. A watch thread bounds each of
// libssh's steps and each SFTP request with its reply by the time limit, counted from the step's
// or the request's start however slowly the answer drips in, and carries Cancel out: it shuts
// the connection's socket down, which ends any call libssh is blocked in. The page's WRITEs keep
// the transfer's pace instead (net/TransferPace.h: at least 1 KiB in every stretch of the limit).
// Where a cancel finds a temporary file on the server, the worker is given a moment to remove it
// first; the socket goes down within a second all the same.
//
// The server's host key is checked right after the key exchange, before the user name, a
// password or a key goes anywhere: with HostKey in the options, that key and no other; without,
// the user's ~/.ssh/known_hosts and the system's /etc/ssh/ssh_known_hosts. Anything else is
// EUntrustedServer (kSshHostKey), whose trust is HostKey := the key's fingerprint.
//
// The login: with the password when there is one and no KeyFile is set; else by public key, the
// SSH agent's keys first (when SSH_AUTH_SOCK names one), then KeyFile or the first of
// ~/.ssh/id_ed25519, id_ecdsa and id_rsa that exists. A key with a passphrase is only used
// through the agent. The exchange with the agent is bounded by the time limit and ended by
// Cancel: an agent that does not answer (one waiting for a confirmation or a PIN) is given up
// with a trace ("The SSH agent at ... did not answer within N seconds") and the keys are tried.
//
// The page: written to a temporary name in its folder (".NAME.hailpost-XXXXXX", mode 0644), then
// put in the old page's place in one step (posix-rename@openssh.com). On a server without that
// extension the old page is moved aside (".NAME.hailpost-old-XXXXXX"), the new one renamed into
// its place and the old copy removed; should the second rename fail, the old page goes back
// (ESftpReplaceRefused). A server that refuses RENAME altogether gets the page written in place,
// once the whole of it arrived in the temporary file. The trace says which way was taken. A
// failure or a cancel removes the temporary file (as far as the connection still lets it), and
// never a name whose exclusive OPEN the server refused; what a dropped connection or a time-out
// left (of a file the server had answered the OPEN for) is removed, by its own name, at the next
// upload to that folder of the same server and user within this run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "upload/SftpProtocol.h"
#include "upload/TrustOffer.h"
#include "upload/UploadTarget.h"
#include "upload/Uploader.h"

// The identity of an SFTP server's SSH host key, kept as HostKey in section [FTP].
inline constexpr EUntrustedServer::Identity kSshHostKey{"key", "SFTP server", "FTP", "HostKey"};

// A login the server refused: the password, or every key offered. The message names the user
// and, for keys, which were offered.
class ELoginRefused : public ETcpIpError {
  public:
    using ETcpIpError::ETcpIpError;
};

// No key could be used for a login by public key: none found, or only keys with a passphrase
// that no agent holds. The message names the key and what to do.
class ENoUsableKey : public ETcpIpError {
  public:
    using ETcpIpError::ETcpIpError;
};

// The SFTP server refused a request: Code is its STATUS code (sftp::kNoSuchFile, ...), and
// Protocol "SFTP".
class ESftpRefused : public EProtocolError {
  public:
    ESftpRefused(const std::string& message, uint32_t code)
        : EProtocolError("SFTP", message, static_cast<uint16_t>(code)) {}
};

// The server refused every way to put the new page in the old one's place (without
// posix-rename@openssh.com): Refused says what it refused, in words for the advice
// ("renaming files (RENAME) and writing the page in place"). The old page stays, or is back.
class ESftpReplaceRefused : public ESftpRefused, public ReplaceRefusal {
  public:
    ESftpReplaceRefused(const std::string& message, uint32_t code, std::string refused)
        : ESftpRefused(message, code),
          ReplaceRefusal(std::move(refused),
                         "to allow renaming files there, or for posix-rename@openssh.com") {}
};

// The user's own SSH places: the home folder (its .ssh holds known_hosts and the usual keys; empty
// for a program without one, such as a system service) and the SSH agent's socket (empty: no agent
// runs). The program reads them from its environment once, at start, and hands them over here;
// every SFTP login from then on uses them. Until then both are empty.
struct SshUserPlaces {
    std::string home;
    std::string agentSocket;
};
void UseSshUserPlaces(SshUserPlaces places);

class SftpUploader : public Uploader {
  public:
    using TraceProc = std::function<void(const std::string& line)>;

    // With the target's time limit, port, HostKey and KeyFile; the SSH steps are traced to trace
    // (when set) on the calling thread, never a password or a key's secret.
    SftpUploader(UploadTarget options, TraceProc trace);
    // Drops a connection a failure left (without waiting for the server).
    ~SftpUploader() override;
    SftpUploader(const SftpUploader&) = delete;
    SftpUploader& operator=(const SftpUploader&) = delete;

    // Connects (to the host's addresses of either family, as FTP does), exchanges keys, checks
    // the host key, logs in, starts SFTP. Throws EHostNotFound, ESocketError, ETimedOut,
    // EUntrustedServer, ELoginRefused, ENoUsableKey, ECancelled, or ETcpIpError with libssh's
    // words.
    void Connect(const UploadAccount& account) override;
    // Stores bytes as name (relative to the login folder unless it starts with "/") through a
    // temporary file; throws ESftpRefused when the server refuses a step (ESftpReplaceRefused when
    // it refused every way to put the page in the old one's place), ETimedOut when a reply did
    // not come within the time limit or the page's transfer fell below its pace.
    void Store(const std::string& name, const std::string& bytes) override;
    // Looks folder up (STAT): EFolderRefused when it does not exist, may not be seen or is no
    // folder.
    void CheckFolder(const std::string& folder) override;
    // Ends the SFTP channel and the SSH session in order (within the time limit); after a cancel
    // or a failure that dropped the connection, releases it without a word.
    void Disconnect() override;
    void Cancel() override;
    UploadSession Session() const override { return session_; }
    // The target's port: 22 unless the settings name another.
    uint16_t DefaultPort() const override { return options_.port; }
    const char* ProtocolName() const override { return "SFTP"; }

  private:
    class Watch;        // bounds libssh's steps and carries a cancel out (the socket shut down)
    struct Connection;  // libssh's session and channel, the SFTP stream

    // work on a worker thread; the traces it made reach trace_ on this thread afterwards.
    void OffThread(const std::function<void()>& work);
    // A trace line from the worker, kept for OffThread to hand on.
    void Trace(const std::string& line);
    std::chrono::milliseconds Limit() const;
    // The worker's parts of Connect. OpenSocket: the socket component's connection, blocking.
    int OpenSocket(const std::string& host, uint16_t port);
    // What the server at host port says first, before libssh sends anything: an SSH server its
    // banner at once. An FTP greeting or an HTTP answer throws EWrongProtocol; a server silent
    // for kProbeAfter (net/ProtocolProbe.h) is probed on a connection of its own, where an HTTP
    // or TLS server answers. A connection that ended or was reset throws EConnectionLost.
    void CheckOpening(int socket, const std::string& host, uint16_t port);
    void CheckHostKey();
    void LogIn(const UploadAccount& account);
    void StartSftp();
    // SFTP packets over the channel: sent whole; the reply to id (0: VERSION), read in slices
    // that look at a cancel unless evenCancelled (the clean-up after one).
    void Send(const std::string& bytes);
    sftp::Packet Receive(uint32_t id, bool evenCancelled);
    // reply is STATUS OK; else ESftpRefused saying the server refused to <what>.
    void ExpectOk(const sftp::Packet& reply, const std::string& what);
    // One request and its reply: the whole exchange within the time limit.
    sftp::Packet Exchange(const std::string& request, uint32_t id);
    // WRITEs bytes to the open handle of path under the transfer's pace.
    void WriteAll(const std::string& handle, const std::string& path, const std::string& bytes);
    // Removes what earlier uploads to this server left in folder (and could not remove then).
    void RemoveLeftovers(const std::string& folder);
    // Puts temporary in name's place without posix-rename; true when it wrote name in place,
    // so that temporary is still there.
    bool ReplaceWithoutPosixRename(const std::string& temporary, const std::string& name,
                                   const std::string& bytes);
    // The temporary file as a failure finds it.
    struct TemporaryState {
        uint32_t openId = 0;   // the OPEN whose answer did not come yet
        std::string handle;    // open on the server
        bool refused = false;  // the server refused the OPEN: the name is not ours
    };
    // Closes the handle (when open) and removes temporary, quietly: after a failure or a cancel.
    void RemoveTemporary(const std::string& temporary, TemporaryState state);
    // Throws ECancelled after a cancel, ETcpIpError without a usable session.
    void RequireSession();
    void ThrowIfCancelled() const;
    // A libssh call failed: ECancelled, ETimedOut (what the step was) or ETcpIpError with
    // what and libssh's words (EConnectionLost when they say the socket failed: "Socket error:
    // disconnected"); the connection is dropped.
    [[noreturn]] void Fail(const std::string& what);
    // Drops the connection without a word.
    void Release();

    UploadTarget options_;
    TraceProc trace_;
    std::mutex traceMutex_;
    std::vector<std::string> traced_;  // lines the worker traced, not yet handed on
    std::unique_ptr<Watch> watch_;     // before connection_: it outlives it
    std::unique_ptr<Connection> connection_;
    std::string host_;  // the server as messages name it
    UploadSession session_;
};
