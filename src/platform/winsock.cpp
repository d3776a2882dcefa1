// Windows Sockets 1.1 calls over BSD sockets (stream and datagram sockets of IPv4 and IPv6) and
// getaddrinfo.
#include "platform/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Interfaces.h"
#include "platform/SocketNotifications.h"
#include "platform/SystemCalls.h"

namespace winsock {

namespace {

using platform::RetryOnInterrupt;

// Number of WSAStartup calls not yet matched by WSACleanup. The socket calls below do not consult
// it; only the start-up functions and StartupCount use it. Atomic because any thread may start up
// or clean up.
std::atomic<int> startups{0};
// The code WSAGetLastError reports, one per thread, so a failure on one thread is never seen on
// another. Most successful calls leave it untouched, so it means something only after a call has
// reported failure.
thread_local int lastError = 0;

// Held only to copy or replace a hook, never while a hook runs. A slow hook therefore blocks no
// other lookup, and a hook may itself install another one without deadlock.
std::mutex resolverMutex;
ResolverHook resolverHook;                // guarded by resolverMutex
AddressResolverHook addressResolverHook;  // guarded by resolverMutex

// Port and address are copied as they are, since both sides hold them in network byte order. The
// family is written as AF_INET whatever the argument's own family field says.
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

// Converts either family and sets length to the size of the form actually used, which the system
// call needs beside the pointer. Any family other than IPv4 takes the IPv6 branch, so callers run
// ValidAddress first.
sockaddr_storage ToSystem(const SockAddrStorage& address, socklen_t& length) {
    sockaddr_storage out{};
    if (address.family == kAF_INET) {
        const sockaddr_in in = ToSystem(address.In());
        // Copied byte by byte instead of written through a cast pointer, which keeps the accesses
        // within C++ aliasing rules. The rest of the storage stays zero.
        std::memcpy(&out, &in, sizeof in);
        length = sizeof in;
    } else {
        const SockAddrIn6 in6 = address.In6();
        sockaddr_in6 system{};
        system.sin6_family = AF_INET6;
        system.sin6_port = in6.port;
        system.sin6_flowinfo = in6.flowInfo;
        std::memcpy(&system.sin6_addr, in6.addr, sizeof in6.addr);
        system.sin6_scope_id = in6.scopeId;
        std::memcpy(&out, &system, sizeof system);
        length = sizeof system;
    }
    return out;
}

// A system address of either family; none (family 0) for any other.
SockAddrStorage FromSystem(const sockaddr_storage& address) {
    // ss_family decides which form the bytes have; they are copied into a real object of that form
    // before any field is read.
    if (address.ss_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        return SockAddrStorage::From(FromSystem(in));
    }
    if (address.ss_family != AF_INET6) return {};
    sockaddr_in6 system{};
    std::memcpy(&system, &address, sizeof system);
    SockAddrIn6 in6;
    in6.family = kAF_INET6;
    in6.port = system.sin6_port;
    in6.flowInfo = system.sin6_flowinfo;
    std::memcpy(in6.addr, &system.sin6_addr, sizeof in6.addr);
    in6.scopeId = system.sin6_scope_id;
    return SockAddrStorage::From(in6);
}

// Address arguments of either family must be whole, as Winsock demands.
bool ValidAddress(const SockAddrStorage* name, int namelen) {
    // The family is checked before Length is asked, as Length gives 0 for an unknown family and
    // every namelen would then pass. An IPv6 address with namelen 16 fails here, although 16 is
    // enough for IPv4. lastError is set here, so callers just return -1.
    if (name == nullptr || (name->family != kAF_INET && name->family != kAF_INET6) ||
        namelen < name->Length()) {
        lastError = kWSAEFAULT;
        return false;
    }
    return true;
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

// Maps a system error to its Winsock code. Several system errors share one code, so the mapping
// cannot be reversed. Errors without an entry become kWSAEINVAL; the ENODEV that
// JoinMulticastGroup starts with is one of them.
int TranslateErrno(int error) {
    switch (error) {
        case 0:
            return 0;
        case EINTR:
            return kWSAEINTR;
        // A closed or never opened descriptor is reported like one that is no socket, since
        // Winsock programs know only socket handles.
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
        // A non-blocking connect that has just begun gives EINPROGRESS on Linux, while Winsock
        // programs expect "would block" from it.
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
        // Writing to a connection that is already broken gives EPIPE here because the send calls
        // pass MSG_NOSIGNAL. Programs see it as a reset connection.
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

// Must follow the failed system call directly, or after errno was put back, since any call in
// between may change errno. The fixed -1 lets callers return its result as their own.
int FailFromErrno() {
    lastError = TranslateErrno(errno);
    return -1;
}

// Reads the flags first and adds O_NONBLOCK to them; writing O_NONBLOCK alone would clear other
// status flags such as O_APPEND. ioctlsocket can also switch the mode back.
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

// Takes one start-up back, and fails with kWSANOTINITIALISED when none is left. With a count of 1
// and two threads calling at once, one gets 0 and the other -1; the count never goes below 0.
int WSACleanup() {
    int current = startups.load();
    // A failed exchange reloads current, so the test for more than 0 is made again on the fresh
    // value before each try. A plain decrement after a separate test could let two threads both
    // take the last start-up.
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
    // Checked first because each failure path below writes name[0], which needs a buffer of at
    // least one byte. After any later failure the buffer holds the empty string.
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
    // While a hook is set the system's resolver is not asked at all, not even for a name the hook
    // does not know. The hook runs on the calling thread, outside the lock.
    if (hook) {
        auto entry = hook(name);
        if (!entry) lastError = kWSAHOST_NOT_FOUND;
        return entry;
    }
    // c_str() would end at an inner zero byte, so a name of "host", a zero and "x" would be looked
    // up as "host". Such names are refused instead of being cut.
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
    // The addresses keep the resolver's order. They are stored in network byte order, as the rest
    // of this interface expects them.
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
    // One byte less than the buffer is offered. The last byte stays zero from the initialisation,
    // so strlen finds an end even if the system filled all it was given.
    if (::gethostname(own, sizeof own - 1) != 0 || own[0] == '\0') return false;
    const std::size_t length = std::strlen(own);
    if (name.size() != length) return false;
    // Folds only A to Z and does not depend on the locale, so "MyHost" equals "myhost" while bytes
    // above 127 must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < length; ++i)
        if (lower(name[i]) != lower(own[i])) return false;
    return true;
}

// False for an empty list too, so an answer without addresses is handled by gethostbyname like one
// with loopback addresses only.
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
    // AskResolver may set lastError although the interfaces then supply an answer, so the earlier
    // value is kept to be restored in that case.
    const int errorBefore = lastError;
    std::optional<HostEntry> entry = AskResolver(name);
    if ((entry && HasNonLoopbackAddress(*entry)) || !IsOwnHostName(name)) return entry;
    std::vector<uint32_t> addresses = platform::ReachableAddresses(platform::ListInterfaces());
    // Without a reachable interface the resolver's answer is still the best there is: its loopback
    // addresses, or nothing, with the error it left.
    if (addresses.empty()) return entry;
    lastError = errorBefore;  // a found entry leaves no "host not found" behind
    HostEntry own;
    own.addresses = std::move(addresses);
    return own;
}

// An empty hook brings the system's resolver back. A lookup that has already copied the earlier
// hook still finishes with it.
void SetResolverHook(ResolverHook hook) {
    std::lock_guard lock(resolverMutex);
    resolverHook = std::move(hook);
}

// ---- both families ----

SockAddrStorage SockAddrStorage::From(const SockAddrIn& address) {
    SockAddrStorage out;
    std::memcpy(static_cast<void*>(&out), &address, sizeof address);
    out.family = kAF_INET;
    return out;
}

SockAddrStorage SockAddrStorage::From(const SockAddrIn6& address) {
    SockAddrStorage out;
    std::memcpy(static_cast<void*>(&out), &address, sizeof address);
    out.family = kAF_INET6;
    return out;
}

// Gives a default SockAddrIn when the storage holds another family, so the bytes of an IPv6
// address are never read as an IPv4 one. In6 keeps the same rule the other way round.
SockAddrIn SockAddrStorage::In() const {
    SockAddrIn out;
    if (family == kAF_INET) std::memcpy(static_cast<void*>(&out), this, sizeof out);
    return out;
}

SockAddrIn6 SockAddrStorage::In6() const {
    SockAddrIn6 out;
    if (family == kAF_INET6) std::memcpy(static_cast<void*>(&out), this, sizeof out);
    return out;
}

// In network byte order, like the port fields themselves; use ntohs for the readable number. 0
// when the storage holds neither family.
uint16_t SockAddrStorage::Port() const {
    return family == kAF_INET ? In().port : family == kAF_INET6 ? In6().port : 0;
}

// Does nothing when no family is set. The lookups here return addresses with port 0 unless a hook
// filled one in, so a caller sets the port this way before connecting.
void SockAddrStorage::SetPort(uint16_t networkOrderPort) {
    // The port sits at the same place in both forms, right after the family.
    if (family == kAF_INET || family == kAF_INET6)
        std::memcpy(rest, &networkOrderPort, sizeof networkOrderPort);
}

// The size a caller passes as namelen, and the least that ValidAddress accepts for this family. It
// is not the size of the whole storage, which accept, recvfrom and the name queries demand for
// their output.
int SockAddrStorage::Length() const {
    return family == kAF_INET    ? static_cast<int>(sizeof(SockAddrIn))
           : family == kAF_INET6 ? static_cast<int>(sizeof(SockAddrIn6))
                                 : 0;
}

namespace {

bool IsLoopback(const SockAddrStorage& address) {
    if (address.family == kAF_INET) return platform::IsLoopbackAddress(address.In().addr);
    // The IPv6 loopback address ::1, fifteen zero bytes and a one. It is the only address counted
    // as loopback for that family.
    static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return address.family == kAF_INET6 &&
           std::memcmp(address.In6().addr, kLoopback6, sizeof kLoopback6) == 0;
}

// The resolver's answer for both families: a hook's, else the system's.
std::optional<std::vector<SockAddrStorage>> AskResolverForAll(const std::string& name) {
    AddressResolverHook addressHook;
    ResolverHook hostHook;
    {
        std::lock_guard lock(resolverMutex);
        addressHook = addressResolverHook;
        hostHook = resolverHook;
    }
    // The hook for both families takes precedence. With only the IPv4 hook set, its answer is
    // converted, so one hook serves gethostbyname and getaddrinfo alike.
    if (addressHook) return addressHook(name);
    if (hostHook) {
        const std::optional<HostEntry> entry = hostHook(name);
        if (!entry) return std::nullopt;
        std::vector<SockAddrStorage> out;
        for (const uint32_t address : entry->addresses) {
            SockAddrIn in;
            in.family = kAF_INET;
            in.addr = address;
            out.push_back(SockAddrStorage::From(in));
        }
        return out;
    }
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    addrinfo hints{};
    // Asks for IPv4 and IPv6 together; the order in which the system ranks them is kept in the
    // result.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
        return std::nullopt;
    std::vector<SockAddrStorage> out;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        // The length test keeps the copy below within the storage. An entry of another family is
        // converted to family 0 and left out after that.
        if (a->ai_addr == nullptr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage system{};
        std::memcpy(&system, a->ai_addr, a->ai_addrlen);
        const SockAddrStorage address = FromSystem(system);
        if (address.family != 0) out.push_back(address);
    }
    ::freeaddrinfo(list);
    return out;
}

}  // namespace

// Returns 0 with at least one address, or kWSAHOST_NOT_FOUND, which it also puts into lastError.
// The list is emptied first, so after a failure no earlier content can be mistaken for an answer.
int getaddrinfo(const std::string& name, std::vector<SockAddrStorage>& addresses) {
    addresses.clear();
    std::optional<std::vector<SockAddrStorage>> answer = AskResolverForAll(name);
    // Becomes true as soon as one address lies beyond this machine. It stays false for a failed or
    // empty answer too, so the own host name still gets the interfaces' addresses then.
    bool outside = false;
    if (answer)
        for (const SockAddrStorage& a : *answer) outside = outside || !IsLoopback(a);
    // The own host name, answered by the resolver with loopback addresses only: the interfaces'
    // addresses, as gethostbyname gives them.
    if (!outside && IsOwnHostName(name)) {
        const std::vector<uint32_t> own = platform::ReachableAddresses(platform::ListInterfaces());
        if (!own.empty()) {
            // Drops the loopback answer, or creates a list where there was none, before the IPv4
            // addresses of the interfaces go in. With no such address this step is skipped and the
            // resolver's loopback addresses are returned.
            answer.emplace();
            for (const uint32_t address : own) {
                SockAddrIn in;
                in.family = kAF_INET;
                in.addr = address;
                answer->push_back(SockAddrStorage::From(in));
            }
        }
    }
    if (!answer || answer->empty()) {
        lastError = kWSAHOST_NOT_FOUND;
        return kWSAHOST_NOT_FOUND;
    }
    addresses = std::move(*answer);
    return 0;
}

void SetAddressResolverHook(AddressResolverHook hook) {
    std::lock_guard lock(resolverMutex);
    addressResolverHook = std::move(hook);
}

// Shared by an AddressLookup and its thread, so whichever of them finishes last frees it and
// closes the eventfd. The lookup object can therefore go away while the resolver is still busy.
struct AddressLookup::State {
    std::mutex mutex;
    bool done = false;                    // guarded by mutex
    int result = kWSAHOST_NOT_FOUND;      // guarded by mutex
    std::vector<SockAddrStorage> answer;  // guarded by mutex
    // Needs no lock: it is set before the thread starts and does not change until the destructor.
    // It stays -1 if no eventfd could be made; Done and Result still work then.
    int readyFd = -1;  // an eventfd, written once the answer is there; closed with the state

    ~State() {
        if (readyFd >= 0) ::close(readyFd);
    }
    // Called once, by the thread or by the constructor if no thread could start. The answer is
    // stored before the eventfd is written, so whoever wakes on the handle finds Done true and the
    // result in place.
    void Finish(int code, std::vector<SockAddrStorage> addresses) {
        {
            std::lock_guard lock(mutex);
            done = true;
            result = code;
            answer = std::move(addresses);
        }
        const uint64_t one = 1;
        // The write adds 1 to the counter, which makes the descriptor readable. Nothing in this
        // class reads it back, so the handle stays readable after completion.
        if (readyFd >= 0) (void)!::write(readyFd, &one, sizeof one);
    }
};

// Starts the lookup and returns without waiting for it. Wait for Handle to become readable or ask
// Done, then fetch the answer with Result.
AddressLookup::AddressLookup(const std::string& name) : state_(std::make_shared<State>()) {
    state_->readyFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        // The thread keeps the state alive for as long as the system's resolver takes, also
        // after the lookup was abandoned.
        std::thread([state = state_, name] {
            std::vector<SockAddrStorage> addresses;
            const int code = getaddrinfo(name, addresses);
            state->Finish(code, std::move(addresses));
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started. The lookup is completed at once with an error, so a caller
        // waiting on the handle wakes up instead of waiting for an answer that never comes.
        state_->Finish(kWSAENOBUFS, {});
    }
}

// Does not wait for the thread; it only gives up this object's share of the state. While the
// resolver still runs, the descriptor from Handle stays open, and it is closed when the thread
// ends.
AddressLookup::~AddressLookup() = default;

// For waiting until it is readable, for instance with WaitForSocket. The state owns the
// descriptor, so the caller must not close it.
SOCKET AddressLookup::Handle() const {
    return state_->readyFd;
}

bool AddressLookup::Done() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

// Before the end it gives an empty list and kWSAEWOULDBLOCK. The answer is copied, not moved out,
// so it can be fetched more than once.
int AddressLookup::Result(std::vector<SockAddrStorage>& addresses) const {
    std::lock_guard lock(state_->mutex);
    addresses = state_->done ? state_->answer : std::vector<SockAddrStorage>{};
    const int code = state_->done ? state_->result : kWSAEWOULDBLOCK;
    // The lookup ran on another thread and set that thread's lastError, so the code is set again
    // here for the thread that asks.
    if (code != 0) lastError = code;
    return code;
}

// Returns 1 when dst was filled, 0 for text that is no address of that family, and -1 for an
// unknown family. Only -1 sets lastError. dst must have room for 4 bytes for IPv4 or 16 for IPv6.
int inet_pton(int af, const std::string& text, void* dst) {
    if (af != kAF_INET && af != kAF_INET6) {
        lastError = kWSAEINVAL;
        return -1;
    }
    if (text.find('\0') != std::string::npos || dst == nullptr) return 0;
    return ::inet_pton(af == kAF_INET ? AF_INET : AF_INET6, text.c_str(), dst) == 1 ? 1 : 0;
}

// The empty string stands for failure, and lastError is not set. The buffer has the length the
// longest IPv6 text needs, which is enough for IPv4 too.
std::string inet_ntop(int af, const void* src) {
    if ((af != kAF_INET && af != kAF_INET6) || src == nullptr) return "";
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(af == kAF_INET ? AF_INET : AF_INET6, src, text, sizeof text) == nullptr)
        return "";
    return text;
}

uint32_t inet_addr(const std::string& text) {
    if (text.find('\0') != std::string::npos) return kInaddrNone;
    in_addr address{};
    // inet_aton also takes the short and the hexadecimal forms: "10.1" gives 10.0.0.1. inet_pton
    // above accepts only four decimal parts for IPv4.
    if (::inet_aton(text.c_str(), &address) == 0) return kInaddrNone;
    return address.s_addr;
}

std::string inet_ntoa(uint32_t address) {
    // The bytes in memory order, which for network byte order is most significant first.
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    return std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' + std::to_string(b[2]) + '.' +
           std::to_string(b[3]);
}

// The parentheses around the name keep a system macro of the same name from being expanded here.
// On a little-endian machine port 21, 0x0015, becomes 0x1500. Swapping twice gives the first value
// back, so ntohs can simply call this.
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
    if ((af != kAF_INET && af != kAF_INET6) || (!stream && !datagram)) {
        lastError = kWSAEINVAL;
        return kInvalidSocket;
    }
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
    // Protocol 0 is enough, as family and type already select TCP or UDP.
    const int fd = ::socket(af == kAF_INET ? AF_INET : AF_INET6,
                            (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return detail::FailFromErrno();
    return fd;
}

// On a non-blocking socket this normally returns -1 with kWSAEWOULDBLOCK, which means that the
// connection is under way. Its outcome can be read later with getsockopt and kSO_ERROR.
int connect(SOCKET s, const SockAddrIn* name, int namelen) {
    if (!ValidAddress(name, namelen)) return -1;
    const sockaddr_in address = ToSystem(*name);
    const int result = RetryOnInterrupt(
        [&] { return ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address); });
    // Kept before the registry runs: its calls may change errno.
    const int error = result == 0 ? 0 : errno;
    // The registry is told of an attempt still in progress as well as of a finished one; an
    // attempt that failed outright is not reported to it.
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

// The same steps as for the IPv4 form, with the length ToSystem gives for the family, since the
// system expects the size of that family's structure.
int connect(SOCKET s, const SockAddrStorage* name, int namelen) {
    if (!ValidAddress(name, namelen)) return -1;
    socklen_t length = 0;
    const sockaddr_storage address = ToSystem(*name, length);
    const int result = RetryOnInterrupt(
        [&] { return ::connect(s, reinterpret_cast<const sockaddr*>(&address), length); });
    // Kept before the registry runs: its calls may change errno.
    const int error = result == 0 ? 0 : errno;
    if (result == 0 || error == EINPROGRESS) detail::AfterConnectStarted(s);
    if (result != 0) {
        errno = error;
        return detail::FailFromErrno();
    }
    return 0;
}

int bind(SOCKET s, const SockAddrStorage* name, int namelen) {
    if (!ValidAddress(name, namelen)) return -1;
    socklen_t length = 0;
    const sockaddr_storage address = ToSystem(*name, length);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return detail::FailFromErrno();
    return 0;
}

int listen(SOCKET s, int backlog) {
    if (::listen(s, backlog) != 0) return detail::FailFromErrno();
    return 0;
}

namespace {

// accept4 with the peer's address of either family into peer; the registry learns of the accept.
int AcceptSystem(SOCKET s, sockaddr_storage& peer) {
    socklen_t length = sizeof peer;
    const int fd = RetryOnInterrupt(
        [&] { return ::accept4(s, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC); });
    // Kept because the registry's calls may change errno, and the callers translate it after this
    // returns.
    const int error = errno;
    // Told of failures too, with kInvalidSocket in place of the new socket, so the registry learns
    // of each attempt on the listening socket.
    detail::AfterAccept(s, fd < 0 ? kInvalidSocket : fd);
    errno = error;
    return fd;
}

}  // namespace

SOCKET accept(SOCKET s, SockAddrIn* addr, int* addrlen) {
    // Tested before accepting: a wrong buffer found afterwards would cost the caller a connection
    // already taken from the queue. With a null addr the peer's address is not wanted and addrlen
    // is ignored.
    if (addr != nullptr &&
        (addrlen == nullptr || *addrlen < static_cast<int>(sizeof(SockAddrIn)))) {
        lastError = kWSAEFAULT;
        return kInvalidSocket;
    }
    sockaddr_storage peer{};
    const int fd = AcceptSystem(s, peer);
    if (fd < 0) return detail::FailFromErrno();
    if (addr != nullptr) {
        // A peer that is not IPv4 cannot be described in a SockAddrIn. The new socket is closed
        // through closesocket, so the registry hears of that too; without an addr such a
        // connection is accepted as usual.
        if (peer.ss_family != AF_INET) {
            closesocket(fd);
            lastError = kWSAEFAULT;
            return kInvalidSocket;
        }
        sockaddr_in in{};
        std::memcpy(&in, &peer, sizeof in);
        *addr = FromSystem(in);
        *addrlen = sizeof(SockAddrIn);
    }
    return fd;
}

// Demands room for the whole storage, whichever family the peer turns out to have, because the
// assignment writes all of it. addrlen then gets the shorter length of the actual family.
SOCKET accept(SOCKET s, SockAddrStorage* addr, int* addrlen) {
    if (addr != nullptr &&
        (addrlen == nullptr || *addrlen < static_cast<int>(sizeof(SockAddrStorage)))) {
        lastError = kWSAEFAULT;
        return kInvalidSocket;
    }
    sockaddr_storage peer{};
    const int fd = AcceptSystem(s, peer);
    if (fd < 0) return detail::FailFromErrno();
    if (addr != nullptr) {
        *addr = FromSystem(peer);
        *addrlen = addr->Length();
    }
    return fd;
}

// recv hands its flags to the system unchanged, so the two values must be equal.
static_assert(kMSG_PEEK == MSG_PEEK);

// Returns the number of bytes, 0 at the end of a stream, or -1 with lastError set.
int recv(SOCKET s, char* buf, int len, int flags) {
    if (len < 0) {
        lastError = kWSAEINVAL;
        return -1;
    }
    const ssize_t n =
        RetryOnInterrupt([&] { return ::recv(s, buf, static_cast<std::size_t>(len), flags); });
    // Translated at once, before AfterReceive can change errno. lastError is set only after that
    // call, so the caller sees the error of the receive itself.
    const int error = n < 0 ? detail::TranslateErrno(errno) : 0;
    detail::AfterReceive(s, static_cast<int>(n), error);
    if (n < 0) {
        lastError = error;
        return -1;
    }
    return static_cast<int>(n);
}

// May take fewer bytes than offered on a non-blocking stream; the caller sends the rest later.
// Only a full send buffer is reported to the registry, not a partial send.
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

// Sends several buffers in order with one system call and returns 0 or -1, not a count; the count
// goes to sent. It can be less than the sum of the buffers, so callers must compare.
int WSASend(SOCKET s, const WSABUF* buffers, uint32_t count, uint32_t* sent, int flags) {
    // Set before any check, so after each kind of failure the caller reads 0 bytes sent.
    if (sent != nullptr) *sent = 0;
    if (sent == nullptr || (buffers == nullptr && count > 0)) {
        lastError = kWSAEFAULT;
        return -1;
    }
    // The array below has a fixed size, so this test must come before it is filled.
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
    // sendmsg instead of writev, because only sendmsg takes flags and so can suppress SIGPIPE.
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

namespace {

// One datagram to a system address (the arguments checked by the caller).
int SendDatagram(SOCKET s, const char* buf, int len, int flags, const sockaddr* to,
                 socklen_t length) {
    const ssize_t n = RetryOnInterrupt([&] {
        return ::sendto(s, buf, static_cast<std::size_t>(len), flags | MSG_NOSIGNAL, to, length);
    });
    if (n < 0) return detail::FailFromErrno();
    return static_cast<int>(n);
}

// One datagram into buf (len >= 0), its sender into peer: the byte count and whether the datagram
// was cut to fit buf, or -1 with lastError set. recvmsg rather than recvfrom: only its flags tell
// of the cut.
int ReceiveDatagram(SOCKET s, char* buf, int len, int flags, sockaddr_storage& peer,
                    bool& truncated) {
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
    // For a 1500-byte datagram and a buffer of 512, recvmsg fills the 512 bytes and sets
    // MSG_TRUNC. The rest is lost, as a datagram is removed from the queue whole unless it was
    // only peeked at.
    truncated = (message.msg_flags & MSG_TRUNC) != 0;
    return static_cast<int>(n);
}

// What recvfrom gives after its sender was filled in: the count, or kWSAEMSGSIZE for a cut
// datagram.
int ReceivedCount(int n, bool truncated) {
    // Runs after the sender was stored, so for a cut datagram the caller still has the sender and
    // the first part of the data, although the result is -1.
    if (n >= 0 && truncated) {
        lastError = kWSAEMSGSIZE;
        return -1;
    }
    return n;
}

}  // namespace

int sendto(SOCKET s, const char* buf, int len, int flags, const SockAddrIn* to, int tolen) {
    // Checked before the cast to std::size_t in SendDatagram, where -1 would become an enormous
    // length.
    if (len < 0) {
        lastError = kWSAEINVAL;
        return -1;
    }
    if (!ValidAddress(to, tolen)) return -1;
    const sockaddr_in address = ToSystem(*to);
    return SendDatagram(s, buf, len, flags, reinterpret_cast<const sockaddr*>(&address),
                        sizeof address);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const SockAddrStorage* to, int tolen) {
    if (len < 0) {
        lastError = kWSAEINVAL;
        return -1;
    }
    if (!ValidAddress(to, tolen)) return -1;
    socklen_t length = 0;
    const sockaddr_storage address = ToSystem(*to, length);
    return SendDatagram(s, buf, len, flags, reinterpret_cast<const sockaddr*>(&address), length);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, SockAddrIn* from, int* fromlen) {
    if (len < 0) {
        lastError = kWSAEINVAL;
        return -1;
    }
    // Checked before receiving, so a wrong argument does not use up a datagram. A null from means
    // the sender is not wanted.
    if (from != nullptr &&
        (fromlen == nullptr || *fromlen < static_cast<int>(sizeof(SockAddrIn)))) {
        lastError = kWSAEFAULT;
        return -1;
    }
    sockaddr_storage peer{};
    bool truncated = false;
    const int n = ReceiveDatagram(s, buf, len, flags, peer, truncated);
    // On failure from and fromlen keep what the caller had in them. A cut datagram counts as
    // received here, since n is still its byte count.
    if (n >= 0 && from != nullptr) {
        *from = FromSystem(*reinterpret_cast<const sockaddr_in*>(&peer));
        *fromlen = sizeof(SockAddrIn);
    }
    return ReceivedCount(n, truncated);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, SockAddrStorage* from, int* fromlen) {
    if (len < 0) {
        lastError = kWSAEINVAL;
        return -1;
    }
    if (from != nullptr &&
        (fromlen == nullptr || *fromlen < static_cast<int>(sizeof(SockAddrStorage)))) {
        lastError = kWSAEFAULT;
        return -1;
    }
    sockaddr_storage peer{};
    bool truncated = false;
    const int n = ReceiveDatagram(s, buf, len, flags, peer, truncated);
    if (n >= 0 && from != nullptr) {
        *from = FromSystem(peer);
        *fromlen = from->Length();
    }
    return ReceivedCount(n, truncated);
}

int shutdown(SOCKET s, int how) {
    // 0 ends receiving and kSD_SEND ends sending; every other value ends both. The descriptor
    // stays open and still needs closesocket.
    const int systemHow = how == 0 ? SHUT_RD : how == kSD_SEND ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(s, systemHow) != 0) return detail::FailFromErrno();
    return 0;
}

int closesocket(SOCKET s) {
    if (s < 0) {
        lastError = kWSAENOTSOCK;
        return -1;
    }
    // Must come before the close: as soon as the descriptor is closed, another thread may be given
    // the same number for a new socket, and the registry would then be told about the wrong one.
    detail::BeforeClose(s);
    if (::close(s) != 0) return detail::FailFromErrno();
    return 0;
}

namespace {

// getsockname or getpeername (call) into a SockAddrIn: an IPv6 address does not fit.
template <typename Call>
int NameIn(Call call, SockAddrIn* name, int* namelen, bool nameRequired) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // The system is asked first, so an unconnected or invalid socket is reported as such even when
    // the output arguments are unusable too.
    if (call(reinterpret_cast<sockaddr*>(&address), &length) != 0) return detail::FailFromErrno();
    const bool fits =
        name != nullptr && namelen != nullptr && *namelen >= static_cast<int>(sizeof(SockAddrIn));
    if (!fits) {
        // For getpeername a missing or small buffer is no error, so a call without one simply
        // tests whether the socket is connected. getsockname requires the buffer.
        if (!nameRequired) return 0;
        lastError = kWSAEFAULT;
        return -1;
    }
    if (address.ss_family != AF_INET) {
        lastError = kWSAEFAULT;
        return -1;
    }
    sockaddr_in in{};
    std::memcpy(&in, &address, sizeof in);
    *name = FromSystem(in);
    *namelen = sizeof(SockAddrIn);
    return 0;
}

template <typename Call>
int NameStorage(Call call, SockAddrStorage* name, int* namelen) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (call(reinterpret_cast<sockaddr*>(&address), &length) != 0) return detail::FailFromErrno();
    // Here the buffer is required for both queries, and it must hold the whole storage. namelen
    // comes back as the length of the actual family.
    if (name == nullptr || namelen == nullptr ||
        *namelen < static_cast<int>(sizeof(SockAddrStorage))) {
        lastError = kWSAEFAULT;
        return -1;
    }
    *name = FromSystem(address);
    *namelen = name->Length();
    return 0;
}

}  // namespace

int getsockname(SOCKET s, SockAddrIn* name, int* namelen) {
    return NameIn([s](sockaddr* a, socklen_t* l) { return ::getsockname(s, a, l); }, name, namelen,
                  true);
}

int getsockname(SOCKET s, SockAddrStorage* name, int* namelen) {
    return NameStorage([s](sockaddr* a, socklen_t* l) { return ::getsockname(s, a, l); }, name,
                       namelen);
}

int getpeername(SOCKET s, SockAddrIn* name, int* namelen) {
    return NameIn([s](sockaddr* a, socklen_t* l) { return ::getpeername(s, a, l); }, name, namelen,
                  false);
}

int getpeername(SOCKET s, SockAddrStorage* name, int* namelen) {
    return NameStorage([s](sockaddr* a, socklen_t* l) { return ::getpeername(s, a, l); }, name,
                       namelen);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    // The offered options: Winsock's level and name, then the system's.
    static constexpr struct {
        int level, name, systemLevel, systemName;
    } kOptions[] = {
        {kSOL_SOCKET, kSO_SNDBUF, SOL_SOCKET, SO_SNDBUF},
        {kSOL_SOCKET, kSO_RCVBUF, SOL_SOCKET, SO_RCVBUF},
        {kSOL_SOCKET, kSO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
        {kIPPROTO_TCP, kTCP_NOTSENT_LOWAT, IPPROTO_TCP, TCP_NOTSENT_LOWAT},
        {kIPPROTO_IPV6, kIPV6_V6ONLY, IPPROTO_IPV6, IPV6_V6ONLY},
    };
    const auto* option = std::find_if(std::begin(kOptions), std::end(kOptions), [&](const auto& o) {
        return o.level == level && o.name == optname;
    });
    // An option outside the table is refused here and never reaches the system, so a Winsock
    // number is not taken for an unrelated Linux option.
    if (option == std::end(kOptions)) {
        lastError = kWSAENOPROTOOPT;
        return -1;
    }
    int value = 0;
    // All options in the table take an int, so exactly that size is demanded. The value is copied
    // out because optval is a char pointer and may not be aligned for an int.
    if (optval == nullptr || optlen != static_cast<int>(sizeof value)) {
        lastError = kWSAEFAULT;
        return -1;
    }
    std::memcpy(&value, optval, sizeof value);
    if (::setsockopt(s, option->systemLevel, option->systemName, &value, sizeof value) != 0)
        return detail::FailFromErrno();
    return 0;
}

// Joins on every running interface that can do multicast, not only on the one the system would
// choose. One success is enough; if none succeeds, the last error is reported, or ENODEV when
// there was no interface to try.
int JoinMulticastGroup(SOCKET s, const SockAddrStorage& group) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return detail::FailFromErrno();
    std::vector<unsigned> indices;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_MULTICAST) == 0) continue;
        const unsigned index = ::if_nametoindex(entry->ifa_name);
        // getifaddrs lists an interface once for each of its addresses, so one with an IPv4 and an
        // IPv6 address appears repeatedly. Each index is kept once, as a second join on it would
        // fail.
        if (index != 0 && std::find(indices.begin(), indices.end(), index) == indices.end())
            indices.push_back(index);
    }
    ::freeifaddrs(list);
    bool joined = false;
    int error = ENODEV;
    for (const unsigned index : indices) {
        int result = -1;
        if (group.family == kAF_INET) {
            ip_mreqn request{};
            request.imr_multiaddr.s_addr = group.In().addr;
            request.imr_ifindex = static_cast<int>(index);
            result = ::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
        } else if (group.family == kAF_INET6) {
            ipv6_mreq request{};
            std::memcpy(&request.ipv6mr_multiaddr, group.In6().addr, 16);
            request.ipv6mr_interface = index;
            result = ::setsockopt(s, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request);
        }
        // Every host is in the all-hosts groups already; that counts as joined.
        if (result == 0 || errno == EADDRINUSE)
            joined = true;
        else
            error = errno;
    }
    if (joined) return 0;
    errno = error;
    return detail::FailFromErrno();
}

// Only the pending error of a socket can be read. This is how the outcome of a non-blocking
// connect is learned: 0 for success, or else a Winsock code.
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
    // Reading SO_ERROR also clears it, so a second call gives 0 unless a new error has come up in
    // between.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return detail::FailFromErrno();
    // The option's value is itself a system error number and is translated: a refused connection
    // is stored as kWSAECONNREFUSED, while the call returns 0.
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
    // Nonzero switches to non-blocking and 0 back to blocking; the other status flags are kept in
    // both cases.
    const int wanted = *argp != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(s, F_SETFL, wanted) < 0) return detail::FailFromErrno();
    return 0;
}

// False means either that the time ran out or that poll failed; only the failure sets lastError. A
// timeout of 0 just looks, and a negative one waits without limit.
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

// True as soon as at least one socket is ready, without telling which; the caller finds out by
// trying them. An empty list just waits for the timeout and gives false. poll skips negative
// descriptors, so an invalid socket never counts as ready.
bool WaitForSockets(const std::vector<SOCKET>& sockets, bool forWrite, int timeoutMs) {
    std::vector<pollfd> polls(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        polls[i].fd = sockets[i];
        polls[i].events = forWrite ? POLLOUT : POLLIN;
    }
    const int result =
        RetryOnInterrupt([&] { return ::poll(polls.data(), polls.size(), timeoutMs); });
    if (result < 0) {
        detail::FailFromErrno();
        return false;
    }
    return result > 0;
}

}  // namespace winsock
