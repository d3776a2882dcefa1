// How the FTP client protects its connections (explicit TLS, "AUTH TLS"), and how a trusted
// certificate's fingerprint is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class FtpSecurity : uint8_t {
    Plain,  // no TLS: the password and the data cross the network in clear
    Auto,   // AUTH TLS is tried; a server that refuses it (a 5xx reply) is used in clear
    Tls,    // TLS is required: a server without it is an error before the user name is sent
};

// "plain", "auto" or "tls" (exactly, lower case) into security; false for anything else.
bool ParseFtpSecurity(std::string_view text, FtpSecurity& security);
// The setting's text of security: "plain", "auto" or "tls".
const char* FtpSecurityText(FtpSecurity security);

// A SHA-256 certificate fingerprint in its one written form: 32 bytes as upper-case hex pairs
// joined by colons ("AB:CD:..."), as `openssl x509 -fingerprint -sha256` prints it. Text with or
// without the colons, with blanks between pairs, in either case, and with a leading "SHA256:" or
// "sha256 Fingerprint=" is accepted; nothing when it is not 64 hex digits.
std::optional<std::string> CanonicalFingerprint(std::string_view text);
