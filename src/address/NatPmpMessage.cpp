/*
 * Builds the two-byte address request and classifies incoming datagrams without keeping any state.
 * An answer is judged by version, then opcode, then length, then result code, and the first
 * mismatch settles the verdict and its text. Fields are read through big-endian helpers that check
 * no bounds, so a length test has to come before the reads it covers.
 */
#include "address/NatPmpMessage.h"

#include <array>
#include <cstring>

namespace natpmp {

namespace {

constexpr uint8_t kVersion = 0;
constexpr uint8_t kAddressOpcode = 0;
constexpr uint8_t kResponseBit = 0x80;
constexpr uint8_t kPcpVersion = 2;
constexpr std::size_t kPcpHeaderSize = 24;
constexpr std::size_t kPcpLongest = 1100;

// The cast keeps a byte such as 0x80 at 128; as a signed char it would widen to -128 and spoil
// comparisons and shifts.
uint8_t Byte(std::string_view bytes, std::size_t at) {
    return static_cast<uint8_t>(bytes[at]);
}

uint16_t Word16(std::string_view bytes, std::size_t at) {
    return static_cast<uint16_t>((Byte(bytes, at) << 8) | Byte(bytes, at + 1));
}

uint32_t Word32(std::string_view bytes, std::size_t at) {
    // The high half is widened before the shift, since a value from 0x8000 up shifted by 16 would
    // overflow int.
    return (static_cast<uint32_t>(Word16(bytes, at)) << 16) | Word16(bytes, at + 2);
}

}  // namespace

std::string AddressRequest() {
    // The braces list two chars, so both zero bytes are kept; a C string of them would end at the
    // first.
    return std::string{static_cast<char>(kVersion), static_cast<char>(kAddressOpcode)};
}

std::string ResultText(uint16_t result) {
    static constexpr std::array<const char*, 6> kMeanings = {
        "success",         "unsupported version", "not authorized or refused",
        "network failure", "out of resources",    "unsupported opcode",
    };
    if (result < kMeanings.size()) return kMeanings[result];
    return "result code " + std::to_string(result);
}

AddressAnswer ReadAddressAnswer(std::string_view datagram) {
    AddressAnswer answer;
    // Bytes 0 and 1 are read next, so they must exist.
    if (datagram.size() < 2) {
        answer.text = "an answer of " + std::to_string(datagram.size()) + " bytes, not 12";
        return answer;
    }
    if (Byte(datagram, 0) != kVersion) {
        answer.text = "an answer of version " + std::to_string(Byte(datagram, 0)) + ", not 0";
        return answer;
    }
    if (Byte(datagram, 1) != (kResponseBit | kAddressOpcode)) {
        answer.text = "an answer with opcode " + std::to_string(Byte(datagram, 1)) + ", not 128";
        return answer;
    }
    // Tested after version and opcode, so a 24-byte version 2 answer is reported by its version,
    // not its length.
    if (datagram.size() != kAddressAnswerSize) {
        answer.text = "an answer of " + std::to_string(datagram.size()) + " bytes, not 12";
        return answer;
    }
    answer.result = Word16(datagram, 2);
    if (answer.result != 0) {
        answer.verdict = Verdict::kRefused;
        answer.text = ResultText(answer.result);
        return answer;
    }
    answer.epoch = Word32(datagram, 4);
    // The address stands in the datagram in network byte order, as it is kept.
    if (Word32(datagram, 8) == 0) {
        answer.verdict = Verdict::kNoAddress;
        answer.text = "the router gave 0.0.0.0, which is no address";
        return answer;
    }
    answer.verdict = Verdict::kAddress;
    std::memcpy(&answer.address, datagram.data() + 8, sizeof answer.address);
    return answer;
}

Announcement ReadAnnouncement(std::string_view datagram) {
    // The result code plays no part here. The size test stands first because && then skips the
    // byte reads on short input.
    if (datagram.size() == kAddressAnswerSize && Byte(datagram, 0) == kVersion &&
        Byte(datagram, 1) == (kResponseBit | kAddressOpcode))
        return Announcement::kNatPmp;
    if (datagram.size() >= kPcpHeaderSize && datagram.size() <= kPcpLongest &&
        datagram.size() % 4 == 0 && Byte(datagram, 0) == kPcpVersion &&
        Byte(datagram, 1) == (kResponseBit | kAddressOpcode))
        return Announcement::kPcp;
    return Announcement::kNone;
}

}  // namespace natpmp
