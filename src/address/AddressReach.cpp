// ClassifyAddress and its texts.
#include "address/AddressReach.h"

#include <array>

#include "platform/winsock.h"

namespace {

// text as four decimal parts of 0-255; false for anything else (no blanks, signs or extra dots).
bool ParseDotted(const std::string& text, std::array<uint32_t, 4>& parts) {
    // A single cursor runs over the text: each round takes one part and, except in the first, the
    // dot before it. On failure, parts may already hold the earlier numbers, so callers must use
    // it only after true.
    std::size_t at = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        uint32_t value = 0;
        std::size_t digits = 0;
        // The loop takes up to four digits, one more than is allowed, so that "1234" is seen as
        // too long below while value stays at 9999 or less and cannot overflow.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            value = value * 10 + static_cast<uint32_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        parts[i] = value;
    }
    return at == text.size();
}

// An IPv4 block. The bits of base below prefix must be zero, because the lookup masks only the
// address before comparing. prefix must be 1 to 32: with 0 the lookup would shift a 32-bit value
// by 32, which is undefined.
struct Range {
    uint32_t base;
    int prefix;
    AddressReach reach;
};

constexpr uint32_t Address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// Checked in order; the first range that holds the address decides.
constexpr Range kRanges[] = {
    {Address(127, 0, 0, 0), 8, AddressReach::Loopback},
    {Address(10, 0, 0, 0), 8, AddressReach::Private},
    {Address(172, 16, 0, 0), 12, AddressReach::Private},
    {Address(192, 168, 0, 0), 16, AddressReach::Private},
    {Address(100, 64, 0, 0), 10, AddressReach::Shared},
    {Address(169, 254, 0, 0), 16, AddressReach::LinkLocal},
    {Address(0, 0, 0, 0), 8, AddressReach::Special},
    {Address(192, 0, 0, 0), 24, AddressReach::Special},
    {Address(192, 0, 2, 0), 24, AddressReach::Special},
    {Address(198, 18, 0, 0), 15, AddressReach::Special},
    {Address(198, 51, 100, 0), 24, AddressReach::Special},
    {Address(203, 0, 113, 0), 24, AddressReach::Special},
    {Address(224, 0, 0, 0), 4, AddressReach::Special},
    {Address(240, 0, 0, 0), 4, AddressReach::Special},
};

using Bytes16 = std::array<uint8_t, 16>;

// An IPv6 block, its bytes in network order; bytes not listed in an initializer are zero. prefix
// may be at most 128, the length of base in bits.
struct Range6 {
    Bytes16 base;
    int prefix;
    AddressReach reach;
};

// Checked in order; the first range that holds the address decides. The global unicast space
// 2000::/3 comes last: what it does not hold is Special.
constexpr Range6 kRanges6[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, AddressReach::Loopback},
    {{}, 128, AddressReach::Unspecified},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, AddressReach::Ipv4Mapped},
    {{0, 0x64, 0xff, 0x9b}, 96, AddressReach::Nat64},
    {{0x01, 0x00}, 64, AddressReach::Discard},
    {{0x20, 0x01, 0x00, 0x02}, 48, AddressReach::Benchmarking},
    {{0x20, 0x01, 0x0d, 0xb8}, 32, AddressReach::Documentation},
    {{0x3f, 0xff}, 20, AddressReach::Documentation},
    {{0x20, 0x01, 0x00, 0x00}, 32, AddressReach::Teredo},
    {{0x20, 0x02}, 16, AddressReach::SixToFour},
    {{0xfc}, 7, AddressReach::Private},
    {{0xfe, 0x80}, 10, AddressReach::LinkLocal},
    {{0xff}, 8, AddressReach::Multicast},
    {{0x20}, 3, AddressReach::Public},
};

// Whether the first prefix bits of address and base are the same.
bool InPrefix(const Bytes16& address, const Bytes16& base, int prefix) {
    // Goes byte by byte until no prefix bits are left. For 3fff::/20 it compares two whole bytes,
    // then the top four bits of the third, so 3fff:fff::1 matches and 3fff:1000::1 does not.
    for (std::size_t i = 0; prefix > 0; ++i, prefix -= 8) {
        const int bits = prefix < 8 ? prefix : 8;
        // The cast drops what the shift pushes past eight bits: 7 bits give 0x1fe, kept as 0xfe,
        // which lets fc00::/7 take in both fc and fd.
        const auto mask = static_cast<uint8_t>(0xff << (8 - bits));
        if ((address[i] & mask) != (base[i] & mask)) return false;
    }
    return true;
}

AddressReach ClassifyIPv6(const Bytes16& address) {
    for (const Range6& range : kRanges6) {
        if (InPrefix(address, range.base, range.prefix)) return range.reach;
    }
    // Reached by addresses such as 4000::1 or fec0::1, which no row holds.
    return AddressReach::Special;
}

}  // namespace

AddressReach ClassifyAddress(const std::string& text) {
    std::array<uint32_t, 4> parts{};
    if (!ParseDotted(text, parts)) {
        Bytes16 address{};
        if (text.find(':') != std::string::npos &&
            winsock::inet_pton(winsock::kAF_INET6, text, address.data()) == 1)
            return ClassifyIPv6(address);
        return AddressReach::None;
    }
    const uint32_t address = Address(parts[0], parts[1], parts[2], parts[3]);
    for (const Range& range : kRanges) {
        const uint32_t mask = ~uint32_t{0} << (32 - range.prefix);
        if ((address & mask) == range.base) return range.reach;
    }
    return AddressReach::Public;
}

std::string ReachWord(AddressReach reach) {
    switch (reach) {
        case AddressReach::Public:
            return "";
        case AddressReach::None:
            return "no address";
        case AddressReach::Loopback:
            return "loopback";
        case AddressReach::Private:
            return "private";
        case AddressReach::Shared:
            return "shared (carrier-grade NAT)";
        case AddressReach::LinkLocal:
            return "link-local";
        case AddressReach::Special:
            return "special-purpose";
        case AddressReach::Unspecified:
            return "unspecified";
        case AddressReach::Documentation:
            return "documentation";
        case AddressReach::Discard:
            return "discard";
        case AddressReach::Benchmarking:
            return "benchmarking";
        case AddressReach::Ipv4Mapped:
            return "IPv4-mapped";
        case AddressReach::Nat64:
            return "NAT64";
        case AddressReach::Teredo:
            return "Teredo";
        case AddressReach::SixToFour:
            return "6to4";
        case AddressReach::Multicast:
            return "multicast";
    }
    // Only a value outside the cases gets here. Without a default, compilers can warn when a new
    // enumerator lacks a word.
    return "";
}

std::string ReachNote(AddressReach reach) {
    if (reach == AddressReach::Public) return "";
    // Handled apart because the general sentence would begin "no address address".
    if (reach == AddressReach::None) return "no address: people on the Internet cannot reach it";
    // A tunnel's address is reached only through public relays, which many networks lack.
    if (reach == AddressReach::Teredo || reach == AddressReach::SixToFour)
        return ReachWord(reach) + " address: only people whose network relays it can reach it";
    return ReachWord(reach) + " address: people on the Internet cannot reach it";
}

namespace {

// WorseReach's order: the higher, the fewer people can reach the address.
int Badness(AddressReach reach) {
    switch (reach) {
        case AddressReach::Public:
            return 0;
        case AddressReach::Teredo:
        case AddressReach::SixToFour:
            return 1;
        case AddressReach::Shared:
        case AddressReach::Private:
        case AddressReach::Nat64:
        case AddressReach::Ipv4Mapped:
            return 2;
        case AddressReach::Loopback:
        case AddressReach::LinkLocal:
        case AddressReach::Special:
        case AddressReach::Unspecified:
        case AddressReach::Documentation:
        case AddressReach::Discard:
        case AddressReach::Benchmarking:
        case AddressReach::Multicast:
            return 3;
        case AddressReach::None:
            return 4;
    }
    // An unlisted value ranks with None, as the worst.
    return 4;
}

}  // namespace

// On a tie a wins, so the argument order decides between equals: Private and Shared give whichever
// came first. Public ranks lowest, so it can start a fold over several addresses.
AddressReach WorseReach(AddressReach a, AddressReach b) {
    return Badness(b) > Badness(a) ? b : a;
}
