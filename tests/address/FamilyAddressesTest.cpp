// The address to publish under the Family setting: the text composed of the families' answers,
// what is said of a missing family, how far the composed text reaches, and the lookups of both
// families through a real command.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "address/AddressTexts.h"
#include "address/FamilyAddresses.h"

namespace {

using F = AddressFamily;

TEST(FamilyAnswers, TheTextTheErrorAndTheMissingFamily) {
    const struct {
        const char* name;
        F family;
        AddressAnswer ipv4;
        AddressAnswer ipv6;
        std::string text;
        std::string error;
        std::string missingSaid;  // FamilyMissingText for the missing family; empty: none missing
    } rows[] = {
        {"IPv4 found", F::Ipv4, {"192.0.2.7", ""}, {}, "192.0.2.7", "", ""},
        {"IPv4 not found", F::Ipv4, {"", "no answer"}, {}, "", "no answer", ""},
        {"IPv4 wanted: an IPv6 answer counts for nothing",
         F::Ipv4,
         {"", "no answer"},
         {"2001:db8::7", ""},
         "",
         "no answer",
         ""},
        {"IPv6 found", F::Ipv6, {}, {"2001:db8:10::7", ""}, "2001:db8:10::7", "", ""},
        {"IPv6 wanted: an IPv4 answer counts for nothing",
         F::Ipv6,
         {"192.0.2.7", ""},
         {"", "none on this machine"},
         "",
         "none on this machine",
         ""},
        {"both found",
         F::Both,
         {"198.51.100.7", ""},
         {"2001:db8:10::7", ""},
         "198.51.100.7 / 2001:db8:10::7",
         "",
         ""},
        {"both wanted, IPv6 missing",
         F::Both,
         {"198.51.100.7", ""},
         {"", "no answer"},
         "198.51.100.7",
         "",
         "No IPv6 address was found (no answer): the page carries the IPv4 address alone."},
        {"both wanted, IPv4 missing without a reason",
         F::Both,
         {"", ""},
         {"2001:db8:10::7", ""},
         "2001:db8:10::7",
         "",
         "No IPv4 address was found: the page carries the IPv6 address alone."},
        {"both wanted, neither found",
         F::Both,
         {"", ""},
         {"", "no answer"},
         "",
         "IPv4: none found; IPv6: no answer",
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FamilyAnswers answers;
        answers.family = row.family;
        answers.ipv4 = row.ipv4;
        answers.ipv6 = row.ipv6;
        EXPECT_EQ(answers.Text(), row.text);
        EXPECT_EQ(PageAddress::Of(answers).Text(), row.text);
        EXPECT_EQ(answers.Error(), row.error);
        const std::optional<F> missing = answers.Missing();
        ASSERT_EQ(missing.has_value(), !row.missingSaid.empty());
        if (missing) {
            EXPECT_EQ(FamilyMissingText(*missing, answers.MissingError()), row.missingSaid);
        } else {
            EXPECT_EQ(answers.MissingError(), "");
        }
    }
}

// The address as found keeps each family's address with its own reach, in the order of its text;
// the page's reach is the worse of the two.
TEST(PageAddress, FoundAddressesKeepTheirReach) {
    using R = AddressReach;
    const struct {
        const char* name;
        F family;
        AddressAnswer ipv4;
        AddressAnswer ipv6;
        std::vector<FamilyAddress> addresses;
        R reach;
    } rows[] = {
        {"IPv4 alone", F::Ipv4, {"1.2.3.4", ""}, {}, {{"1.2.3.4", R::Public}}, R::Public},
        {"IPv6 alone", F::Ipv6, {}, {"fe80::1", ""}, {{"fe80::1", R::LinkLocal}}, R::LinkLocal},
        {"both",
         F::Both,
         {"100.64.1.2", ""},
         {"2a00:1450::1", ""},
         {{"100.64.1.2", R::Shared}, {"2a00:1450::1", R::Public}},
         R::Shared},
        {"both wanted, IPv4 found",
         F::Both,
         {"1.2.3.4", ""},
         {"", "x"},
         {{"1.2.3.4", R::Public}},
         R::Public},
        {"none", F::Both, {"", "x"}, {"", "y"}, {}, R::None},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const PageAddress page = PageAddress::Of({row.family, row.ipv4, row.ipv6});
        EXPECT_EQ(page.Addresses(), row.addresses);
        EXPECT_EQ(page.Reach(), row.reach);
        EXPECT_EQ(page.Empty(), row.addresses.empty());
    }
}

// The mark of the address field and the note of the final status for a text typed or read from
// the settings file: for two addresses, the worse; the text kept as it is.
TEST(FamilyAnswers, AComposedTextReachesAsFarAsItsWorseAddress) {
    using R = AddressReach;
    const struct {
        std::string text;
        R reach;
    } rows[] = {
        {"1.2.3.4", R::Public},
        {"2001:db8::7", R::Documentation},
        {"1.2.3.4 / 2a00:1450::1", R::Public},
        {"100.64.1.2 / 2a00:1450::1", R::Shared},
        {"1.2.3.4 / 2001:db8::7", R::Documentation},
        {"1.2.3.4 / fe80::1", R::LinkLocal},
        {"1.2.3.4 / 2002:102:304::1", R::SixToFour},
        {"10.0.0.1 / fd00::1", R::Private},
        {"1.2.3.4 / ", R::None},
        {" / 2a00:1450::1", R::None},
        {"1.2.3.4 /2a00:1450::1", R::None},
        {"OFFLINE", R::None},
        {"", R::None},
    };
    for (const auto& row : rows) {
        const PageAddress typed = PageAddress::FromText(row.text);
        EXPECT_EQ(typed.Reach(), row.reach) << "'" << row.text << "'";
        EXPECT_EQ(typed.Text(), row.text);
    }
}

// A command that prints addresses of both families: each family looks up its own, and both give
// the composed text; a family the output lacks is missing, with the command's words.
TEST(FamilyAnswers, LookUpAddressesAsksEachWantedFamily) {
    const struct {
        const char* output;
        F family;
        std::string text;
        std::string error;
        std::optional<F> missing;
    } rows[] = {
        {"fe80::1 192.0.2.7 2001:db8:10::7", F::Ipv4, "192.0.2.7", "", std::nullopt},
        {"fe80::1 192.0.2.7 2001:db8:10::7", F::Ipv6, "2001:db8:10::7", "", std::nullopt},
        {"fe80::1 192.0.2.7 2001:db8:10::7", F::Both, "192.0.2.7 / 2001:db8:10::7", "",
         std::nullopt},
        {"192.0.2.7", F::Both, "192.0.2.7", "", F::Ipv6},
        {"2001:db8:10::7", F::Both, "2001:db8:10::7", "", F::Ipv4},
        {"nothing", F::Both, "",
         "IPv4: the command echo printed no IPv4 address; IPv6: the command echo printed no IPv6 "
         "address",
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.output) + " for " + AddressFamilyText(row.family));
        AddressSource source;
        std::string error;
        ASSERT_TRUE(ParseAddressSource(std::string("cmd:echo ") + row.output, source, error))
            << error;
        const FamilyAnswers answers = LookUpAddresses(source, 5, row.family);
        EXPECT_EQ(answers.family, row.family);
        EXPECT_EQ(answers.Text(), row.text);
        EXPECT_EQ(answers.Error(), row.error);
        EXPECT_EQ(answers.Missing(), row.missing);
        if (row.missing == F::Ipv6) {
            EXPECT_EQ(answers.MissingError(), "the command echo printed no IPv6 address");
        }
    }
}

}  // namespace
