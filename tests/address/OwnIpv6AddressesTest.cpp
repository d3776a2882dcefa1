// The machine's own IPv6 address: the default IPv6 route's reading and the choice among the
// interfaces' addresses by their kernel states. (The system's listing itself is exercised in a real
// network namespace by the command line's tests.)
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "address/CurrentAddress.h"
#include "platform/Interfaces.h"
#include "platform/winsock.h"

namespace {

using platform::Ipv6InterfaceAddress;
using platform::Ipv6InterfaceListing;

// The kernel's lines for the default routes of a machine with two uplinks, as it writes them:
// destination, prefix length, source, its prefix length, next hop, metric, reference and use
// counts, flags, interface (all hexadecimal).
const char* const kZero = "00000000000000000000000000000000";

// The trailing newline lets calls be joined with + into a whole table. The next hop is fe80::1 on
// each line, even for reject and on-link routes, so only the five parameters tell lines apart.
std::string Route(const std::string& destination, const char* prefix, const char* metric,
                  const char* flags, const char* name) {
    // The name is padded on the left to eight columns: "lo" gets six spaces. A name longer than
    // eight would make the unsigned subtraction wrap to a huge count, and the string constructor
    // would throw.
    return destination + " " + prefix + " " + kZero + " 00 fe800000000000000000000000000001 " +
           metric + " 00000001 00000000 " + flags + " " +
           std::string(8 - std::string(name).size(), ' ') + name + "\n";
}

TEST(DefaultIpv6RouteInterface, Table) {
    // Flags 00200200 carry the reject bit 0x200 and lack the up bit 0x1. The huge metric alone
    // would only make this route lose to another, not rule it out when it stands alone.
    const std::string unreachable = Route(kZero, "00", "ffffffff", "00200200", "lo");
    const std::string network =
        Route("20010db8000100000000000000000000", "40", "00000100", "00000001", "eth0");
    // An empty expected name means no usable default route. In the rows on metrics, reject and up
    // flags the route that must lose stands first, so simply taking the first line would fail
    // them.
    const struct {
        const char* row;
        std::string table;
        const char* expected;
    } rows[] = {
        {"one default route beside the kernel's unreachable one on lo",
         network + Route(kZero, "00", "00000400", "00000003", "eth0") + unreachable, "eth0"},
        {"the lowest metric wins (metrics in hexadecimal: 0x100 is below 0x400)",
         Route(kZero, "00", "00000400", "00000003", "wlan0") +
             Route(kZero, "00", "00000100", "00000003", "eth0"),
         "eth0"},
        {"equal metrics: the first listed",
         Route(kZero, "00", "00000400", "00000003", "wlan0") +
             Route(kZero, "00", "00000400", "00000003", "eth0"),
         "wlan0"},
        {"the unreachable default alone is no route out", unreachable, ""},
        {"a reject route that claims to be up is still none",
         Route(kZero, "00", "00000001", "00200201", "lo") +
             Route(kZero, "00", "00000400", "00000003", "eth0"),
         "eth0"},
        {"a route that is not up does not count",
         Route(kZero, "00", "00000001", "00000002", "eth1") +
             Route(kZero, "00", "00000400", "00000003", "eth0"),
         "eth0"},
        {"destination :: with a prefix length is a network route",
         Route(kZero, "01", "00000001", "00000001", "eth1") + network, ""},
        {"a route to a network only", network, ""},
        {"cut-off lines and words for numbers are passed over",
         std::string(kZero) + " 00 " + kZero + "\n" +
             Route(kZero, "zz", "00000001", "00000003", "eth1") +
             Route(kZero, "00", "00000400", "00000003", "ppp0"),
         "ppp0"},
        {"empty file", "", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(platform::DefaultIpv6RouteInterface(row.table), row.expected) << row.row;
}

// An address of an interface that is up, as ip shows one configured by hand ("permanent").
Ipv6InterfaceAddress On(const char* name, const char* text) {
    // Only up and permanent are set here; the other marks keep what default construction gives
    // them, and the rows count on those being off.
    Ipv6InterfaceAddress entry;
    entry.name = name;
    // inet_pton returns 1 only for text it could read. ASSERT cannot be used in a function that
    // returns a value, so a mistyped address is reported but its entry still goes into the
    // listing.
    EXPECT_EQ(winsock::inet_pton(winsock::kAF_INET6, text, entry.address.data()), 1) << text;
    entry.up = true;
    entry.permanent = true;
    return entry;
}

// The same, changed by f.
template <typename F>
Ipv6InterfaceAddress On(const char* name, const char* text, F f) {
    // up and permanent stay true unless f clears them, so an address with a lifetime has to switch
    // permanent off itself. f must take the entry by reference, or its changes are lost.
    Ipv6InterfaceAddress entry = On(name, text);
    f(entry);
    return entry;
}

// Together the rows fix an order of precedence. Unusable addresses drop out first; then a global
// address beats a unique local one, even one on the default route's interface; then that interface
// beats the others, even with a lease against a stable address; then stable beats a lease; what is
// left goes by listing order.
TEST(ChooseIPv6Address, Table) {
    const Ipv6InterfaceAddress loopback = On("lo", "::1", [](auto& e) { e.loopback = true; });
    const Ipv6InterfaceAddress linkLocal = On("eth0", "fe80::5054:ff:fe12:3456");
    const Ipv6InterfaceAddress global = On("eth0", "2001:db8:10::7");
    const Ipv6InterfaceAddress uniqueLocal = On("eth0", "fd12:3456:789a::7");
    // A router advertisement's address: a lifetime, not set by hand; the privacy addresses are made
    // from it.
    const Ipv6InterfaceAddress slaac = On("eth0", "2001:db8:10:0:5054:ff:fe12:3456", [](auto& e) {
        // With permanent off, managesTemporaries is the one mark that tells this address from a
        // lease, and so what lets it win although the lease is listed first.
        e.permanent = false;
        e.managesTemporaries = true;
    });
    const Ipv6InterfaceAddress temporary =
        On("eth0", "2001:db8:10:0:1aa3:d010:863e:e835", [](auto& e) {
            // The first 64 bits equal those of slaac, so the choice between the two rests on the
            // marks and not on the prefix.
            e.permanent = false;
            e.temporary = true;
        });
    // A DHCPv6 lease: a lifetime and none of the stable marks.
    const Ipv6InterfaceAddress lease =
        On("eth0", "2001:db8:10::1:9", [](auto& e) { e.permanent = false; });
    const struct {
        const char* row;
        // The braces hold the addresses in listing order, then the name of the default route's
        // interface, empty when there is none.
        Ipv6InterfaceListing listing;
        const char* expected;
    } rows[] = {
        {"loopback and link-local first, as the kernel lists them: the global one",
         {{loopback, linkLocal, uniqueLocal, global}, "eth0"},
         "2001:db8:10::7"},
        {"only loopback and link-local: none", {{loopback, linkLocal}, "eth0"}, ""},
        {"nothing at all", {}, ""},
        {"alone, a unique local address is chosen (its mark says why it will not do)",
         {{loopback, linkLocal, uniqueLocal}, "eth0"},
         "fd12:3456:789a::7"},
        {"a global address elsewhere wins over a unique local one on the default route",
         {{uniqueLocal, On("wlan0", "2001:db8:20::1")}, "eth0"},
         "2001:db8:20::1"},
        {"the default route's interface first, wherever listed",
         {{On("wlan0", "2001:db8:20::1"), global, On("tun0", "2001:db8:30::1")}, "eth0"},
         "2001:db8:10::7"},
        {"no default route: the first global address",
         {{On("wlan0", "2001:db8:20::1"), global}, ""},
         "2001:db8:20::1"},
        {"the default route's interface has no usable address: the others",
         {{On("wlan0", "2001:db8:20::1"), linkLocal}, "eth0"},
         "2001:db8:20::1"},
        {"a temporary privacy address is passed over, even listed first",
         {{temporary, slaac}, "eth0"},
         "2001:db8:10:0:5054:ff:fe12:3456"},
        {"only temporary addresses: none", {{temporary}, "eth0"}, ""},
        {"stable before a lease: the address the privacy ones are made from",
         {{lease, slaac}, "eth0"},
         "2001:db8:10:0:5054:ff:fe12:3456"},
        {"stable before a lease: an address set by hand",
         {{lease, global}, "eth0"},
         "2001:db8:10::7"},
        {"stable before a lease: a stable-privacy address",
         {{lease, On("eth0", "2001:db8:10::a:b",
                     [](auto& e) {
                         e.permanent = false;
                         e.stablePrivacy = true;
                     })},
          "eth0"},
         "2001:db8:10::a:b"},
        {"a lease on the default route before a stable address elsewhere",
         {{On("wlan0", "2001:db8:20::1"), lease}, "eth0"},
         "2001:db8:10::1:9"},
        {"a lease alone is taken", {{lease}, "eth0"}, "2001:db8:10::1:9"},
        {"tentative, failed detection and deprecated addresses are passed over",
         {{On("eth0", "2001:db8:10::a", [](auto& e) { e.tentative = true; }),
           On("eth0", "2001:db8:10::b", [](auto& e) { e.dadFailed = true; }),
           On("eth0", "2001:db8:10::c", [](auto& e) { e.deprecated = true; }),
           On("wlan0", "2001:db8:20::1")},
          "eth0"},
         "2001:db8:20::1"},
        {"an interface that is down, and a global address on a loopback interface, do not count",
         {{On("eth0", "2001:db8:10::a", [](auto& e) { e.up = false; }),
           On("lo", "2001:db8:99::1", [](auto& e) { e.loopback = true; }), uniqueLocal},
          "eth0"},
         "fd12:3456:789a::7"},
        {"multicast, unspecified and ::1 off a loopback interface are never chosen",
         {{On("eth0", "ff02::1"), On("eth0", "::"), On("eth0", "::1")}, "eth0"},
         ""},
        {"the edges of link-local fe80::/10: febf:: is in it, fec0:: (old site-local) is not",
         {{On("eth0", "febf:ffff::1"), On("eth0", "fec0::1")}, "eth0"},
         "fec0::1"},
        {"the edges of global unicast 2000::/3: 1fff:... and 4000:: are not global",
         {{On("eth0", "1fff:ffff::1"), On("eth0", "4000::1"), On("eth1", "3fff:ffff::1")}, "eth0"},
         "3fff:ffff::1"},
        {"the address comes in its short form",
         {{On("eth0", "2001:0DB8:0010:0000:0000:0000:0000:0007")}, "eth0"},
         "2001:db8:10::7"},
    };
    // The form of the result counts too: On has already turned the long spelling in the last row
    // into 16 bytes, and the answer must be written back as 2001:db8:10::7.
    for (const auto& row : rows) EXPECT_EQ(ChooseIPv6Address(row.listing), row.expected) << row.row;
}

}  // namespace

// The default IPv6 route's next hop, which the router's IPv6 announcements must come from.
TEST(DefaultIpv6RouteGateway, Table) {
    // The braces fill the first two bytes and zero the rest; with the last byte set to 1 this is
    // fe80::1, the next hop Route writes.
    std::array<uint8_t, 16> linkLocal{0xfe, 0x80};
    linkLocal[15] = 1;
    // Flags 3 are up (1) plus gateway (2), so the next hop counts; the same line with flags 1 must
    // give no router.
    EXPECT_EQ(platform::DefaultIpv6RouteGateway(Route(kZero, "00", "00000400", "00000003", "eth0") +
                                                Route(kZero, "00", "ffffffff", "00200200", "lo")),
              linkLocal);
    // RTF_GATEWAY unset: an on-link default, no router.
    EXPECT_EQ(platform::DefaultIpv6RouteGateway(Route(kZero, "00", "00000400", "00000001", "eth0")),
              (std::array<uint8_t, 16>{}));
    // An all-zero array means no router, for an empty table as for an on-link default, so the
    // result alone does not tell which of the two it was.
    EXPECT_EQ(platform::DefaultIpv6RouteGateway(""), (std::array<uint8_t, 16>{}));
}
