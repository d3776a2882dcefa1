// The events of publishing that notifications tell of, and who hears them: each publish's outcome
// (by itself, by a button of the window, by --publish or --offline) goes to a NotifyTracker, which
// makes of it no event or one (a change of the published address, a failure, the recovery after
// failures, the OFFLINE page), with the facts a message states. The channels (publish/Notifier.h)
// and the window's desktop notifications word their messages from it.
#pragma once

#include <QDateTime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "address/FamilyAddresses.h"
#include "config/NotifyChoice.h"

// One publish's outcome, as the events see it.
struct PublishReport {
    bool online = true;      // the page with the address, or the OFFLINE page
    bool published = false;  // the page went up (and, with a check URL, was found online)
    PageAddress address;     // the address published (or saved with the OFFLINE page)
    // Where the page went: each target's server host, as messages name it.
    std::vector<std::string> targets;
    // A publish of a file with several targets: each target named with its host ("backup
    // (sftp.example.net)"), among those whose page went up and those whose page did not (both
    // empty for a file with one target).
    std::vector<std::string> publishedTo;
    std::vector<std::string> notPublishedTo;
    std::string failure;  // !published: the failure's own words
    std::string advice;   // !published: the advice that goes with them
    QDateTime time = QDateTime::currentDateTime();
};

// What a notification tells.
struct NotifyEvent {
    NotifyKind kind = NotifyKind::Change;
    // The address the page states now (the published one; with a failure, the one tried), its
    // IPv4 and its IPv6 address (each empty when it carries none).
    std::string address;
    std::string ipv4;
    std::string ipv6;
    // The address the page stated before (Change, Recovery), empty when it stated none, or
    // OFFLINE, or the same address.
    std::string previous;
    std::vector<std::string> targets;
    // With several targets: those that took the page and those that did not, each named with its
    // host (PublishReport's).
    std::vector<std::string> publishedTo;
    std::vector<std::string> notPublishedTo;
    QDateTime time;
    std::string failure;  // Failure: the failure's own words
    std::string advice;   // Failure: what to do about it
    bool test = false;    // a test message ("Send a test", --test-notify), not a real event

    // Whether a publish that worked again also changed the address.
    bool AddressChanged() const { return !previous.empty() && previous != address; }
    // The targets as one text: "ftp.example.com" or "ftp.a.example, ftp.b.example".
    std::string TargetsText() const;
    // What happened in a few words, the subject without "Hailpost: ": "203.0.113.7 is online
    // (was 198.51.100.4)", "publishing to ftp.example.com failed", "publishing to ftp.example.com
    // works again; 203.0.113.7 is online (was 198.51.100.4)", "the OFFLINE page went up on
    // ftp.example.com", "a test message". With several targets a failure names the targets that
    // failed ("publishing to backup (sftp.example.net) failed"), a recovery and the OFFLINE page
    // those that took the page.
    std::string Summary() const;
    // A mail's subject and a text webhook's body: "Hailpost: " and Summary.
    std::string Subject() const;
    // The plain text a mail carries: the summary, then one line for each fact there is (the
    // address per family, the previous address, the targets, the time, the failure, the advice).
    // With several targets, the targets line names those that took the page ("Published to")
    // and a line of its own those that did not ("Not published to").
    std::string Body() const;
    // The time as the history writes it: "2025-01-31 03:00:12 +01:00".
    std::string TimeText() const;
};

struct Settings;
struct UploadTarget;
// A target as events name it: its server's host (the server text when it names none).
std::string TargetHostOf(const UploadTarget& target);
// The targets of settings as events name them (TargetHostOf of each).
std::vector<std::string> TargetHosts(const Settings& settings);

// The event a test message carries: the address the page states, the targets, the time now.
NotifyEvent TestEvent(const std::string& address, std::vector<std::string> targets);

// Whether choice asks for event: its kind is chosen; a recovery that changed the address is also
// asked for by "change", since it is the one message of that change.
bool Wants(const NotifyChoice& choice, const NotifyEvent& event);

// Who hears the events: the owner of a publisher (the window's desktop notifications) and the
// channels. Called on the thread that published.
using NotifyListener = std::function<void(const NotifyEvent& event)>;

// Turns each publish's outcome into no event or one, from what the page stated before and
// whether the publishes before failed:
//   - a failure after a success (or at the start) is a Failure; the failures after it are none;
//   - the first success after a failure is a Recovery (naming the address before when the
//     address changed: one event, not two);
//   - a success that publishes another address than the page stated is a Change;
//   - the OFFLINE page that went up is an Offline.
class NotifyTracker {
  public:
    // pageStates: what the page states at the start (an address, OFFLINE or empty); failing:
    // whether the publishes before failed.
    explicit NotifyTracker(std::string pageStates = "", bool failing = false);

    // The event of report, if it makes one.
    std::optional<NotifyEvent> Heard(const PublishReport& report);

    // What the page states as far as the tracker knows, and whether the last publish failed.
    const std::string& PageStates() const { return pageStates_; }
    bool Failing() const { return failing_; }

  private:
    std::string pageStates_;
    bool failing_;
};
