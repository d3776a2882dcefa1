// Hand-laid STUN messages for tests: a header and attributes byte by byte, written from RFC 8489's
// figures independently of the client's reader, so that a test can also lay them out wrong.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace stun_bytes {

using Id = std::array<uint8_t, 12>;

inline constexpr uint16_t kBindingRequest = 0x0001;
inline constexpr uint16_t kBindingSuccess = 0x0101;
inline constexpr uint16_t kBindingError = 0x0111;

inline constexpr uint16_t kMappedAddress = 0x0001;
inline constexpr uint16_t kMessageIntegrity = 0x0008;
inline constexpr uint16_t kErrorCode = 0x0009;
inline constexpr uint16_t kXorMappedAddress = 0x0020;
inline constexpr uint16_t kSoftware = 0x8022;

inline std::string Be16(uint16_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
inline std::string Be32(uint32_t v) {
    return Be16(static_cast<uint16_t>(v >> 16)) + Be16(static_cast<uint16_t>(v & 0xFFFF));
}
inline std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// One attribute: type, the value's length (the real one unless given), the value, zero padding to
// a multiple of 4.
inline std::string Attr(uint16_t type, const std::string& value, int lengthField = -1) {
    std::string out = Be16(type) +
                      Be16(static_cast<uint16_t>(lengthField < 0 ? value.size() : lengthField)) +
                      value;
    while (out.size() % 4 != 0) out.push_back('\0');
    return out;
}

// A whole message: the header (length from the attributes unless given, the magic cookie, id) and
// the attributes as they are.
inline std::string Message(uint16_t type, const Id& id, const std::string& attributes = "",
                           int lengthField = -1) {
    std::string out =
        Be16(type) +
        Be16(static_cast<uint16_t>(lengthField < 0 ? attributes.size() : lengthField)) +
        Be32(0x2112A442u);
    for (uint8_t b : id) out.push_back(static_cast<char>(b));
    return out + attributes;
}

// An address value: reserved byte, family, port, address (a, b, c, d as in "a.b.c.d").
inline std::string AddressValue(uint8_t family, uint16_t port, std::array<uint8_t, 4> a) {
    return Bytes({0, family}) + Be16(port) + Bytes({a[0], a[1], a[2], a[3]});
}
// The same xored as XOR-MAPPED-ADDRESS wants: port with 0x2112, address with 0x2112A442.
inline std::string XorAddressValue(uint16_t port, std::array<uint8_t, 4> a) {
    return AddressValue(0x01, static_cast<uint16_t>(port ^ 0x2112),
                        {static_cast<uint8_t>(a[0] ^ 0x21), static_cast<uint8_t>(a[1] ^ 0x12),
                         static_cast<uint8_t>(a[2] ^ 0xA4), static_cast<uint8_t>(a[3] ^ 0x42)});
}
inline std::string XorMapped(uint16_t port, std::array<uint8_t, 4> a) {
    return Attr(kXorMappedAddress, XorAddressValue(port, a));
}
inline std::string Mapped(uint16_t port, std::array<uint8_t, 4> a) {
    return Attr(kMappedAddress, AddressValue(0x01, port, a));
}
// ERROR-CODE: class in the hundreds, number below them, then the reason phrase.
inline std::string ErrorCode(int code, const std::string& reason) {
    return Attr(kErrorCode, Bytes({0, 0, code / 100, code % 100}) + reason);
}

}  // namespace stun_bytes
