// When to publish without being asked: once the address to publish differs from what the page
// states and has stayed the same for a while (a moment of flapping publishes nothing), and again
// after a failure, with growing pauses. The automatic publisher (publish/AutoPublisher.h) decides
// by it; it only decides, and keeps no clock of its own.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class AutoPublish {
  public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::milliseconds;
    // Where the automatic publishing reads the time: Clock::now, or a test's own clock.
    using Now = std::function<Clock::time_point()>;

    struct Timing {
        Duration settle{10000};      // an address must stay this long before it is published
        Duration firstPause{30000};  // the pause after the first failure; it doubles after each
        Duration longestPause{600000};
        // How often a public address source (STUN, a command) is asked while the machine's own
        // address stays the same.
        Duration publicLookup{300000};
    };

    // lastPublished: what the page states now (StoredSettings::PageStates()).
    AutoPublish(std::string lastPublished, Timing timing);

    // The address to publish, as seen now (every tick). Empty text is no address: nothing is
    // published for it. A new address starts its settling time and forgets earlier failures.
    // confirmed: the router announced the change and then gave this address when asked, so no
    // flapping link is to be waited out: it is due at once (and so is an address seen before
    // that the router confirms now).
    void AddressSeen(const std::string& address, Clock::time_point now, bool confirmed = false);
    // Whether a publish is to start now: an address that settled and differs from the last one
    // published, no publish running, and any pause after a failure over.
    bool Due(Clock::time_point now) const;
    // The address a publish started now is to publish.
    const std::string& Pending() const { return seen_; }

    // The caller's publish: started, then succeeded or failed.
    void Started();
    void Succeeded(const std::string& address);
    // Returns the pause before the next try.
    Duration Failed(Clock::time_point now);

    // The page states shown from now on, published by hand or by another program: an address
    // equal to it is not published again; any other address waits its settling time from now,
    // and earlier failures are forgotten.
    void PagePublished(const std::string& shown, Clock::time_point now);

    // The page went up but the check online after it failed: the check alone is repeated, with
    // the same growing pauses as publishes, until it passes, the address changes (a new publish
    // replaces it) or the page is published by hand. Returns the pause before the next check.
    Duration CheckFailed(Clock::time_point now);
    // Whether a check is waited for and its pause is over (never while a publish is due).
    bool CheckDue(Clock::time_point now) const;
    // The check passed, or is no longer wanted.
    void CheckDone();
    bool CheckPending() const { return checkAt_.has_value(); }

    bool Running() const { return running_; }
    const std::string& LastPublished() const { return lastPublished_; }
    // When the next try after a failure comes, while one is waited for.
    std::optional<Clock::time_point> NextTry() const { return retryAt_; }

    // The timing for this run: the defaults, unless the environment variable
    // HAILPOST_AUTO_PUBLISH_TIMING holds "SETTLE_MS,FIRST_PAUSE_MS,LONGEST_PAUSE_MS,LOOKUP_MS"
    // (whole numbers of milliseconds, settle >= 0, first > 0, longest >= first, lookup > 0; the
    // tests of the whole program use it to run in seconds what takes minutes). main reads it
    // once, at start, and hands it to the window or the command line; nothing else reads the
    // environment for it.
    static Timing TimingFromEnvironment();

  private:
    std::string lastPublished_;
    Timing timing_;
    std::string seen_;
    Clock::time_point seenSince_{};
    bool confirmed_ = false;  // seen_ was confirmed by the router after its announcement
    bool running_ = false;
    Duration pause_{0};  // the pause after the latest failure; 0 before any
    std::optional<Clock::time_point> retryAt_;
    Duration checkPause_{0};  // the pause after the latest failed check; 0 before any
    std::optional<Clock::time_point> checkAt_;  // when the next check comes, while one is wanted
};
