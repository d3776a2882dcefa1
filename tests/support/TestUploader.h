// TestUploader: an uploader (upload/Uploader.h) of the tests' own, plugged in through the
// factory (UploaderFactoryOverride), that does its work the way a library with only blocking calls
// would: on a worker thread (RunOffThread), while the calling thread dispatches its events. It
// records what it was asked to do, can hold Connect until the test releases it or a Cancel comes,
// and can fail Connect with an exception the test gives.
//
//     TestUploader::Script script;           // shared: it outlives the uploaders
//     script->holdConnect = true;
//     const UploaderFactoryOverride plugged = TestUploader::Plug(script);
//     ... publish; meanwhile script->Release() or the owner's cancel ends the hold ...
//     EXPECT_EQ(script->Calls(), (std::vector<std::string>{"Connect host:0 jo", ...}));
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "upload/Uploader.h"
#include "upload/Uploaders.h"

class TestUploader : public Uploader {
  public:
    // What the uploaders do and what they saw, shared between the test and every uploader made.
    struct State {
        // Connect waits (on its worker thread) until Release(), a Cancel, or holdLimit passes.
        bool holdConnect = false;
        std::chrono::milliseconds holdLimit{5000};
        // Thrown by Connect (after any hold) when set.
        std::exception_ptr connectFailure;
        // The session Connect reports.
        UploadSession session;

        // Ends a hold of Connect; from any thread.
        void Release();
        // "Connect host:port user", "Store name", "CheckFolder folder", "Disconnect", "Cancel",
        // in the order they came.
        std::vector<std::string> Calls() const;
        // The bytes of the last Store.
        std::string Stored() const;
        // How the last hold ended: "released", "cancelled" or "limit".
        std::string HoldEnd() const;
        // Whether every Connect and Store ran on a thread other than the one that called it.
        bool WorkedOffThread() const;

      private:
        friend class TestUploader;
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        bool cancelled = false;
        std::vector<std::string> calls;
        std::string stored;
        std::string holdEnd;
        bool offThread = true;
    };
    using Script = std::shared_ptr<State>;

    static Script NewScript() { return std::make_shared<State>(); }
    // While the returned override lives, MakeUploader makes TestUploaders on script.
    static std::unique_ptr<UploaderFactoryOverride> Plug(const Script& script);

    explicit TestUploader(Script script) : script_(std::move(script)) {}

    void Connect(const UploadAccount& account) override;
    void Store(const std::string& name, const std::string& bytes) override;
    void CheckFolder(const std::string& folder) override;
    void Disconnect() override;
    void Cancel() override;
    UploadSession Session() const override { return script_->session; }
    uint16_t DefaultPort() const override { return 21; }

  private:
    void Record(const std::string& call);
    // work on a worker thread (RunOffThread), noting whether it ran off the calling thread.
    void OffThread(const std::function<void()>& work);

    Script script_;
};
