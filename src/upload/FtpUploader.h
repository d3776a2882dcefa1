// The FTP client (net/FtpClient.h) as an uploader (upload/Uploader.h): FTP, or FTPS with explicit
// TLS as the settings' Security says. Its waits go through the calling thread's event loop when
// the client is message-driven (Async), and block within the time limit otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/tcpip.h"
#include "upload/UploadTarget.h"
#include "upload/Uploader.h"
#include "upload/Uploaders.h"

class FtpUploader : public Uploader {
  public:
    using TraceProc = std::function<void(const std::string& line)>;

    // Drives a client of its own with the target's time limit and port, message-driven when
    // parts.dispatchEvents is set, else blocking; its traces (the password masked) and its
    // transfer events go to parts' subscribers. Destroying it ends a session a failure left open
    // (QUIT, answered within 2 seconds).
    FtpUploader(UploadTarget target, const UploaderParts& parts);
    ~FtpUploader() override;
    FtpUploader(const FtpUploader&) = delete;
    FtpUploader& operator=(const FtpUploader&) = delete;

    // Puts the server, the port, the account and the target's Security and Fingerprint on the
    // client, then Login. A certificate nothing vouches for is EUntrustedServer
    // (kFtpCertificate), with the message the client gave.
    void Connect(const UploadAccount& account) override;
    // URI := name; DataStream := bytes; Upload.
    void Store(const std::string& name, const std::string& bytes) override;
    // Store under a temporary name beside name (".name.part"), then RNFR and RNTO onto name.
    void StoreWhole(const std::string& name, const std::string& bytes) override;
    // PWD, CWD folder, and CWD back to what PWD named (when it named one). A CWD folder answered
    // with an error is EFolderRefused: "it answered CWD www with 550 ...".
    void CheckFolder(const std::string& folder) override;
    // Logout.
    void Disconnect() override;
    // The client's Cancel.
    void Cancel() override;
    UploadSession Session() const override { return session_; }
    // The target's port.
    uint16_t DefaultPort() const override { return options_.port; }
    // The client it drives, as the last member left it: where it connected, with what
    // protection, in what state.
    const T_FTP& Client() const { return ftp_; }

  private:
    T_FTP ftp_;
    UploadTarget options_;
    UploadSession session_;
};
