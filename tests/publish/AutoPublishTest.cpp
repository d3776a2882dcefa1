// When the program publishes by itself: the settling time, the pauses after failures, one publish
// at a time.
#include <gtest/gtest.h>

#include "publish/AutoPublish.h"

namespace {

using namespace std::chrono_literals;
using Clock = AutoPublish::Clock;

const AutoPublish::Timing kTiming{10s, 30s, 600s};

}  // namespace

TEST(AutoPublish, AnAddressIsPublishedOnceItHasSettled) {
    const Clock::time_point t0{};
    AutoPublish auto_("192.0.2.1", kTiming);
    auto_.AddressSeen("192.0.2.1", t0);
    EXPECT_FALSE(auto_.Due(t0 + 60s)) << "the address already on the page";
    // Flapping: each new address starts its own settling time.
    auto_.AddressSeen("198.51.100.7", t0 + 1s);
    EXPECT_FALSE(auto_.Due(t0 + 10s));
    auto_.AddressSeen("198.51.100.8", t0 + 10s);
    EXPECT_FALSE(auto_.Due(t0 + 19s));
    EXPECT_TRUE(auto_.Due(t0 + 20s));
    EXPECT_EQ(auto_.Pending(), "198.51.100.8");
    auto_.Started();
    EXPECT_FALSE(auto_.Due(t0 + 21s)) << "two publishes at once";
    auto_.Succeeded("198.51.100.8");
    EXPECT_FALSE(auto_.Due(t0 + 100s));
    EXPECT_EQ(auto_.LastPublished(), "198.51.100.8");
    // No address is nothing to publish.
    auto_.AddressSeen("", t0 + 101s);
    EXPECT_FALSE(auto_.Due(t0 + 200s));
}

TEST(AutoPublish, FailuresAreRetriedWithGrowingPausesUntilANewAddress) {
    Clock::time_point now{};
    AutoPublish auto_("", kTiming);
    auto_.AddressSeen("203.0.113.9", now);
    now += 10s;
    const std::chrono::seconds expected[] = {30s, 60s, 120s, 240s, 480s, 600s, 600s};
    for (const auto pause : expected) {
        ASSERT_TRUE(auto_.Due(now));
        auto_.Started();
        EXPECT_EQ(auto_.Failed(now), pause);
        ASSERT_TRUE(auto_.NextTry().has_value());
        EXPECT_EQ(*auto_.NextTry(), now + pause);
        EXPECT_FALSE(auto_.Due(now + pause - 1ms));
        now += pause;
    }
    // A new address resets the pause: after its settling time it is tried at once.
    auto_.AddressSeen("203.0.113.10", now);
    EXPECT_FALSE(auto_.NextTry().has_value());
    EXPECT_TRUE(auto_.Due(now + 10s));
    auto_.Started();
    EXPECT_EQ(auto_.Failed(now + 10s), 30s);
}

// A publish by hand, or another program's, tells what the page states: that address is not
// published again; after the OFFLINE page the address is, once it has stayed its settling time
// from then; a failure's pause is forgotten.
TEST(AutoPublish, APagePublishedElsewhereIsWhatThePageStates) {
    const Clock::time_point t0{};
    AutoPublish auto_("192.0.2.1", kTiming);
    auto_.AddressSeen("192.0.2.2", t0);
    auto_.Started();
    auto_.Failed(t0 + 10s);  // the next try at t0 + 40 s
    auto_.PagePublished("192.0.2.2", t0 + 20s);
    EXPECT_FALSE(auto_.Due(t0 + 100s)) << "published by hand: not again";
    EXPECT_FALSE(auto_.NextTry().has_value());
    auto_.PagePublished("OFFLINE", t0 + 200s);
    EXPECT_FALSE(auto_.Due(t0 + 209s));
    EXPECT_TRUE(auto_.Due(t0 + 210s));
    EXPECT_EQ(auto_.Pending(), "192.0.2.2");
}

// The page went up but the check online failed: the check alone comes again after the pauses of a
// failure, never while a publish is due; a new publish or a publish by hand ends the wait.
TEST(AutoPublish, AFailedCheckIsRepeatedAloneUntilItPassesOrANewPublish) {
    Clock::time_point now{};
    AutoPublish auto_("", kTiming);
    auto_.AddressSeen("203.0.113.9", now);
    now += 10s;
    ASSERT_TRUE(auto_.Due(now));
    auto_.Started();
    auto_.Succeeded("203.0.113.9");
    EXPECT_FALSE(auto_.CheckDue(now + 1000s)) << "no check failed yet";
    for (const auto pause : {30s, 60s, 120s}) {
        EXPECT_EQ(auto_.CheckFailed(now), pause);
        EXPECT_FALSE(auto_.CheckDue(now + pause - 1ms));
        EXPECT_TRUE(auto_.CheckDue(now + pause));
        EXPECT_FALSE(auto_.Due(now + pause)) << "the upload is not repeated";
        now += pause;
    }
    auto_.CheckDone();
    EXPECT_FALSE(auto_.CheckDue(now + 1000s));
    EXPECT_EQ(auto_.CheckFailed(now), 30s) << "a check that passed forgets the pauses";

    // A new address due for its publish comes first, and its publish replaces the waiting check.
    auto_.AddressSeen("203.0.113.10", now);
    EXPECT_FALSE(auto_.CheckDue(now + 30s)) << "a publish is due";
    ASSERT_TRUE(auto_.Due(now + 30s));
    auto_.Started();
    EXPECT_FALSE(auto_.CheckPending());
    auto_.Succeeded("203.0.113.10");
    auto_.CheckFailed(now + 30s);
    auto_.PagePublished("203.0.113.10", now + 40s);
    EXPECT_FALSE(auto_.CheckPending()) << "published by hand";
}
