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

// The port after a colon ("2121" of "host:2121"); false with why in error.
bool TakePort(const std::string& text, uint16_t& port, std::string& error) {
    if (text.empty()) {
        error = "no port follows the colon";
        return false;
    }
    if (!ParsePort(text, port)) {
        error = "the port " + text + " is no number from 1 to 65535";
        return false;
    }
    return true;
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

bool ParseServerAddress(const std::string& text, ServerAddress& address, std::string& error) {
    ServerAddress parsed;
    // "[2001:db8::1]:2121", "[::1]"
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) {
            error = "the \"[\" has no \"]\" after it";
            return false;
        }
        parsed.host = text.substr(1, close - 1);
        if (!LooksLikeIpv6(parsed.host)) {
            error = "only an IPv6 address goes in brackets";
            return false;
        }
        parsed.ipv6 = true;
        parsed.shownHost = "[" + parsed.host + "]";
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                error = "after the \"]\" only a colon and the port may follow";
                return false;
            }
            if (!TakePort(rest.substr(1), parsed.port, error)) return false;
        }
        address = parsed;
        return true;
    }
    if (text.find_first_of("[]") != std::string::npos) {
        error = "brackets go only around an IPv6 address, as in [2001:db8::1]:21";
        return false;
    }
    // "ftp.example.com", "ftp.example.com:2121", "192.0.2.1:2121"
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
        error =
            "it holds more than one colon; an IPv6 address goes in brackets, as in "
            "[2001:db8::1]:21";
        return false;
    }
    parsed.host = text.substr(0, colon);
    if (colon != std::string::npos) {
        if (parsed.host.empty()) {
            error = "no host name or address comes before the colon";
            return false;
        }
        if (!TakePort(text.substr(colon + 1), parsed.port, error)) return false;
    }
    parsed.shownHost = parsed.host;
    address = parsed;
    return true;
}

std::string UnusableServerText(const std::string& text, const std::string& why) {
    return "The FTP server \"" + text + "\" cannot be used: " + why;
}
