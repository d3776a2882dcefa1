// MemoryStream: a growable byte buffer with a position, the stand-in for the toolkit's memory
// stream. Writes go in at the position (growing the stream as needed) and move it on; reads take
// from the position and move it on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class MemoryStream {
  public:
    MemoryStream() = default;
    MemoryStream(const MemoryStream& other) { *this = other; }
    MemoryStream& operator=(const MemoryStream& other) {
        if (this == &other) return *this;
        std::unique_ptr<char[]> copy(other.size_ ? new char[other.size_] : nullptr);
        if (other.size_) std::memcpy(copy.get(), other.data_.get(), other.size_);
        data_ = std::move(copy);
        size_ = capacity_ = other.size_;
        position_ = other.position_;
        return *this;
    }
    MemoryStream(MemoryStream&& other) noexcept { *this = std::move(other); }
    MemoryStream& operator=(MemoryStream&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        position_ = std::exchange(other.position_, 0);
        return *this;
    }

    // Size 0, position 0. Keeps the allocation so a refilled stream does not reallocate.
    void Clear() {
        size_ = 0;
        position_ = 0;
    }
    // Writes count bytes at the position, overwriting or extending, and advances the position.
    // A gap left by a position beyond the end reads as zero bytes.
    void Write(const void* bytes, std::size_t count) {
        if (count == 0) return;
        const std::size_t end = position_ + count;
        if (end > capacity_) Grow(end);
        if (position_ > size_) std::memset(data_.get() + size_, 0, position_ - size_);
        std::memcpy(data_.get() + position_, bytes, count);
        position_ = end;
        if (end > size_) size_ = end;
    }
    void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
    // Copies up to count bytes from the position into bytes; returns how many; advances.
    std::size_t Read(void* bytes, std::size_t count) {
        std::size_t n = position_ < size_ ? size_ - position_ : 0;
        if (n > count) n = count;
        if (n) std::memcpy(bytes, data_.get() + position_, n);
        position_ += n;
        return n;
    }
    // Reserves room for size bytes without changing the content (for large uploads).
    void Reserve(std::size_t size) {
        if (size > capacity_) Grow(size);
    }
    std::size_t Size() const { return size_; }
    std::size_t Position() const { return position_; }
    // Positions beyond the end are allowed, as with the toolkit's stream; reads there give 0.
    void Seek(std::size_t position) { position_ = position; }
    const char* Data() const { return data_.get(); }
    std::string_view View() const { return {data_.get(), size_}; }
    std::string ToString() const { return std::string(data_.get(), size_); }

  private:
    // At least needed bytes, doubling so that a stream filled block by block is copied a
    // bounded number of times. The new room is left unwritten: every byte up to size_ is
    // written before it is read, so zeroing it first would only touch each byte twice.
    void Grow(std::size_t needed) {
        std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
        while (capacity < needed) capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
        std::unique_ptr<char[]> bigger(new char[capacity]);
        if (size_) std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t position_ = 0;
};
