#include "cli/Watch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <utility>

#include "cli/Actions.h"
#include "publish/Messages.h"
#include "publish/StopRequests.h"
#include "publish/WatchState.h"

namespace {

std::string Stamp() {
    return QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString() + " ";
}

// The notes of a publish's final status, as the window's status line gives them: each after
// "; " (the password in clear, the address's reach, where the page went, checked online).
std::string Notes(const UpdatedStatus& updated) {
    std::string text;
    for (const std::string& note : updated.notes) text += "; " + note;
    return text;
}

// The wall clock's time after from now, as the service's status line says it.
std::string ClockIn(std::chrono::milliseconds after, const char* format) {
    return QDateTime::currentDateTime().addMSecs(after.count()).toString(format).toStdString();
}

}  // namespace

Watcher::Watcher(std::string file, std::FILE* err, AutomaticSetup automatic, bool verbose)
    : file_(std::move(file)), err_(err), automatic_(std::move(automatic)), verbose_(verbose) {
    AddressWatch::Events events;
    events.lookupFailed = [this](const std::string& text) { Say(err_, Stamp() + text); };
    events.familyMissing = events.lookupFailed;
    events.verdict = [this](const std::string& verdict) {
        if (!verdict.empty()) Say(err_, Stamp() + verdict + ".");
    };
    // Driven by the kernel's announcements, a new address is published as it is found, not at
    // the next tick.
    events.found = [this](const PageAddress&) {
        if (watch_ && watch_->OnKernelEvents()) nudge_.start();
    };
    watch_ = std::make_unique<AddressWatch>(events, automatic_.timing.publicLookup, automatic_.now,
                                            automatic_.lookups);
    nudge_.setSingleShot(true);
    nudge_.setInterval(0);
    QObject::connect(&nudge_, &QTimer::timeout, [this] {
        if (publisher_ && !stopping_) CheckAddress();
    });
}

Watcher::~Watcher() = default;

bool Watcher::Start() {
    StoredSettings stored;
    if (!LoadPublishSettings(file_, stored, err_)) return false;
    watch_->Use(stored.options.source, stored.options.timeout, stored.options.family,
                stored.options.moreSources, stored.options.agree);
    AutoPublisher::Hooks hooks;
    hooks.mayStart = [this] { return !stopping_; };
    hooks.byItself = "hailpost --watch";
    hooks.atEnd = "hailpost --watch, as it stopped";
    hooks.done = [this](const AutoPublisher::Outcome& outcome) { Done(outcome); };
    hooks.starting = [this](bool) { publishSince_ = automatic_.now(); };
    hooks.pingFailed = [this](const std::string& why) { Say(err_, Stamp() + why); };
    hooks.notifyFailed = [this](const std::string& text) { Say(err_, Stamp() + text); };
    hooks.ended = [this](bool) { publishSince_.reset(); };
    // The uploaders wait in the event loop, so a signal is seen while a publish waits.
    UploaderParts parts;
    parts.dispatchEvents = true;
    if (verbose_) parts.trace = TraceLines(err_, Stamp);
    publisher_ = std::make_unique<AutoPublisher>(SettingsFile(file_), parts, page_, stored,
                                                 automatic_.timing, automatic_.now, hooks);
    // --watch is there to publish the address whenever it changes, whatever OnChange says.
    publisher_->PublishOnChange(true);
    Say(err_, Stamp() + "watching the address for " + file_);
    if (verbose_ && !watch_->OnKernelEvents() && !watch_->ChangesProblem().empty())
        Say(err_, Stamp() + watch_->ChangesProblem() + "; the address is asked every second");
    NoteState(automatic_.timing.publicLookup, "");
    watch_->Tick();
    return true;
}

void Watcher::Tick() {
    CheckAddress();
    // A new address source or family saved in the file meanwhile (by the window's Options dialog)
    // is asked from now on.
    const ProgramOptions& options = publisher_->Settings().options;
    watch_->Use(options.source, options.timeout, options.family, options.moreSources,
                options.agree);
    watch_->Tick();
}

void Watcher::CheckAddress() {
    NoteLookups();
    if (!ready_ && !watch_->Address().Text().empty()) {
        ready_ = true;
        Report("READY=1\nSTATUS=Watching the address: " + watch_->Address().Text() + " found at " +
               ClockIn({}, "hh:mm:ss"));
    }
    publisher_->Check(watch_->Address(), watch_->Announced(), watch_->Via());
    // A page that states the address already when the watch begins is said once: the watch
    // then waits quietly for a change.
    if (!saidCurrent_ && !publisher_->Running()) {
        const std::string& address = watch_->Address().Text();
        if (!address.empty() && address == publisher_->PageStates()) {
            saidCurrent_ = true;
            Say(err_, Stamp() + "the page states " + address + " already; waiting for a change");
        }
    }
}

bool Watcher::Stop() {
    stopping_ = true;
    publisher_->Stop();
    if (!publisher_->Running()) return false;
    publisher_->Cancel();
    return true;
}

void Watcher::Finish() {
    Report("STOPPING=1\nSTATUS=Stopping");
    publisher_->PublishOfflineOnExit(watch_->Address());
    RemoveWatchState(file_);
    Say(err_, Stamp() + "stopped");
}

void Watcher::NoteState(std::chrono::milliseconds next, const std::string& advice) {
    WatchState state;
    state.pid = static_cast<long>(QCoreApplication::applicationPid());
    state.nextCheck = ClockIn(next, "yyyy-MM-dd hh:mm:ss");
    state.advice = advice;
    const std::string unwritten = WriteWatchState(file_, state);
    if (!unwritten.empty() && unwritten != stateProblem_) Say(err_, Stamp() + unwritten);
    stateProblem_ = unwritten;
}

void Watcher::Report(const std::string& lines) const {
    if (automatic_.service.send) automatic_.service.send(lines);
}

void Watcher::NoteLookups() {
    if (!watch_->OwnLookupOut() && !watch_->PublicLookupOut())
        lookupOutSince_.reset();
    else if (!lookupOutSince_)
        lookupOutSince_ = automatic_.now();
}

void Watcher::Watchdog() {
    NoteLookups();
    const auto now = automatic_.now();
    const auto interval = automatic_.service.watchdog;
    const auto stuck = [&](const std::optional<AddressWatch::Clock::time_point>& since) {
        return since && now - *since >= interval;
    };
    if (stuck(lookupOutSince_) || stuck(publishSince_)) return;
    Report("WATCHDOG=1");
}

void Watcher::Done(const AutoPublisher::Outcome& outcome) {
    saidCurrent_ = true;  // after a publish, the page being current is no news
    if (outcome.online && !stopping_) {
        if (outcome.published)
            NoteState(automatic_.timing.publicLookup, "");
        else
            NoteState(outcome.nextTryIn, outcome.failure.advice);
        const std::string server = publisher_->Settings().page.server;
        if (outcome.published)
            Report("STATUS=Published " + outcome.address + " at " + ClockIn({}, "hh:mm:ss") +
                   " to " + server + "; next check " +
                   ClockIn(automatic_.timing.publicLookup, "hh:mm"));
        else if (!outcome.repeated)
            Report("STATUS=Publish failed at " + ClockIn({}, "hh:mm:ss") + ": " +
                   FirstSentence(outcome.failure.OneLine()) + "; next try " +
                   ClockIn(outcome.nextTryIn, "hh:mm"));
    }
    if (!outcome.online) {
        Say(err_,
            Stamp() + (outcome.published
                           ? "published the OFFLINE page" + Notes(outcome.updated)
                           : "publishing the OFFLINE page failed: " + outcome.failure.OneLine()));
        return;
    }
    if (outcome.recheck)
        Say(err_, Stamp() + (outcome.published
                                 ? "checked " + outcome.address + " online"
                                 : "checking " + outcome.address + " online failed again: " +
                                       outcome.failure.OneLine() + outcome.nextTry));
    else if (outcome.published)
        Say(err_, Stamp() + "published " + outcome.address + Notes(outcome.updated));
    else if (outcome.uploaded)
        Say(err_, Stamp() + "uploaded " + outcome.address + Notes(outcome.updated) +
                      ", but the check online failed: " + outcome.failure.OneLine() +
                      outcome.nextTry);
    // A publish cancelled by the stop says nothing; a locked keyring is said once.
    else if (!stopping_ && !outcome.repeated)
        Say(err_, Stamp() + "publishing " + outcome.address +
                      " failed: " + outcome.failure.OneLine() + outcome.nextTry);
}

int Watch(const std::string& file, std::FILE* err, const AutomaticSetup& automatic, bool verbose) {
    // The termination signals are taken from here on, so that a stop that comes while the watch
    // starts (a service stopped at once) ends it as any other stop does.
    StopRequests stops;
    Watcher watcher(file, err, automatic, verbose);
    if (!watcher.Start()) return 2;
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        watcher.Tick();
        // A stop that came while this tick published ends the loop once the publish has ended.
        if (watcher.Stopping()) QCoreApplication::quit();
    });
    // The service manager's watchdog hears from the watch at half its interval.
    QTimer watchdog;
    watchdog.setInterval(
        static_cast<int>(std::max<long long>(automatic.service.watchdog.count() / 2, 1)));
    QObject::connect(&watchdog, &QTimer::timeout, [&] { watcher.Watchdog(); });
    if (automatic.service.send && automatic.service.watchdog.count() > 0) watchdog.start();
    QObject::connect(&stops, &StopRequests::Requested, [&] {
        if (watcher.Stopping()) return;
        if (!watcher.Stop()) QCoreApplication::quit();
    });
    tick.start();
    QCoreApplication::exec();
    tick.stop();
    watchdog.stop();
    watcher.Finish();
    return 0;
}
