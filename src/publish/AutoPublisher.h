// AutoPublisher: the publishes the program makes by itself, for the window (setting OnChange,
// OfflineOnExit) and hailpost --watch alike. It decides by AutoPublish's rules when the address
// to publish is due, publishes by the one road (publish/Publisher.h) what the settings file holds
// at that moment with that address, says how it ended with the texts both show (the final status,
// or the failure and when the next try comes), and publishes the OFFLINE page at the end.
//
// It knows what the page states: at the start from the settings file (its record, PageShows, or
// else the address saved), then from its own publishes, the owner's publishes by hand, and the
// records other programs leave in the file. After an OFFLINE publish it therefore publishes the
// page with the address again within the settling time, even when the address is the same.
//
// With a check URL ([Publish] VerifyUrl), a publish whose upload worked but whose check online
// failed is not uploaded again: the check alone is repeated on the pauses after a failure, until
// it passes or a new publish replaces it.
//
// The owner wires it: a tick calls Check with the address watch's address, the hooks raise and
// lower the owner's own busy state around a publish and show the outcome.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "address/AddressWatch.h"
#include "config/Settings.h"
#include "platform/Files.h"
#include "publish/AutoPublish.h"
#include "publish/HealthPing.h"
#include "publish/Messages.h"
#include "publish/Notifier.h"
#include "publish/NotifyEvent.h"
#include "publish/PageTemplate.h"
#include "publish/Publisher.h"
#include "publish/TargetsRun.h"
#include "upload/Uploaders.h"

// What the address watch and the automatic publisher take from outside, for the window and
// hailpost --watch alike: the timing (the defaults, or the override main reads once at start,
// AutoPublish::TimingFromEnvironment), the clock and the address lookups (tests put in their own).
struct AutomaticSetup {
    // The service manager hailpost --watch reports to (systemd's notifications, Type=notify), as
    // main found it at start: send is empty when none listens; watchdog is how often it wants to
    // hear that the service is alive (zero: it does not ask).
    struct ServiceReports {
        std::function<void(const std::string& lines)> send;
        std::chrono::milliseconds watchdog{0};
    };

    AutoPublish::Timing timing;
    AutoPublish::Now now = [] { return AutoPublish::Clock::now(); };
    AddressWatch::Lookups lookups = AddressWatch::SystemLookups();
    ServiceReports service;
};

class AutoPublisher {
  public:
    // How a publish by itself ended.
    struct Outcome {
        bool online = true;   // the page with the address, or the OFFLINE page
        std::string address;  // the address published, or saved with the OFFLINE page
        bool published = false;
        UpdatedStatus updated;   // published: the final status ("Updated: ...")
        PublishFailure failure;  // failed: why, and what to do about it
        // Failed, the page with the address: when the next try comes (" Next try in 30 s.").
        std::string nextTry;
        AutoPublish::Duration nextTryIn{0};  // the same pause, as a duration
        bool wentInClear = false;            // published, but without TLS, which the server refused
        // A publish to several targets: how each of them ended (empty for one target).
        std::vector<TargetOutcome> targets;
        // Failed as the try before it did, for the keyring's same reason (a locked keyring stays
        // locked until the user unlocks it): an owner that writes a line per failure says it once.
        bool repeated = false;
        // The server took the page but the check online failed (failure says how); or, with
        // recheck, a later check alone, which passed (published) or failed again.
        bool uploaded = false;
        bool recheck = false;
        bool cancelled = false;  // failed: a cancel ended it
    };

    struct Hooks {
        // Whether a publish may start now: false while the owner publishes by hand or stops.
        // Unset: always.
        std::function<bool()> mayStart;
        // Around each publish: the owner's busy state (a click does nothing meanwhile) and what
        // it shows of it.
        std::function<void(bool online)> starting;
        std::function<void(bool online)> ended;
        // The publish's stages as Publisher announces them ("Creating Web Page...").
        Publisher::StatusProc status;
        // How the publish ended; called after ended.
        std::function<void(const Outcome& outcome)> done;
        // Who publishes, as the history names it: the page with the address by itself, and the
        // OFFLINE page at the end.
        // Why a health ping ([Notify] Ping) failed, in words; called on the ping's own thread.
        std::function<void(const std::string& why)> pingFailed;
        // Each event of publishing (publish/NotifyEvent.h), of its own publishes and of those the
        // owner reports (Report); called on the owner's thread, after done.
        NotifyListener notify;
        // A channel's failure to send ([Notify] Mail, Webhook, Command), said once until it works
        // again; also written to the history. Called on the notifier's own thread.
        std::function<void(const std::string& text)> notifyFailed;
        std::string byItself = "publishing by itself";
        std::string atEnd = "the program's end";
    };

    // file: the settings file, loaded: what it held at the start (for what the page states).
    // parts: how the uploader of each publish waits and reports (MakeUploader, with the options the
    // file holds then). page: the owner's page, which every publish uses. now: the clock of
    // timing's rules.
    AutoPublisher(SettingsFile file, UploaderParts parts, PageTemplate& page,
                  const StoredSettings& loaded, AutoPublish::Timing timing, AutoPublish::Now now,
                  Hooks hooks);
    AutoPublisher(const AutoPublisher&) = delete;
    AutoPublisher& operator=(const AutoPublisher&) = delete;

    // Whether it publishes a new address by itself: the window's OnChange, always for --watch.
    // Off, Check does nothing.
    void PublishOnChange(bool on) { onChange_ = on; }

    // Every tick, with the address to publish (AddressWatch::Address()): learns a record another
    // program left in the file, and when the address is due (settled, not what the page states,
    // no pause after a failure running, the owner not busy) publishes it: the settings as the
    // file holds them now, with this address, saving IP alone. Returns once the publish ended.
    // announced: the router confirmed the address after announcing a change
    // (AddressWatch::Announced()), which needs no settling time. via: which protocol gave the
    // address (AddressWatch::Via()), which the history line of its publish names.
    void Check(const PageAddress& address, bool announced = false, const std::string& via = "");

    // The owner published by hand and the page now states shown (an address, or
    // kPageShowsOffline): that address is not published again, another one once it has stayed
    // its settling time from now. targets: the targets whose page it went to (their names);
    // empty: every target.
    void PagePublished(const std::string& shown, const std::vector<std::string>& targets = {});

    // A publish the owner made (a button of the window) and how it ended: its event, if it makes
    // one, goes where those of the publishes by itself go (Hooks::notify). A cancelled publish is
    // not reported.
    void Report(const PublishReport& report);

    // At the end: unless OfflineOnExit is off in the settings file (as it holds them now, or as
    // last read when it cannot be read), publishes the OFFLINE page from the file, saving address
    // (the address watch's, the current one) as IP; while none has been found yet, IP stays.
    // Stops the publishing by itself first; waits for the notification of that page to go out
    // (each channel within its time limit). Returns whether it tried.
    bool PublishOfflineOnExit(const PageAddress& address);

    // No publish by itself from now on (the owner is closing or stopping).
    void Stop() { stopped_ = true; }
    // Cancels the publish by itself that is running, if one is (Publisher::Cancel): it ends as a
    // failure. Called on the owner's thread, from a handler that publish dispatched.
    void Cancel();

    // Whether a publish by itself is running.
    bool Running() const { return rules_.Running() || rechecking_; }
    // What the page states as far as it knows.
    const std::string& PageStates() const { return rules_.LastPublished(); }
    // The settings file as it last read it (at the start, before each publish, and when the file
    // changed, seen at a Check).
    const StoredSettings& Settings() const { return known_; }

  private:
    // Reads the file into known_; false, with why in error, when it cannot be read.
    bool Reload(std::string& error);
    // Follows the record (PageShows) when the file changed since it was last looked at.
    void FollowRecord();
    // The health ping after a publish by itself that ended so, and after a quiet check: every
    // Timing::publicLookup while the page shows the address and nothing failed since.
    void Ping(const Outcome& outcome);
    void PingQuiet(AutoPublish::Clock::time_point now);
    // The event of a publish by itself that ended so, if it makes one.
    void Tell(const Outcome& outcome);
    // One publish of the settings the file holds, with address; says how it ended.
    void Publish(bool online, const PageAddress& address);
    // Publish's road for a file with further targets: online, to the targets whose page does not
    // state the address yet (so a retry goes only where the last try failed), offline to every
    // target; each target's page as targetShows_ then knows it.
    void PublishToTargets(bool online, const PageAddress& address, Outcome& outcome);
    // What every target's page states, when they all state the same; else "" (stale somewhere).
    std::string AllTargetsShow() const;
    // The check online of the page uploaded last, again; says how it ended.
    void Recheck();

    SettingsFile file_;
    UploaderParts parts_;
    PageTemplate& page_;
    Publisher* running_ = nullptr;          // the publish under way, for Cancel
    TargetsRun* runningTargets_ = nullptr;  // the same for a publish to several targets
    // What each target's page states as far as it knows, by the target's name (ASCII letters
    // folded): from the records at the start, then from its publishes and the owner's.
    std::map<std::string, std::string> targetShows_;
    AutoPublish rules_;
    AutoPublish::Now now_;
    Hooks hooks_;
    StoredSettings known_;  // the settings file as last read
    PageAddress seen_;      // the address of the last Check
    std::string via_;       // which protocol gave seen_, when its source says
    FileStamp stamp_;       // the file's stamp when the record was last looked at
    bool onChange_ = false;
    bool stopped_ = false;
    // Why the keyring did not give the password at the last try; empty after any other outcome.
    std::string keyringFailure_;
    // The page whose check online failed, while it is checked again (AutoPublish::CheckPending).
    struct Unchecked {
        bool online = true;
        std::string address;
        std::string url;
        std::string bytes;   // what was uploaded
        std::string server;  // as the history names it
        UpdatedStatus updated;
    } unchecked_;
    std::atomic<bool> checkCancelled_ = false;
    bool rechecking_ = false;          // a check alone is under way
    AutoPublish::Duration quietPing_;  // how often a quiet check pings
    std::optional<AutoPublish::Clock::time_point> lastPing_;
    bool lastFailed_ = false;  // the last publish by itself failed (a quiet check stays quiet)
    NotifyTracker events_;     // the events of every publish it hears of
    Notifier notifier_;        // sends them through the file's channels
    // Why the keyring did not give the mail password at the last event; said once.
    std::string mailKeyringFailure_;
    HealthPing ping_;  // last: its thread ends first
};
