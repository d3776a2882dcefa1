// The one place a publish run is made, for the window, the command line and the automatic
// publisher alike: the uploader of the target's protocol (upload/Uploaders.h) and the Publisher
// on it, with the target's check online and, when the keyring keeps the target's password, the
// keyring read as the owner allows.
#pragma once

#include <memory>
#include <string>

#include "config/Keyring.h"
#include "publish/PageTemplate.h"
#include "publish/Publisher.h"
#include "upload/UploadTarget.h"
#include "upload/Uploaders.h"

// What the owner gives a run besides the target.
struct PublishRunSetup {
    std::string settingsFile;      // where the settings are saved; the page is written beside it
    std::string origin;            // who publishes, as the history names it
    Publisher::StatusProc status;  // the stages' texts; unset: none shown
    // How a read of the keyring may ask to unlock it, when the keyring keeps the password: only a
    // click of the user's allows it.
    KeyringPrompt keyringPrompt = KeyringPrompt::Never;
    UploaderParts uploader;  // how the uploader waits, and where its traces go
    // The uploader works on a worker thread of the run's owner (publish/TargetsRun.h): it is made
    // on the thread of its first Connect, by MakeUploader there, and released there by
    // ReleaseUploader; uploader.dispatchEvents must then be false.
    bool onWorker = false;
};

// One run: made for one Publish or Check, then destroyed. The target outlives nothing: the run
// keeps its own copy.
class PublishRun {
  public:
    PublishRun(UploadTarget target, PageTemplate& page, PublishRunSetup setup);
    PublishRun(const PublishRun&) = delete;
    PublishRun& operator=(const PublishRun&) = delete;

    const UploadTarget& Target() const { return target_; }
    // The publisher of this run: Publish or Check the settings the target was made from.
    Publisher& Publish() { return publisher_; }
    // With PublishRunSetup::onWorker, on the worker thread once its work is done: the uploader
    // made there is destroyed there. Otherwise nothing.
    void ReleaseUploader();

  private:
    UploadTarget target_;
    std::unique_ptr<Uploader> uploader_;
    Publisher publisher_;
};

// The run that publishes to target (UploadTargetOf, config/Settings.h, made from the settings the
// run publishes), with page and setup.
std::unique_ptr<PublishRun> MakePublishRun(const UploadTarget& target, PageTemplate& page,
                                           PublishRunSetup setup);
