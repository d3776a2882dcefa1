// hailpost --watch's wiring: the address watch (address/AddressWatch.h) and the automatic
// publisher (publish/AutoPublisher.h) on one settings file, their outcomes said as timestamped
// lines. Watch (cli/Actions.h) drives a Watcher with a one-second timer and the termination
// signals; tests drive one in-process with their own ticks, clock and lookups.
#pragma once

#include <cstdio>
#include <memory>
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

    bool Stopping() const { return stopping_; }

  private:
    // Tests see the address watch.
    friend struct WatcherTestAccess;

    void Done(const AutoPublisher::Outcome& outcome);

    std::string file_;
    std::FILE* err_;
    AutomaticSetup automatic_;
    bool verbose_;  // the uploaders' traces on err_ too
    PageTemplate page_;
    std::unique_ptr<AddressWatch> watch_;
    std::unique_ptr<AutoPublisher> publisher_;
    bool stopping_ = false;
    // Whether a publish ended or the page was said to be current: it is said once, before either.
    bool saidCurrent_ = false;
};
