// A publish to several targets at once: the page made once (one reading of the clock, the same
// bytes for every place) and sent to each target on its own connection, each on a worker thread
// of its own with its own time limit, trust and check online, so that three slow servers cost
// the time of the slowest, not of all three. The owner's thread does the part before the
// connections (the saves, the keyring, the page file) and then waits, dispatching its events when
// it runs an event loop: the window keeps answering, and a Cancel from its handler ends every
// target's publish. The targets' stages and traces reach the owner on its own thread, each named.
//
// A run of one target is today's publish on the owner's thread, exactly as MakePublishRun's
// publisher does it.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "config/Settings.h"
#include "publish/Messages.h"
#include "publish/NotifyEvent.h"
#include "publish/PageTemplate.h"
#include "publish/PublishRun.h"
#include "publish/Publisher.h"

// How one target's publish ended.
struct TargetOutcome {
    std::string name;        // the target's name ("main" for target 1)
    std::string server;      // its server as the history names it (Publisher::ServerText)
    std::string host;        // its server's host, as events name it (TargetHostOf)
    bool published = false;  // the page went up, and where a check URL is set, it shows online
    bool uploaded = false;   // the server took the page, whether or not the check online passed
    bool cancelled = false;
    bool wentInClear = false;
    UpdatedStatus updated;     // uploaded: the final status in its parts
    std::string status;        // published: the final status text
    PublishFailure failure;    // not published: why, and what to do about it
    std::exception_ptr error;  // not published: the failure itself (an untrusted server's offer)
    std::string bytes;         // uploaded: what was uploaded, for a later check online

    // "backup (sftp.example.net)": the target named by its name and host.
    std::string Named() const { return name + " (" + server + ")"; }
};

// How a publish to the targets ended, each target in the run's order.
struct TargetsOutcome {
    std::vector<TargetOutcome> targets;

    std::size_t PublishedCount() const;
    bool AllPublished() const { return PublishedCount() == targets.size(); }
    bool AllUploaded() const;
    bool AnyCancelled() const;
    // All published: the first target's final status, counting the targets ("3 of 3").
    UpdatedStatus Updated() const;
    // Not all published: StatusText and Details as a failure, of the first failed target's kind.
    PublishFailure Failure() const;
    // All published: the first target's final status with "(3 of 3)" after its date and time
    // ("Updated: <date> at <time> (3 of 3); checked online"). Otherwise "Published to 2 of 3
    // places; backup failed: <the first sentence of its failure>", each target that was not
    // published so named in turn. With one target, its own final status or failure text.
    std::string StatusText() const;
    // Each target that was not published on lines of its own: its name and host, its failure's
    // words and the advice on what to do ("backup (sftp.example.net): ... <advice>"), for the
    // error box and a tooltip.
    std::string Details() const;
};

// The report of a publish to these targets, as the events take it (publish/NotifyEvent.h): online,
// address, each target's host, and, unless every target took the page, the failure and its advice
// (TargetsOutcome::Failure). named: the file has several targets (even when this publish went to
// one of them), so the report names each target by its name and host among those whose page
// went up and those whose page did not.
PublishReport ReportOf(const TargetsOutcome& outcome, bool online, const PageAddress& address,
                       bool named);

// The page settings target is published with, beside first, target 1's (the window's fields, or
// the file's): first itself for target 1; for a further target first's address, Name and
// Background with the target's own server, account, path and file.
PageSettings PageSettingsOf(const TargetSettings& target, const PageSettings& first);

// The first sentence of a failure's text (up to its first ". "), for a one-line status.
std::string FirstSentence(const std::string& text);

class TargetsRun {
  public:
    // targets: where to publish, in the order the outcomes follow (Settings::targets, all or one
    // of them); each gets a publish run made by MakePublishRun with setup (the uploader of a
    // target among several works on its worker thread without dispatching events; each stage's
    // text and trace line is given as "backup: Logging in..."). page: the owner's, used on its
    // thread only.
    TargetsRun(std::vector<TargetSettings> targets, PageTemplate& page, PublishRunSetup setup);
    ~TargetsRun();
    TargetsRun(const TargetsRun&) = delete;
    TargetsRun& operator=(const TargetsRun&) = delete;

    // Publishes to every target: first is the page settings target 1 is published with (the
    // window's fields, or the file's), whose address, Name and Background every target's page
    // states; each further target's server, account, path and file are its own. saves is done
    // by the first target's publish only (the others save nothing of the fields). Returns once
    // every target's publish ended; never throws for a target's failure, which its outcome says
    // (and its history line).
    TargetsOutcome Publish(const PageSettings& first, bool online, PublishSaves saves,
                           const PageAddress& address);
    // Ends every target's publish under way within a second (Publisher::Cancel), and those not
    // yet begun before they connect; from any thread, a handler the wait dispatched too.
    void Cancel();

    std::size_t Size() const { return runs_.size(); }
    // The run of target i: its target, its publisher (Failure, Updated, Uploaded).
    PublishRun& Run(std::size_t i) { return *runs_[i]; }

  private:
    struct Relay;
    TargetOutcome OutcomeOf(std::size_t i, const std::exception* failure);

    std::vector<TargetSettings> targets_;
    PageTemplate& page_;
    PublishRunSetup setup_;
    std::unique_ptr<Relay> relay_;
    std::vector<std::unique_ptr<PublishRun>> runs_;
    std::atomic<bool> cancelled_ = false;
};
