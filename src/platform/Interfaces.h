// The machine's network interfaces and their IPv4 addresses, for the resolver stand-in: on the
// platform the program was written for, looking up the machine's own host name answers with the
// addresses of its interfaces, while a Linux resolver usually answers it from /etc/hosts with a
// loopback address (Debian's 127.0.1.1). gethostbyname (winsock.h) falls back on
// ReachableAddresses(ListInterfaces()) for the own name when the resolver gives nothing better.
// Also their IPv6 addresses with the kernel's states (ListIpv6Interfaces), from which the machine's
// own IPv6 address is chosen (address/CurrentAddress.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One IPv4 address of one interface, as getifaddrs lists it.
struct InterfaceAddress {
    std::string name;       // the interface's name ("eth0"); an address label ("eth0:1") as given
    uint32_t address = 0;   // network byte order
    bool up = false;        // IFF_UP: configured up by the administrator
    bool loopback = false;  // IFF_LOOPBACK
};

// What the machine says about its interfaces at one moment.
struct InterfaceListing {
    std::vector<InterfaceAddress> addresses;  // every IPv4 address, in the system's order
    std::string defaultRouteInterface;        // the default IPv4 route's interface; empty: none
    uint32_t defaultGateway = 0;  // that route's gateway, network byte order; 0: none or direct
};

// The system's listing: getifaddrs for the addresses (IPv4 entries only, whatever their flags)
// and /proc/net/route for the default route; a part that cannot be read stays empty. While an
// interface hook is set, the hook answers instead.
InterfaceListing ListInterfaces();

// Tests replace the system's listing: the hook answers every ListInterfaces while set; an empty
// hook restores the system's listing.
using InterfaceHook = std::function<InterfaceListing()>;
void SetInterfaceHook(InterfaceHook hook);

// The addresses by which the machine can be reached: those of interfaces that are up and not
// loopback (a loopback address in 127/8 is left out too, whatever interface carries it). The
// default route's interface comes last, so that the last address is the one that reaches the
// Internet; otherwise the listing's order is kept. Labels ("eth0:1") count as their interface.
std::vector<uint32_t> ReachableAddresses(const InterfaceListing& listing);

// The interface of the default IPv4 route in the text of /proc/net/route: among the lines whose
// destination and mask are 00000000 and whose route is up (flag RTF_UP), the one with the lowest
// metric, the first of equals. Empty when there is none. No I/O: the caller reads the file.
std::string DefaultRouteInterface(std::string_view routeTable);

// The gateway of that same route (the table's hexadecimal word, which is the address in network
// byte order), 0 when there is none or the route has no gateway (RTF_GATEWAY unset).
uint32_t DefaultRouteGateway(std::string_view routeTable);

// True for an address of 127/8 (network byte order).
bool IsLoopbackAddress(uint32_t address);

// One IPv6 address of one interface, with the kernel's word on it: the states that decide whether
// it may be published.
struct Ipv6InterfaceAddress {
    std::string name;                   // the interface's name ("eth0")
    std::array<uint8_t, 16> address{};  // in network order
    bool up = false;                    // IFF_UP: the interface is configured up
    bool loopback = false;              // IFF_LOOPBACK
    bool tentative = false;   // duplicate address detection has not finished: not usable yet
    bool dadFailed = false;   // another machine on the link holds it: never usable
    bool deprecated = false;  // its preferred lifetime has run out: kept for old connections
    bool temporary = false;   // a privacy address, replaced every few hours
    bool permanent = false;   // configured by hand, without lifetimes
    bool managesTemporaries = false;  // the stable address the privacy addresses are made from
    bool stablePrivacy = false;  // made by the stable-privacy rule: stays while the prefix does
};

// What the machine says about its IPv6 addresses at one moment.
struct Ipv6InterfaceListing {
    std::vector<Ipv6InterfaceAddress> addresses;  // every IPv6 address, in the kernel's order
    std::string defaultRouteInterface;            // the default IPv6 route's interface; empty: none
};

// The system's listing: the kernel's address table over a netlink socket (RTM_GETADDR), which
// gives each address's flags in full (the 32-bit IFA_FLAGS; /proc/net/if_inet6 shows only the low
// 8 bits and so not whether an address manages temporaries), the interfaces' up and loopback flags
// from getifaddrs, and /proc/net/ipv6_route for the default route. A part that cannot be read
// stays empty. The kernel answers at once; the wait for it is bounded all the same.
Ipv6InterfaceListing ListIpv6Interfaces();

// The interface of the default IPv6 route in the text of /proc/net/ipv6_route: among the lines
// whose destination is :: with prefix length 0 and whose route is up (RTF_UP) and no reject route
// (RTF_REJECT: the kernel's "unreachable" default on lo), the one with the lowest metric, the first
// of equals. Empty when there is none. No I/O: the caller reads the file.
std::string DefaultIpv6RouteInterface(std::string_view routeTable);

// The next hop of that same route (its 16 bytes, network order); all zero when there is none or
// the route has no gateway (RTF_GATEWAY unset). No I/O.
std::array<uint8_t, 16> DefaultIpv6RouteGateway(std::string_view routeTable);
// The same of the system's table, /proc/net/ipv6_route, read now.
std::array<uint8_t, 16> DefaultIpv6Gateway();

}  // namespace platform
