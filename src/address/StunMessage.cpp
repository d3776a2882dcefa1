#include "address/StunMessage.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace stun {

namespace {

// Message types: the Binding method (1) in its request, success and error classes.
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kBindingError = 0x0111;

// Attribute types this client reads or knows to pass over.
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kMessageIntegrity = 0x0008;
constexpr uint16_t kErrorCode = 0x0009;
constexpr uint16_t kMessageIntegritySha256 = 0x001C;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr uint16_t kFingerprint = 0x8028;

constexpr uint8_t kFamilyIPv4 = 0x01;
constexpr uint8_t kFamilyIPv6 = 0x02;

uint16_t Read16(std::string_view bytes, std::size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) |
                                 static_cast<uint8_t>(bytes[at + 1]));
}

uint32_t Read32(std::string_view bytes, std::size_t at) {
    return (static_cast<uint32_t>(Read16(bytes, at)) << 16) | Read16(bytes, at + 2);
}

void Put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

std::string Hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

// Types in the range a receiver must understand (0x0000-0x7FFF) that a Binding response may carry
// and this client can pass over: those of RFC 8489, and RESPONSE-ADDRESS, CHANGE-REQUEST,
// SOURCE-ADDRESS, CHANGED-ADDRESS, PASSWORD and REFLECTED-FROM, which servers of the RFC 3489 era
// still put in their answers. 0x0000 is reserved and never valid.
bool KnownRequired(uint16_t type) {
    return (type >= 0x0001 && type <= 0x000B) || type == 0x0014 || type == 0x0015 ||
           (type >= 0x001C && type <= 0x001E) || type == 0x0020;
}

// Where an attribute's value lies in the datagram.
struct Attribute {
    uint16_t type = 0;
    std::size_t at = 0;      // offset of the value
    std::size_t length = 0;  // the value's length before padding
};

BindingAnswer Malformed(std::string what) {
    BindingAnswer answer;
    answer.verdict = Verdict::kMalformed;
    answer.text = std::move(what);
    return answer;
}

// An address attribute's value (MAPPED-ADDRESS, or XOR-MAPPED-ADDRESS when xored):
//   byte 0 reserved, byte 1 family (1 = IPv4, 2 = IPv6), bytes 2-3 port, then the address: 4
//   bytes for IPv4, 16 for IPv6.
// When xored, the port is xored with the cookie's upper 16 bits and the address with the cookie
// (IPv4) or with the cookie followed by the transaction id (IPv6), that is header bytes 4-19.
BindingAnswer ReadAddress(std::string_view datagram, const Attribute& attribute, bool xored,
                          bool overIPv6) {
    const std::string name = xored ? "XOR-MAPPED-ADDRESS" : "MAPPED-ADDRESS";
    const std::string size =
        std::to_string(attribute.length) + " byte" + (attribute.length == 1 ? "" : "s");
    if (attribute.length < 4)
        return Malformed(name + " is " + size + " long, too short to hold a family");
    const uint8_t family = static_cast<uint8_t>(datagram[attribute.at + 1]);
    if (family == kFamilyIPv6 && !overIPv6)
        return Malformed(name + " holds an IPv6 address, but the request went out over IPv4");
    if (family == kFamilyIPv4 && overIPv6)
        return Malformed(name + " holds an IPv4 address, but the request went out over IPv6");
    if (family != kFamilyIPv4 && family != kFamilyIPv6)
        return Malformed(name + " has the unknown address family " + std::to_string(family));
    if (family == kFamilyIPv4 && attribute.length != 8)
        return Malformed(name + " is " + size + " long; an IPv4 address takes 8");
    if (family == kFamilyIPv6 && attribute.length != 20)
        return Malformed(name + " is " + size + " long; an IPv6 address takes 20");

    BindingAnswer answer;
    answer.verdict = Verdict::kMapped;
    answer.port = Read16(datagram, attribute.at + 2);
    if (xored) answer.port ^= static_cast<uint16_t>(kMagicCookie >> 16);
    if (family == kFamilyIPv6) {
        for (std::size_t i = 0; i < answer.address6.size(); ++i) {
            answer.address6[i] = static_cast<uint8_t>(datagram[attribute.at + 4 + i]);
            if (xored) answer.address6[i] ^= static_cast<uint8_t>(datagram[4 + i]);
        }
        return answer;
    }
    // The address bytes as they stand are already in network byte order; so are the cookie's in
    // bytes 4-7 of the header, which the caller has checked.
    std::memcpy(&answer.address, datagram.data() + attribute.at + 4, sizeof answer.address);
    if (xored) {
        uint32_t cookie = 0;
        std::memcpy(&cookie, datagram.data() + 4, sizeof cookie);
        answer.address ^= cookie;
    }
    return answer;
}

// ERROR-CODE: two reserved bytes, the class (hundreds, 3-6) in the low 3 bits of byte 2, the
// number (0-99) in byte 3, then the reason phrase:
//   00 00 04 01 "Unauthorized"  ->  401 Unauthorized
BindingAnswer ReadErrorCode(std::string_view datagram, const Attribute& attribute) {
    if (attribute.length < 4)
        return Malformed("ERROR-CODE is " + std::to_string(attribute.length) +
                         " bytes long, too short to hold a code");
    const int errorClass = static_cast<uint8_t>(datagram[attribute.at + 2]) & 0x07;
    const int number = static_cast<uint8_t>(datagram[attribute.at + 3]);
    if (errorClass < 3 || errorClass > 6 || number > 99)
        return Malformed("ERROR-CODE holds class " + std::to_string(errorClass) + " and number " +
                         std::to_string(number) + ", not a code from 300 to 699");
    BindingAnswer answer;
    answer.verdict = Verdict::kServerError;
    answer.errorCode = errorClass * 100 + number;
    // The phrase goes into a one-line message: control bytes are left out.
    for (char c : datagram.substr(attribute.at + 4, attribute.length - 4)) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x20 && byte != 0x7F) answer.text.push_back(c);
    }
    return answer;
}

}  // namespace

std::string BindingRequest(const TransactionId& id) {
    std::string out;
    out.reserve(kHeaderSize);
    Put16(out, kBindingRequest);
    Put16(out, 0);  // no attributes
    Put16(out, static_cast<uint16_t>(kMagicCookie >> 16));
    Put16(out, static_cast<uint16_t>(kMagicCookie & 0xFFFF));
    for (uint8_t byte : id) out.push_back(static_cast<char>(byte));
    return out;
}

BindingAnswer ReadBindingResponse(std::string_view datagram, const TransactionId& id,
                                  bool overIPv6) {
    // The header:
    //   type (2) | length (2) | magic cookie 21 12 A4 42 | transaction id (12)
    // followed by `length` bytes of attributes.
    if (datagram.size() < kHeaderSize) return {};
    const uint16_t type = Read16(datagram, 0);
    if ((type & 0xC000) != 0 || Read32(datagram, 4) != kMagicCookie) return {};
    for (std::size_t i = 0; i < id.size(); ++i)
        if (static_cast<uint8_t>(datagram[8 + i]) != id[i]) return {};
    if (type != kBindingSuccess && type != kBindingError) return {};

    // Ours from here on: anything wrong ends the query.
    const std::size_t length = Read16(datagram, 2);
    const std::size_t carried = datagram.size() - kHeaderSize;
    if (length % 4 != 0)
        return Malformed("the header gives a length of " + std::to_string(length) +
                         " bytes, not a multiple of 4");
    if (carried < length)
        return Malformed("it is cut short: the header gives " + std::to_string(length) +
                         " bytes of attributes, the datagram holds " + std::to_string(carried));
    if (carried > length)
        return Malformed("the datagram holds " + std::to_string(carried) +
                         " bytes after the header, but the header gives " + std::to_string(length));

    // Attributes, each aligned to 4 bytes:
    //   type (2) | value length (2) | value, padded with 0-3 bytes to a multiple of 4
    std::optional<Attribute> xorMapped, mapped, errorCode;
    std::optional<uint16_t> unknownRequired;
    bool afterIntegrity = false;  // what follows MESSAGE-INTEGRITY is not covered by it: ignored
    std::size_t at = kHeaderSize;
    while (at < datagram.size()) {
        // At least 4 bytes remain: both `at` and the end are multiples of 4 from the header on.
        Attribute attribute;
        attribute.type = Read16(datagram, at);
        attribute.length = Read16(datagram, at + 2);
        attribute.at = at + 4;
        if (attribute.length > datagram.size() - attribute.at)
            return Malformed("attribute " + Hex16(attribute.type) + " gives a length of " +
                             std::to_string(attribute.length) +
                             " bytes, past the end of the message");
        // The padding fits as well: the value ends within a message whose end is aligned.
        at = attribute.at + (attribute.length + 3) / 4 * 4;

        if (afterIntegrity) continue;
        switch (attribute.type) {
            case kXorMappedAddress:
                if (!xorMapped) xorMapped = attribute;
                break;
            case kMappedAddress:
                if (!mapped) mapped = attribute;
                break;
            case kErrorCode:
                if (!errorCode) errorCode = attribute;
                break;
            case kMessageIntegrity:
            case kMessageIntegritySha256:
            case kFingerprint:
                afterIntegrity = true;
                break;
            default:
                if (attribute.type < 0x8000 && !KnownRequired(attribute.type) && !unknownRequired)
                    unknownRequired = attribute.type;
                break;
        }
    }

    if (type == kBindingError) {
        // The transaction has failed either way; the code tells the user the most.
        if (!errorCode) return Malformed("the error response holds no ERROR-CODE");
        return ReadErrorCode(datagram, *errorCode);
    }
    if (unknownRequired) {
        BindingAnswer answer;
        answer.verdict = Verdict::kUnknownRequired;
        answer.text = Hex16(*unknownRequired);
        return answer;
    }
    if (xorMapped) return ReadAddress(datagram, *xorMapped, true, overIPv6);
    if (mapped) return ReadAddress(datagram, *mapped, false, overIPv6);
    return Malformed("the success response holds neither XOR-MAPPED-ADDRESS nor MAPPED-ADDRESS");
}

}  // namespace stun
