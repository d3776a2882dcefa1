#include "publish/PublishRun.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "net/TcpIpErrors.h"
#include "upload/Protocols.h"

namespace {

// The uploader of a run whose uploads go on a worker thread: the protocol's own uploader is made
// on the thread of the first Connect (the socket component and its notifications belong to the
// thread that makes them), the calls are handed on to it, and a Cancel that comes before it is
// made, or while it is made, is kept and given to it.
class WorkerUploader : public Uploader {
  public:
    WorkerUploader(const UploadTarget& target, UploaderParts parts)
        : target_(target), parts_(std::move(parts)) {}

    void Connect(const UploadAccount& account) override {
        Uploader& made = Made();
        ThrowIfCancelled();
        made.Connect(account);
        // A cancel while the login began may have been cleared by it.
        ThrowIfCancelled();
    }
    void Store(const std::string& name, const std::string& bytes) override {
        Made().Store(name, bytes);
    }
    void StoreWhole(const std::string& name, const std::string& bytes) override {
        Made().StoreWhole(name, bytes);
    }
    void CheckFolder(const std::string& folder) override { Made().CheckFolder(folder); }
    // Only the working thread makes and releases the uploader, so it calls it without the lock,
    // which a Cancel from elsewhere thus never waits for long.
    void Disconnect() override {
        if (Uploader* made = Existing()) made->Disconnect();
    }
    void Cancel() override {
        cancelled_ = true;
        const std::lock_guard lock(mutex_);
        if (made_) made_->Cancel();
    }
    UploadSession Session() const override {
        const Uploader* made = Existing();
        return made != nullptr ? made->Session() : UploadSession();
    }
    uint16_t DefaultPort() const override { return target_.port; }
    const char* ProtocolName() const override { return ProtocolOf(target_.protocol).name; }

    // On the thread that made the uploader: destroys it.
    void Release() {
        std::unique_ptr<Uploader> made;
        {
            const std::lock_guard lock(mutex_);
            made = std::move(made_);
        }
    }

  private:
    Uploader* Existing() const {
        const std::lock_guard lock(mutex_);
        return made_.get();
    }
    Uploader& Made() {
        const std::lock_guard lock(mutex_);
        if (!made_) {
            made_ = MakeUploader(target_, parts_);
            if (cancelled_) made_->Cancel();
        }
        return *made_;
    }
    void ThrowIfCancelled() const {
        if (cancelled_)
            throw ECancelled("The session with " + target_.server.shownHost + " was cancelled");
    }

    UploadTarget target_;
    UploaderParts parts_;
    mutable std::mutex mutex_;
    std::unique_ptr<Uploader> made_;
    std::atomic<bool> cancelled_ = false;
};

std::unique_ptr<Uploader> UploaderFor(const UploadTarget& target, const PublishRunSetup& setup) {
    if (setup.onWorker) return std::make_unique<WorkerUploader>(target, setup.uploader);
    return MakeUploader(target, setup.uploader);
}

}  // namespace

PublishRun::PublishRun(UploadTarget target, PageTemplate& page, PublishRunSetup setup)
    : target_(std::move(target)),
      uploader_(UploaderFor(target_, setup)),
      publisher_(
          *uploader_, target_, page, std::move(setup.settingsFile),
          setup.status ? std::move(setup.status) : Publisher::StatusProc([](const std::string&) {}),
          std::move(setup.origin)) {
    publisher_.CheckOnlineAt(target_.verifyUrl, target_.timeout);
    if (target_.passwordInKeyring)
        publisher_.PasswordInKeyring(setup.keyringPrompt, target_.timeout);
}

void PublishRun::ReleaseUploader() {
    if (auto* worker = dynamic_cast<WorkerUploader*>(uploader_.get())) worker->Release();
}

std::unique_ptr<PublishRun> MakePublishRun(const UploadTarget& target, PageTemplate& page,
                                           PublishRunSetup setup) {
    return std::make_unique<PublishRun>(target, page, std::move(setup));
}
