// FtpSecurity: the setting's words and the fingerprint's written form.
#include "net/FtpSecurity.h"
#include "platform/Text.h"

#include <cctype>

// Translates the security setting between its words and FtpSecurity, leaving the caller's value
// untouched on an unknown word, and brings a SHA-256 fingerprint to the one spelling that T_FTP
// can compare with a certificate's by plain string equality.
bool ParseFtpSecurity(std::string_view text, FtpSecurity& security) {
    if (text == "plain") {
        security = FtpSecurity::Plain;
    } else if (text == "auto") {
        security = FtpSecurity::Auto;
    } else if (text == "tls") {
        security = FtpSecurity::Tls;
    } else {
        return false;
    }
    return true;
}

const char* FtpSecurityText(FtpSecurity security) {
    switch (security) {
        case FtpSecurity::Auto:
            return "auto";
        case FtpSecurity::Tls:
            return "tls";
        case FtpSecurity::Plain:
            break;
    }
    // Plain arrives here through its break, as would a value outside the enum.
    return "plain";
}

std::optional<std::string> CanonicalFingerprint(std::string_view text) {
    // Labels that tools print before the digits.
    for (std::string_view label : {"sha256 fingerprint=", "sha256:", "sha-256:"}) {
        if (StartsWithNoCase(text, label)) {
            text.remove_prefix(label.size());
            break;
        }
    }
    std::string digits;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isxdigit(u)) {
            digits += static_cast<char>(std::toupper(u));
        } else if (c != ':' && c != ' ' && c != '\t') {
            return std::nullopt;
        }
    }
    if (digits.size() != 64) return std::nullopt;
    std::string canonical;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (i > 0) canonical += ':';
        canonical.append(digits, i, 2);
    }
    return canonical;
}
