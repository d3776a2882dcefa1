#include "upload/FtpUploader.h"

#include <optional>
#include <utility>

#include "net/FtpSecurity.h"
#include "platform/Text.h"
#include "upload/TrustOffer.h"

namespace {

// "TLSv1.3" as people write it: "TLS 1.3".
std::string ProtocolWords(const std::string& protocol) {
    return protocol.rfind("TLSv", 0) == 0 ? "TLS " + protocol.substr(4) : protocol;
}

}  // namespace

FtpUploader::FtpUploader(UploadTarget options, const UploaderParts& parts)
    : options_(std::move(options)) {
    ftp_.Mode = tftp_upload;
    ftp_.Async = parts.dispatchEvents;
    ftp_.Timeout = options_.timeout;
    ftp_.Port = options_.port;
    // The client traces PASS masked; a server that repeats the password has it masked here too.
    if (parts.trace) {
        ftp_.OnTrace = [this, trace = parts.trace](const std::string& s, TTraceLevel) {
            trace(WithoutPassword(s, ftp_.Password));
        };
    }
    if (parts.received)
        ftp_.OnDataReceived = [received = parts.received](T_FTP*, t_ftp_mode, int32_t bytes) {
            received(bytes);
        };
    if (parts.completed)
        ftp_.OnActionComplete = [completed = parts.completed](T_FTP*, t_ftp_mode) { completed(); };
}

FtpUploader::~FtpUploader() = default;

void FtpUploader::Connect(const UploadAccount& account) {
    session_ = {};
    ftp_.Hostname = account.host;
    ftp_.Port = account.port != 0 ? account.port : options_.port;
    ftp_.Username = account.user;
    ftp_.Password = account.password;
    ftp_.Security = options_.security;
    ftp_.Fingerprint = options_.fingerprint;
    session_.port = ftp_.Port;
    session_.usualPort = ftp_.Port == ProtocolOf(UploadProtocol::Ftp).usualPort;
    try {
        ftp_.Login();
    } catch (const EUntrustedCertificate& e) {
        const std::optional<std::string> canonical = CanonicalFingerprint(e.Fingerprint);
        throw EUntrustedServer(e.Message(), kFtpCertificate, canonical.value_or(""), e.Reason);
    }
    // Read at once: what the session was is the login's, whatever the logout does to it.
    if (ftp_.TlsActive()) {
        session_.protection = UploadProtection::Encrypted;
        session_.encryption = ProtocolWords(ftp_.TlsProtocol());
    } else if (ftp_.FellBackToPlain()) {
        session_.protection = UploadProtection::RefusedByPeer;
    }
}

void FtpUploader::Store(const std::string& name, const std::string& bytes) {
    ftp_.URI = name;
    ftp_.DataStream.Clear();
    ftp_.DataStream.Write(bytes);
    ftp_.Upload();
}

void FtpUploader::StoreWhole(const std::string& name, const std::string& bytes) {
    // The server's rename replaces the file in one step, so a reader gets the old file or the
    // new one, never a part.
    const std::size_t slash = name.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::string temporary = name.substr(0, base) + "." + name.substr(base) + ".part";
    Store(temporary, bytes);
    ftp_.RenameFile(temporary, name);
}

void FtpUploader::CheckFolder(const std::string& folder) {
    const std::string start = ftp_.CurrentDirectory();
    try {
        ftp_.ChangeDirectory(folder);
    } catch (const EProtocolError& e) {
        throw EFolderRefused("it answered CWD " + folder + " with " + std::to_string(e.ErrorCode) +
                             " " + e.what());
    }
    // Back where the login started, as a publish finds the session.
    if (!start.empty()) ftp_.ChangeDirectory(start);
}

void FtpUploader::Disconnect() {
    ftp_.Logout();
}

void FtpUploader::Cancel() {
    ftp_.Cancel();
}
