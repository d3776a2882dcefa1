// The offer to trust a server whose identity nothing vouches for: a TLS certificate that no
// trusted authority signed for the server's name, or an SSH host key not yet known. An uploader
// throws EUntrustedServer; the window's error box offers a button from it alone, and the command
// line's hint says from it alone which line to add to the settings file. It carries only the key
// to write and its value; the settings model (config/Settings.h, SettingsChange::Trust) writes it.
#pragma once

#include <string>

#include "net/TcpIpErrors.h"

class EUntrustedServer : public ETcpIpError {
  public:
    // What the user is asked to trust.
    struct Identity {
        const char* kind;    // "certificate", "host key": the words the offer uses
        const char* server;  // "FTP server": whose identity it is, in the advice's words
        // The setting that keeps the trust: section and key, written with the fingerprint.
        const char* section;
        const char* key;
    };

    // message: the failure as the error box and standard error show it. fingerprint: the
    // identity's SHA-256 fingerprint in the form the setting keeps ("AB:CD:..."); empty when the
    // server showed none, and then nothing can be trusted. reason: why it is not trusted.
    EUntrustedServer(const std::string& message, Identity identity, std::string fingerprint,
                     std::string reason)
        : ETcpIpError(message),
          What(identity),
          Fingerprint(std::move(fingerprint)),
          Reason(std::move(reason)) {}

    Identity What;
    std::string Fingerprint;
    std::string Reason;  // in words ("the certificate is self-signed")

    // Whether there is something to trust.
    bool CanTrust() const { return !Fingerprint.empty(); }
    // The caption of the window's button: "Trust this certificate".
    std::string OfferText() const { return std::string("Trust this ") + What.kind; }
    // Below the error box's message: when to trust it and where the trust is kept.
    std::string AdviceText() const;
    // The status text once the user trusted it, what to do first: "Trusted: publish again to use
    // it. SHA-256 AB:CD:... is the certificate trusted now."
    std::string TrustedText() const;
    // How a user of the command line trusts it: the line to add to settingsFile.
    std::string HintText(const std::string& settingsFile) const;
};

// A trusted SSH host key as typed ([FTP] HostKey, the Options dialog's field, a server's key as
// libssh prints it): empty stays empty; "SHA256:" followed by 43 base64 characters (with or
// without the "=" padding, blanks around it ignored) becomes "SHA256:" and the 43 characters;
// false (hostKey untouched) for anything else.
bool ParseHostKey(const std::string& text, std::string& hostKey);

// The identity of an FTP server's TLS certificate, kept as Fingerprint in section [FTP].
inline constexpr EUntrustedServer::Identity kFtpCertificate{"certificate", "FTP server", "FTP",
                                                            "Fingerprint"};
