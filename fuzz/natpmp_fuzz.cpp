// ReadAddressAnswer and ReadAnnouncement over arbitrary datagrams. Traps when a verdict breaks
// what the router source relies on: an address comes only from a whole answer of 12 bytes,
// version 0, opcode 128 and result 0, and is never 0.0.0.0; a refusal carries its result code and
// its meaning; every other verdict says what is wrong; an announcement is only a whole NAT-PMP
// answer or a PCP ANNOUNCE response; the same bytes always read the same way.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "address/NatPmpMessage.h"

namespace {

bool WholeNatPmpAnswer(std::string_view d) {
    return d.size() == 12 && d[0] == 0 && static_cast<uint8_t>(d[1]) == 128;
}

uint16_t Result(std::string_view d) {
    return static_cast<uint16_t>((static_cast<uint8_t>(d[2]) << 8) | static_cast<uint8_t>(d[3]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const natpmp::AddressAnswer answer = natpmp::ReadAddressAnswer(datagram);
    switch (answer.verdict) {
        case natpmp::Verdict::kAddress:
            if (!WholeNatPmpAnswer(datagram) || Result(datagram) != 0 || answer.address == 0)
                __builtin_trap();
            break;
        case natpmp::Verdict::kRefused:
            if (!WholeNatPmpAnswer(datagram) || answer.result == 0 ||
                answer.result != Result(datagram) || answer.text.empty() || answer.address != 0)
                __builtin_trap();
            break;
        case natpmp::Verdict::kNoAddress:
            if (!WholeNatPmpAnswer(datagram) || Result(datagram) != 0 || answer.text.empty() ||
                answer.address != 0)
                __builtin_trap();
            break;
        case natpmp::Verdict::kMalformed:
            if (WholeNatPmpAnswer(datagram) || answer.text.empty() || answer.address != 0)
                __builtin_trap();
            break;
    }
    const natpmp::AddressAnswer again = natpmp::ReadAddressAnswer(datagram);
    if (again.verdict != answer.verdict || again.address != answer.address ||
        again.result != answer.result || again.text != answer.text)
        __builtin_trap();

    switch (natpmp::ReadAnnouncement(datagram)) {
        case natpmp::Announcement::kNatPmp:
            if (!WholeNatPmpAnswer(datagram)) __builtin_trap();
            break;
        case natpmp::Announcement::kPcp:
            if (size < 24 || size > 1100 || size % 4 != 0 || datagram[0] != 2 ||
                static_cast<uint8_t>(datagram[1]) != 128)
                __builtin_trap();
            break;
        case natpmp::Announcement::kNone:
            if (WholeNatPmpAnswer(datagram)) __builtin_trap();
            break;
    }
    return 0;
}
