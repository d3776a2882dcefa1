/*
 * Feed grows one unfinished line and queues finished ones for TakeLine; only Clear ends an
 * overflow.
 */
#include "net/LineAssembler.h"

void LineAssembler::Feed(std::string_view bytes) {
    for (const char byte : bytes) {
        if (overflowed_) return;
        if (byte == '\n') {
            complete_.push_back(std::move(current_));
            // A moved-from string has unspecified content, so it is emptied before the next line.
            current_.clear();
            continue;
        }
        if (byte == '\r') continue;
        // Tested before the append: 65536 bytes and then LF still make a line, a 65537th
        // overflows.
        if (current_.size() == kMaxLineLength) {
            overflowed_ = true;
            current_.clear();
            return;
        }
        current_.push_back(byte);
    }
}

bool LineAssembler::TakeLine(std::string& line) {
    if (complete_.empty()) return false;
    line = std::move(complete_.front());
    complete_.pop_front();
    return true;
}

void LineAssembler::Clear() {
    complete_.clear();
    current_.clear();
    overflowed_ = false;
}
