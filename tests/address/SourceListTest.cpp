// A list of address sources: where the setting's text splits, the reach verdict over what the
// sources said, and the lookup in order with real commands as the sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address/SourceList.h"

namespace {

std::vector<std::string> Texts(const std::vector<AddressSource>& sources) {
    std::vector<std::string> texts;
    for (const AddressSource& source : sources) texts.push_back(AddressSourceText(source));
    return texts;
}

std::vector<AddressSource> Parsed(const std::string& text) {
    std::vector<AddressSource> sources;
    std::string error;
    EXPECT_TRUE(ParseAddressSources(text, sources, error)) << text << ": " << error;
    return sources;
}

}  // namespace

// A comma splits only before a kind's word and its colon, or a kind without detail alone: a
// command or a URL with commas stays the one source it always was. The written text reads back
// as the same list, and one source's text is what it always was.
TEST(SourceList, TheSettingSplitsOnlyBeforeAKindsWord) {
    const struct {
        const char* text;
        std::vector<std::string> sources;  // AddressSourceText of each
        const char* written;               // AddressSourcesText of what was read
    } rows[] = {
        {"cmd:awk -F, '{print $1}' /tmp/ip.csv",
         {"cmd:awk -F, '{print $1}' /tmp/ip.csv"},
         "cmd:awk -F, '{print $1}' /tmp/ip.csv"},
        {"web:https://ip.example.org/a,b?x=1,2",
         {"web:https://ip.example.org/a,b?x=1,2"},
         "web:https://ip.example.org/a,b?x=1,2"},
        {"cmd:echo a,hostname", {"cmd:echo a,hostname"}, "cmd:echo a,hostname"},
        {"cmd:echo a, web", {"cmd:echo a, web"}, "cmd:echo a, web"},
        {"stun:stun.example.net, web:https://ip.example.org/",
         {"stun:stun.example.net", "web:https://ip.example.org/"},
         "stun:stun.example.net, web:https://ip.example.org/"},
        {"cmd:awk -F, '{print $2}' f,STUN :stun.example.net:3479 ,\thost",
         {"cmd:awk -F, '{print $2}' f", "stun:stun.example.net:3479", "host"},
         "cmd:awk -F, '{print $2}' f, stun:stun.example.net:3479, host"},
        {"host,cmd:printf 192.0.2.7",
         {"host", "cmd:printf 192.0.2.7"},
         "host, cmd:printf 192.0.2.7"},
        {"", {"host"}, "host"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const std::vector<AddressSource> sources = Parsed(row.text);
        EXPECT_EQ(Texts(sources), row.sources);
        EXPECT_EQ(AddressSourcesText(sources), row.written);
        EXPECT_EQ(Parsed(row.written), sources);
        EXPECT_EQ(AddressSourcesText(Parsed(row.written)), row.written);
    }
    // A source of the list that cannot be read refuses the whole list, naming it.
    std::vector<AddressSource> kept = Parsed("host");
    std::string error;
    EXPECT_FALSE(ParseAddressSources("stun:stun.example.net, stun:host:0", kept, error));
    EXPECT_NE(error.find("0"), std::string::npos) << error;
    EXPECT_EQ(Texts(kept), std::vector<std::string>{"host"});
}

// The verdict over what the sources said: a gateway's private or shared answer, a gateway that
// refused while a public source saw an address, or one that differs from what the Internet sees;
// the advice to publish IPv6 when one is at hand.
TEST(SourceList, TheReachVerdictSaysWhyNobodyOutsideCanReachTheMachine) {
    const auto gateway = [](const std::string& address, const std::string& error = "") {
        return SourceOutcome{"router", true, false, {address, error}};
    };
    const auto refusing = [](const std::string& error) {
        SourceOutcome outcome{"router", true, false, {"", error}};
        outcome.answer.refused = true;
        return outcome;
    };
    const auto seen = [](const std::string& address, const std::string& error = "") {
        return SourceOutcome{"stun:stun.example.net", false, true, {address, error}};
    };
    const std::string cannot = ", so people cannot reach this machine over IPv4";
    const std::string ipv6 = "; publish IPv6 instead (Family=ipv6)";
    const struct {
        const char* what;
        std::vector<SourceOutcome> outcomes;
        bool ipv6AtHand;
        std::string verdict;
    } rows[] = {
        {"shared",
         {gateway("100.64.3.7"), seen("203.0.113.7")},
         false,
         "Behind your provider's NAT: your router's address is 100.64.3.7, the Internet sees "
         "203.0.113.7" +
             cannot},
        {"shared, IPv6 at hand",
         {gateway("100.64.3.7"), seen("203.0.113.7")},
         true,
         "Behind your provider's NAT: your router's address is 100.64.3.7, the Internet sees "
         "203.0.113.7" +
             cannot + ipv6},
        {"private, nothing else asked",
         {gateway("10.20.0.5")},
         false,
         "Behind your provider's NAT: your router's address is 10.20.0.5" + cannot},
        {"private, the public source failed",
         {gateway("172.16.9.1"), seen("", "no answer")},
         true,
         "Behind your provider's NAT: your router's address is 172.16.9.1" + cannot + ipv6},
        {"refused",
         {refusing("network failure"), seen("203.0.113.7")},
         false,
         "Behind your provider's NAT: your router gives no outside address (network failure), "
         "the Internet sees 203.0.113.7" +
             cannot},
        {"differs",
         {gateway("198.51.100.9"), seen("203.0.113.7")},
         true,
         "Behind your provider's NAT: your router's address is 198.51.100.9, the Internet sees "
         "203.0.113.7" +
             cannot + ipv6},
        {"agrees", {gateway("198.51.100.9"), seen("198.51.100.9")}, true, ""},
        {"public, nothing else asked", {gateway("198.51.100.9")}, true, ""},
        {"refused, nothing seen", {refusing("network failure"), seen("", "no answer")}, true, ""},
        {"no router answered", {gateway("", "no answer"), seen("203.0.113.7")}, true, ""},
        {"no gateway", {seen("10.0.0.7")}, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ReachVerdictText(row.outcomes, row.ipv6AtHand), row.verdict);
    }
}

// Real commands as the sources: the first that prints an address counts and says which failed
// before it; with Agree=2 the sources are asked until two agree, and two that disagree give no
// address and say which said what. One source is asked as it always was.
TEST(SourceList, SourcesAreAskedInOrderUntilEnoughAgree) {
    const SourceListAsk ask = SystemSourceListAsk();
    const auto lookUp = [&](const std::string& text, int agree) {
        return LookUpSources(Parsed(text), agree, 5, AddressFamily::Ipv4, ask);
    };

    AddressAnswer answer = lookUp("cmd:true, cmd:printf 192.0.2.7, cmd:printf 192.0.2.8", 1);
    EXPECT_EQ(answer.address, "192.0.2.7");
    EXPECT_EQ(answer.from, "cmd:printf 192.0.2.7");
    EXPECT_EQ(answer.failed.rfind("cmd:true: ", 0), 0U) << answer.failed;
    EXPECT_EQ(AnswerProvenanceText(answer), "from cmd:printf 192.0.2.7; " + answer.failed);
    EXPECT_TRUE(answer.verdict.empty());

    answer =
        lookUp("cmd:printf 192.0.2.8, cmd:true, cmd:printf 192.0.2.7, cmd:printf 192.0.2.7", 2);
    EXPECT_EQ(answer.address, "192.0.2.7");
    EXPECT_FALSE(answer.disagreed);

    answer = lookUp("cmd:printf 192.0.2.8, cmd:printf 192.0.2.7", 2);
    EXPECT_TRUE(answer.address.empty());
    EXPECT_TRUE(answer.disagreed);
    EXPECT_EQ(answer.error,
              "cmd:printf 192.0.2.8 says 192.0.2.8, cmd:printf 192.0.2.7 says 192.0.2.7; 2 must "
              "agree");

    answer = lookUp("cmd:true, cmd:false", 1);
    EXPECT_TRUE(answer.address.empty());
    EXPECT_FALSE(answer.disagreed);
    EXPECT_NE(answer.error.find("cmd:true: "), std::string::npos) << answer.error;
    EXPECT_NE(answer.error.find("; cmd:false: "), std::string::npos) << answer.error;

    const std::vector<AddressSource> one = Parsed("cmd:printf 192.0.2.9");
    EXPECT_EQ(LookUpSources(one, 1, 5, AddressFamily::Ipv4, ask),
              LookUpAddress(one.front(), 5, AddressFamily::Ipv4));
}
