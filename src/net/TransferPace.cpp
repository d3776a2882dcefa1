#include "net/TransferPace.h"

#include <algorithm>

void TransferPace::Start(Clock::time_point now, Clock::duration stretch) {
    start_ = now;
    stretch_ = std::max<Clock::duration>(stretch, std::chrono::milliseconds(1));
    total_ = 0;
    recent_.clear();
    totalBeforeRecent_ = 0;
}

void TransferPace::Moved(std::int64_t bytes, Clock::time_point now) {
    if (bytes <= 0) return;
    total_ += bytes;
    recent_.push_back({now, total_});
    // A move whose bytes all lie before the last kFloorBytes no longer decides anything.
    while (recent_.size() > 1 && recent_.front().totalAfter <= total_ - kFloorBytes) {
        totalBeforeRecent_ = recent_.front().totalAfter;
        recent_.pop_front();
    }
}

TransferPace::Clock::time_point TransferPace::Deadline() const {
    if (total_ < kFloorBytes) return start_ + stretch_;
    // 600 bytes at 0 s, 600 at 1 s, 600 at 2 s (a stretch of 3 s): the last 1 KiB began to move
    // with the move at 1 s, so nothing more moving ends the transfer at 4 s.
    return recent_.front().at + stretch_;
}

std::int64_t TransferPace::MovedSince(Clock::time_point since) const {
    std::int64_t before = totalBeforeRecent_;
    for (const Move& move : recent_) {
        if (move.at > since) break;
        before = move.totalAfter;
    }
    return total_ - before;
}
