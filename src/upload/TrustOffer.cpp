#include "upload/TrustOffer.h"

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
    return std::string("The ") + What.kind + (named ? " " : " SHA-256 ") + Fingerprint +
           " is trusted now; publish again.";
}

std::string EUntrustedServer::HintText(const std::string& settingsFile) const {
    return std::string("If this is your ") + What.server + "'s own " + What.kind +
           ", trust it with the line " + What.key + "=" + Fingerprint + " in section [" +
           What.section + "] of " + settingsFile +
           " (or with the window's Options dialog), then publish again.";
}
