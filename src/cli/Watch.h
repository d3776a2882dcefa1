// hailpost --watch's wiring: the address watch (address/AddressWatch.h) and the automatic
// publisher (publish/AutoPublisher.h) on one settings file, their outcomes said as timestamped
// lines. Watch (cli/Actions.h) drives a Watcher with a one-second timer and the termination
// signals; tests drive one in-process with their own ticks, clock and lookups.
//
// Under a service manager that listens (AutomaticSetup::service, systemd's Type=notify) it also
// reports there: READY=1 once the settings are checked and the first address is known, one
// STATUS= line kept current after each publish or failure, WATCHDOG=1 at half the watchdog's
// interval while the lookups and the publishes make progress, and STOPPING=1 before the OFFLINE
// page at the end.
#pragma once

#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "address/AddressWatch.h"
#include "publish/AutoPublisher.h"
#include "publish/PageTemplate.h"

class Watcher {
  public:
    // Nothing is read or said yet. Created, used and destroyed on one thread, which runs an event
    // loop for the lookups' answers and the client's waits. verbose: the client's traces on err
    // too, each with the time.
    Watcher(std::string file, std::FILE* err, AutomaticSetup automatic, bool verbose = false);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Loads the settings file; false, with the reason said, when it is missing or unusable or
    // names no FTP server or page (the exit status is then 2). Otherwise says "watching the
    // address for FILE" and sends the first address lookup out.
    bool Start();
    // Once a second: publishes the address when it is due (the settings as the file holds them
    // now, with that address; returns when the publish ended), says once, before any publish,
    // that the page states the address found already, follows a new address source or family in
    // the file, and sends the next address lookups out.
    void Tick();
    // SIGTERM or SIGINT: no publish starts from now, and one under way is cancelled at its next
    // wait (it then ends without a line). Returns whether one is under way; its end (the return
    // of the Tick that runs it) is the time to stop.
    bool Stop();
    // The end: with OfflineOnExit set in the file, the OFFLINE page (saving the address last
    // found as IP); then "stopped".
    void Finish();
    // The watchdog's timer (every half of AutomaticSetup::service.watchdog): WATCHDOG=1 to the
    // service manager, unless an address lookup or a publish has been running for the whole
    // watchdog interval (then the pings stop and the service manager restarts the service).
    void Watchdog();

    bool Stopping() const { return stopping_; }

  private:
    // Tests see the address watch.
    friend struct WatcherTestAccess;

    // The address as the watch has it now: READY=1 once it is known, published when due, and
    // the page's being current said once.
    void CheckAddress();
    void Done(const AutoPublisher::Outcome& outcome);
    // The state file beside the settings (publish/WatchState.h): this process, and when it looks
    // next (next from now); advice: the last failure's, when the last publish failed.
    void NoteState(std::chrono::milliseconds next, const std::string& advice);
    // Lines to the service manager, when one listens.
    void Report(const std::string& lines) const;
    // Notes since when an address lookup has been out (none out: forgotten).
    void NoteLookups();

    std::string file_;
    std::FILE* err_;
    AutomaticSetup automatic_;
    bool verbose_;  // the uploaders' traces on err_ too
    PageTemplate page_;
    std::unique_ptr<AddressWatch> watch_;
    std::unique_ptr<AutoPublisher> publisher_;
    bool stopping_ = false;
    bool ready_ = false;        // READY=1 was said
    std::string stateProblem_;  // why the state file could not be written, said once
    std::optional<AddressWatch::Clock::time_point> lookupOutSince_;
    std::optional<AddressWatch::Clock::time_point> publishSince_;
    // Whether a publish ended or the page was said to be current: it is said once, before either.
    bool saidCurrent_ = false;
    // A check of the address found just now, from the event loop (with the kernel's announcements).
    QTimer nudge_;
};
