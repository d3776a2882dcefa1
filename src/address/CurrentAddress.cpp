// GetCurrentAddress: the machine's current IPv4 address from the lookup of its own host name;
// GetCurrentIPv6Address: its IPv6 address from the interfaces' addresses and their states.
#include "address/CurrentAddress.h"

#include <array>
#include <cstdint>
#include <tuple>

#include "platform/winsock.h"

std::string GetCurrentAddress() {
    const bool started = winsock::WSAStartup(winsock::kWinsockVersion11) == 0;
    std::string result;
    try {
        char name[winsock::kHostNameBufferSize] = {};
        if (winsock::gethostname(name, sizeof name) == 0) {
            // The last address the resolver lists wins.
            if (const auto entry = winsock::gethostbyname(name)) {
                for (const uint32_t address : entry->addresses)
                    result = winsock::inet_ntoa(address);
            }
        }
    } catch (...) {
        result.clear();  // never fails; the clean-up below still runs
    }
    if (started) winsock::WSACleanup();
    return result;
}

namespace {

using Bytes = std::array<uint8_t, 16>;

bool IsGlobalUnicast(const Bytes& a) {
    return (a[0] & 0xe0) == 0x20;  // 2000::/3
}

// Addresses nobody can be sent to from elsewhere, whatever the interface: ::, ::1, fe80::/10 and
// multicast ff00::/8.
bool IsNeverPublished(const Bytes& a) {
    bool zeroUpToLast = true;
    for (std::size_t i = 0; i + 1 < a.size(); ++i) zeroUpToLast = zeroUpToLast && a[i] == 0;
    if (zeroUpToLast && (a[15] == 0 || a[15] == 1)) return true;
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return true;
    return a[0] == 0xff;
}

}  // namespace

std::string ChooseIPv6Address(const platform::Ipv6InterfaceListing& listing) {
    const platform::Ipv6InterfaceAddress* best = nullptr;
    // Higher is better, compared in order: global, on the default route, stable.
    std::tuple<bool, bool, bool> bestRank{};
    for (const platform::Ipv6InterfaceAddress& entry : listing.addresses) {
        if (!entry.up || entry.loopback || IsNeverPublished(entry.address) || entry.tentative ||
            entry.dadFailed || entry.deprecated || entry.temporary)
            continue;
        const std::tuple<bool, bool, bool> rank{
            IsGlobalUnicast(entry.address),
            !listing.defaultRouteInterface.empty() && entry.name == listing.defaultRouteInterface,
            entry.permanent || entry.managesTemporaries || entry.stablePrivacy};
        // Strictly better only: of equals, the first listed stays.
        if (best == nullptr || rank > bestRank) {
            best = &entry;
            bestRank = rank;
        }
    }
    return best == nullptr ? "" : winsock::inet_ntop(winsock::kAF_INET6, best->address.data());
}

std::string GetCurrentIPv6Address() {
    try {
        return ChooseIPv6Address(platform::ListIpv6Interfaces());
    } catch (...) {
        return "";  // only an allocation can fail here
    }
}
