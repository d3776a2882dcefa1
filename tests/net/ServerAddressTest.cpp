// The FTP server's text as the window's field and the settings file hold it: host, port, or an
// IPv6 address in brackets, and the words for each text that cannot be used.
#include <gtest/gtest.h>

#include <string>

#include "net/ServerAddress.h"

TEST(ServerAddress, HostAndPortOrWhyNot) {
    const struct {
        std::string text;
        std::string host;  // empty with why set: refused
        uint16_t port;
        bool ipv6;
        std::string why;
    } rows[] = {
        {"ftp.example.com", "ftp.example.com", 0, false, ""},
        {"ftp.example.com:2121", "ftp.example.com", 2121, false, ""},
        {"192.0.2.1:21", "192.0.2.1", 21, false, ""},
        {"127.0.0.1:1", "127.0.0.1", 1, false, ""},
        {"127.0.0.1:65535", "127.0.0.1", 65535, false, ""},
        {"127.0.0.1:021", "127.0.0.1", 21, false, ""},
        {"[2001:db8::1]:2121", "2001:db8::1", 2121, true, ""},
        {"[::1]", "::1", 0, true, ""},
        {"[::ffff:192.0.2.1]:21", "::ffff:192.0.2.1", 21, true, ""},
        {"", "", 0, false, ""},
        // Bad ports.
        {"127.0.0.1:0", "", 0, false, "the port 0 is no number from 1 to 65535"},
        {"127.0.0.1:65536", "", 0, false, "the port 65536 is no number from 1 to 65535"},
        {"127.0.0.1:99999999999", "", 0, false,
         "the port 99999999999 is no number from 1 to 65535"},
        {"ftp.example.com:-21", "", 0, false, "the port -21 is no number from 1 to 65535"},
        {"ftp.example.com:+21", "", 0, false, "the port +21 is no number from 1 to 65535"},
        {"ftp.example.com:21a", "", 0, false, "the port 21a is no number from 1 to 65535"},
        {"ftp.example.com: 21", "", 0, false, "the port  21 is no number from 1 to 65535"},
        {"ftp.example.com:", "", 0, false, "no port follows the colon"},
        {"[::1]:", "", 0, false, "no port follows the colon"},
        {"[::1]:0", "", 0, false, "the port 0 is no number from 1 to 65535"},
        // No host.
        {":21", "", 0, false, "no host name or address comes before the colon"},
        {"[]:21", "", 0, false, "only an IPv6 address goes in brackets"},
        // Colons and brackets.
        {"2001:db8::1", "", 0, false,
         "it holds more than one colon; an IPv6 address goes in brackets, as in [2001:db8::1]:21"},
        {"ftp.example.com:21:22", "", 0, false,
         "it holds more than one colon; an IPv6 address goes in brackets, as in [2001:db8::1]:21"},
        {"[::1", "", 0, false, "the \"[\" has no \"]\" after it"},
        {"[::1]21", "", 0, false, "after the \"]\" only a colon and the port may follow"},
        {"[ftp.example.com]:21", "", 0, false, "only an IPv6 address goes in brackets"},
        {"[192.0.2.1]:21", "", 0, false, "only an IPv6 address goes in brackets"},
        {"ftp]:21", "", 0, false,
         "brackets go only around an IPv6 address, as in [2001:db8::1]:21"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ServerAddress address;
        address.host = "untouched";
        std::string why;
        const bool parsed = ParseServerAddress(row.text, address, why);
        EXPECT_EQ(parsed, row.why.empty());
        if (!parsed) {
            EXPECT_EQ(why, row.why);
            EXPECT_EQ(address.host, "untouched");
            continue;
        }
        EXPECT_EQ(address.host, row.host);
        EXPECT_EQ(address.port, row.port);
        EXPECT_EQ(address.ipv6, row.ipv6);
        EXPECT_EQ(address.shownHost, row.ipv6 ? "[" + row.host + "]" : row.host);
    }
}

// A port in the text wins over [FTP] Port; Port applies when the text has none.
TEST(ServerAddress, ThePortOfTheTextWinsOverThePortSetting) {
    ServerAddress address;
    std::string why;
    ASSERT_TRUE(ParseServerAddress("ftp.example.com:2121", address, why));
    EXPECT_EQ(address.PortOr(21), 2121);
    EXPECT_EQ(address.PortOr(990), 2121);
    ASSERT_TRUE(ParseServerAddress("ftp.example.com", address, why));
    EXPECT_EQ(address.PortOr(21), 21);
    EXPECT_EQ(address.PortOr(990), 990);
    EXPECT_EQ(UnusableServerText("x:0", "the port 0 is no number from 1 to 65535"),
              "The FTP server \"x:0\" cannot be used: the port 0 is no number from 1 to 65535");
}

// The one grammar's reading for callers that word its faults their own way (STUN's setting): the
// fault, and the host and port as far as they were read.
TEST(ServerAddress, TheReadingNamesTheFaultAndThePieces) {
    using F = ServerAddressFault;
    const struct {
        std::string text;
        F fault;
        std::string host;
        std::string port;
    } rows[] = {
        {"stun.example.org:3479", F::None, "stun.example.org", "3479"},
        {"[2001:db8::1]", F::None, "2001:db8::1", ""},
        {"[2001:db8::1", F::UnclosedBracket, "2001:db8::1", ""},
        {"[stun.example.org]", F::NotIpv6InBrackets, "stun.example.org", ""},
        {"[::1]3478", F::TextAfterBracket, "::1", ""},
        {"a]b:1", F::StrayBracket, "a]b", ""},
        {"h:3478:1", F::ManyColons, "h", "3478:1"},
        {":3478", F::NoHost, "", ""},
        {"h:", F::NoPort, "h", ""},
        {"h:34x", F::BadPort, "h", "34x"},
        {"[::1]:0", F::BadPort, "::1", "0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const ServerAddressReading reading = ReadServerAddress(row.text);
        EXPECT_EQ(reading.fault, row.fault);
        EXPECT_EQ(reading.host, row.host);
        EXPECT_EQ(reading.port, row.port);
        ServerAddress address;
        std::string why;
        EXPECT_EQ(ParseServerAddress(row.text, address, why), row.fault == F::None) << why;
    }
}
