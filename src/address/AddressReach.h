// Whether people on the Internet can reach an IPv4 or IPv6 address: the published address is only
// of use to them when it is a public unicast one. Loopback, private, shared (carrier-grade NAT),
// link-local and the other special-purpose ranges are named, so that the window and the command
// line can say why an address will not do.
#pragma once

#include <cstdint>
#include <string>

enum class AddressReach : uint8_t {
    Public,     // a public unicast address
    None,       // no address at all (empty text, or text that is no dotted address)
    Loopback,   // 127.0.0.0/8
    Private,    // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16
    Shared,     // 100.64.0.0/10, carrier-grade NAT
    LinkLocal,  // 169.254.0.0/16
    Special,    // any other range that is not public unicast (see ClassifyAddress)
    // Ranges named only for IPv6 (the IPv4 ranges of the same use are Special).
    Unspecified,    // ::
    Documentation,  // 2001:db8::/32, 3fff::/20
    Discard,        // 100::/64
    Benchmarking,   // 2001:2::/48
    Ipv4Mapped,     // ::ffff:0:0/96, an IPv4 address written as IPv6
    Nat64,          // 64:ff9b::/96, an IPv4 address seen through a translator
    Teredo,         // 2001::/32, a tunnel through relays
    SixToFour,      // 2002::/16, a tunnel through relays
    Multicast,      // ff00::/8
};

// The class of a dotted IPv4 address ("a.b.c.d", each part 0-255 in decimal) or of an IPv6
// address in any of its text forms ("2001:db8::7", "::ffff:192.0.2.1"; no brackets, prefix length
// or zone). For IPv4, Special covers 0.0.0.0/8, 192.0.0.0/24, the documentation ranges
// 192.0.2.0/24, 198.51.100.0/24 and 203.0.113.0/24, 198.18.0.0/15, multicast 224.0.0.0/4 and
// 240.0.0.0/4 with the broadcast address. For IPv6, loopback is ::1, link-local fe80::/10, private
// the unique local fc00::/7, and an address outside the global unicast 2000::/3 that no other
// range names is Special.
AddressReach ClassifyAddress(const std::string& text);

// "private", "loopback", ... for a class other than Public; empty for Public.
std::string ReachWord(AddressReach reach);

// What the window and the status line say about an address of that class, e.g. "private address:
// people on the Internet cannot reach it"; empty for Public.
std::string ReachNote(AddressReach reach);

// The worse of two classes for people on the Internet, for a page that carries two addresses: a
// public address is best; a tunnel's (Teredo, 6to4), which some can reach through relays, next;
// then an address the machine really has behind a translator (shared, private, NAT64,
// IPv4-mapped); then one nobody outside can use at all (link-local, loopback, documentation and
// the other special-purpose ranges); no address at all is worst. Between two of the same rank, a.
AddressReach WorseReach(AddressReach a, AddressReach b);
