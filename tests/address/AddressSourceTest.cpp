// The address source setting and the command source's lookups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "address/AddressSource.h"
#include "address/SourceKinds.h"
#include "net/WebFetch.h"
#include "platform/winsock.h"
#include "support/FakeNameServer.h"

TEST(AddressSource, TheSettingsText) {
    const struct {
        const char* text;
        bool ok;
        AddressSource::Kind kind;
        const char* normal;  // AddressSourceText of what was read
    } rows[] = {
        {"", true, AddressSource::Kind::Host, "host"},
        {"host", true, AddressSource::Kind::Host, "host"},
        {"stun:stun.example.org", true, AddressSource::Kind::Stun, "stun:stun.example.org"},
        {"stun:192.0.2.5:3479", true, AddressSource::Kind::Stun, "stun:192.0.2.5:3479"},
        {"stun:stun.example.org:3478", true, AddressSource::Kind::Stun, "stun:stun.example.org"},
        {"stun:[2001:db8::1]:3478", true, AddressSource::Kind::Stun, "stun:[2001:db8::1]"},
        {"stun:[2001:0db8::0001]:3479", true, AddressSource::Kind::Stun,
         "stun:[2001:0db8::0001]:3479"},
        {"stun:[::1]", true, AddressSource::Kind::Stun, "stun:[::1]"},
        {"stun:2001:db8::1", false, AddressSource::Kind::Host, ""},
        {"stun:", false, AddressSource::Kind::Host, ""},
        {"stun:host:0", false, AddressSource::Kind::Host, ""},
        {"cmd:upnpc -s", true, AddressSource::Kind::Command, "cmd:upnpc -s"},
        {"cmd:", false, AddressSource::Kind::Host, ""},
        {"cmd:say \"open", false, AddressSource::Kind::Host, ""},
        {"web:https://ip.example.org/", true, AddressSource::Kind::Web,
         "web:https://ip.example.org/"},
        {"web:HTTP://[2001:db8::1]:8080/ip?x=1", true, AddressSource::Kind::Web,
         "web:HTTP://[2001:db8::1]:8080/ip?x=1"},
        {"web:", false, AddressSource::Kind::Host, ""},
        {"web:ftp://ip.example.org/", false, AddressSource::Kind::Host, ""},
        {"web:ip.example.org", false, AddressSource::Kind::Host, ""},
        {"web:https:///ip", false, AddressSource::Kind::Host, ""},
        {"web:https://user@:80/", false, AddressSource::Kind::Host, ""},
        {"web:https://ip.example.org/a b", false, AddressSource::Kind::Host, ""},
        {"dns:myip.example.org", false, AddressSource::Kind::Host, ""},
        // The kind's word is read trimmed and without regard to ASCII case; what follows its
        // colon keeps its case.
        {"HOST", true, AddressSource::Kind::Host, "host"},
        {" \tHost ", true, AddressSource::Kind::Host, "host"},
        {"CMD:upnpc -S", true, AddressSource::Kind::Command, "cmd:upnpc -S"},
        {"  Cmd : printf 'A B'\t", true, AddressSource::Kind::Command, "cmd:printf 'A B'"},
        {"STUN:Stun.Example.org:3479", true, AddressSource::Kind::Stun,
         "stun:Stun.Example.org:3479"},
        {"Stun:[2001:DB8::1]", true, AddressSource::Kind::Stun, "stun:[2001:DB8::1]"},
        {"WEB:HTTPS://IP.example.org/A", true, AddressSource::Kind::Web,
         "web:HTTPS://IP.example.org/A"},
        {"CMD:", false, AddressSource::Kind::Host, ""},
        {"STUN:", false, AddressSource::Kind::Host, ""},
        {"STUNS:stun.example.org", false, AddressSource::Kind::Host, ""},
        {"host:x", false, AddressSource::Kind::Host, ""},
        {"stun", false, AddressSource::Kind::Host, ""},
        {"c md:upnpc", false, AddressSource::Kind::Host, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        AddressSource source;
        source.kind = AddressSource::Kind::Command;  // unchanged on failure
        std::string error;
        EXPECT_EQ(ParseAddressSource(row.text, source, error), row.ok) << error;
        if (row.ok) {
            EXPECT_EQ(source.kind, row.kind);
            EXPECT_EQ(AddressSourceText(source), row.normal);
            EXPECT_TRUE(error.empty());
        } else {
            EXPECT_EQ(source.kind, AddressSource::Kind::Command);
            EXPECT_FALSE(error.empty());
        }
    }
}

// Each kind has one row, found by its kind; its word is the setting's, in lower case, and says
// whether the source is a public lookup.
TEST(AddressSource, EachKindHasOneRow) {
    const struct {
        AddressSource::Kind kind;
        const char* text;  // a setting of the kind
        bool publicLookup;
    } rows[] = {
        {AddressSource::Kind::Host, "host", false},
        {AddressSource::Kind::Stun, "stun:stun.example.org", true},
        {AddressSource::Kind::Command, "cmd:upnpc -s", true},
        {AddressSource::Kind::Web, "web:https://ip.example.org/", true},
        {AddressSource::Kind::Router, "router", true},
    };
    ASSERT_EQ(SourceKinds().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].text);
        const SourceKindInfo& row = SourceKindOf(rows[i].kind);
        EXPECT_EQ(SourceKinds()[i], &row);  // the dialog's order
        EXPECT_EQ(row.kind, rows[i].kind);
        AddressSource source;
        std::string error;
        ASSERT_TRUE(ParseAddressSource(rows[i].text, source, error)) << error;
        EXPECT_EQ(source.kind, rows[i].kind);
        EXPECT_EQ(source.IsPublicLookup(), rows[i].publicLookup);
        EXPECT_EQ(SourceSettingText(source.kind, SourceDetailText(source)), rows[i].text);
        EXPECT_EQ(std::string(rows[i].text).rfind(row.word, 0), 0u);
        EXPECT_EQ(AsciiLower(row.word), row.word);
    }
}

// A source the settings file does not hold as any kind says which forms there are.
TEST(AddressSource, AnUnknownKindNamesTheForms) {
    AddressSource source;
    std::string error;
    EXPECT_FALSE(ParseAddressSource(" dns:myip.example.org ", source, error));
    EXPECT_EQ(error,
              "\"dns:myip.example.org\" is no address source: use host, stun:HOST[:PORT], "
              "cmd:COMMAND, web:URL or router");
}

// [Address] Family: one of three words, read trimmed and without regard to ASCII case.
TEST(AddressSource, TheFamilyWords) {
    const struct {
        const char* text;
        std::optional<AddressFamily> family;
    } rows[] = {
        {"ipv4", AddressFamily::Ipv4},
        {"ipv6", AddressFamily::Ipv6},
        {"both", AddressFamily::Both},
        {"IPv6", AddressFamily::Ipv6},
        {" BOTH\t", AddressFamily::Both},
        {"Ipv4 ", AddressFamily::Ipv4},
        {"", std::nullopt},
        {"ipv 6", std::nullopt},
        {"ipv46", std::nullopt},
        {"v6", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        AddressFamily family = AddressFamily::Both;  // unchanged on failure
        EXPECT_EQ(ParseAddressFamily(row.text, family), row.family.has_value());
        EXPECT_EQ(family, row.family.value_or(AddressFamily::Both));
        if (row.family) {
            EXPECT_EQ(AddressFamilyText(family), AsciiLower(TrimBlanks(row.text)));
        }
    }
    EXPECT_EQ(AllowedWords(AddressFamilyWords()), "ipv4, ipv6 or both");
}

TEST(AddressSource, FirstIPv4InAProgramsOutput) {
    const struct {
        const char* text;
        const char* address;
    } rows[] = {
        {"203.0.113.9\n", "203.0.113.9"},
        {"ExternalIPAddress = 198.51.100.23\n", "198.51.100.23"},
        {"Local LAN ip address : 192.168.1.20\nExternal: 203.0.113.9\n", "192.168.1.20"},
        {"version 1.2.3.4.5 then 203.0.113.9.", "203.0.113.9"},
        {"999.1.1.1 and 10.0.0.1", "10.0.0.1"},
        {"no address here", ""},
        {"", ""},
        {"1.2.3", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(FirstIPv4In(row.text), row.address) << row.text;
}

// A listing of the machine's IPv6 addresses shows loopback and link-local ones first: the global
// one after them is wanted; without one, the first address of any kind.
TEST(AddressSource, FirstIPv6InAProgramsOutput) {
    const char* listing =
        "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 state UNKNOWN qlen 1000\n"
        "    inet6 ::1/128 scope host noprefixroute\n"
        "       valid_lft forever preferred_lft forever\n"
        "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 state UP qlen 1000\n"
        "    inet6 fe80::5054:ff:fe12:3456/64 scope link\n"
        "       valid_lft forever preferred_lft forever\n"
        "    inet6 fd12:3456:789a::7/64 scope global\n"
        "       valid_lft forever preferred_lft forever\n"
        "    inet6 2001:db8:10::7/64 scope global dynamic mngtmpaddr\n"
        "       valid_lft 86313sec preferred_lft 14313sec\n";
    const struct {
        std::string text;
        const char* address;
    } rows[] = {
        {listing, "2001:db8:10::7"},
        {"inet6 ::1/128 scope host\ninet6 fe80::1/64 scope link\n", "::1"},
        {"fe80::1%eth0 then ff02::1 then 2002:c000:204::1\n", "2002:c000:204::1"},
        {"inet6 fd00::5/64 scope global\n", "fd00::5"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0007\n", "2001:db8::7"},
        {"Address: 2001:db8::1.", "2001:db8::1"},
        {"[2001:db8::1]:3478", "2001:db8::1"},
        // An IPv4-mapped address is no IPv6 address: the next one counts, or none.
        {"::ffff:192.0.2.1", ""},
        {"Your address: ::ffff:203.0.113.9 (IPv6: 2001:db8:4::4)", "2001:db8:4::4"},
        {"::FFFF:CB00:7109 then fe80::1", "fe80::1"},
        {"std::string at 12:34, link/ether 52:54:00:12:34:56", ""},
        {"x2001:db8::1 2001:db8::1:2:3:4:5:6:7", ""},
        {"203.0.113.9\n", ""},
        {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(FirstIPv6In(row.text), row.address) << row.text;
}

// One command lookup for both families: an `ip addr`-like listing gives each family's address
// (for IPv6 the global one after ::1 and fe80::, without one the first address), and a family the
// output lacks is named in the error.
TEST(AddressSource, CommandLookupsOfEitherFamily) {
    const std::string listing =
        "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n"
        "    inet 127.0.0.1/8 scope host lo\n"
        "    inet6 ::1/128 scope host\n"
        "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500\n"
        "    inet 192.168.1.20/24 brd 192.168.1.255 scope global eth0\n"
        "    inet6 fe80::5054:ff:fe12:3456/64 scope link\n"
        "    inet6 2001:db8:10::7/64 scope global dynamic mngtmpaddr\n";
    const std::string linkOnly = "    inet6 ::1/128 scope host\n    inet6 fe80::1/64 scope link\n";
    const struct {
        std::string output;
        AddressFamily family;
        const char* address;
        const char* error;
    } rows[] = {
        {listing, AddressFamily::Ipv6, "2001:db8:10::7", ""},
        {listing, AddressFamily::Ipv4, "127.0.0.1", ""},
        {linkOnly, AddressFamily::Ipv6, "::1", ""},
        {"    inet6 fe80::1/64 scope link\n    inet6 ::1/128 scope host\n", AddressFamily::Ipv6,
         "fe80::1", ""},
        {"WAN 203.0.113.9\n", AddressFamily::Ipv6, "",
         "the command printf printed no IPv6 address"},
        {linkOnly, AddressFamily::Ipv4, "", "the command printf printed no IPv4 address"},
        // An IPv4-mapped address first: the next IPv6 address counts, or none.
        {"WAN ::ffff:203.0.113.9 then 2001:db8::9\n", AddressFamily::Ipv6, "2001:db8::9", ""},
        {"WAN ::ffff:203.0.113.9\n", AddressFamily::Ipv6, "",
         "the command printf printed no IPv6 address"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output + " as " + AddressFamilyText(row.family));
        AddressSource source;
        source.kind = AddressSource::Kind::Command;
        // printf's format is the listing itself: it holds no '%' or '\\'.
        source.command = "printf '" + row.output + "'";
        const AddressAnswer answer = LookUpAddress(source, 30, row.family);
        EXPECT_EQ(answer.address, row.address);
        EXPECT_EQ(answer.error, row.error);
    }
}

// A command prints the address (among other words), prints nothing, is missing or is too slow:
// each gives the address or a reason, within the command's time limit.
TEST(AddressSource, CommandLookups) {
    const struct {
        const char* setting;
        const char* address;
        const char* error;
    } rows[] = {
        {"cmd:printf 'WAN %s\\n' 203.0.113.9", "203.0.113.9", ""},
        {"cmd:true", "", "the command true printed no IPv4 address"},
        {"cmd:hailpost-no-such-program", "", "cannot start hailpost-no-such-program"},
        {"cmd:sleep 20", "", "the command sleep printed no address within 5 seconds"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting);
        AddressSource source;
        std::string error;
        ASSERT_TRUE(ParseAddressSource(row.setting, source, error)) << error;
        const AddressAnswer answer = LookUpAddress(source, 30);
        EXPECT_EQ(answer.address, row.address);
        EXPECT_EQ(answer.error.substr(0, std::string(row.error).size()), row.error) << answer.error;
        EXPECT_EQ(answer.error.empty(), *row.error == '\0');
    }
}

// A name server that never answers: a web service and a STUN server named by a host name end at
// the time limit (2 seconds here), over either family, in words that say what did not come, not
// at the resolver's own waits.
TEST(AddressSource, ASilentNameServerEndsANamedSourceAtTheTimeLimit) {
    const SilentNameServer names;
    const struct {
        const char* setting;
        const char* said;
    } rows[] = {
        {"web:http://ip.example.test/",
         "http://ip.example.test/ gave no whole answer within 2 seconds"},
        {"web:https://ip.example.test:8443/ip",
         "https://ip.example.test:8443/ip gave no whole answer within 2 seconds"},
        {"stun:stun.example.test",
         "no address for stun.example.test within 2 seconds: the name server did not answer"},
    };
    for (const auto& row : rows) {
        for (const AddressFamily family : {AddressFamily::Ipv4, AddressFamily::Ipv6}) {
            SCOPED_TRACE(std::string(row.setting) +
                         (family == AddressFamily::Ipv6 ? " over IPv6" : " over IPv4"));
            AddressSource source;
            std::string error;
            ASSERT_TRUE(ParseAddressSource(row.setting, source, error)) << error;
            const auto start = std::chrono::steady_clock::now();
            const AddressAnswer answer = LookUpAddress(source, 2, family);
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(answer.address, "");
            EXPECT_EQ(answer.error, row.said);
            EXPECT_GE(took, std::chrono::milliseconds(1900)) << "given up before the limit";
            EXPECT_LT(took, std::chrono::seconds(3)) << "not ended at the limit";
        }
    }
}

// A cancel ends a web request that waits for a silent name server at once, long before its limit.
TEST(AddressSource, ACancelEndsAWebRequestWaitingForTheNameServer) {
    const SilentNameServer names;
    std::atomic<bool> cancel = false;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const WebAnswer answer =
        FetchWebPage({"http://ip.example.test/", 60, WebFamily::Any, false, &cancel});
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.cancelled);
    EXPECT_FALSE(answer.timedOut);
    EXPECT_LT(took, std::chrono::seconds(1));
}
