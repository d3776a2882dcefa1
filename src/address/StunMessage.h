// The STUN messages of an address query (RFC 8489), as pure byte handling: the Binding request the
// client sends and the reading of what comes back. No I/O; StunClient.h sends and receives them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace stun {

// Every STUN message since RFC 5389 carries this value in bytes 4-7 of its header; it tells STUN
// apart from other traffic on the port and is the key of the XOR-encoded addresses.
inline constexpr uint32_t kMagicCookie = 0x2112A442u;
inline constexpr std::size_t kHeaderSize = 20;
inline constexpr uint16_t kDefaultPort = 3478;

// The 96 bits that pair a response with its request; the client picks them at random.
using TransactionId = std::array<uint8_t, 12>;

// A Binding request (type 0x0001, no attributes): the 20-byte header with the magic cookie and id.
std::string BindingRequest(const TransactionId& id);

// What a datagram that came from the server's address means for the request with a given id.
enum class Verdict {
    kNotOurs,          // not a STUN message, another transaction, or not a Binding response:
                       // the client keeps waiting
    kMapped,           // a Binding success response with a usable mapped address of the
                       // request's family
    kServerError,      // a Binding error response with its ERROR-CODE
    kMalformed,        // our Binding response, but its framing or an attribute we need is broken
    kUnknownRequired,  // our Binding response, holding an attribute of the range a client must
                       // understand (0x0000-0x7FFF) that this client does not know
};

struct BindingAnswer {
    Verdict verdict = Verdict::kNotOurs;
    uint32_t address = 0;  // kMapped over IPv4: the mapped IPv4 address, network byte order
    std::array<uint8_t, 16> address6{};  // kMapped over IPv6: the mapped IPv6 address
    uint16_t port = 0;                   // kMapped: the mapped port, host byte order
    int errorCode = 0;                   // kServerError: 300..699
    // kServerError: the server's reason phrase (control bytes dropped, may be empty);
    // kMalformed: what is wrong, as a phrase for the user ("attribute 0x0020 gives a length of 12
    // bytes, past the end of the message"); kUnknownRequired: the attribute's type ("0x7F31").
    std::string text;
};

// Reads a datagram as the answer to the Binding request with id. A message is ours when it has a
// STUN header (top two bits zero, at least 20 bytes), the magic cookie, the id and the Binding
// method with the success (0x0101) or error (0x0111) class; everything else is kNotOurs. Ours, it
// must be whole: the header's length a multiple of 4 that matches the datagram, every attribute
// within it. A success response gives XOR-MAPPED-ADDRESS (the first one), or MAPPED-ADDRESS only
// when it has no XOR-MAPPED-ADDRESS; it must be of the request's family: IPv4 (family 1, 8 bytes)
// or, when the request went out overIPv6, IPv6 (family 2, 20 bytes). Address attributes
// placed after MESSAGE-INTEGRITY are not taken (RFC 8489 section 14.5). The attributes of the RFC
// 3489 era (0x0002-0x0005) that older servers still send are known and passed over. Never reads
// outside the datagram.
BindingAnswer ReadBindingResponse(std::string_view datagram, const TransactionId& id,
                                  bool overIPv6 = false);

}  // namespace stun
