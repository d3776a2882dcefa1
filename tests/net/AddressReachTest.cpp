// Which addresses people on the Internet can reach: every named range at its edges, and text that
// is no address.
#include <gtest/gtest.h>

#include "net/AddressReach.h"

TEST(AddressReach, EveryRangeAtItsEdges) {
    const struct {
        const char* text;
        // None means the text is not four dotted decimal parts, which differs from a well-formed
        // address in a reserved range (Special). The parse is strict: a blank at either end, an
        // empty part, 256, or four digits as in 0004 gives None, even where the value would fit.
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
        // EXPECT lets the loop go on, so one run reports every wrong row. The quotes in the
        // message make a leading or trailing blank visible.
        EXPECT_EQ(ClassifyAddress(row.text), row.reach) << "'" << row.text << "'";
        // Every class but Public has words that say why, and Public has none.
        EXPECT_EQ(ReachNote(ClassifyAddress(row.text)).empty(), row.reach == AddressReach::Public);
    }
    // The loop only tells empty notes from non-empty ones, so two classes with swapped notes would
    // pass it. This pins one sentence exactly, and a change of its wording has to be made here
    // too.
    EXPECT_EQ(ReachNote(AddressReach::Private),
              "private address: people on the Internet cannot reach it");
    // ReachWord is a separate text from ReachNote, and the loop does not touch it.
    EXPECT_EQ(ReachWord(AddressReach::Shared), "shared (carrier-grade NAT)");
}
