// Windows Sockets 1.1 calls over BSD sockets (IPv4 stream and datagram sockets) and getaddrinfo.
#include "platform/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/Interfaces.h"
#include "platform/SocketNotifications.h"
#include "platform/SystemCalls.h"

namespace winsock {

namespace {

using platform::RetryOnInterrupt;

std::atomic<int> startups{0};
thread_local int lastError = 0;

std::mutex resolverMutex;
ResolverHook resolverHook;  // guarded by resolverMutex

sockaddr_in ToSystem(const SockAddrIn& address) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = address.port;
    out.sin_addr.s_addr = address.addr;
    return out;
}

SockAddrIn FromSystem(const sockaddr_in& address) {
    SockAddrIn out;
    out.family = kAF_INET;
    out.port = address.sin_port;
    out.addr = address.sin_addr.s_addr;
    return out;
}

// Address arguments must be a whole 16-byte IPv4 socket address, as Winsock demands.
bool ValidAddress(const SockAddrIn* name, int namelen) {
    if (name == nullptr || namelen < static_cast<int>(sizeof(SockAddrIn))) {
        lastError = kWSAEFAULT;
        return false;
    }
    return true;
}

}  // namespace

// ---- errors ----

namespace detail {

int TranslateErrno(int error) {
    switch (error) {
        case 0:
            return 0;
        case EINTR:
            return kWSAEINTR;
        case EBADF:
            return kWSAENOTSOCK;
        case EFAULT:
            return kWSAEFAULT;
        case EINVAL:
            return kWSAEINVAL;
        case EMFILE:
        case ENFILE:
            return kWSAEMFILE;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINPROGRESS:
            return kWSAEWOULDBLOCK;
        case EALREADY:
            return kWSAEALREADY;
        case ENOTSOCK:
            return kWSAENOTSOCK;
        case EMSGSIZE:
            return kWSAEMSGSIZE;
        case EADDRINUSE:
            return kWSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return kWSAEADDRNOTAVAIL;
        case ENETUNREACH:
            return kWSAENETUNREACH;
        case ECONNABORTED:
            return kWSAECONNABORTED;
        case ECONNRESET:
        case EPIPE:
            return kWSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return kWSAENOBUFS;
        case EISCONN:
            return kWSAEISCONN;
        case ENOTCONN:
            return kWSAENOTCONN;
        case ETIMEDOUT:
            return kWSAETIMEDOUT;
        case ECONNREFUSED:
            return kWSAECONNREFUSED;
        case EHOSTUNREACH:
            return kWSAEHOSTUNREACH;
        default:
            return kWSAEINVAL;
    }
}

int FailFromErrno() {
    lastError = TranslateErrno(errno);
    return -1;
}

int SetNonBlocking(SOCKET s) {
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) return FailFromErrno();
    return 0;
}

}  // namespace detail

int WSAGetLastError() {
    return lastError;
}
void WSASetLastError(int code) {
    lastError = code;
}

// ---- start-up ----

int WSAStartup(uint16_t /*version*/) {
    ++startups;
    return 0;
}

int WSACleanup() {
    int current = startups.load();
    while (current > 0 && !startups.compare_exchange_weak(current, current - 1)) {
    }
    if (current <= 0) {
        lastError = kWSANOTINITIALISED;
        return -1;
    }
    return 0;
}

int WSACancelBlockingCall() {
    return 0;
}

int StartupCount() {
    return startups.load();
}

// ---- names and addresses ----

int gethostname(char* name, int len) {
    if (name == nullptr || len <= 0) {
        lastError = kWSAEFAULT;
        return -1;
    }
    if (::gethostname(name, static_cast<std::size_t>(len)) != 0) {
        name[0] = '\0';
        lastError = kWSAEFAULT;
        return -1;
    }
    // Linux may fill the buffer without a terminating zero when the name is exactly len bytes.
    if (std::memchr(name, '\0', static_cast<std::size_t>(len)) == nullptr) {
        name[0] = '\0';
        lastError = kWSAEFAULT;
        return -1;
    }
    return 0;
}

namespace {

// The resolver's own answer for a name (the hook's while one is set).
std::optional<HostEntry> AskResolver(const std::string& name) {
    ResolverHook hook;
    {
        std::lock_guard lock(resolverMutex);
        hook = resolverHook;
    }
    if (hook) {
        auto entry = hook(name);
        if (!entry) lastError = kWSAHOST_NOT_FOUND;
        return entry;
    }
    if (name.empty() || name.find('\0') != std::string::npos) {
        lastError = kWSAHOST_NOT_FOUND;
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
        lastError = kWSAHOST_NOT_FOUND;
        return std::nullopt;
    }
    HostEntry entry;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
        sockaddr_in in{};
        std::memcpy(&in, a->ai_addr, sizeof in);
        entry.addresses.push_back(in.sin_addr.s_addr);
    }
    ::freeaddrinfo(list);
    return entry;
}

// True when name is the machine's host name as gethostname gives it; host names compare without
// regard to the case of ASCII letters, as the resolver compares them.
bool IsOwnHostName(const std::string& name) {
    char own[kHostNameBufferSize] = {};
    if (::gethostname(own, sizeof own - 1) != 0 || own[0] == '\0') return false;
    const std::size_t length = std::strlen(own);
    if (name.size() != length) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < length; ++i)
        if (lower(name[i]) != lower(own[i])) return false;
    return true;
}

bool HasNonLoopbackAddress(const HostEntry& entry) {
    for (const uint32_t address : entry.addresses)
        if (!platform::IsLoopbackAddress(address)) return true;
    return false;
}

}  // namespace

// A Linux resolver answers the own host name from /etc/hosts, on Debian with 127.0.1.1 only; the
// original platform answers it with the interfaces' addresses, and so do we when the resolver's
// answer would not reach beyond this machine.
std::optional<HostEntry> gethostbyname(const std::string& name) {
    const int errorBefore = lastError;
    std::optional<HostEntry> entry = AskResolver(name);
    if ((entry && HasNonLoopbackAddress(*entry)) || !IsOwnHostName(name)) return entry;
    std::vector<uint32_t> addresses = platform::ReachableAddresses(platform::ListInterfaces());
    if (addresses.empty()) return entry;
    lastError = errorBefore;  // a found entry leaves no "host not found" behind
    HostEntry own;
    own.addresses = std::move(addresses);
    return own;
}

void SetResolverHook(ResolverHook hook) {
    std::lock_guard lock(resolverMutex);
    resolverHook = std::move(hook);
}

uint32_t inet_addr(const std::string& text) {
    if (text.find('\0') != std::string::npos) return kInaddrNone;
    in_addr address{};
    if (::inet_aton(text.c_str(), &address) == 0) return kInaddrNone;
    return address.s_addr;
}

std::string inet_ntoa(uint32_t address) {
    // The bytes in memory order, which for network byte order is most significant first.
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    return std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' + std::to_string(b[2]) + '.' +
           std::to_string(b[3]);
}

uint16_t(htons)(uint16_t value) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(value);
    return value;
}
uint16_t(ntohs)(uint16_t value) {
    return (htons)(value);
}
uint32_t(htonl)(uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(value);
    return value;
}
uint32_t(ntohl)(uint32_t value) {
    return (htonl)(value);
}

// ---- sockets ----

SOCKET socket(int af, int type, int protocol) {
    const bool stream = type == kSOCK_STREAM && (protocol == 0 || protocol == IPPROTO_TCP);
    const bool datagram = type == kSOCK_DGRAM && (protocol == 0 || protocol == IPPROTO_UDP);
    if (af != kAF_INET || (!stream && !datagram)) {
        lastError = kWSAEINVAL;
        return kInvalidSocket;
    }
    const int fd = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return detail::FailFromErrno();
    return fd;
}

int connect(SOCKET s, const SockAddrIn* name, int namelen) {
    if (!ValidAddress(name, namelen)) return -1;
    const sockaddr_in address = ToSystem(*name);
    const int result = RetryOnInterrupt(
        [&] { return ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address); });
    // Kept before the registry runs: its calls may change errno.
    const int error = result == 0 ? 0 : errno;
    if (result == 0 || error == EINPROGRESS) detail::AfterConnectStarted(s);
    if (result != 0) {
        errno = error;
        return detail::FailFromErrno();
    }
    return 0;
}

int bind(SOCKET s, const SockAddrIn* name, int namelen) {
    if (!ValidAddress(name, namelen)) return -1;
    const sockaddr_in address = ToSystem(*name);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return detail::FailFromErrno();
    return 0;
}

int listen(SOCKET s, int backlog) {
    if (::listen(s, backlog) != 0) return detail::FailFromErrno();
    return 0;
}

SOCKET accept(SOCKET s, SockAddrIn* addr, int* addrlen) {
    if (addr != nullptr &&
        (addrlen == nullptr || *addrlen < static_cast<int>(sizeof(SockAddrIn)))) {
        lastError = kWSAEFAULT;
        return kInvalidSocket;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = RetryOnInterrupt(
        [&] { return ::accept4(s, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC); });
    const int error = errno;
    detail::AfterAccept(s, fd < 0 ? kInvalidSocket : fd);
    if (fd < 0) {
        errno = error;
        return detail::FailFromErrno();
    }
    if (addr != nullptr) {
        *addr = FromSystem(peer);
        *addrlen = sizeof(SockAddrIn);
    }
    return fd;
}

int recv(SOCKET s, char* buf, int len, int flags) {
    if (len < 0) {
        lastError = kWSAEINVAL;
        return -1;
    }
    const ssize_t n =
        RetryOnInterrupt([&] { return ::recv(s, buf, static_cast<std::size_t>(len), flags); });
    const int error = n < 0 ? detail::TranslateErrno(errno) : 0;
    detail::AfterReceive(s, static_cast<int>(n), error);
    if (n < 0) {
        lastError = error;
        return -1;
    }
    return static_cast<int>(n);
}

int send(SOCKET s, const char* buf, int len, int flags) {
    if (len < 0) {
        lastError = kWSAEINVAL;
        return -1;
    }
    const ssize_t n = RetryOnInterrupt(
        [&] { return ::send(s, buf, static_cast<std::size_t>(len), flags | MSG_NOSIGNAL); });
    if (n < 0) {
        const int error = errno;
        if (detail::TranslateErrno(error) == kWSAEWOULDBLOCK) detail::AfterSendWouldBlock(s);
        errno = error;
        return detail::FailFromErrno();
    }
    return static_cast<int>(n);
}

int WSASend(SOCKET s, const WSABUF* buffers, uint32_t count, uint32_t* sent, int flags) {
    if (sent != nullptr) *sent = 0;
    if (sent == nullptr || (buffers == nullptr && count > 0)) {
        lastError = kWSAEFAULT;
        return -1;
    }
    if (count > kMaxSendParts) {
        lastError = kWSAEINVAL;
        return -1;
    }
    iovec parts[kMaxSendParts];
    std::size_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        parts[i].iov_base = const_cast<char*>(buffers[i].buf);
        parts[i].iov_len = buffers[i].len;
        total += buffers[i].len;
    }
    // The bytes taken are counted as a signed 32-bit number, as everywhere in this interface.
    if (total > static_cast<std::size_t>(INT32_MAX)) {
        lastError = kWSAEINVAL;
        return -1;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t n =
        RetryOnInterrupt([&] { return ::sendmsg(s, &message, flags | MSG_NOSIGNAL); });
    if (n < 0) {
        const int error = errno;
        if (detail::TranslateErrno(error) == kWSAEWOULDBLOCK) detail::AfterSendWouldBlock(s);
        errno = error;
        return detail::FailFromErrno();
    }
    *sent = static_cast<uint32_t>(n);
    return 0;
}

int sendto(SOCKET s, const char* buf, int len, int flags, const SockAddrIn* to, int tolen) {
    if (len < 0) {
        lastError = kWSAEINVAL;
        return -1;
    }
    if (!ValidAddress(to, tolen)) return -1;
    const sockaddr_in address = ToSystem(*to);
    const ssize_t n = RetryOnInterrupt([&] {
        return ::sendto(s, buf, static_cast<std::size_t>(len), flags | MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address);
    });
    if (n < 0) return detail::FailFromErrno();
    return static_cast<int>(n);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, SockAddrIn* from, int* fromlen) {
    if (len < 0) {
        lastError = kWSAEINVAL;
        return -1;
    }
    if (from != nullptr &&
        (fromlen == nullptr || *fromlen < static_cast<int>(sizeof(SockAddrIn)))) {
        lastError = kWSAEFAULT;
        return -1;
    }
    // recvmsg rather than recvfrom: only its flags tell that the datagram was cut to fit buf.
    sockaddr_in peer{};
    iovec part{buf, static_cast<std::size_t>(len)};
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t n = RetryOnInterrupt([&] { return ::recvmsg(s, &message, flags); });
    const int error = n < 0 ? detail::TranslateErrno(errno) : 0;
    // A datagram socket has no end of data: an empty datagram re-arms FD_READ like any other.
    detail::AfterReceive(s, n < 0 ? -1 : 1, error);
    if (n < 0) {
        lastError = error;
        return -1;
    }
    if (from != nullptr) {
        *from = FromSystem(peer);
        *fromlen = sizeof(SockAddrIn);
    }
    if ((message.msg_flags & MSG_TRUNC) != 0) {
        lastError = kWSAEMSGSIZE;
        return -1;
    }
    return static_cast<int>(n);
}

int shutdown(SOCKET s, int how) {
    const int systemHow = how == 0 ? SHUT_RD : how == kSD_SEND ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(s, systemHow) != 0) return detail::FailFromErrno();
    return 0;
}

int closesocket(SOCKET s) {
    if (s < 0) {
        lastError = kWSAENOTSOCK;
        return -1;
    }
    detail::BeforeClose(s);
    if (::close(s) != 0) return detail::FailFromErrno();
    return 0;
}

int getsockname(SOCKET s, SockAddrIn* name, int* namelen) {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&own), &length) != 0)
        return detail::FailFromErrno();
    if (name == nullptr || namelen == nullptr || *namelen < static_cast<int>(sizeof(SockAddrIn))) {
        lastError = kWSAEFAULT;
        return -1;
    }
    *name = FromSystem(own);
    *namelen = sizeof(SockAddrIn);
    return 0;
}

int getpeername(SOCKET s, SockAddrIn* name, int* namelen) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return detail::FailFromErrno();
    if (name != nullptr && namelen != nullptr && *namelen >= static_cast<int>(sizeof(SockAddrIn))) {
        *name = FromSystem(peer);
        *namelen = sizeof(SockAddrIn);
    }
    return 0;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    if (level != kSOL_SOCKET ||
        (optname != kSO_SNDBUF && optname != kSO_RCVBUF && optname != kSO_REUSEADDR)) {
        lastError = kWSAENOPROTOOPT;
        return -1;
    }
    int value = 0;
    if (optval == nullptr || optlen != static_cast<int>(sizeof value)) {
        lastError = kWSAEFAULT;
        return -1;
    }
    std::memcpy(&value, optval, sizeof value);
    const int name = optname == kSO_SNDBUF   ? SO_SNDBUF
                     : optname == kSO_RCVBUF ? SO_RCVBUF
                                             : SO_REUSEADDR;
    if (::setsockopt(s, SOL_SOCKET, name, &value, sizeof value) != 0)
        return detail::FailFromErrno();
    return 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    if (level != kSOL_SOCKET || optname != kSO_ERROR) {
        lastError = kWSAENOPROTOOPT;
        return -1;
    }
    if (optval == nullptr || optlen == nullptr || *optlen < static_cast<int>(sizeof(int))) {
        lastError = kWSAEFAULT;
        return -1;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return detail::FailFromErrno();
    const int code = detail::TranslateErrno(error);
    std::memcpy(optval, &code, sizeof code);
    *optlen = sizeof code;
    return 0;
}

int ioctlsocket(SOCKET s, long cmd, uint32_t* argp) {
    if (cmd != kFIONBIO || argp == nullptr) {
        lastError = kWSAEINVAL;
        return -1;
    }
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return detail::FailFromErrno();
    const int wanted = *argp != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(s, F_SETFL, wanted) < 0) return detail::FailFromErrno();
    return 0;
}

bool WaitForSocket(SOCKET s, bool forWrite, int timeoutMs) {
    pollfd p{};
    p.fd = s;
    p.events = forWrite ? POLLOUT : POLLIN;
    const int result = RetryOnInterrupt([&] { return ::poll(&p, 1, timeoutMs); });
    if (result < 0) {
        detail::FailFromErrno();
        return false;
    }
    // An error or hang-up counts as ready: the next call on the socket reports it.
    return result > 0;
}

}  // namespace winsock
