/*
 * Normalizes a typed SSH host key to one spelling and builds the texts that offer trust in a
 * server. The texts take their nouns, section and key from What, so certificates and host keys
 * share the same code.
 */
#include "upload/TrustOffer.h"

namespace {

bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

bool ParseHostKey(const std::string& text, std::string& hostKey) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        // Blank text is a success that clears the key, so callers must tell "no key" from a parsed
        // one by emptiness.
        hostKey.clear();
        return true;
    }
    // The search from the end cannot fail here, since a non-blank was found; only spaces are
    // trimmed, so a tab makes the key fail.
    std::string key = text.substr(first, text.find_last_not_of(' ') - first + 1);
    const std::string prefix = "SHA256:";
    if (key.compare(0, prefix.size(), prefix) != 0) return false;
    // 32 bytes in base64: 43 characters, and one "=" of padding where it is written.
    if (key.size() == prefix.size() + 44 && key.back() == '=') key.pop_back();
    // With the 7-character prefix the key must now be 50 long: 51 ending in "=" was cut to 50, 51
    // ending otherwise fails.
    if (key.size() != prefix.size() + 43) return false;
    for (std::size_t i = prefix.size(); i < key.size(); ++i)
        if (!IsBase64Character(key[i])) return false;
    hostKey = key;
    return true;
}

std::string EUntrustedServer::AdviceText() const {
    return std::string("Trust this ") + What.kind + " only when you know it is your " +
           What.server +
           "'s own: compare its fingerprint with the one your provider or the "
           "server's administrator gives you. It is then kept as " +
           What.key + " in section [" + What.section + "] of the settings file.";
}

std::string EUntrustedServer::TrustedText() const {
    // A fingerprint that names its hash ("SHA256:...", OpenSSH's form) is shown as it is.
    const bool named = Fingerprint.rfind("SHA256:", 0) == 0;
    // "AB:CD" reads "SHA-256 AB:CD", while "SHA256:..." gets no second hash name.
    return std::string("Trusted: publish again to use it. ") + (named ? "" : "SHA-256 ") +
           Fingerprint + " is the " + What.kind + " trusted now.";
}

std::string EUntrustedServer::HintText(const std::string& settingsFile) const {
    return std::string("If this is your ") + What.server + "'s own " + What.kind +
           ", trust it with the line " + What.key + "=" + Fingerprint + " in section [" +
           What.section + "] of " + settingsFile +
           " (or with the window's Options dialog), then publish again.";
}
