/*
 * A scripted uploader whose state is shared with the test under one mutex. Calls are recorded on
 * the calling thread, while Connect and Store do their work through OffThread. A held Connect
 * sleeps on the condition variable until Release, Cancel or the time limit wakes it. Connect
 * clears both flags first, so a Release or Cancel counts only if it comes after that.
 */
#include "support/TestUploader.h"

#include "net/TcpIpErrors.h"
#include "upload/WorkerCall.h"

void TestUploader::State::Release() {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
}

std::vector<std::string> TestUploader::State::Calls() const {
    const std::lock_guard lock(mutex);
    return calls;
}

std::string TestUploader::State::Stored() const {
    const std::lock_guard lock(mutex);
    return stored;
}

std::string TestUploader::State::HoldEnd() const {
    const std::lock_guard lock(mutex);
    return holdEnd;
}

bool TestUploader::State::WorkedOffThread() const {
    const std::lock_guard lock(mutex);
    return offThread;
}

std::unique_ptr<UploaderFactoryOverride> TestUploader::Plug(const Script& script) {
    // The lambda holds its own copy of the shared pointer, so the state lives as long as the
    // factory may be called.
    return std::make_unique<UploaderFactoryOverride>(
        [script](const UploadTarget&, const UploaderParts&) -> std::unique_ptr<Uploader> {
            return std::make_unique<TestUploader>(script);
        });
}

void TestUploader::Record(const std::string& call) {
    const std::lock_guard lock(script_->mutex);
    script_->calls.push_back(call);
}

void TestUploader::OffThread(const std::function<void()>& work) {
    const std::thread::id caller = std::this_thread::get_id();
    RunOffThread([&] {
        {
            // This lock must end before work runs: work takes the same mutex, which is not
            // recursive. One run on the caller's thread clears offThread for good.
            const std::lock_guard lock(script_->mutex);
            if (std::this_thread::get_id() == caller) script_->offThread = false;
        }
        work();
    });
}

void TestUploader::Connect(const UploadAccount& account) {
    Record("Connect " + account.host + ":" + std::to_string(account.port) + " " + account.user);
    {
        const std::lock_guard lock(script_->mutex);
        script_->cancelled = false;
        script_->released = false;
    }
    OffThread([this] {
        State& s = *script_;
        std::unique_lock lock(s.mutex);
        if (s.holdConnect) {
            // Waiting gives up the mutex, so Release and Cancel can get in. The result is false
            // only when the limit passes with neither flag set; Connect then goes on as if
            // released.
            const bool ended =
                s.changed.wait_for(lock, s.holdLimit, [&] { return s.released || s.cancelled; });
            // With both flags set, cancelled wins.
            s.holdEnd = !ended ? "limit" : s.cancelled ? "cancelled" : "released";
        }
        if (s.cancelled) throw ECancelled("Cancelled");
        if (s.connectFailure) std::rethrow_exception(s.connectFailure);
    });
}

void TestUploader::Store(const std::string& name, const std::string& bytes) {
    Record("Store " + name);
    OffThread([&] {
        State& s = *script_;
        const std::lock_guard lock(s.mutex);
        // A Cancel stays in force until the next Connect, so a Store in between throws and leaves
        // the earlier bytes.
        if (s.cancelled) throw ECancelled("Cancelled");
        s.stored = bytes;
    });
}

void TestUploader::CheckFolder(const std::string& folder) {
    Record("CheckFolder " + folder);
}

void TestUploader::Disconnect() {
    Record("Disconnect");
}

void TestUploader::Cancel() {
    // Recorded before locking, since Record takes the mutex itself.
    Record("Cancel");
    const std::lock_guard lock(script_->mutex);
    script_->cancelled = true;
    script_->changed.notify_all();
}
