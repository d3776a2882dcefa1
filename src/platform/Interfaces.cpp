// Interface listing over getifaddrs and the kernel's routing tables in /proc/net/route and
// /proc/net/ipv6_route; IPv6 addresses and their flags over a netlink socket.
#include "platform/Interfaces.h"

#include <ifaddrs.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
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

// A whole file of /proc; empty when it cannot be read. The routing tables are read through
// /proc/self/net (the same tables, of the process's network namespace), which stays visible where
// /proc shows only processes (the system service's ProcSubset=pid) and /proc/net does not.
std::string ReadProcFile(const char* path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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
    const std::string routes = ReadProcFile("/proc/self/net/route");
    listing.defaultRouteInterface = DefaultRouteInterface(routes);
    listing.defaultGateway = DefaultRouteGateway(routes);
    return listing;
}

// The up and loopback flags of every interface by name (getifaddrs lists each interface at least
// once, with its link-layer entry).
std::map<std::string, unsigned> InterfaceFlags() {
    std::map<std::string, unsigned> flags;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return flags;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
        if (entry->ifa_name != nullptr) flags[entry->ifa_name] = entry->ifa_flags;
    ::freeifaddrs(list);
    return flags;
}

// One RTM_NEWADDR message of an IPv6 address dump to a listing entry; false for anything else.
//   ifaddrmsg { family, prefix length, flags (8 bits), scope, interface index }
//   then attributes: IFA_ADDRESS (the address, or the peer's on a point-to-point link),
//   IFA_LOCAL (the own address on a point-to-point link), IFA_FLAGS (all 32 bits of the flags)
bool ReadAddressMessage(const nlmsghdr* message, Ipv6InterfaceAddress& entry) {
    if (message->nlmsg_type != RTM_NEWADDR || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return false;
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
    if (info->ifa_family != AF_INET6) return false;
    uint32_t flags = info->ifa_flags;
    const unsigned char* address = nullptr;
    const unsigned char* local = nullptr;
    int left = static_cast<int>(IFA_PAYLOAD(message));
    for (const rtattr* attribute = IFA_RTA(info); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        const auto* value = static_cast<const unsigned char*>(RTA_DATA(attribute));
        const std::size_t length = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == IFA_ADDRESS && length == 16) address = value;
        if (attribute->rta_type == IFA_LOCAL && length == 16) local = value;
        if (attribute->rta_type == IFA_FLAGS && length == sizeof(uint32_t))
            std::memcpy(&flags, value, sizeof flags);
    }
    if (local != nullptr) address = local;
    if (address == nullptr) return false;
    std::memcpy(entry.address.data(), address, entry.address.size());
    char name[IF_NAMESIZE] = {};
    if (::if_indextoname(info->ifa_index, name) != nullptr) entry.name = name;
    entry.tentative = (flags & IFA_F_TENTATIVE) != 0;
    entry.dadFailed = (flags & IFA_F_DADFAILED) != 0;
    entry.deprecated = (flags & IFA_F_DEPRECATED) != 0;
    entry.temporary = (flags & IFA_F_TEMPORARY) != 0;
    entry.permanent = (flags & IFA_F_PERMANENT) != 0;
    entry.managesTemporaries = (flags & IFA_F_MANAGETEMPADDR) != 0;
    entry.stablePrivacy = (flags & IFA_F_STABLE_PRIVACY) != 0;
    return true;
}

// The kernel's IPv6 addresses over a netlink socket: one dump request, its answer read up to
// NLMSG_DONE. Empty when netlink cannot be used.
std::vector<Ipv6InterfaceAddress> DumpIpv6Addresses() {
    std::vector<Ipv6InterfaceAddress> addresses;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return addresses;
    // The kernel answers a dump at once; should it not, two seconds end the wait.
    const timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifa_family = AF_INET6;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        ::close(fd);
        return addresses;
    }
    // Room for the kernel's largest batch of dump messages (at most a page or two).
    std::vector<char> buffer(32768);
    bool done = false;
    while (!done) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        int left = static_cast<int>(n);
        for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
             NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            Ipv6InterfaceAddress entry;
            if (ReadAddressMessage(message, entry)) addresses.push_back(std::move(entry));
        }
    }
    ::close(fd);
    return addresses;
}

}  // namespace

Ipv6InterfaceListing ListIpv6Interfaces() {
    Ipv6InterfaceListing listing;
    listing.addresses = DumpIpv6Addresses();
    const std::map<std::string, unsigned> flags = InterfaceFlags();
    for (Ipv6InterfaceAddress& entry : listing.addresses) {
        const auto found = flags.find(entry.name);
        if (found == flags.end()) continue;
        entry.up = (found->second & IFF_UP) != 0;
        entry.loopback = (found->second & IFF_LOOPBACK) != 0;
    }
    listing.defaultRouteInterface =
        DefaultIpv6RouteInterface(ReadProcFile("/proc/self/net/ipv6_route"));
    return listing;
}

namespace {

// The default IPv6 route of the table: its interface and its next hop's 32 hexadecimal digits.
struct DefaultIpv6Route {
    std::string interface;
    std::string nextHop;
};

DefaultIpv6Route FindDefaultIpv6Route(std::string_view routeTable) {
    DefaultIpv6Route best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    bool found = false;
    while (!routeTable.empty()) {
        const std::size_t end = std::min(routeTable.find('\n'), routeTable.size());
        const std::vector<std::string_view> f = Fields(routeTable.substr(0, end));
        routeTable.remove_prefix(std::min(end + 1, routeTable.size()));
        // No header; per route "destination prefix-length source prefix-length next-hop metric
        // use-count reference-count flags interface", all numbers in hexadecimal:
        // "00000000000000000000000000000000 00 00000000000000000000000000000000 00
        //  fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0"
        if (f.size() < 10) continue;
        unsigned long prefixLength = 0, metric = 0, routeFlags = 0;
        if (f[0] != "00000000000000000000000000000000" || !ParseNumber(f[1], 16, prefixLength) ||
            !ParseNumber(f[5], 16, metric) || !ParseNumber(f[8], 16, routeFlags))
            continue;
        if (prefixLength != 0 || (routeFlags & RTF_UP) == 0 || (routeFlags & RTF_REJECT) != 0)
            continue;
        if (!found || metric < bestMetric) {
            best.interface = std::string(f[9]);
            best.nextHop = (routeFlags & RTF_GATEWAY) != 0 ? std::string(f[4]) : "";
            bestMetric = metric;
            found = true;
        }
    }
    return best;
}

}  // namespace

std::string DefaultIpv6RouteInterface(std::string_view routeTable) {
    return FindDefaultIpv6Route(routeTable).interface;
}

std::array<uint8_t, 16> DefaultIpv6RouteGateway(std::string_view routeTable) {
    std::array<uint8_t, 16> gateway{};
    const std::string hex = FindDefaultIpv6Route(routeTable).nextHop;
    if (hex.size() != 32) return gateway;
    for (std::size_t i = 0; i < gateway.size(); ++i) {
        unsigned long byte = 0;
        if (!ParseNumber(std::string_view(hex).substr(2 * i, 2), 16, byte)) return {};
        gateway[i] = static_cast<uint8_t>(byte);
    }
    return gateway;
}

std::array<uint8_t, 16> DefaultIpv6Gateway() {
    return DefaultIpv6RouteGateway(ReadProcFile("/proc/self/net/ipv6_route"));
}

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

namespace {

// The default IPv4 route of the table: its interface and gateway.
struct DefaultRoute {
    std::string interface;
    uint32_t gateway = 0;
};

DefaultRoute FindDefaultRoute(std::string_view routeTable) {
    DefaultRoute best;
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
        unsigned long destination = 0, gateway = 0, flags = 0, metric = 0, mask = 0;
        if (!ParseNumber(f[1], 16, destination) || !ParseNumber(f[2], 16, gateway) ||
            !ParseNumber(f[3], 16, flags) || !ParseNumber(f[6], 10, metric) ||
            !ParseNumber(f[7], 16, mask))
            continue;
        if (destination != 0 || mask != 0 || (flags & RTF_UP) == 0) continue;
        if (!found || metric < bestMetric) {
            best.interface = std::string(f[0]);
            best.gateway = (flags & RTF_GATEWAY) != 0 ? static_cast<uint32_t>(gateway) : 0;
            bestMetric = metric;
            found = true;
        }
    }
    return best;
}

}  // namespace

std::string DefaultRouteInterface(std::string_view routeTable) {
    return FindDefaultRoute(routeTable).interface;
}

uint32_t DefaultRouteGateway(std::string_view routeTable) {
    return FindDefaultRoute(routeTable).gateway;
}

}  // namespace platform
