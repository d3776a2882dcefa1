// The pace a data transfer must keep: at least kFloorBytes moved in every stretch of the time
// limit, counted from the transfer's start. A transfer that keeps moving may take as long as it
// needs; one that stalls, or drips bytes slower than the floor, is ended one stretch after the
// last point from which it no longer made the floor. No I/O and no clock of its own: the caller
// says when bytes moved and asks when the transfer must end.
//
//     TransferPace pace;
//     pace.Start(now, std::chrono::seconds(30));
//     pace.Moved(32512, later);          // after every receive or send that moved bytes
//     if (Clock::now() >= pace.Deadline()) ... // ended: MovedSince(now - 30 s) says how much came
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

class TransferPace {
  public:
    using Clock = std::chrono::steady_clock;
    // The least a transfer must move in every stretch: 1 KiB.
    static constexpr std::int64_t kFloorBytes = 1024;

    // A new transfer starting at now; stretch is the time limit (at least a millisecond).
    void Start(Clock::time_point now, Clock::duration stretch);
    // bytes (above 0) moved at now; times never go back.
    void Moved(std::int64_t bytes, Clock::time_point now);

    // When the transfer is ended if nothing more moves: one stretch after the start while fewer
    // than kFloorBytes moved in all, else one stretch after the moment from which the last
    // kFloorBytes moved began (the first move that reached into them).
    Clock::time_point Deadline() const;
    // Bytes moved after since (a move at since itself not counted); exact whenever fewer than
    // kFloorBytes moved after since, which is what a transfer ended by its pace is asked.
    std::int64_t MovedSince(Clock::time_point since) const;
    // Bytes moved since Start.
    std::int64_t Total() const { return total_; }

  private:
    struct Move {
        Clock::time_point at;
        std::int64_t totalAfter;  // Total() once this move was counted
    };
    Clock::time_point start_{};
    Clock::duration stretch_ = std::chrono::seconds(1);
    std::int64_t total_ = 0;
    // The moves that reach into the last kFloorBytes, oldest first: older ones can no longer
    // decide the deadline, so they are dropped (at most kFloorBytes moves are kept).
    std::deque<Move> recent_;
    // Total() before the oldest kept move.
    std::int64_t totalBeforeRecent_ = 0;
};
