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

class FtpUploader : public Uploader {
  public:
    using TraceProc = std::function<void(const std::string& line)>;

    // Drives client, the owner's: its events, its mode, its time limit and its port stay as the
    // owner sets them (a port the server text names is used for one session and the owner's put
    // back when this uploader goes), and it stays logged in after a failure (its next Login ends
    // that session first), as the owner's client would.
    FtpUploader(T_FTP& client, UploadTarget target);
    // Drives a client of its own with the target's time limit and port, message-driven when
    // dispatchEvents is set, else blocking; its traces go to trace (when set). Destroying it ends
    // a session a failure left open (QUIT, answered within 2 seconds).
    FtpUploader(UploadTarget target, bool dispatchEvents, TraceProc trace);
    ~FtpUploader() override;
    FtpUploader(const FtpUploader&) = delete;
    FtpUploader& operator=(const FtpUploader&) = delete;

    // Puts the server, the port, the account and the target's Security and Fingerprint on the
    // client, then Login. A certificate nothing vouches for is EUntrustedServer
    // (kFtpCertificate), with the message the client gave.
    void Connect(const UploadAccount& account) override;
    // URI := name; DataStream := bytes; Upload.
    void Store(const std::string& name, const std::string& bytes) override;
    // PWD, CWD folder, and CWD back to what PWD named (when it named one). A CWD folder answered
    // with an error is EFolderRefused: "it answered CWD www with 550 ...".
    void CheckFolder(const std::string& folder) override;
    // Logout.
    void Disconnect() override;
    // The client's Cancel.
    void Cancel() override;
    UploadSession Session() const override { return session_; }
    // The client's Port as the owner set it, or the target's port for a client of its own.
    uint16_t DefaultPort() const override { return ownersPort_; }

  private:
    std::unique_ptr<T_FTP> own_;
    T_FTP& ftp_;
    UploadTarget options_;
    uint16_t ownersPort_;  // the client's Port as the owner set it, put back at the end
    UploadSession session_;
};
