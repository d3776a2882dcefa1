// Interface listing over getifaddrs and the kernel's IPv4 routing table in /proc/net/route.
#include "platform/Interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

namespace platform {

namespace {

std::mutex hookMutex;
InterfaceHook interfaceHook;  // guarded by hookMutex

// The words of one line, split at blanks and tabs.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// A whole field as a number in the given base; false for anything else (the header's words).
bool ParseNumber(std::string_view field, int base, unsigned long& value) {
    const char* end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, value, base);
    return !field.empty() && result.ec == std::errc() && result.ptr == end;
}

// The interface an address entry belongs to: an address label "eth0:1" names interface eth0
// (an interface's own name can hold no ':').
std::string_view InterfaceOf(std::string_view name) {
    return name.substr(0, name.find(':'));
}

InterfaceListing ListSystemInterfaces() {
    InterfaceListing listing;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            // Interfaces without an address, and IPv6 and link-layer entries, are listed too.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
            sockaddr_in in{};
            std::memcpy(&in, entry->ifa_addr, sizeof in);
            InterfaceAddress address;
            address.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
            address.address = in.sin_addr.s_addr;
            address.up = (entry->ifa_flags & IFF_UP) != 0;
            address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
            listing.addresses.push_back(std::move(address));
        }
        ::freeifaddrs(list);
    }
    std::ifstream routes("/proc/net/route");
    if (routes) {
        std::ostringstream text;
        text << routes.rdbuf();
        listing.defaultRouteInterface = DefaultRouteInterface(text.str());
    }
    return listing;
}

}  // namespace

InterfaceListing ListInterfaces() {
    InterfaceHook hook;
    {
        std::lock_guard lock(hookMutex);
        hook = interfaceHook;
    }
    return hook ? hook() : ListSystemInterfaces();
}

void SetInterfaceHook(InterfaceHook hook) {
    std::lock_guard lock(hookMutex);
    interfaceHook = std::move(hook);
}

bool IsLoopbackAddress(uint32_t address) {
    // Network byte order: the first byte in memory is the most significant.
    return reinterpret_cast<const unsigned char*>(&address)[0] == 127;
}

std::vector<uint32_t> ReachableAddresses(const InterfaceListing& listing) {
    std::vector<uint32_t> others;
    std::vector<uint32_t> routed;
    for (const InterfaceAddress& entry : listing.addresses) {
        if (!entry.up || entry.loopback || IsLoopbackAddress(entry.address)) continue;
        const bool onDefaultRoute = !listing.defaultRouteInterface.empty() &&
                                    InterfaceOf(entry.name) == listing.defaultRouteInterface;
        (onDefaultRoute ? routed : others).push_back(entry.address);
    }
    others.insert(others.end(), routed.begin(), routed.end());
    return others;
}

std::string DefaultRouteInterface(std::string_view routeTable) {
    std::string best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    bool found = false;
    while (!routeTable.empty()) {
        const std::size_t end = std::min(routeTable.find('\n'), routeTable.size());
        const std::vector<std::string_view> f = Fields(routeTable.substr(0, end));
        routeTable.remove_prefix(std::min(end + 1, routeTable.size()));
        // "Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT", then per route
        // "eth0  00000000 010200C0 0003 0 0 100 00000000 0 0 0": addresses and mask as the
        // kernel's hexadecimal words, flags in hexadecimal, the metric in decimal. The header
        // line's words are no numbers and drop out here.
        if (f.size() < 8) continue;
        unsigned long destination = 0, flags = 0, metric = 0, mask = 0;
        if (!ParseNumber(f[1], 16, destination) || !ParseNumber(f[3], 16, flags) ||
            !ParseNumber(f[6], 10, metric) || !ParseNumber(f[7], 16, mask))
            continue;
        if (destination != 0 || mask != 0 || (flags & RTF_UP) == 0) continue;
        if (!found || metric < bestMetric) {
            best = std::string(f[0]);
            bestMetric = metric;
            found = true;
        }
    }
    return best;
}

}  // namespace platform
