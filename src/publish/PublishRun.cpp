#include "publish/PublishRun.h"

#include <utility>

PublishRun::PublishRun(UploadTarget target, PageTemplate& page, PublishRunSetup setup)
    : target_(std::move(target)),
      uploader_(MakeUploader(target_, setup.uploader)),
      publisher_(
          *uploader_, target_, page, std::move(setup.settingsFile),
          setup.status ? std::move(setup.status) : Publisher::StatusProc([](const std::string&) {}),
          std::move(setup.origin)) {
    publisher_.CheckOnlineAt(target_.verifyUrl, target_.timeout);
    if (target_.passwordInKeyring)
        publisher_.PasswordInKeyring(setup.keyringPrompt, target_.timeout);
}

std::unique_ptr<PublishRun> MakePublishRun(const UploadTarget& target, PageTemplate& page,
                                           PublishRunSetup setup) {
    return std::make_unique<PublishRun>(target, page, std::move(setup));
}
