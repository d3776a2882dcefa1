#include "support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace {

sockaddr_in LoopbackAddress(const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address, &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127)
        throw std::invalid_argument("tests stay on loopback");
    return a;
}

bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // A hang-up or socket error also makes poll return a positive count, so the recv or accept
    // that follows gets to report it.
    return r > 0;
}

}  // namespace

LoopbackPeer::~LoopbackPeer() {
    Close();
}

// The source is left with -1, so its destructor does not close the descriptor that moved.
LoopbackPeer::LoopbackPeer(LoopbackPeer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LoopbackPeer& LoopbackPeer::operator=(LoopbackPeer&& other) noexcept {
    // Without this check a self-move would close the socket it is meant to keep.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LoopbackPeer LoopbackPeer::Connect(const char* address, uint16_t port) {
    const sockaddr_in a = LoopbackAddress(address, port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return LoopbackPeer();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return LoopbackPeer();
    }
    return LoopbackPeer(fd);
}

bool LoopbackPeer::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default
        // SIGPIPE would end the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // send may take only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string LoopbackPeer::Receive(std::size_t count, int timeoutMs) {
    std::string out;
    char chunk[65536];
    // The timeout applies to each wait, not to the whole call: arriving data starts it afresh.
    while (out.size() < count && WaitReadable(fd_, timeoutMs)) {
        // Never asks for more than is missing, so later bytes stay in the socket for the next
        // call. For a count of 100000, a full first chunk of 65536 leaves 34464 to ask for.
        const std::size_t want = std::min(sizeof chunk, count - out.size());
        const ssize_t n = ::recv(fd_, chunk, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

std::string LoopbackPeer::ReceiveUntilClosed(int timeoutMs) {
    // npos is the largest size_t, so in practice only the end of the connection or a quiet timeout
    // stops the loop.
    return Receive(std::string::npos, timeoutMs);
}

void LoopbackPeer::ShutdownSend() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void LoopbackPeer::Close() {
    // Storing -1 makes a second Close, or the destructor after it, do nothing.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void LoopbackPeer::Reset() {
    if (fd_ < 0) return;
    // Lingering with a time of zero makes close drop unsent data and send a reset, so it has to be
    // set before Close.
    const linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

LoopbackListener::LoopbackListener(const char* address) {
    sockaddr_in a = LoopbackAddress(address, 0);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof a;
    // The order matters: getsockname can report the chosen port only after bind, and it overwrites
    // the port 0 in a.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(a.sin_port);
}

LoopbackListener::LoopbackListener(Ipv6 kind, uint16_t port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof a;
    // Silent: a queue of one, filled at once by a connection nobody accepts; the system then
    // drops every further SYN, as a dead host would.
    const int backlog = kind == Ipv6::Silent ? 0 : 8;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("cannot listen on ::1");
    port_ = ntohs(a.sin6_port);
    // From here a holds the real port even if 0 was asked for, so the filler connects to this very
    // listener.
    if (kind != Ipv6::Silent) return;
    filler_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot fill the queue of the silent listener on ::1");
}

// Close leaves filler_ open, so a silent listener's filling connection lasts until destruction.
LoopbackListener::~LoopbackListener() {
    Close();
    if (filler_ >= 0) ::close(filler_);
}

LoopbackPeer LoopbackListener::Accept(int timeoutMs) {
    if (fd_ < 0 || !WaitReadable(fd_, timeoutMs)) return LoopbackPeer();
    // A failed accept4 returns -1, which makes an unconnected peer.
    return LoopbackPeer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

void LoopbackListener::Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

uint16_t UnusedLoopbackPort() {
    sockaddr_in a = LoopbackAddress("127.0.0.1", 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof a;
    uint16_t port = 0;
    // The socket is bound but never listens; if any step fails, the result stays 0.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

void RelayBetween(int a, int b, const std::atomic<bool>& stop, int pollMs) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    while (!stop) {
        if (::poll(fds, 2, pollMs) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) return;
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t n = ::write(fds[1 - i].fd, buffer + sent, got - sent);
                if (n <= 0) return;
                sent += n;
            }
        }
    }
}
