// The windowless publish road set up as the command line and --watch set it up, for the tests
// that drive Publisher and AutoPublisher directly: the one place these tests make them from a
// settings file (an uploader of its own whose waits block, the file's check URL, the keyring
// where the file keeps the password there), and the settings file they start from.
#pragma once

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/Settings.h"
#include "publish/AutoPublisher.h"
#include "publish/PageTemplate.h"
#include "publish/PublishRun.h"
#include "publish/Publisher.h"
#include "settings/Wmiscio.h"

// Who publishes, as the history names the tests' publishes.
inline constexpr const char* kTestOrigin = "the test";

// A settings file for a publish of File=myip.htm into Path to server:port as user, with password
// (scrambled, as the program stores it); extra: more lines, each section header included.
inline void WritePublishSettings(const std::string& file, const std::string& server, int port,
                                 const std::string& user, const std::string& password,
                                 const std::string& path, const std::string& extra) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << "[Page]\r\nName=jo@example.com\r\nPath=" << path
        << "\r\nFile=myip.htm\r\nBackground=ABCDEF\r\n\r\n[FTP]\r\nServer=" << server
        << "\r\nUser=" << user << "\r\nPass=" << ScramblePassword(password) << "\r\nPort=" << port
        << "\r\nSecurity=plain\r\n"
        << extra;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One publish run on the settings file as hailpost --publish makes it, with what it said.
struct PublishRoad {
    StoredSettings stored;          // the settings file as it was loaded
    std::vector<std::string> said;  // the stages the publisher announced, in order
    PageTemplate page;
    std::unique_ptr<PublishRun> run;
    Publisher* publisher = nullptr;  // the run's
};

inline std::unique_ptr<PublishRoad> MakePublishRoad(const std::string& settingsFile) {
    auto road = std::make_unique<PublishRoad>();
    road->stored = SettingsFile(settingsFile).Load();
    PublishRunSetup setup;
    setup.settingsFile = settingsFile;
    setup.origin = kTestOrigin;
    setup.status = [said = &road->said](const std::string& text) { said->push_back(text); };
    setup.keyringPrompt = KeyringPrompt::Never;
    road->run = MakePublishRun(UploadTargetOf(road->stored.Model().targets.front()), road->page,
                               std::move(setup));
    road->publisher = &road->run->Publish();
    return road;
}

// The automatic publisher on the settings file as --watch makes it, on a clock the test moves
// (the program's own timing: an address settles in 10 s), with the outcomes it told.
struct AutomaticRoad {
    AutoPublish::Clock::time_point now =
        AutoPublish::Clock::time_point{} + std::chrono::seconds(1000);
    std::vector<AutoPublisher::Outcome> outcomes;
    std::vector<NotifyEvent> events;  // the events of publishing it told, in order
    // The channels' failures it said, from the notifier's thread.
    std::mutex saidMutex;
    std::vector<std::string> notifyFailures;
    PageTemplate page;
    std::unique_ptr<AutoPublisher> publisher;
};

inline std::unique_ptr<AutomaticRoad> MakeAutomaticRoad(const std::string& settingsFile,
                                                        AutoPublish::Timing timing = {}) {
    auto road = std::make_unique<AutomaticRoad>();
    AutoPublisher::Hooks hooks;
    hooks.byItself = kTestOrigin;
    hooks.done = [outcomes = &road->outcomes](const AutoPublisher::Outcome& outcome) {
        outcomes->push_back(outcome);
    };
    hooks.notify = [events = &road->events](const NotifyEvent& event) { events->push_back(event); };
    hooks.notifyFailed = [road = road.get()](const std::string& text) {
        const std::lock_guard<std::mutex> lock(road->saidMutex);
        road->notifyFailures.push_back(text);
    };
    road->publisher = std::make_unique<AutoPublisher>(
        SettingsFile(settingsFile), UploaderParts{}, road->page, SettingsFile(settingsFile).Load(),
        timing, [now = &road->now] { return *now; }, hooks);
    road->publisher->PublishOnChange(true);
    return road;
}
