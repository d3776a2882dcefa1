// The texts the program says about its publishes, its settings and its address lookups. The
// window's error box and status line and the command line's standard error show the same texts,
// so they are made here, once.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <string>

// What the final status text adds when the server refused TLS and the session went on in clear.
inline constexpr const char* kInClearNote =
    "the FTP server does not offer TLS: the password was sent unencrypted";

// The status text of a cancelled publish.
inline constexpr const char* kCancelledText = "Publish cancelled.";

// A failure's message as the error box and standard error show it: with a full stop appended
// when its last byte sorts after "." (a message that ends in a letter or a digit gets one; one
// that ends in ".", "!", ")" or a blank is left alone).
std::string FailureText(const std::string& message);

// text with every occurrence of password (when it is not empty) as "******", the way the FTP
// client traces PASS: for texts a server made, which might repeat the password.
std::string WithoutPassword(std::string text, const std::string& password);

// A failed publish as FailureText gives it: the exception's message, or, for an exception
// without one, what the publish was doing ("logging in") when it stopped.
std::string PublishFailureText(const std::exception& e, const std::string& doing);

// Below the message of the error box that offers to trust a server's certificate: when to do it
// and where the trust is kept.
inline constexpr const char* kTrustAdvice =
    "Trust this certificate only when you know it is your FTP server's own: compare its "
    "fingerprint with the one your provider or the server's administrator gives you. It is "
    "then kept as Fingerprint in section [FTP] of the settings file.";

// The status text once the user trusted the certificate with this (canonical) fingerprint.
std::string CertificateTrustedText(const std::string& fingerprint);

// How a user of the command line trusts a certificate nothing vouches for (fingerprint in any
// form CanonicalFingerprint reads): the line to add to settingsFile.
std::string TrustHintText(const std::string& fingerprint, const std::string& settingsFile);

// A public address lookup that found nothing: why, and whether the last address found is kept.
std::string PublicLookupFailedText(const std::string& error, bool lastKept);

// What start-up says, once, of a settings file that holds a byte 0 at offset (bytes from its
// start): where it stands, and that what follows it is kept as it is.
std::string ZeroByteText(const std::string& settingsFile, std::size_t offset);

// What follows a failed automatic publish: when the next try comes.
std::string NextTryText(std::chrono::milliseconds pause);
