#include "upload/Protocols.h"

#include <iterator>

#include "net/ServerAddress.h"
#include "net/TcpIpErrors.h"
#include "upload/FtpUploader.h"
#include "upload/SftpProtocol.h"
#include "upload/SftpUploader.h"
#include "upload/UploadTarget.h"
#include "upload/Uploaders.h"
#include "upload/WebDavUploader.h"

namespace {

std::unique_ptr<Uploader> MakeFtp(const UploadTarget& target, const UploaderParts& parts) {
    return std::make_unique<FtpUploader>(target, parts);
}

// FTP's replies: 530 refuses the login; 450, 550 and 553 the file's name (no such folder, no
// permission, a name the server does not take).
ProtocolFailure FtpFailure(const std::exception& e) {
    const auto* reply = dynamic_cast<const EProtocolError*>(&e);
    if (reply == nullptr || reply->Protocol != "FTP") return ProtocolFailure::Other;
    switch (reply->ErrorCode) {
        case 530:
            return ProtocolFailure::PasswordRefused;
        case 450:
        case 550:
        case 553:
            return ProtocolFailure::NameRefused;
        default:
            return ProtocolFailure::Other;
    }
}

std::unique_ptr<Uploader> MakeSftp(const UploadTarget& target, const UploaderParts& parts) {
    return std::make_unique<SftpUploader>(target, parts.trace);
}

// SSH's refusals of the login, and SFTP's STATUS codes that refuse a name: no such file (the
// folder is missing), permission denied, failure (what servers answer for a name they refuse).
ProtocolFailure SftpFailure(const std::exception& e) {
    if (dynamic_cast<const ELoginRefused*>(&e) != nullptr) return ProtocolFailure::LoginRefused;
    if (dynamic_cast<const ENoUsableKey*>(&e) != nullptr) return ProtocolFailure::NoUsableKey;
    const auto* reply = dynamic_cast<const EProtocolError*>(&e);
    if (reply == nullptr || reply->Protocol != "SFTP") return ProtocolFailure::Other;
    if (reply->ErrorCode == sftp::kNoSuchFile || reply->ErrorCode == sftp::kPermissionDenied ||
        reply->ErrorCode == sftp::kFailure)
        return ProtocolFailure::NameRefused;
    return ProtocolFailure::Other;
}

std::unique_ptr<Uploader> MakeWebDav(const UploadTarget& target, const UploaderParts& parts) {
    return std::make_unique<WebDavUploader>(target, parts.trace);
}

// HTTP's statuses: 401 refuses the login; 403 (not allowed there), 404 and 409 (no such folder),
// 405 (no PUT there), 423 (locked) and 507 (no room) refuse the file's name.
ProtocolFailure WebDavFailure(const std::exception& e) {
    const auto* reply = dynamic_cast<const EProtocolError*>(&e);
    if (reply == nullptr || reply->Protocol != "WebDAV") return ProtocolFailure::Other;
    switch (reply->ErrorCode) {
        case 401:
            return ProtocolFailure::PasswordRefused;
        case 403:
        case 404:
        case 405:
        case 409:
        case 423:
        case 507:
            return ProtocolFailure::NameRefused;
        default:
            return ProtocolFailure::Other;
    }
}

// SFTP accounts keep the keyring entries they have had since before SFTP had a row of its own:
// named as FTP's, so that an entry stored then is still found.
constexpr const char* kHostHint =
    "The server's name or address, with :port after it when the port is not the one below "
    "([IPv6]:port for an IPv6 address)";
const ProtocolInfo kProtocols[] = {
    {UploadProtocol::Ftp, "ftp", "FTP (or FTPS)", "FTP", 21, true, false, MakeFtp, FtpFailure,
     "Hailpost FTP password", 21, nullptr, nullptr, "ftp.example.com", kHostHint, false},
    {UploadProtocol::Sftp, "sftp", "SFTP (over SSH)", "SFTP", 22, false, true, MakeSftp,
     SftpFailure, "Hailpost FTP password", 21, nullptr, nullptr, "ssh.example.com", kHostHint,
     false},
    {UploadProtocol::WebDav, "webdav", "WebDAV (HTTPS)", "WebDAV", 443, true, false, MakeWebDav,
     WebDavFailure, "Hailpost WebDAV password", 443, ReadWebDavServer, WebDavTargetProblem,
     "https://dav.example.com/folder/",
     "The URL of the folder the page goes into, https://host/folder/ (with :port after the host "
     "when it is not the scheme's); http:// only with Security \"Never encrypt\"",
     true},
};

}  // namespace

std::span<const ProtocolInfo> Protocols() {
    return kProtocols;
}

const ProtocolInfo& ProtocolOf(UploadProtocol protocol) {
    for (const ProtocolInfo& row : kProtocols)
        if (row.protocol == protocol) return row;
    return kProtocols[0];
}

const ProtocolInfo* ProtocolNamed(std::string_view name) {
    for (const ProtocolInfo& row : kProtocols)
        if (name == row.name) return &row;
    return nullptr;
}

ProtocolFailure FailureMeaning(const std::exception& e) {
    for (const ProtocolInfo& row : kProtocols)
        if (const ProtocolFailure meaning = row.failure(e); meaning != ProtocolFailure::Other)
            return meaning;
    return ProtocolFailure::Other;
}

bool ReadServerText(UploadProtocol protocol, const std::string& text, ServerAddress& server,
                    std::string& why) {
    const ProtocolInfo& row = ProtocolOf(protocol);
    if (row.readServer != nullptr) return row.readServer(text, server, why);
    if (ParseServerAddress(text, server, why)) return true;
    if (why.empty()) why = "it is not understood";
    return false;
}

std::string TargetProblem(const UploadTarget& target) {
    const ProtocolInfo& row = ProtocolOf(target.protocol);
    return row.targetProblem != nullptr ? row.targetProblem(target) : "";
}
