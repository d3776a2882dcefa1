#include "publish/AutoPublisher.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "config/PasswordPlace.h"
#include "net/TcpIpErrors.h"
#include "platform/Exceptions.h"
#include "publish/History.h"
#include "publish/Messages.h"
#include "publish/OnlineCheck.h"
#include "publish/PublishRun.h"

namespace {

// A target's name as the settings compare it: ASCII letters folded.
std::string Key(const std::string& name) {
    std::string key = name;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// What the page states at the start: target 1's, unless a further target's record differs (or
// it has none), when some page is stale and the address is due.
std::string StatedAtStart(const StoredSettings& loaded) {
    for (const TargetSettings& target : loaded.targets)
        if (target.pageShows != loaded.PageStates()) return "";
    return loaded.PageStates();
}

}  // namespace

AutoPublisher::AutoPublisher(SettingsFile file, UploaderParts parts, PageTemplate& page,
                             const StoredSettings& loaded, AutoPublish::Timing timing,
                             AutoPublish::Now now, Hooks hooks)
    : file_(std::move(file)),
      parts_(parts),
      page_(page),
      rules_(StatedAtStart(loaded), timing),
      now_(std::move(now)),
      hooks_(std::move(hooks)),
      known_(loaded),
      stamp_(file_.Stamp()),
      quietPing_(timing.publicLookup),
      events_(loaded.PageStates()),
      notifier_(
          [name = file_.Name(), said = hooks_.notifyFailed](const std::string& text) {
              RecordNotifyFailure(name, text);
              if (said) said(text);
          },
          timing),
      ping_(hooks_.pingFailed) {
    targetShows_[kMainTargetName] = loaded.PageStates();
    for (const TargetSettings& target : loaded.targets)
        targetShows_[Key(target.name)] = target.pageShows;
}

void AutoPublisher::PagePublished(const std::string& shown,
                                  const std::vector<std::string>& targets) {
    if (targets.empty()) {
        for (auto& [name, shows] : targetShows_) shows = shown;
    } else {
        for (const std::string& name : targets) targetShows_[Key(name)] = shown;
    }
    const std::string all = AllTargetsShow();
    rules_.PagePublished(all.empty() ? std::string() : shown, now_());
}

std::string AutoPublisher::AllTargetsShow() const {
    std::string all;
    for (const auto& [name, shows] : targetShows_) {
        if (shows.empty() || (!all.empty() && shows != all)) return "";
        all = shows;
    }
    return all;
}

void AutoPublisher::Report(const PublishReport& report) {
    const std::optional<NotifyEvent> event = events_.Heard(report);
    if (!event) return;
    if (hooks_.notify) hooks_.notify(*event);
    if (!Wants(known_.options.notify.events.Effective(), *event)) return;
    // The mail password is read here, on the owner's thread, when the keyring keeps it.
    std::string why;
    const ProgramOptions options = WithMailPassword(known_.options, why);
    if (!why.empty() && why != mailKeyringFailure_ && hooks_.notifyFailed) hooks_.notifyFailed(why);
    mailKeyringFailure_ = why;
    notifier_.Tell(*event, options.notify, options.timeout);
}

void AutoPublisher::Tell(const Outcome& outcome) {
    // A publish the stop cancelled says nothing of the machine's publishing.
    if (outcome.cancelled || (stopped_ && outcome.online && !outcome.published)) return;
    const PageAddress address = PageAddress::FromText(outcome.address);
    PublishReport report;
    if (!outcome.targets.empty()) {
        // A file with further targets: the targets this publish went to, each named.
        TargetsOutcome ended;
        ended.targets = outcome.targets;
        report = ReportOf(ended, outcome.online, address, /*named=*/true);
    } else {
        report.online = outcome.online;
        report.address = address;
        report.targets = TargetHosts(known_.Model());
    }
    report.published = outcome.published;
    report.failure = outcome.failure.text;
    report.advice = outcome.failure.advice;
    Report(report);
}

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
    if (runningTargets_ != nullptr) runningTargets_->Cancel();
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
    // The publish gets a copy: a newer address seen while it runs (its uploads wait in the event
    // loop, where the watch's answers come) is the next publish's, not the one recorded for it.
    rules_.Started();
    const PageAddress pending = seen_;
    Publish(true, pending);
}

bool AutoPublisher::PublishOfflineOnExit(const PageAddress& found) {
    stopped_ = true;
    std::string ignored;
    Reload(ignored);  // an unreadable file is said by the publish, which reads it again
    if (!known_.options.offlineOnExit) return false;
    Publish(false, found);
    // Its notification goes out before the program ends, each channel within its time limit.
    const NotifyOptions& notify = known_.options.notify;
    notifier_.Flush(std::chrono::steady_clock::now() +
                    std::chrono::seconds(static_cast<long>(ChannelsOf(notify).size()) *
                                         std::max(known_.options.timeout, kNotifyCommandSeconds)));
    return true;
}

bool AutoPublisher::Reload(std::string& error) {
    try {
        // If Load throws, nothing is assigned and known_ keeps the settings read last.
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
    if (!known_.targets.empty()) {
        bool changed = false;
        const auto follow = [&](const std::string& name, const std::string& record) {
            std::string& shows = targetShows_[Key(name)];
            if (record.empty() || record == shows) return;
            shows = record;
            changed = true;
        };
        follow(kMainTargetName, known_.pageShows);
        for (const TargetSettings& target : known_.targets) follow(target.name, target.pageShows);
        const std::string all = AllTargetsShow();
        if (changed && all != rules_.LastPublished()) rules_.PagePublished(all, now_());
        return;
    }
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
        if (!known_.targets.empty()) {
            PublishToTargets(online, found, outcome);
            running_ = nullptr;
            if (!online && !outcome.targets.empty())
                rules_.PagePublished(kPageShowsOffline, now_());
            Ping(outcome);
            if (hooks_.ended) hooks_.ended(online);
            if (hooks_.done) hooks_.done(outcome);
            Tell(outcome);
            return;
        }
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
        outcome.cancelled = dynamic_cast<const ECancelled*>(&e) != nullptr;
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
    Tell(outcome);
}

void AutoPublisher::PublishToTargets(bool online, const PageAddress& found, Outcome& outcome) {
    const std::string& address = found.Text();
    const std::string shown = online ? address : std::string(kPageShowsOffline);
    PageSettings settings = known_.page;
    if (online || !address.empty()) settings.address = address;
    // Online, only where the page does not state the address yet; every target when all do (a
    // publish due all the same).
    const ::Settings model = known_.Model();
    std::vector<TargetSettings> targets;
    for (const TargetSettings& target : model.targets)
        if (!online || targetShows_[Key(target.name)] != shown) targets.push_back(target);
    if (targets.empty()) targets = model.targets;
    // Target 1's fields are the file's, as for one target.
    PublishRunSetup setup;
    setup.settingsFile = file_.Name();
    setup.origin = online ? hooks_.byItself : hooks_.atEnd;
    setup.status = hooks_.status;
    setup.keyringPrompt = KeyringPrompt::Never;
    setup.uploader = parts_;
    TargetsRun run(targets, page_, std::move(setup));
    runningTargets_ = &run;
    const TargetsOutcome ended = run.Publish(settings, online, PublishSaves::Address, found);
    runningTargets_ = nullptr;
    outcome.targets = ended.targets;
    outcome.cancelled = ended.AnyCancelled();
    bool uploadedAll = true;
    for (const TargetOutcome& target : ended.targets) {
        if (target.uploaded) targetShows_[Key(target.name)] = shown;
        uploadedAll = uploadedAll && target.uploaded;
        outcome.wentInClear = outcome.wentInClear || target.wentInClear;
    }
    keyringFailure_.clear();
    if (ended.AllPublished()) {
        outcome.published = true;
        outcome.updated = ended.Updated();
        if (online) rules_.Succeeded(address);
        return;
    }
    outcome.failure = ended.Failure();
    outcome.uploaded = uploadedAll;
    // Uploaded everywhere but not seen online somewhere: not uploaded again.
    if (uploadedAll) {
        if (online) rules_.Succeeded(address);
        return;
    }
    if (online) {
        outcome.nextTryIn = rules_.Failed(now_());
        outcome.nextTry = NextTryText(outcome.nextTryIn);
    }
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
            outcome.cancelled = true;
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
    Tell(outcome);
}
