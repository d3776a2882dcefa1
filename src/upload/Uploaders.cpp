#include "upload/Uploaders.h"

#include <mutex>
#include <utility>

#include "upload/FtpUploader.h"
#include "upload/SftpUploader.h"

namespace {

// The tests' maker while an override lives; guarded, for owners on other threads.
std::mutex overrideMutex;
UploaderFactoryOverride::Maker overrideMaker;

}  // namespace

std::unique_ptr<Uploader> MakeUploader(const ProgramOptions& options, const UploaderParts& parts) {
    UploaderFactoryOverride::Maker maker;
    {
        const std::lock_guard<std::mutex> lock(overrideMutex);
        maker = overrideMaker;
    }
    if (maker) return maker(options, parts);
    if (options.protocol == UploadProtocol::Sftp)
        return std::make_unique<SftpUploader>(options, parts.trace);
    if (parts.ftp != nullptr) return std::make_unique<FtpUploader>(*parts.ftp, options);
    return std::make_unique<FtpUploader>(options, parts.dispatchEvents, parts.trace);
}

UploaderFactoryOverride::UploaderFactoryOverride(Maker maker) {
    const std::lock_guard<std::mutex> lock(overrideMutex);
    overrideMaker = std::move(maker);
}

UploaderFactoryOverride::~UploaderFactoryOverride() {
    const std::lock_guard<std::mutex> lock(overrideMutex);
    overrideMaker = nullptr;
}
