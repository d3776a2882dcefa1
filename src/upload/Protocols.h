// The upload protocols, one row each: what the settings, the Options dialog, the failure advice,
// the keyring and the history know of a protocol is read from its row, so that a new protocol is
// a file of its own in upload/ (its uploader) and a row in Protocols.cpp.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>

class Uploader;
struct ServerAddress;
struct UploadTarget;
struct UploaderParts;

// How the page goes to the server: [FTP] Protocol.
enum class UploadProtocol : uint8_t {
    Ftp,     // "ftp": FTP, or FTPS as Security says
    Sftp,    // "sftp": SFTP over SSH
    WebDav,  // "webdav": HTTP's PUT and MOVE to a web server's folder
};

// What a protocol's own failure means for the advice that goes with it (publish/Messages.h); the
// failure's words stay the uploader's.
enum class ProtocolFailure : uint8_t {
    Other,            // nothing the protocol tells apart
    PasswordRefused,  // the server refused the user name or the password (FTP's 530)
    LoginRefused,     // the server refused the login by password or by every key offered (SSH)
    NoUsableKey,      // no key could be offered for a login by key
    NameRefused,      // the server would not store the file under its name
};

struct ProtocolInfo {
    UploadProtocol protocol;
    const char* word;    // as [FTP] Protocol holds it, in lower case: "ftp"
    const char* label;   // the Options dialog's choice: "FTP (or FTPS)"
    const char* name;    // as failure texts and the status name it: "FTP"
    uint16_t usualPort;  // the port its servers listen on unless told otherwise
    // Which of the target's options it uses, for the Options dialog: Security and Fingerprint
    // (TLS with a certificate), HostKey and KeyFile (SSH).
    bool usesTls;
    bool usesSsh;
    // Its uploader for target, with what the owner lends (upload/Uploaders.h).
    std::unique_ptr<Uploader> (*make)(const UploadTarget& target, const UploaderParts& parts);
    // What failure e, thrown by its uploader, means for the advice.
    ProtocolFailure (*failure)(const std::exception& e);
    // The keyring entry of one of its accounts is named "<keyringEntry> for jo@host", with
    // ":port" after the host when the port is not keyringPort.
    const char* keyringEntry;
    uint16_t keyringPort;
    // How its Server text is read when it is no host[:port] (ParseServerAddress): WebDAV's URL.
    // nullptr: host[:port].
    bool (*readServer)(const std::string& text, ServerAddress& server, std::string& why);
    // Why a target of it cannot be published, in words ("" when it can; nullptr: never).
    std::string (*targetProblem)(const UploadTarget& target);
    // What its Server text looks like, for the forms that ask for one: an example as the
    // field's placeholder ("ftp.example.com") and a sentence as its tooltip.
    const char* serverExample;
    const char* serverHint;
    // Whether a Server text it cannot use is said with its own name ("The WebDAV server ...");
    // false: as "The FTP server ...", the words FTP's and SFTP's texts have always had.
    bool namesItsServer;
};

// Every protocol, in the order the Options dialog offers them; the first is the default.
std::span<const ProtocolInfo> Protocols();
inline constexpr UploadProtocol kDefaultProtocol = UploadProtocol::Ftp;

// The row of protocol.
const ProtocolInfo& ProtocolOf(UploadProtocol protocol);
// The row whose name is name ("FTP", "SFTP"); nullptr for none.
const ProtocolInfo* ProtocolNamed(std::string_view name);
// What e means for the advice, as the row that knows it says (Other when none does).
ProtocolFailure FailureMeaning(const std::exception& e);

// Reads a Server text as protocol's row takes it (its readServer, else ParseServerAddress) into
// server; false (server untouched) with why in words when it cannot be used.
bool ReadServerText(UploadProtocol protocol, const std::string& text, ServerAddress& server,
                    std::string& why);
// Why target cannot be published by its protocol, in words (its row's targetProblem); "" when it
// can.
std::string TargetProblem(const UploadTarget& target);
