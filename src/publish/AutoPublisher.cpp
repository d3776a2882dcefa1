#include "publish/AutoPublisher.h"

#include <optional>
#include <utility>

#include "net/TcpIpErrors.h"
#include "platform/Exceptions.h"
#include "publish/History.h"
#include "publish/Messages.h"
#include "publish/OnlineCheck.h"
#include "publish/PublishRun.h"

AutoPublisher::AutoPublisher(SettingsFile file, UploaderParts parts, PageTemplate& page,
                             const StoredSettings& loaded, AutoPublish::Timing timing,
                             AutoPublish::Now now, Hooks hooks)
    : file_(std::move(file)),
      parts_(parts),
      page_(page),
      rules_(loaded.PageStates(), timing),
      now_(std::move(now)),
      hooks_(std::move(hooks)),
      known_(loaded),
      stamp_(file_.Stamp()),
      quietPing_(timing.publicLookup),
      ping_(hooks_.pingFailed) {}

void AutoPublisher::Ping(const Outcome& outcome) {
    // A publish the stop cancelled says nothing of the machine's publishing.
    if (stopped_ || !outcome.online) return;
    const int timeout = known_.options.timeout;
    lastPing_ = now_();
    lastFailed_ = !outcome.published;
    if (outcome.published)
        ping_.Success(known_.options.ping, timeout);
    else
        ping_.Failure(known_.options.ping, outcome.failure.OneLine(), timeout);
}

void AutoPublisher::PingQuiet(AutoPublish::Clock::time_point now) {
    if (known_.options.ping.empty() || lastFailed_ || Running()) return;
    if (seen_.Text().empty() || seen_.Text() != rules_.LastPublished()) return;
    if (lastPing_ && now - *lastPing_ < quietPing_) return;
    lastPing_ = now;
    ping_.Success(known_.options.ping, known_.options.timeout);
}

void AutoPublisher::Cancel() {
    if (running_ != nullptr) running_->Cancel();
    checkCancelled_ = true;
}

void AutoPublisher::Check(const PageAddress& address, bool announced, const std::string& via) {
    if (stopped_ || !onChange_) return;
    FollowRecord();
    const auto now = now_();
    seen_ = address;
    via_ = via;
    rules_.AddressSeen(address.Text(), now, announced);
    if (hooks_.mayStart && !hooks_.mayStart()) return;
    if (rules_.CheckDue(now)) {
        Recheck();
        return;
    }
    if (!rules_.Due(now)) {
        PingQuiet(now);
        return;
    }
    // The address pending is the one seen last (AutoPublish::Pending), found as seen_ holds it.
    rules_.Started();
    Publish(true, seen_);
}

bool AutoPublisher::PublishOfflineOnExit(const PageAddress& found) {
    stopped_ = true;
    std::string ignored;
    Reload(ignored);  // an unreadable file is said by the publish, which reads it again
    if (!known_.options.offlineOnExit) return false;
    Publish(false, found);
    return true;
}

bool AutoPublisher::Reload(std::string& error) {
    try {
        known_ = file_.Load();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

void AutoPublisher::FollowRecord() {
    const FileStamp stamp = file_.Stamp();
    if (stamp == stamp_) return;
    stamp_ = stamp;
    std::string ignored;
    if (!Reload(ignored)) return;  // the next publish says why
    // Only a record tells what the page states: IP is saved before an upload that may fail.
    if (!known_.pageShows.empty() && known_.pageShows != rules_.LastPublished())
        rules_.PagePublished(known_.pageShows, now_());
}

void AutoPublisher::Publish(bool online, const PageAddress& found) {
    const std::string& address = found.Text();
    Outcome outcome;
    outcome.online = online;
    outcome.address = address;
    if (hooks_.starting) hooks_.starting(online);
    // The history names the protocol that gave the address, for a source that can ask more
    // than one way.
    const std::string origin =
        online ? hooks_.byItself + (via_.empty() ? "" : ", the address over " + via_)
               : hooks_.atEnd;
    std::unique_ptr<PublishRun> run;
    Publisher* publisher = nullptr;
    try {
        std::string unreadable;
        if (!Reload(unreadable)) throw EFOpenError(file_.Name());
        PageSettings settings = known_.page;
        // The OFFLINE page before the first address was found keeps the address saved last.
        if (online || !address.empty()) settings.address = address;
        checkCancelled_ = false;
        PublishRunSetup setup;
        setup.settingsFile = file_.Name();
        setup.origin = origin;
        setup.status = hooks_.status;
        // Nobody clicked: a locked keyring is a failure, never a prompt.
        setup.keyringPrompt = KeyringPrompt::Never;
        setup.uploader = parts_;
        // The file's one target; the address is the page's, not the target's.
        run =
            MakePublishRun(UploadTargetOf(known_.Model().targets.front()), page_, std::move(setup));
        publisher = &run->Publish();
        running_ = publisher;
        publisher->Publish(settings, online, PublishSaves::Address, found);
        outcome.updated = publisher->Updated();
        outcome.wentInClear = publisher->WentInClear();
        outcome.published = true;
        keyringFailure_.clear();
        if (online) rules_.Succeeded(address);
    } catch (const ENotOnline& e) {
        // The server has the page: it is not uploaded again, only checked again.
        outcome.failure = publisher->Failure(e);
        outcome.uploaded = true;
        outcome.updated = publisher->Updated();
        outcome.wentInClear = publisher->WentInClear();
        keyringFailure_.clear();
        if (online)
            rules_.Succeeded(address);
        else
            rules_.PagePublished(kPageShowsOffline, now_());
        unchecked_ = {online,
                      address,
                      known_.options.verifyUrl,
                      publisher->Uploaded(),
                      publisher->ServerText(),
                      publisher->Updated()};
        // Checking again after the program's end would find nobody to tell.
        if (online && !stopped_) {
            outcome.nextTryIn = rules_.CheckFailed(now_());
            outcome.nextTry = NextTryText(outcome.nextTryIn);
        }
    } catch (const std::exception& e) {
        if (publisher != nullptr) {
            outcome.failure = publisher->Failure(e);
        } else {
            // The settings file could not be read: no publish began, but one was due.
            FailureContext context;
            context.settingsFile = file_.Name();
            outcome.failure = DescribeFailure(e, context);
            HistoryEntry entry{
                online, origin, address, "", HistoryEntry::Result::Failed, outcome.failure.text};
            RecordPublish(file_.Name(), entry, "");
        }
        const bool keyring = dynamic_cast<const EKeyringError*>(&e) != nullptr;
        outcome.repeated = keyring && outcome.failure.text == keyringFailure_;
        keyringFailure_ = keyring ? outcome.failure.text : std::string();
        if (online) {
            outcome.nextTryIn = rules_.Failed(now_());
            outcome.nextTry = NextTryText(outcome.nextTryIn);
        }
    }
    running_ = nullptr;
    if (!online && outcome.published) rules_.PagePublished(kPageShowsOffline, now_());
    Ping(outcome);
    if (hooks_.ended) hooks_.ended(online);
    if (hooks_.done) hooks_.done(outcome);
}

void AutoPublisher::Recheck() {
    Outcome outcome;
    outcome.online = unchecked_.online;
    outcome.address = unchecked_.address;
    outcome.uploaded = true;
    outcome.recheck = true;
    if (hooks_.starting) hooks_.starting(outcome.online);
    if (hooks_.status) hooks_.status(kCheckingOnlineText);
    HistoryEntry entry{outcome.online,
                       hooks_.byItself,
                       unchecked_.address,
                       unchecked_.server,
                       HistoryEntry::Result::CheckedOnline,
                       ""};
    checkCancelled_ = false;
    rechecking_ = true;
    try {
        CheckPageOnline(unchecked_.url, unchecked_.bytes, known_.options.timeout, &checkCancelled_);
        rules_.CheckDone();
        outcome.published = true;
        outcome.updated = unchecked_.updated;
        outcome.updated.notes.push_back(kCheckedOnlineNote);
    } catch (const std::exception& e) {
        FailureContext context;
        context.settingsFile = file_.Name();
        context.stage = PublishStage::CheckingOnline;
        outcome.failure = DescribeFailure(e, context);
        if (dynamic_cast<const ECancelled*>(&e) != nullptr) {
            entry.result = HistoryEntry::Result::Cancelled;
        } else {
            const auto* notOnline = dynamic_cast<const ENotOnline*>(&e);
            entry.result = notOnline != nullptr && notOnline->Reached
                               ? HistoryEntry::Result::NotOnline
                               : HistoryEntry::Result::NotChecked;
            entry.failure = outcome.failure.text;
        }
        outcome.nextTryIn = rules_.CheckFailed(now_());
        outcome.nextTry = NextTryText(outcome.nextTryIn);
    }
    rechecking_ = false;
    const std::string unrecorded = RecordPublish(file_.Name(), entry, "");
    if (outcome.published && !unrecorded.empty()) outcome.updated.notes.push_back(unrecorded);
    Ping(outcome);
    if (hooks_.ended) hooks_.ended(outcome.online);
    if (hooks_.done) hooks_.done(outcome);
}
