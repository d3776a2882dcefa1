// The FTP server as the FTP Server field and the settings file's Server key hold it: a host name or
// dotted address, optionally followed by a colon and the control port ("ftp.example.com:2121"),
// or an IPv6 address in brackets, optionally followed by one ("[2001:db8::1]:2121"). One parser
// for the window, the settings file and the command line, pure, with no lookup.
#pragma once

#include <cstdint>
#include <string>

// A port as typed: a decimal number from 1 to 65535 (digits only) goes to port and gives true;
// anything else leaves port alone and gives false.
bool ParsePort(const std::string& text, uint16_t& port);

struct ServerAddress {
    // What the client connects to, and what names and certificates are checked against and
    // messages name: the text without its port (an IPv6 address without its brackets).
    std::string host;
    uint16_t port = 0;      // the port the text names; 0 when it names none
    bool ipv6 = false;      // the host was given in brackets
    std::string shownHost;  // host as messages show it: an IPv6 address in its brackets

    // The port to connect to: the text's own, else fallback ([FTP] Port).
    uint16_t PortOr(uint16_t fallback) const { return port != 0 ? port : fallback; }
};

// Why a text is no server address (ReadServerAddress), for a caller that words it its own way.
enum class ServerAddressFault : uint8_t {
    None,
    UnclosedBracket,    // a "[" without a "]" after it
    NotIpv6InBrackets,  // brackets around anything but an IPv6 address as written
    TextAfterBracket,   // after the "]" something other than a colon and the port
    StrayBracket,       // a bracket other than around an IPv6 address at the front
    ManyColons,         // more than one colon outside brackets
    NoHost,             // a colon without a host before it
    NoPort,             // a colon without a port after it
    BadPort,            // a port that is not a plain number from 1 to 65535
};

// What ReadServerAddress read: the address, or the fault and the pieces as far as they were
// read, for the caller's message.
struct ServerAddressReading {
    ServerAddressFault fault = ServerAddressFault::None;
    ServerAddress address;  // when fault is None
    // The host as far as read: the text in the brackets, or before the first colon (the whole
    // text without one).
    std::string host;
    // The port's text as far as read: after the port's colon (for ManyColons, everything after
    // the first colon).
    std::string port;
};

// The one grammar of host[:port] (the forms above), pure: every setting that takes a host and a
// port reads it here and words its faults as it needs.
ServerAddressReading ReadServerAddress(const std::string& text);

// Reads text into address; false (address untouched) with why in words in error ("the port
// 99999 is no number from 1 to 65535") when it is none of the forms above: a colon without a
// port after it or without a host before it, a port out of range or not a plain number, more
// than one colon outside brackets (an IPv6 address needs them), brackets around anything but an
// IPv6 address, or text after the closing bracket other than ":" and a port. The empty text is
// the empty host without a port (the connection then fails to resolve it, as without a port).
bool ParseServerAddress(const std::string& text, ServerAddress& address, std::string& error);

// The sentence for a server text ParseServerAddress refuses, with its reason:
// The FTP server "x:0" cannot be used: the port 0 is no number from 1 to 65535
std::string UnusableServerText(const std::string& text, const std::string& why);
