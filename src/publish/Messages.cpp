#include "publish/Messages.h"

#include <optional>

#include "net/FtpSecurity.h"

std::string FailureText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

std::string WithoutPassword(std::string text, const std::string& password) {
    if (password.empty()) return text;
    // The search goes on behind each "******", which may itself hold the password ("*").
    for (std::size_t at = text.find(password); at != std::string::npos;
         at = text.find(password, at + 6))
        text.replace(at, password.size(), "******");
    return text;
}

std::string PublishFailureText(const std::exception& e, const std::string& doing) {
    const std::string message = e.what();
    return FailureText(!message.empty()
                           ? message
                           : "The publish failed while " + doing + ", without a reason given");
}

std::string CertificateTrustedText(const std::string& fingerprint) {
    return "The certificate SHA-256 " + fingerprint + " is trusted now; publish again.";
}

std::string TrustHintText(const std::string& fingerprint, const std::string& settingsFile) {
    const std::optional<std::string> canonical = CanonicalFingerprint(fingerprint);
    return "If this is your FTP server's own certificate, trust it with the line Fingerprint=" +
           canonical.value_or(fingerprint) + " in section [FTP] of " + settingsFile +
           " (or with the window's Options dialog), then publish again.";
}

std::string PublicLookupFailedText(const std::string& error, bool lastKept) {
    return "The public address could not be found: " + error +
           (lastKept ? "; the last one found is kept" : "");
}

std::string NextTryText(std::chrono::milliseconds pause) {
    return " Next try in " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(pause).count()) + " s.";
}

std::string ZeroByteText(const std::string& settingsFile, std::size_t offset) {
    return "The settings file " + settingsFile + " holds a byte 0 at offset " +
           std::to_string(offset) +
           ": the settings after it are not read, and are kept in the file as they are.";
}
