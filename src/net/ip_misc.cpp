/*
 * Turns host names, literal addresses and address structures into one another, and starts and
 * releases the socket library. IPv4 addresses stay in network byte order throughout, and
 * kNoAddress marks a failed lookup or parse. Literal parsing and host comparison both pass through
 * Unmapped, so an IPv4-mapped IPv6 address is treated as plain IPv4 in both. StartSockets records
 * its outcome in a flag that StopSockets checks before it releases anything.
 */
#include "net/ip_misc.h"

#include "platform/winsock.h"

#include <cstring>

namespace {

// Set when the start-up succeeded, so that only a started library is released.
bool socketsStarted = false;

constexpr uint32_t kNoAddress = winsock::kInaddrNone;

}  // namespace

uint32_t LocalHostAddress() {
    char name[winsock::kHostNameBufferSize] = {};
    if (winsock::gethostname(name, sizeof name) == 0) {
        const auto entry = winsock::gethostbyname(name);
        // An entry without addresses counts as a failed lookup.
        if (entry && !entry->addresses.empty()) return entry->addresses.front();
    }
    return winsock::htonl(0x7F000001u);
}

std::string AddressToText(uint32_t address) {
    return winsock::inet_ntoa(address);
}

uint32_t ResolveHost(const std::string& name) {
    if (name.empty()) return kNoAddress;
    try {
        // Tried first, so that a dotted address never costs a name lookup.
        const uint32_t dotted = winsock::inet_addr(name);
        if (dotted != winsock::kInaddrNone) return dotted;
        const auto entry = winsock::gethostbyname(name);
        if (!entry || entry->length <= 0 || entry->addresses.empty()) return kNoAddress;
        return entry->addresses.front();
    } catch (...) {
        return kNoAddress;
    }
}

std::string AddressToText(const winsock::SockAddrStorage& address) {
    if (address.family == winsock::kAF_INET) return AddressToText(address.In().addr);
    if (address.family != winsock::kAF_INET6) return "";
    const winsock::SockAddrIn6 in6 = address.In6();
    return winsock::inet_ntop(winsock::kAF_INET6, in6.addr);
}

namespace {

// "::ffff:a.b.c.d": the first ten bytes zero, then two of 0xFF.
bool IsIpv4Mapped(const uint8_t (&addr)[16]) {
    for (int i = 0; i < 10; ++i)
        if (addr[i] != 0) return false;
    return addr[10] == 0xFF && addr[11] == 0xFF;
}

// An IPv4-mapped IPv6 address as its IPv4 address; any other address as it is.
winsock::SockAddrStorage Unmapped(const winsock::SockAddrStorage& address) {
    if (address.family != winsock::kAF_INET6) return address;
    const winsock::SockAddrIn6 in6 = address.In6();
    if (!IsIpv4Mapped(in6.addr)) return address;
    winsock::SockAddrIn in;
    in.family = winsock::kAF_INET;
    in.port = in6.port;
    std::memcpy(&in.addr, in6.addr + 12, sizeof in.addr);
    return winsock::SockAddrStorage::From(in);
}

}  // namespace

bool AddressLiteral(const std::string& text, winsock::SockAddrStorage& address) {
    const uint32_t dotted = winsock::inet_addr(text);
    if (dotted != kNoAddress) {
        winsock::SockAddrIn in;
        in.family = winsock::kAF_INET;
        in.addr = dotted;
        address = winsock::SockAddrStorage::From(in);
        return true;
    }
    winsock::SockAddrIn6 in6;
    in6.family = winsock::kAF_INET6;
    if (winsock::inet_pton(winsock::kAF_INET6, text, in6.addr) != 1) return false;
    const winsock::SockAddrStorage literal = Unmapped(winsock::SockAddrStorage::From(in6));
    // "::ffff:255.255.255.255" is no more an address than its dotted form.
    if (literal.family == winsock::kAF_INET && literal.In().addr == kNoAddress) return false;
    address = literal;
    return true;
}

bool SameHost(const winsock::SockAddrStorage& a, const winsock::SockAddrStorage& b) {
    const winsock::SockAddrStorage x = Unmapped(a);
    const winsock::SockAddrStorage y = Unmapped(b);
    if (x.family != y.family) return false;
    if (x.family == winsock::kAF_INET) return x.In().addr == y.In().addr;
    // Two addresses of the same family that is neither IPv4 nor IPv6 end here, so two empty
    // addresses are not the same host.
    if (x.family != winsock::kAF_INET6) return false;
    const winsock::SockAddrIn6 p = x.In6();
    const winsock::SockAddrIn6 q = y.In6();
    return std::memcmp(p.addr, q.addr, sizeof p.addr) == 0 && p.scopeId == q.scopeId;
}

void StartSockets() {
    socketsStarted = false;
    const int result = winsock::WSAStartup(winsock::kWinsockVersion11);
    // Only these three results count as a failed start; any other value leaves the library marked
    // as started.
    socketsStarted = result != winsock::kWSAEINVAL && result != winsock::kWSASYSNOTREADY &&
                     result != winsock::kWSAVERNOTSUPPORTED;
}

void StopSockets() {
    if (!socketsStarted) return;
    winsock::WSACancelBlockingCall();
    winsock::WSACleanup();
}

bool SocketsStarted() {
    return socketsStarted;
}
