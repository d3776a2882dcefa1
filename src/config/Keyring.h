// The FTP password in the desktop's keyring (GNOME Keyring, KWallet: the Secret Service on the
// session bus), through QtKeychain with its plain-file fallback off. One entry per account: the
// user, the server's host and its port; the keyring's own tool shows it as "Hailpost FTP password
// for jo@ftp.example.com" (":2121" added when the port is not 21), in the words of the protocol's
// row (upload/Protocols.h).
//
// Every operation is asynchronous: it returns at once and its answer comes back as an event on
// the calling thread, which must run an event loop; the answer is dropped when the context object
// given is gone by then. WaitForKeyring waits for one answer while the thread's events keep being
// handled (as the FTP client's waits do), for the callers that go on step by step.
//
// Before it asks QtKeychain, each operation looks at the Secret Service itself (whether there is a
// session bus, whether a keyring answers on it, whether the entry is there and locked), which
// never raises a prompt: a read that may not prompt (publishes the program makes by itself, the
// command line) fails on a locked entry instead of asking QtKeychain, whose read would ask the
// keyring to unlock.
//
// Time. Each operation is bounded by a time limit (the settings' Timeout): a Secret Service that
// takes the bus name and never answers is given up then (KeyringFailure::NoAnswer), not at the
// bus's own 25 seconds. Only the wait for a prompt the user may be answering (an unlock a click
// allowed) is not bounded.
//
// A restarted keyring. The keyring's service may be replaced on the session bus while the program
// runs (gnome-keyring-daemon restarted under a running --watch); the session the program opened
// with the old one is gone with it. Each operation sees which process answers for the Secret
// Service, and when that changed, the session is opened anew before the password is asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/SocketComponent.h"
#include "platform/Exceptions.h"
#include "upload/Protocols.h"
#include "upload/UploadTarget.h"

class QObject;

// The account a password belongs to.
struct KeyringAccount {
    std::string user;
    std::string host;  // the FTP server without its port, as ServerAddress::shownHost gives it
    uint16_t port = ProtocolOf(kDefaultProtocol).usualPort;
    // How its protocol's row names its entries: "Hailpost FTP password", and the port the name
    // leaves out. Two accounts are the same entry when all of these agree.
    std::string entryWords = ProtocolOf(kDefaultProtocol).keyringEntry;
    uint16_t quietPort = ProtocolOf(kDefaultProtocol).keyringPort;

    bool operator==(const KeyringAccount&) const = default;
};

// The account of user at host and port, named as protocol's row names its entries.
KeyringAccount KeyringAccountFor(const std::string& user, const std::string& host, uint16_t port,
                                 UploadProtocol protocol);

// The account a publish of server (the FTP Server text) and user logs in to: the port the server
// text names, else configuredPort ([FTP] Port). False, with why, for a server text
// ParseServerAddress refuses.
bool KeyringAccountOf(const std::string& server, const std::string& user, uint16_t configuredPort,
                      KeyringAccount& account, std::string& why,
                      UploadProtocol protocol = kDefaultProtocol);

// The account a publish to target logs in to: its user at its server and port.
KeyringAccount KeyringAccountOf(const UploadTarget& target);

// "jo@ftp.example.com", "jo@ftp.example.com:2121": the account in messages.
std::string KeyringAccountText(const KeyringAccount& account);
// "Hailpost FTP password for jo@ftp.example.com": the entry's name in the keyring.
std::string KeyringEntryName(const KeyringAccount& account);

enum class KeyringFailure {
    None,
    NoSessionBus,  // no D-Bus session bus: no desktop session (a system service, a plain console)
    NoService,     // nothing answers for the Secret Service on the session bus
    Locked,        // the entry (or the keyring that would take it) is locked
    Missing,       // the keyring holds no entry for the account
    Refused,       // the keyring refused otherwise (error holds what it said)
    NoAnswer,      // the Secret Service did not answer within the time limit (seconds)
};

struct KeyringAnswer {
    KeyringFailure failure = KeyringFailure::None;
    std::string password;  // a read's answer
    std::string error;     // the keyring's own words, when it gave any
    int seconds = 0;       // NoAnswer: the time limit that passed

    bool Ok() const { return failure == KeyringFailure::None; }
};

// Whether a read may make the keyring ask the user to unlock it.
enum class KeyringPrompt {
    Allowed,  // the user asked for it (a click): the prompt may take as long as the user needs
    Never,    // publishes by itself, the command line: a locked entry is a failure
};

using KeyringDone = std::function<void(const KeyringAnswer& answer)>;

// The password of account. A read that finds the entry locked asks the keyring to unlock it only
// with KeyringPrompt::Allowed. timeoutSeconds bounds the wait for the keyring (below 1:
// kDefaultTimeoutSeconds), all of it with KeyringPrompt::Never.
void ReadFromKeyring(const KeyringAccount& account, KeyringPrompt prompt, QObject* context,
                     KeyringDone done, int timeoutSeconds = kDefaultTimeoutSeconds);
// Stores password as account's entry (replacing one that is there). done's answer is Ok once the
// keyring confirmed the write. A locked keyring may ask the user to unlock it (only the user's own
// actions write); the wait for that prompt is the one wait not bounded by timeoutSeconds.
void WriteToKeyring(const KeyringAccount& account, const std::string& password, QObject* context,
                    KeyringDone done, int timeoutSeconds = kDefaultTimeoutSeconds);
// Removes account's entry; an entry that is not there counts as removed.
void RemoveFromKeyring(const KeyringAccount& account, QObject* context, KeyringDone done,
                       int timeoutSeconds = kDefaultTimeoutSeconds);

// Starts an operation (one of the three, given the context to use) and waits for its answer,
// handling the thread's events meanwhile; needs a QCoreApplication.
KeyringAnswer WaitForKeyring(const std::function<void(QObject* context, KeyringDone done)>& start);

// A failure as a sentence for the status line, the error box or standard error: what happened,
// for which account, the setting (PasswordStore in section [FTP]) and what to do. prompt: how the
// failed read was allowed to ask (a read that never asks says who does).
std::string KeyringFailureText(const KeyringAnswer& answer, const KeyringAccount& account,
                               KeyringPrompt prompt = KeyringPrompt::Allowed);

// A publish or check that stopped because the keyring did not give the password; nothing was
// saved or sent.
class EKeyringError : public Exception {
  public:
    EKeyringError(const std::string& message, KeyringFailure kind)
        : Exception(message), Failure(kind) {}
    KeyringFailure Failure;
};

// The password of account, waited for (WaitForKeyring) within timeoutSeconds as ReadFromKeyring
// does; throws EKeyringError with KeyringFailureText's sentence when the keyring does not give it.
std::string PasswordFromKeyring(const KeyringAccount& account, KeyringPrompt prompt,
                                int timeoutSeconds = kDefaultTimeoutSeconds);
// password stored as account's entry, waited for; throws EKeyringError as PasswordFromKeyring does.
void PasswordIntoKeyring(const KeyringAccount& account, const std::string& password);
// account's entry removed, waited for; throws EKeyringError as PasswordFromKeyring does.
void PasswordOutOfKeyring(const KeyringAccount& account);
