// MemoryStream: a growable byte buffer with a position, the stand-in for the toolkit's memory
// stream. Writes go in at the position (growing the stream as needed) and move it on; reads take
// from the position and move it on.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class MemoryStream {
public:
    // Size 0, position 0. Keeps the allocation so a refilled stream does not reallocate.
    void Clear() {
        data_.clear();
        position_ = 0;
    }
    // Writes count bytes at the position, overwriting or extending, and advances the position.
    void Write(const void* bytes, std::size_t count) {
        if (count == 0) return;
        if (position_ + count > data_.size()) data_.resize(position_ + count);
        std::memcpy(data_.data() + position_, bytes, count);
        position_ += count;
    }
    void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
    // Copies up to count bytes from the position into bytes; returns how many; advances.
    std::size_t Read(void* bytes, std::size_t count) {
        std::size_t n = position_ < data_.size() ? data_.size() - position_ : 0;
        if (n > count) n = count;
        if (n) std::memcpy(bytes, data_.data() + position_, n);
        position_ += n;
        return n;
    }
    // Reserves room for size bytes without changing the content (for large uploads).
    void Reserve(std::size_t size) { data_.reserve(size); }
    std::size_t Size() const { return data_.size(); }
    std::size_t Position() const { return position_; }
    // Positions beyond the end are allowed, as with the toolkit's stream; reads there give 0.
    void Seek(std::size_t position) { position_ = position; }
    const char* Data() const { return data_.data(); }
    std::string_view View() const { return {data_.data(), data_.size()}; }
    std::string ToString() const { return std::string(data_.data(), data_.size()); }

private:
    std::vector<char> data_;
    std::size_t position_ = 0;
};
