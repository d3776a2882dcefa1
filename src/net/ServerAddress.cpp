#include "net/ServerAddress.h"

#include <algorithm>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What may stand in brackets: an IPv6 address as written ("2001:db8::1", "::ffff:192.0.2.1"),
// judged by its characters only; whether it is a valid address is the connection's to find out.
bool LooksLikeIpv6(const std::string& text) {
    return text.find(':') != std::string::npos && std::all_of(text.begin(), text.end(), [](char c) {
               return IsHexDigit(c) || c == ':' || c == '.';
           });
}

}  // namespace

bool ParsePort(const std::string& text, uint16_t& port) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return false;
    uint32_t value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

ServerAddressReading ReadServerAddress(const std::string& text) {
    ServerAddressReading reading;
    const auto fail = [&reading](ServerAddressFault fault) {
        reading.fault = fault;
        return reading;
    };
    // The port after its colon ("2121" of "host:2121").
    const auto takePort = [&reading](std::string port) {
        reading.port = std::move(port);
        if (reading.port.empty()) return ServerAddressFault::NoPort;
        if (!ParsePort(reading.port, reading.address.port)) return ServerAddressFault::BadPort;
        return ServerAddressFault::None;
    };
    ServerAddress& parsed = reading.address;
    // "[2001:db8::1]:2121", "[::1]"
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) {
            reading.host = text.substr(1);
            return fail(ServerAddressFault::UnclosedBracket);
        }
        reading.host = text.substr(1, close - 1);
        if (!LooksLikeIpv6(reading.host)) return fail(ServerAddressFault::NotIpv6InBrackets);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return fail(ServerAddressFault::TextAfterBracket);
            if (const ServerAddressFault fault = takePort(rest.substr(1));
                fault != ServerAddressFault::None)
                return fail(fault);
        }
        parsed.host = reading.host;
        parsed.ipv6 = true;
        parsed.shownHost = "[" + parsed.host + "]";
        return reading;
    }
    // "ftp.example.com", "ftp.example.com:2121", "192.0.2.1:2121"
    const std::size_t colon = text.find(':');
    reading.host = text.substr(0, colon);
    if (text.find_first_of("[]") != std::string::npos)
        return fail(ServerAddressFault::StrayBracket);
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
        reading.port = text.substr(colon + 1);
        return fail(ServerAddressFault::ManyColons);
    }
    if (colon != std::string::npos) {
        if (reading.host.empty()) return fail(ServerAddressFault::NoHost);
        if (const ServerAddressFault fault = takePort(text.substr(colon + 1));
            fault != ServerAddressFault::None)
            return fail(fault);
    }
    parsed.host = reading.host;
    parsed.shownHost = parsed.host;
    return reading;
}

bool ParseServerAddress(const std::string& text, ServerAddress& address, std::string& error) {
    const ServerAddressReading reading = ReadServerAddress(text);
    switch (reading.fault) {
        case ServerAddressFault::None:
            address = reading.address;
            return true;
        case ServerAddressFault::UnclosedBracket:
            error = "the \"[\" has no \"]\" after it";
            break;
        case ServerAddressFault::NotIpv6InBrackets:
            error = "only an IPv6 address goes in brackets";
            break;
        case ServerAddressFault::TextAfterBracket:
            error = "after the \"]\" only a colon and the port may follow";
            break;
        case ServerAddressFault::StrayBracket:
            error = "brackets go only around an IPv6 address, as in [2001:db8::1]:21";
            break;
        case ServerAddressFault::ManyColons:
            error =
                "it holds more than one colon; an IPv6 address goes in brackets, as in "
                "[2001:db8::1]:21";
            break;
        case ServerAddressFault::NoHost:
            error = "no host name or address comes before the colon";
            break;
        case ServerAddressFault::NoPort:
            error = "no port follows the colon";
            break;
        case ServerAddressFault::BadPort:
            error = "the port " + reading.port + " is no number from 1 to 65535";
            break;
    }
    return false;
}

std::string UnusableServerText(const std::string& text, const std::string& why) {
    return "The FTP server \"" + text + "\" cannot be used: " + why;
}
