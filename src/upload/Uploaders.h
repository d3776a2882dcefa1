// Where the window, the command line and --watch get their uploader (upload/Uploader.h): one
// factory, choosing by the settings, and a seam for tests to put in an uploader of their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/tcpip.h"
#include "upload/UploadTarget.h"
#include "upload/Uploader.h"

// What an owner lends the uploaders it gets.
struct UploaderParts {
    // The owner's FTP client (the window's _FTP1), which FTP uploads then drive: its events, its
    // traces, its mode (message-driven or blocking), its time limit and its port stay as the owner
    // set them. Null: an FTP uploader has a client of its own.
    T_FTP* ftp = nullptr;
    // For an uploader with a client of its own: whether the calling thread runs an event loop
    // that the waits may dispatch (--watch), or the waits block (--publish, --check).
    bool dispatchEvents = false;
    // For an uploader with a client of its own: its conversation with the server, a line at a
    // time, on the calling thread (--verbose); the login's password is masked in it. Unset: none.
    std::function<void(const std::string& line)> trace;

    // The parts of an owner that lends its own FTP client.
    static UploaderParts Lending(T_FTP& client) {
        UploaderParts parts;
        parts.ftp = &client;
        return parts;
    }
};

// The uploader for one publish to target: its protocol's (upload/Protocols.h): SFTP
// (SftpUploader, with the target's time limit, port, host key and key file; a lent FTP client is
// not used), or the FTP client (FtpUploader) with the target's security and trusted certificate,
// and for a client of its own its time limit and port. Under an UploaderFactoryOverride, what its
// maker makes.
std::unique_ptr<Uploader> MakeUploader(const UploadTarget& target, const UploaderParts& parts);

// For tests: while one lives, MakeUploader hands out what maker makes instead, on every thread.
// One at a time.
class UploaderFactoryOverride {
  public:
    using Maker =
        std::function<std::unique_ptr<Uploader>(const UploadTarget&, const UploaderParts&)>;
    explicit UploaderFactoryOverride(Maker maker);
    ~UploaderFactoryOverride();
    UploaderFactoryOverride(const UploaderFactoryOverride&) = delete;
    UploaderFactoryOverride& operator=(const UploaderFactoryOverride&) = delete;
};
