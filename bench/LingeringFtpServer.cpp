/*
 * Runs an acceptor thread that gives each control connection its own session thread, which reads
 * command lines and answers them in order. PASV opens a listener good for one transfer; the next
 * LIST, NLST, STOR or RETR of the served name uses it up in AcceptData before Transfer or Store
 * moves the bytes. Every poll also watches one pipe, so a single byte from Stop() ends the waits
 * of all threads. The file and the listing are only read once sessions run, while upload records
 * are shared under mutex_ and the linger counts are atomic.
 */
#include "LingeringFtpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int kDataConnectLimitMs = 10000;  // for the client's passive connect after RETR/LIST
constexpr int kSendStallLimitMs = 10000;    // a client that moves no data for this long is gone
constexpr int kIdleLimitMs = 60000;         // a session without a command for this long ends
constexpr std::size_t kSendChunk = std::size_t{4} << 20;
constexpr std::size_t kStoreChunk = std::size_t{256} << 10;  // one receive of a STOR's data

// Stopped also stands for a poll() that failed, so callers give up in both cases.
enum class Wait { Ready, TimedOut, Stopped };

// Waits until fd is ready for events (or has an error or hang-up), timeoutMs passes or wakeFd
// turns readable (Stop()).
Wait WaitFor(int fd, short events, int wakeFd, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        // The stop check comes before the result for fd, so a busy connection cannot outlast
        // Stop(). An error or hang-up on fd counts as Ready and is left for the caller's next
        // recv, send or accept to report.
        if (n < 0 || (fds[1].revents & POLLIN)) return Wait::Stopped;
        return n == 0 ? Wait::TimedOut : Wait::Ready;
    }
}

// Resetting fd to -1 makes a second call harmless: Session closes its data listener at the end
// even when AcceptData has already done so.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The zeroed address asks for port 0, so the system picks a free one and getsockname() reads it
// back. On failure the result is -1 and port is left as it was.
int ListenOnLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// All of bytes on a non-blocking socket; false when the client failed or stalled, or on Stop().
bool SendAll(int fd, const char* bytes, std::size_t size, int wakeFd) {
    std::size_t done = 0;
    // An empty file or listing sends nothing and succeeds.
    while (done < size) {
        // Without MSG_NOSIGNAL, sending to a client that has closed would raise SIGPIPE, which by
        // default ends the whole process.
        const ssize_t n = ::send(fd, bytes + done, std::min(kSendChunk, size - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The stall limit starts again with each wait, so a slow client that keeps taking bytes is
        // not cut off, however long the transfer lasts.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            WaitFor(fd, POLLOUT, wakeFd, kSendStallLimitMs) == Wait::Ready)
            continue;
        return false;
    }
    return true;
}

bool SendText(int fd, const std::string& text, int wakeFd) {
    return SendAll(fd, text.data(), text.size(), wakeFd);
}

}  // namespace

LingeringFtpServer::LingeringFtpServer(std::string fileName, std::string file, std::string listing)
    : fileName_(std::move(fileName)), file_(std::move(file)), listing_(std::move(listing)) {}

LingeringFtpServer::~LingeringFtpServer() {
    Stop();
}

void LingeringFtpServer::Start() {
    listenFd_ = ListenOnLoopback(port_);
    if (listenFd_ < 0) throw std::runtime_error("LingeringFtpServer: cannot listen on 127.0.0.1");
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        CloseFd(listenFd_);
        throw std::runtime_error("LingeringFtpServer: pipe");
    }
    // The thread starts last because AcceptLoop polls both the listener and the pipe at once.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

void LingeringFtpServer::Stop() {
    {
        // The lock covers the flag alone: the acceptor and Store() take mutex_ too, so holding it
        // during the joins below could deadlock.
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    if (wakeFds_[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] auto n = ::write(wakeFds_[1], &c, 1);
    }
    if (acceptor_.joinable()) acceptor_.join();
    // No session starts after the acceptor has ended.
    for (std::thread& t : sessions_)
        if (t.joinable()) t.join();
    sessions_.clear();
    // The descriptors close only after the joins, since until then a thread may still be polling
    // them.
    CloseFd(listenFd_);
    CloseFd(wakeFds_[0]);
    CloseFd(wakeFds_[1]);
}

void LingeringFtpServer::AcceptLoop() {
    while (WaitFor(listenFd_, POLLIN, wakeFds_[0], -1) == Wait::Ready) {
        const int control = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (control < 0) continue;
        // Replies go out at once, as FTP servers send them: otherwise a 226 that follows a 150
        // the client has not yet acknowledged waits for the client's delayed acknowledgement.
        const int one = 1;
        ::setsockopt(control, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        sessions_.emplace_back([this, control] { Session(control); });
    }
}

void LingeringFtpServer::Session(int control) {
    int dataListener = -1;
    std::string pending;
    bool open = SendText(control, "220 Lingering server ready\r\n", wakeFds_[0]);
    while (open) {
        // One command line: "RETR big.bin\r\n".
        const auto lf = pending.find('\n');
        // One receive may bring part of a line or several. From "NOOP\r\nQU", NOOP is answered and
        // "QU" stays in pending until the rest arrives.
        if (lf == std::string::npos) {
            if (WaitFor(control, POLLIN, wakeFds_[0], kIdleLimitMs) != Wait::Ready) break;
            char chunk[4096];
            const ssize_t n = ::recv(control, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            pending.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto space = line.find(' ');
        // Without a space, find() gives npos and the whole line becomes the verb.
        std::string verb = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

        // Stays empty when Transfer or Store has sent its own replies, so nothing more is sent
        // below.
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
            // A repeated PASV replaces the unused listener.
            CloseFd(dataListener);
            uint16_t port = 0;
            dataListener = ListenOnLoopback(port);
            // The port travels as two decimal bytes: 40000 is sent as 156,64, since 156 * 256 + 64
            // = 40000.
            reply = dataListener < 0
                        ? "425 Cannot open a data listener\r\n"
                        : "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) +
                              "," + std::to_string(port % 256) + ")\r\n";
        } else if (verb == "SIZE") {
            reply = argument == fileName_ ? "213 " + std::to_string(file_.size()) + "\r\n"
                                          : "550 No such file\r\n";
        } else if (verb == "RETR") {
            // Another name leaves the data listener open, so the client can retry without a new
            // PASV.
            if (argument == fileName_)
                Transfer(control, dataListener, file_);
            else
                reply = "550 No such file\r\n";
        } else if (verb == "LIST" || verb == "NLST") {
            Transfer(control, dataListener, listing_);
        } else if (verb == "STOR") {
            Store(control, dataListener, argument);
        } else if (verb == "QUIT") {
            SendText(control, "221 Goodbye\r\n", wakeFds_[0]);
            break;
        } else {
            reply = "502 Command not implemented\r\n";
        }
        if (!reply.empty()) open = SendText(control, reply, wakeFds_[0]);
    }
    CloseFd(dataListener);
    CloseFd(control);
}

bool LingeringFtpServer::StoredTheFile(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto it = storedTheFile_.find(name);
    // False means either no record or an upload that differed.
    if (it == storedTheFile_.end()) return false;
    const bool same = it->second;
    storedTheFile_.erase(it);
    return same;
}

// After -1 the 425 has already gone out, so callers just return. Once a listener exists it is
// closed whether or not the client came.
int LingeringFtpServer::AcceptData(int control, int& dataListener) {
    if (dataListener < 0) {
        SendText(control, "425 Use PASV first\r\n", wakeFds_[0]);
        return -1;
    }
    int data = -1;
    if (WaitFor(dataListener, POLLIN, wakeFds_[0], kDataConnectLimitMs) == Wait::Ready)
        data = ::accept4(dataListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    CloseFd(dataListener);
    if (data < 0) {
        SendText(control, "425 No data connection\r\n", wakeFds_[0]);
        return -1;
    }
    SendText(control, "150 Opening data connection\r\n", wakeFds_[0]);
    return data;
}

void LingeringFtpServer::Store(int control, int& dataListener, const std::string& name) {
    int data = AcceptData(control, dataListener);
    if (data < 0) return;
    std::vector<char> chunk(kStoreChunk);
    std::size_t at = 0;  // bytes received so far
    bool same = true;    // and all of them equal to the file's
    bool whole = false;  // the client ended the data connection in order
    for (;;) {
        const ssize_t n = ::recv(data, chunk.data(), chunk.size(), 0);
        if (n > 0) {
            const auto got = static_cast<std::size_t>(n);
            // The length test comes first to keep memcmp inside file_. With a 10-byte file and 8
            // bytes received, 4 more make 12 and same turns false, for good.
            same = same && at + got <= file_.size() &&
                   std::memcmp(chunk.data(), file_.data() + at, got) == 0;
            at += got;
            continue;
        }
        if (n == 0) {
            whole = true;
            break;
        }
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
            WaitFor(data, POLLIN, wakeFds_[0], kSendStallLimitMs) == Wait::Ready)
            continue;
        break;  // a reset, a stalled client or Stop()
    }
    CloseFd(data);
    if (!whole) {
        SendText(control, "426 Transfer aborted\r\n", wakeFds_[0]);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The size test catches an upload that is only a correct beginning of the file. The record
        // is made before the 226, so a client that has read the reply can be checked at once.
        storedTheFile_[name] = same && at == file_.size();
    }
    SendText(control, "226 Transfer complete\r\n", wakeFds_[0]);
}

void LingeringFtpServer::Transfer(int control, int& dataListener, const std::string& bytes) {
    int data = AcceptData(control, dataListener);
    if (data < 0) return;
    if (!SendAll(data, bytes.data(), bytes.size(), wakeFds_[0])) {
        CloseFd(data);
        SendText(control, "426 Transfer aborted\r\n", wakeFds_[0]);
        return;
    }
    ::shutdown(data, SHUT_WR);
    // The lingering wait: the client's close shows as the end of what it sends (or a reset).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerLimitMs);
    for (;;) {
        // Recomputed each round against the fixed limit, so a client that keeps sending cannot
        // extend the wait: after 3000 ms, 7000 remain.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              limit - std::chrono::steady_clock::now())
                              .count();
        // A negative timeout would make poll() wait without end, so a spent limit never reaches
        // it.
        const Wait w =
            left > 0 ? WaitFor(data, POLLIN, wakeFds_[0], static_cast<int>(left)) : Wait::TimedOut;
        // A wait ended by Stop() counts in neither total.
        if (w == Wait::Stopped) break;
        if (w == Wait::TimedOut) {
            ++limitReached_;
            break;
        }
        // Whatever the client sends here is read and dropped, only to reach the end of its stream.
        char chunk[4096];
        const ssize_t n = ::recv(data, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ++closedByClient_;
            break;
        }
    }
    CloseFd(data);
    SendText(control, "226 Transfer complete\r\n", wakeFds_[0]);
}
