// The FTP client (net/FtpClient.h) as an uploader (publish/Uploader.h): FTP, or FTPS with explicit
// TLS as the settings' Security says. Its waits go through the calling thread's event loop when
// the client is message-driven (Async), and block within the time limit otherwise.
#pragma once

#include <memory>

#include "net/tcpip.h"
#include "publish/Settings.h"
#include "publish/Uploader.h"

class FtpUploader : public Uploader {
  public:
    // Drives client, the owner's: its events, its mode, its time limit and its port stay as the
    // owner sets them, and it stays logged in after a failure (its next Login ends that session
    // first), as the owner's client would.
    FtpUploader(T_FTP& client, ProgramOptions options);
    // Drives a client of its own with the options' time limit and port, message-driven when
    // dispatchEvents is set, else blocking. Destroying it ends a session a failure left open
    // (QUIT, answered within 2 seconds).
    FtpUploader(ProgramOptions options, bool dispatchEvents);
    ~FtpUploader() override;

    // Puts the server, the account and the options' Security and Fingerprint on the client, then
    // Login. A certificate nothing vouches for is EUntrustedServer
    // (kFtpCertificate), with the message the client gave.
    void Connect(const UploadAccount& account) override;
    // URI := name; DataStream := bytes; Upload.
    void Store(const std::string& name, const std::string& bytes) override;
    // Logout.
    void Disconnect() override;
    // The client's Cancel.
    void Cancel() override;
    // TLS on the control connection: Encrypted; the server refused AUTH TLS under Security auto:
    // RefusedByPeer; else Clear.
    UploadProtection Protection() const override { return protection_; }

  private:
    std::unique_ptr<T_FTP> own_;
    T_FTP& ftp_;
    ProgramOptions options_;
    UploadProtection protection_ = UploadProtection::Clear;
};
