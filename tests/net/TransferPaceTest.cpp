// The data pace as a table: moves at given times, the deadline they leave and what moved lately.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "net/TransferPace.h"

namespace {

using namespace std::chrono_literals;
using Clock = TransferPace::Clock;

// The stretch is 3 s in every row and counts from the move with which the last 1024 bytes began,
// found by adding sizes from the newest move backwards. In the three moves of 600, 600 + 600
// reaches 1200 at the middle one, so 1000 + 3000 gives 4000. Below 1 KiB in all, it counts from
// the start.
TEST(TransferPace, DeadlineIsOneStretchAfterTheLastKiBBeganToMove) {
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> moves;  // (milliseconds after the start, bytes)
        int deadlineMs;
        int sinceMs;     // MovedSince(start + sinceMs)
        // A move exactly at the asked time is left out: the big block at 100 ms gives 0 when asked
        // from 100 ms.
        int movedSince;  // its answer
    } rows[] = {
        {"nothing moved", {}, 3000, 0, 0},
        {"less than 1 KiB in all", {{500, 600}, {2500, 400}}, 3000, 600, 400},
        {"exactly 1 KiB at once", {{500, 1024}}, 3500, 0, 1024},
        {"one big block", {{100, 32512}}, 3100, 100, 0},
        {"the last KiB began with the middle move",
         {{0, 600}, {1000, 600}, {2000, 600}},
         4000,
         1000,
         600},
        {"steady above the floor",
         {{0, 2048}, {250, 2048}, {500, 2048}, {750, 2048}},
         3750,
         600,
         2048},
        {"a drip of 50 bytes", {{0, 50}, {200, 50}, {400, 50}, {600, 50}}, 3000, 200, 100},
        {"a burst after a drip", {{0, 50}, {200, 50}, {2900, 5000}}, 5900, 2900, 0},
        {"small moves just past 1 KiB", {{0, 512}, {10, 256}, {20, 256}, {30, 1}}, 3000, 10, 257},
        {"the oldest of the last moves no longer counts",
         {{0, 512}, {10, 512}, {20, 512}},
         3010,
         10,
         512},
    };
    // Times are handed in, so the rows need no sleeping and any fixed start will do.
    const Clock::time_point start{};
    for (const auto& r : rows) {
        TransferPace pace;
        pace.Start(start, 3s);
        for (const auto& [ms, bytes] : r.moves)
            pace.Moved(bytes, start + std::chrono::milliseconds(ms));
        EXPECT_EQ(pace.Deadline(), start + std::chrono::milliseconds(r.deadlineMs)) << r.name;
        EXPECT_EQ(pace.MovedSince(start + std::chrono::milliseconds(r.sinceMs)), r.movedSince)
            << r.name;
    }
}

TEST(TransferPace, StartForgetsAnEarlierTransfer) {
    TransferPace pace;
    const Clock::time_point start{};
    pace.Start(start, 1s);
    pace.Moved(5000, start + 100ms);
    // The second Start must drop the 5000 bytes: if they still counted, the deadline would be 1.1
    // s after the first start instead of 11 s.
    pace.Start(start + 10s, 1s);
    EXPECT_EQ(pace.Total(), 0);
    EXPECT_EQ(pace.Deadline(), start + 11s);
    // Asked from the first start, so a move kept from the earlier transfer would show up here.
    EXPECT_EQ(pace.MovedSince(start), 0);
}

}  // namespace
