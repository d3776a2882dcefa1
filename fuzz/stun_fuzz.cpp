// ReadBindingResponse over arbitrary datagrams, read as the answer to the id they carry (so that
// the fuzzer reaches the attribute walk) and to another id. Traps when a verdict breaks what the
// client relies on: another transaction is never ours, an address comes only from a whole message,
// an error code is one of 300-699 with a one-line phrase, a failure always says what is wrong, and
// the same bytes always read the same way.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "address/StunMessage.h"

namespace {

bool SameAnswer(const stun::BindingAnswer& a, const stun::BindingAnswer& b) {
    return a.verdict == b.verdict && a.address == b.address && a.port == b.port &&
           a.errorCode == b.errorCode && a.text == b.text;
}

void Check(std::string_view datagram, const stun::BindingAnswer& answer) {
    using stun::Verdict;
    switch (answer.verdict) {
        case Verdict::kNotOurs:
            break;
        case Verdict::kMapped: {
            // Only a whole message: the header's length matches the datagram exactly.
            if (datagram.size() < stun::kHeaderSize) __builtin_trap();
            const std::size_t length =
                (static_cast<uint8_t>(datagram[2]) << 8) | static_cast<uint8_t>(datagram[3]);
            if (datagram.size() != stun::kHeaderSize + length) __builtin_trap();
            break;
        }
        case Verdict::kServerError:
            if (answer.errorCode < 300 || answer.errorCode > 699) __builtin_trap();
            for (char c : answer.text)
                if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) __builtin_trap();
            if (answer.text.size() > datagram.size()) __builtin_trap();
            break;
        case Verdict::kMalformed:
        case Verdict::kUnknownRequired:
            if (answer.text.empty()) __builtin_trap();
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    stun::TransactionId own{};
    if (size >= stun::kHeaderSize) std::memcpy(own.data(), data + 8, own.size());
    stun::TransactionId other = own;
    other[0] ^= 0x80;

    const stun::BindingAnswer answer = stun::ReadBindingResponse(datagram, own);
    Check(datagram, answer);
    if (!SameAnswer(answer, stun::ReadBindingResponse(datagram, own))) __builtin_trap();
    if (stun::ReadBindingResponse(datagram, other).verdict != stun::Verdict::kNotOurs)
        __builtin_trap();
    // Four bytes fewer is never a whole message that the longer one was.
    if (answer.verdict == stun::Verdict::kMapped && size >= stun::kHeaderSize + 4 &&
        stun::ReadBindingResponse(datagram.substr(0, size - 4), own).verdict ==
            stun::Verdict::kMapped)
        __builtin_trap();
    return 0;
}
