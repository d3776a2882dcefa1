/*
 * Decides when an address is to be published, without a timer or clock of its own: the caller
 * passes the time in. It reports addresses through AddressSeen, polls Due, calls Started, then
 * ends the run with Succeeded or Failed. Failed checks keep a separate pause and retry time.
 */
#include "publish/AutoPublish.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

AutoPublish::AutoPublish(std::string lastPublished, Timing timing)
    : lastPublished_(std::move(lastPublished)), timing_(timing) {}

// Repeating an address leaves seenSince_ alone, otherwise frequent reports would keep it from ever
// settling. A confirmation sticks until the address changes.
void AutoPublish::AddressSeen(const std::string& address, Clock::time_point now, bool confirmed) {
    if (address == seen_) {
        confirmed_ = confirmed_ || confirmed;
        return;
    }
    confirmed_ = confirmed;
    seen_ = address;
    seenSince_ = now;
    pause_ = Duration{0};
    retryAt_.reset();
}

bool AutoPublish::Due(Clock::time_point now) const {
    if (running_ || seen_.empty() || seen_ == lastPublished_) return false;
    if (!confirmed_ && now - seenSince_ < timing_.settle) return false;
    return !retryAt_ || now >= *retryAt_;
}

void AutoPublish::Started() {
    running_ = true;
    CheckDone();
}

AutoPublish::Duration AutoPublish::CheckFailed(Clock::time_point now) {
    checkPause_ = checkPause_.count() == 0 ? timing_.firstPause
                                           : std::min(checkPause_ * 2, timing_.longestPause);
    checkAt_ = now + checkPause_;
    return checkPause_;
}

// Gives way to a due publication, whose Started clears the check anyway.
bool AutoPublish::CheckDue(Clock::time_point now) const {
    return checkAt_ && !running_ && now >= *checkAt_ && !Due(now);
}

void AutoPublish::CheckDone() {
    checkPause_ = Duration{0};
    checkAt_.reset();
}

void AutoPublish::Succeeded(const std::string& address) {
    running_ = false;
    lastPublished_ = address;
    pause_ = Duration{0};
    retryAt_.reset();
}

// Leaves running_ untouched and restarts the settling time for an unconfirmed address that differs
// from shown.
void AutoPublish::PagePublished(const std::string& shown, Clock::time_point now) {
    CheckDone();
    lastPublished_ = shown;
    seenSince_ = now;
    pause_ = Duration{0};
    retryAt_.reset();
}

AutoPublish::Duration AutoPublish::Failed(Clock::time_point now) {
    running_ = false;
    // With a first pause of 30 and a longest of 100, failures in a row wait 30, 60, 100, 100.
    pause_ = pause_.count() == 0 ? timing_.firstPause : std::min(pause_ * 2, timing_.longestPause);
    retryAt_ = now + pause_;
    return pause_;
}

AutoPublish::Timing AutoPublish::TimingFromEnvironment() {
    Timing timing;
    const char* text = std::getenv("HAILPOST_AUTO_PUBLISH_TIMING");
    long settle = 0, first = 0, longest = 0, lookup = 0;
    char extra = 0;
    // The trailing %c catches leftovers: "1,2,3,4x" converts five items and the defaults stay.
    if (text != nullptr &&
        std::sscanf(text, "%ld,%ld,%ld,%ld%c", &settle, &first, &longest, &lookup, &extra) == 4 &&
        settle >= 0 && first > 0 && longest >= first && lookup > 0) {
        timing = {Duration{settle}, Duration{first}, Duration{longest}, Duration{lookup}};
    }
    return timing;
}
