// The texts the program says about its publishes, its settings and its address lookups. The
// window's error box and status line and the command line's standard error show the same texts,
// so they are made here, once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "address/AddressSource.h"
#include "address/AddressTexts.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

// What the final status text adds when the server refused TLS and the session went on in clear.
inline constexpr const char* kInClearNote =
    "the FTP server does not offer TLS: the password was sent unencrypted";

// What the final status text adds when the page was fetched back from the check URL ([Publish]
// VerifyUrl) and was the page uploaded.
inline constexpr const char* kCheckedOnlineNote = "checked online";

// The page was uploaded, but fetching it back from the check URL did not show it: the URL showed
// another page (Reached), or could not be fetched. The publish is reported as failed; the server
// has the page.
class ENotOnline : public Exception {
  public:
    ENotOnline(const std::string& message, std::string url, bool reached)
        : Exception(message), Url(std::move(url)), Reached(reached) {}
    std::string Url;
    bool Reached;  // the URL answered, with another page
};

// The status text of a cancelled publish.
inline constexpr const char* kCancelledText = "Publish cancelled.";

// A failure's message as the error box and standard error show it: with a full stop appended
// when its last byte sorts after "." (a message that ends in a letter or a digit gets one; one
// that ends in ".", "!", ")" or a blank is left alone).
std::string FailureText(const std::string& message);

// A failed publish as FailureText gives it: the exception's message, or, for an exception
// without one, what the publish was doing ("logging in") when it stopped.
std::string PublishFailureText(const std::exception& e, const std::string& doing);

// Where a publish stood when it failed.
enum class PublishStage {
    ReadingSettings,  // the settings file was read (the window's start, a publish by itself)
    ReadingPassword,  // the password was read from the desktop's keyring
    SavingSettings,   // the settings were saved before the page was built
    WritingPage,      // the page file was written beside the settings file
    LoggingIn,        // connecting and logging in to the FTP server
    EnteringFolder,   // a check entering the folder the page would go to
    Uploading,        // the page was handed to the server
    LoggingOut,       // the session was ended
    CheckingOnline,   // the page fetched back from the check URL after the upload
};

// What the stage was doing, for a failure without words of its own ("logging in").
const char* StageText(PublishStage stage);

// What kind of failure ended a publish: it chooses the advice that goes with the failure's words.
enum class FailureKind {
    Other,          // nothing useful to add to the failure's own words
    EmptyField,     // a setting the publish needs is empty
    CannotConnect,  // the server's name does not resolve, or nothing takes the connection
    Disconnected,   // the server closed or reset the connection before the session was done
    WrongProtocol,  // the server at the port speaks another protocol (SSH, HTTP, TLS, FTP)
    TimedOut,       // a wait for the server reached the time limit
    LoginRefused,   // the server refused the user name or password (reply 530), or an SSH key
    TlsRefused,     // TLS is required and the server offers none
    TlsFailed,      // the server offered TLS and it did not work
    Untrusted,      // the server's identity (its certificate) is not trusted: EUntrustedServer
    RemoteFile,     // the server did not store the page under its name (450, 550, 553; SFTP's
                    // no such file, permission denied, failure)
    LocalFile,      // a file beside the settings file could not be read or written
    NotOnline,      // uploaded, but the check URL shows another page
    Unchecked,      // uploaded, but the check URL could not be fetched
};

// What a failed publish worked with, as far as the advice names it. Never the password: only
// whether it was empty.
struct FailureContext {
    PublishStage stage = PublishStage::ReadingSettings;
    std::string settingsFile;  // as given (relative to the working folder, or absolute)
    std::string server;        // the FTP server's name
    uint16_t port = 21;        // and port
    bool userEmpty = false;
    bool passwordEmpty = false;
    std::string webPage;
    std::string remoteName;        // the name the page is stored under: Remote Path and Web Page
    std::string protocol = "FTP";  // the upload's protocol as the advice names it ("SFTP")
};

// A failure in words: its own (the exception's message) and one sentence of advice chosen by its
// kind.
struct PublishFailure {
    FailureKind kind = FailureKind::Other;
    // The failure's own words as FailureText gives them; the status line and the history show
    // these alone.
    std::string text;
    // What to do about it, one sentence (or, for an untrusted certificate, how to trust it);
    // empty for FailureKind::Other.
    std::string advice;

    // text and advice on one line (a journal's line, a tooltip).
    std::string OneLine() const;
};

// The failure e in words, with the advice its kind calls for (names the host and port, the
// field, the folder, the remote name, ...). Never throws.
PublishFailure DescribeFailure(const std::exception& e, const FailureContext& context);

// The status line's text after a failed publish: "Publish failed: " and the failure's own words.
std::string PublishFailedText(const PublishFailure& failure);

// The final status text of a publish that worked, in its parts: the date and time the page
// states and what the user should know of the publish besides ("; private address: ...",
// kInClearNote, ...), so that a window too narrow for all of it can show the date and time first.
struct UpdatedStatus {
    std::string date;
    std::string time;
    std::vector<std::string> notes;  // each a phrase of its own, in the order they are said
    bool offline = false;            // the OFFLINE page
    // A publish to several targets that went to all of them: "3 of 3"; empty for one target.
    std::string count = {};

    // "Updated: <date> at <time>", "Updated: OFFLINE page, <date> at <time>" for the OFFLINE
    // page; with a count, " (3 of 3)" after it.
    std::string When() const;
    // When(), each note after "; ".
    std::string Text() const;
};

// Below the message of the error box that offers to trust an FTP server's certificate: when to do
// it and where the trust is kept, as EUntrustedServer::AdviceText (upload/TrustOffer.h) words it
// for a certificate.
inline constexpr const char* kTrustAdvice =
    "Trust this certificate only when you know it is your FTP server's own: compare its "
    "fingerprint with the one your provider or the server's administrator gives you. It is "
    "then kept as Fingerprint in section [FTP] of the settings file.";

// What follows a failed automatic publish: when the next try comes.
std::string NextTryText(std::chrono::milliseconds pause);

// The user's own folder in words, for advice that suggests --user-dir.
inline constexpr const char* kUserFolderText =
    "$XDG_CONFIG_HOME/hailpost, ~/.config/hailpost by default";

// Whether the settings file file is there; when it is not, MissingSettingsFileLines (for a program
// without a window) and NewSettingsFileText (for the window) say so.
bool SettingsFileExists(const std::string& file);

// Where a settings file that does not exist was looked for, for a program without a window: the
// first line says it does not exist ("The settings file hailpost.ini does not exist."), then where
// that is when the name was relative, then, when the user's own folder holds a settings file
// (userFolderFile, empty when it does not or when it is the file looked for), that --user-dir
// uses it. One line each.
std::vector<std::string> MissingSettingsFileLines(const std::string& file,
                                                  const std::string& absolute,
                                                  const std::string& userFolderFile);

// After MissingSettingsFileLines: the example settings file (example) and how to copy it to the
// file looked for (absolute), for the owner alone: "To start from the example: install -m 600
// /usr/share/doc/hailpost/examples/hailpost.ini /home/jo/hailpost.ini".
std::string ExampleSettingsFileText(const std::string& example, const std::string& absolute);

// The window's status line at start when its settings file does not exist yet: the file the
// first publish will make (absolute), and, as MissingSettingsFileLines, that --user-dir uses the
// user's own one.
std::string NewSettingsFileText(const std::string& absolute, const std::string& userFolderFile);
