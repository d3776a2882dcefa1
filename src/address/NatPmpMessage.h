// The messages of a NAT-PMP exchange with the router (RFC 6886) and the change announcements of
// NAT-PMP and PCP (RFC 6887), as pure byte handling: the request for the router's outside
// address, the reading of its answer and of an announcement. No I/O; RouterSource.cpp and
// AnnouncementListener.h send and receive them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace natpmp {

// The router listens on this port; announcements go to the clients' port, one below.
inline constexpr uint16_t kServerPort = 5351;
inline constexpr uint16_t kClientPort = 5350;
// An answer to the outside address request, and a NAT-PMP announcement, are exactly this long.
inline constexpr std::size_t kAddressAnswerSize = 12;

// What a datagram from the router means as the answer to the outside address request.
enum class Verdict {
    kAddress,    // version 0, opcode 128, result 0, 12 bytes and an address other than 0.0.0.0
    kRefused,    // a well-formed answer whose result code is not 0: the router said no
    kNoAddress,  // a well-formed answer with result 0 that gives 0.0.0.0
    kMalformed,  // not that answer: another length, version or opcode
};

struct AddressAnswer {
    Verdict verdict = Verdict::kMalformed;
    uint32_t address = 0;  // kAddress: the outside address, network byte order
    uint16_t result = 0;   // kRefused: the result code
    uint32_t epoch = 0;    // kAddress: the router's seconds since its mappings were reset
    // kRefused: the result code's meaning ("network failure"); kMalformed: what is wrong, as a
    // phrase for the user ("an answer of 8 bytes, not 12"); kNoAddress: why it is none.
    std::string text;
};

// The request: version 0, opcode 0, two bytes.
std::string AddressRequest();

// Reads datagram as the answer to AddressRequest. Never reads outside it.
AddressAnswer ReadAddressAnswer(std::string_view datagram);

// The meaning of a NAT-PMP result code in words: 1 "unsupported version", 2 "not authorized or
// refused", 3 "network failure", 4 "out of resources", 5 "unsupported opcode"; another code
// "result code N".
std::string ResultText(uint16_t result);

// What a datagram on the clients' port is, once its sender is known to be the router.
enum class Announcement {
    kNone,    // neither: passed over
    kNatPmp,  // a NAT-PMP outside address answer sent unasked: version 0, opcode 128, 12 bytes
    kPcp,     // a PCP ANNOUNCE response: version 2, the response bit with opcode 0, at least the
              // 24-byte header, a multiple of 4 and at most 1100 bytes
};

Announcement ReadAnnouncement(std::string_view datagram);

}  // namespace natpmp
