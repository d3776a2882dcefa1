#include "publish/FtpUploader.h"

#include <optional>
#include <utility>

#include "net/FtpSecurity.h"
#include "publish/TrustOffer.h"

FtpUploader::FtpUploader(T_FTP& client, ProgramOptions options)
    : ftp_(client), options_(std::move(options)) {}

FtpUploader::FtpUploader(ProgramOptions options, bool dispatchEvents)
    : own_(std::make_unique<T_FTP>()), ftp_(*own_), options_(std::move(options)) {
    ftp_.Async = dispatchEvents;
    ftp_.Timeout = options_.timeout;
    ftp_.Port = options_.port;
}

FtpUploader::~FtpUploader() = default;

void FtpUploader::Connect(const UploadAccount& account) {
    protection_ = UploadProtection::Clear;
    ftp_.Hostname = account.server;
    ftp_.Username = account.user;
    ftp_.Password = account.password;
    ftp_.Security = options_.security;
    ftp_.Fingerprint = options_.fingerprint;
    try {
        ftp_.Login();
    } catch (const EUntrustedCertificate& e) {
        const std::optional<std::string> canonical = CanonicalFingerprint(e.Fingerprint);
        throw EUntrustedServer(e.Message(), kFtpCertificate, canonical.value_or(""), e.Reason);
    }
    // Read at once: what the session was is the login's, whatever the logout does to it.
    if (ftp_.TlsActive())
        protection_ = UploadProtection::Encrypted;
    else if (ftp_.FellBackToPlain())
        protection_ = UploadProtection::RefusedByPeer;
}

void FtpUploader::Store(const std::string& name, const std::string& bytes) {
    ftp_.URI = name;
    ftp_.DataStream.Clear();
    ftp_.DataStream.Write(bytes);
    ftp_.Upload();
}

void FtpUploader::Disconnect() {
    ftp_.Logout();
}

void FtpUploader::Cancel() {
    ftp_.Cancel();
}
