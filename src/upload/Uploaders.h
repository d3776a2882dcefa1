// Where the publish runs get their uploader (upload/Uploader.h): one factory, choosing by the
// target's protocol row (upload/Protocols.h), and a seam for tests to put in an uploader of
// their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "upload/UploadTarget.h"
#include "upload/Uploader.h"

// How an owner wants the uploaders it gets to wait and to report. Every uploader makes its own
// connection; an owner that shows what the connection does (the window's status line, --verbose)
// subscribes to its texts here.
struct UploaderParts {
    // Whether the calling thread runs an event loop that the waits may dispatch (the window,
    // --watch), or the waits block (--publish, --check).
    bool dispatchEvents = false;
    // The conversation with the server, a line at a time, on the calling thread; the login's
    // password is masked in it. Unset: none.
    std::function<void(const std::string& line)> trace;
    // The FTP client's other events, on the calling thread: bytes of a transfer received, and a
    // transfer complete. Unset: not told.
    std::function<void(int32_t bytes)> received;
    std::function<void()> completed;
};

// The uploader for one publish to target: its protocol's (upload/Protocols.h): SFTP
// (SftpUploader, with the target's time limit, port, host key and key file), or an FTP client of
// its own (FtpUploader) with the target's time limit, port, security and trusted certificate. Under
// an UploaderFactoryOverride, what its maker makes.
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
