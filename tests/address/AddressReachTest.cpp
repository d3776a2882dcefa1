// Which addresses people on the Internet can reach: every named range at its edges, and text that
// is no address.
#include <gtest/gtest.h>

#include "address/AddressReach.h"

TEST(AddressReach, EveryRangeAtItsEdges) {
    const struct {
        const char* text;
        AddressReach reach;
    } rows[] = {
        {"", AddressReach::None},
        {"OFFLINE", AddressReach::None},
        {"1.2.3", AddressReach::None},
        {"1.2.3.4.5", AddressReach::None},
        {"1.2.3.256", AddressReach::None},
        {"1.2.3.0004", AddressReach::None},
        {" 1.2.3.4", AddressReach::None},
        {"1.2.3.4 ", AddressReach::None},
        {"1..3.4", AddressReach::None},
        {"0.255.255.255", AddressReach::Special},
        {"1.0.0.0", AddressReach::Public},
        {"9.255.255.255", AddressReach::Public},
        {"10.0.0.0", AddressReach::Private},
        {"10.255.255.255", AddressReach::Private},
        {"11.0.0.0", AddressReach::Public},
        {"100.63.255.255", AddressReach::Public},
        {"100.64.0.0", AddressReach::Shared},
        {"100.127.255.255", AddressReach::Shared},
        {"100.128.0.0", AddressReach::Public},
        {"126.255.255.255", AddressReach::Public},
        {"127.0.0.0", AddressReach::Loopback},
        {"127.0.1.1", AddressReach::Loopback},
        {"127.255.255.255", AddressReach::Loopback},
        {"128.0.0.0", AddressReach::Public},
        {"169.253.255.255", AddressReach::Public},
        {"169.254.0.0", AddressReach::LinkLocal},
        {"169.254.255.255", AddressReach::LinkLocal},
        {"169.255.0.0", AddressReach::Public},
        {"172.15.255.255", AddressReach::Public},
        {"172.16.0.0", AddressReach::Private},
        {"172.31.255.255", AddressReach::Private},
        {"172.32.0.0", AddressReach::Public},
        {"192.0.0.0", AddressReach::Special},
        {"192.0.1.255", AddressReach::Public},
        {"192.0.2.0", AddressReach::Special},
        {"192.0.3.0", AddressReach::Public},
        {"192.167.255.255", AddressReach::Public},
        {"192.168.0.0", AddressReach::Private},
        {"192.168.1.20", AddressReach::Private},
        {"192.168.255.255", AddressReach::Private},
        {"192.169.0.0", AddressReach::Public},
        {"198.17.255.255", AddressReach::Public},
        {"198.18.0.0", AddressReach::Special},
        {"198.19.255.255", AddressReach::Special},
        {"198.20.0.0", AddressReach::Public},
        {"198.51.100.7", AddressReach::Special},
        {"203.0.113.255", AddressReach::Special},
        {"203.0.114.0", AddressReach::Public},
        {"223.255.255.255", AddressReach::Public},
        {"224.0.0.0", AddressReach::Special},
        {"239.255.255.255", AddressReach::Special},
        {"240.0.0.0", AddressReach::Special},
        {"255.255.255.255", AddressReach::Special},
        {"8.8.8.8", AddressReach::Public},
    };
    for (const auto& row : rows) {
        // EXPECT_EQ goes on after a mismatch, so one run names every wrong row; the quotes make an
        // empty text or a blank at the end visible.
        EXPECT_EQ(ClassifyAddress(row.text), row.reach) << "'" << row.text << "'";
        // Every class but Public has words that say why, and Public has none.
        EXPECT_EQ(ReachNote(ClassifyAddress(row.text)).empty(), row.reach == AddressReach::Public);
    }
    // The texts are compared whole, so a change of wording has to be made here too. ReachNote
    // gives the full explanation, ReachWord just the name of the class.
    EXPECT_EQ(ReachNote(AddressReach::Private),
              "private address: people on the Internet cannot reach it");
    EXPECT_EQ(ReachWord(AddressReach::Shared), "shared (carrier-grade NAT)");
}

// Only a bare address is accepted: a prefix length, a zone or brackets make it None, while
// upper-case digits are fine. What no named range covers is Public only within 2000::/3: 2000::
// and 3ffe:ffff:... are, but 1fff:ffff:... just below and 4000:: just above are Special.
TEST(AddressReach, EveryIPv6RangeAtItsEdges) {
    using R = AddressReach;
    // Several bounds lie deep in the address. 2001:2::/48 ends with the third group at 0, so
    // 2001:2:1:: is Public again; 3fff::/20 ends at 3fff:fff:..., so 3fff:1000:: is outside;
    // fe80::/10 runs up to febf, which leaves fec0:: Special.
    const struct {
        // The mapped range is the last 32 bits after ::ffff, whichever way they are written:
        // ::fffe:ffff:ffff is the address just before it and ::1:0:0:0 the one just after.
        // Likewise 64:ff9b::1:0:0 is the first address past the NAT64 range.
        const char* text;
        AddressReach reach;
    } rows[] = {
        {"2001:db8::7/64", R::None},
        {"fe80::1%eth0", R::None},
        {"[2001:db8::1]", R::None},
        {"2001:db8:::1", R::None},
        {"1:2:3:4:5:6:7:8:9", R::None},
        {"2001:db8::g", R::None},
        {":", R::None},
        {"::", R::Unspecified},
        {"::1", R::Loopback},
        {"::2", R::Special},
        {"::ffff:0:0", R::Ipv4Mapped},
        {"::ffff:192.0.2.1", R::Ipv4Mapped},
        {"::ffff:ffff:ffff", R::Ipv4Mapped},
        {"::fffe:ffff:ffff", R::Special},
        {"::1:0:0:0", R::Special},
        {"64:ff9a:ffff:ffff:ffff:ffff:ffff:ffff", R::Special},
        {"64:ff9b::", R::Nat64},
        {"64:ff9b::ffff:ffff", R::Nat64},
        {"64:ff9b::1:0:0", R::Special},
        {"ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R::Special},
        {"100::", R::Discard},
        {"100::ffff:ffff:ffff:ffff", R::Discard},
        {"100:0:0:1::", R::Special},
        {"1fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R::Special},
        {"2000::", R::Public},
        {"2000:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R::Public},
        {"2001::", R::Teredo},
        {"2001:0:ffff:ffff:ffff:ffff:ffff:ffff", R::Teredo},
        {"2001:1::", R::Public},
        {"2001:1:ffff:ffff:ffff:ffff:ffff:ffff", R::Public},
        {"2001:2::", R::Benchmarking},
        {"2001:2:0:ffff:ffff:ffff:ffff:ffff", R::Benchmarking},
        {"2001:2:1::", R::Public},
        {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", R::Public},
        {"2001:db8::", R::Documentation},
        {"2001:DB8:10::7", R::Documentation},
        {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", R::Documentation},
        {"2001:db9::", R::Public},
        {"2001:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R::Public},
        {"2002::", R::SixToFour},
        {"2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R::SixToFour},
        {"2003::", R::Public},
        {"2606:4700::1111", R::Public},
        {"3ffe:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R::Public},
        {"3fff::", R::Documentation},
        {"3fff:fff:ffff:ffff:ffff:ffff:ffff:ffff", R::Documentation},
        {"3fff:1000::", R::Public},
        {"3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R::Public},
        {"4000::", R::Special},
        {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R::Special},
        {"fc00::", R::Private},
        {"fd12:3456:789a::1", R::Private},
        {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R::Private},
        {"fe00::", R::Special},
        {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R::Special},
        {"fe80::", R::LinkLocal},
        {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R::LinkLocal},
        {"fec0::", R::Special},
        {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R::Special},
        {"ff00::", R::Multicast},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", R::Multicast},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ClassifyAddress(row.text), row.reach) << "'" << row.text << "'";
        // ReachWord must follow the same rule as ReachNote does for IPv4: empty for Public alone,
        // so None needs a word as well.
        EXPECT_EQ(ReachWord(ClassifyAddress(row.text)).empty(), row.reach == R::Public)
            << "'" << row.text << "'";
    }
    // The same words as for IPv4 where the class means the same.
    const struct {
        // Public, None and Shared are not in this table: the first has no word, and the word for
        // Shared is checked with the IPv4 rows.
        AddressReach reach;
        const char* word;
    } words[] = {
        {R::Loopback, "loopback"},       {R::Private, "private"},
        {R::LinkLocal, "link-local"},    {R::Special, "special-purpose"},
        {R::Unspecified, "unspecified"}, {R::Documentation, "documentation"},
        {R::Discard, "discard"},         {R::Benchmarking, "benchmarking"},
        {R::Ipv4Mapped, "IPv4-mapped"},  {R::Nat64, "NAT64"},
        {R::Teredo, "Teredo"},           {R::SixToFour, "6to4"},
        {R::Multicast, "multicast"},
    };
    for (const auto& row : words) EXPECT_EQ(ReachWord(row.reach), row.word) << row.word;
    EXPECT_EQ(ReachNote(R::Documentation),
              "documentation address: people on the Internet cannot reach it");
    // Teredo's note differs in kind from the one above: some people can reach such an address, so
    // it must not say that nobody can.
    EXPECT_EQ(ReachNote(R::Teredo),
              "Teredo address: only people whose network relays it can reach it");
}

// The worse of two classes, for a page that carries an IPv4 and an IPv6 address: each rank
// against the next, both ways round; between two of one rank the first stays.
TEST(AddressReach, WorseOfTwo) {
    using R = AddressReach;
    // Since a tie keeps the first, a row won by its second class proves a strictly worse rank:
    // Teredo over Public, Shared over Teredo, Documentation over Shared, None over Multicast.
    // Shared and Private stand in both orders and the first stays each time, so they are of one
    // rank.
    const struct {
        R a;
        R b;
        R worse;
    } rows[] = {
        {R::Public, R::Public, R::Public},          {R::Public, R::Teredo, R::Teredo},
        {R::SixToFour, R::Public, R::SixToFour},    {R::Teredo, R::Shared, R::Shared},
        {R::Private, R::SixToFour, R::Private},     {R::Shared, R::Documentation, R::Documentation},
        {R::LinkLocal, R::Nat64, R::LinkLocal},     {R::Ipv4Mapped, R::Loopback, R::Loopback},
        {R::Multicast, R::None, R::None},           {R::None, R::Public, R::None},
        {R::Shared, R::Private, R::Shared},         {R::Private, R::Shared, R::Private},
        {R::Special, R::Documentation, R::Special}, {R::Teredo, R::SixToFour, R::Teredo},
    };
    for (const auto& row : rows) {
        // A blank in place of a name in this message means Public, whose word is empty.
        EXPECT_EQ(WorseReach(row.a, row.b), row.worse)
            << ReachWord(row.a) << " and " << ReachWord(row.b);
    }
    // Every class is compared: none counts as public, and none is worse than no address.
    for (int i = 0; i <= static_cast<int>(R::Multicast); ++i) {
        // The cast relies on the enumerators running from 0 to Multicast without a gap. A class
        // added after Multicast would be passed over until the loop's bound is moved.
        const auto reach = static_cast<R>(i);
        // The class under test comes second, so it has to win by rank and not by a tie; only for
        // Public itself are both the same.
        EXPECT_EQ(WorseReach(R::Public, reach), reach) << ReachWord(reach);
        // None also comes second, so a class that was given its rank by mistake would stay and
        // fail here.
        EXPECT_EQ(WorseReach(reach, R::None), R::None) << ReachWord(reach);
    }
}
