/*
 * Makes an uploader through the protocol table's make function, or through the maker a living
 * override has put in a shared slot.
 */
#include "upload/Uploaders.h"

#include <mutex>
#include <utility>

#include "upload/Protocols.h"

namespace {

// The tests' maker while an override lives; guarded, for owners on other threads.
std::mutex overrideMutex;
UploaderFactoryOverride::Maker overrideMaker;

}  // namespace

std::unique_ptr<Uploader> MakeUploader(const UploadTarget& target, const UploaderParts& parts) {
    // Copied under the lock and called after its release, so that a maker may itself call
    // MakeUploader without locking the mutex twice.
    UploaderFactoryOverride::Maker maker;
    {
        const std::lock_guard<std::mutex> lock(overrideMutex);
        maker = overrideMaker;
    }
    if (maker) return maker(target, parts);
    return ProtocolOf(target.protocol).make(target, parts);
}

UploaderFactoryOverride::UploaderFactoryOverride(Maker maker) {
    const std::lock_guard<std::mutex> lock(overrideMutex);
    overrideMaker = std::move(maker);
}

UploaderFactoryOverride::~UploaderFactoryOverride() {
    const std::lock_guard<std::mutex> lock(overrideMutex);
    overrideMaker = nullptr;
}
