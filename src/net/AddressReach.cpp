// ClassifyAddress and its texts.
#include "net/AddressReach.h"

#include <array>

namespace {

// text as four decimal parts of 0-255; false for anything else (no blanks, signs or extra dots).
bool ParseDotted(const std::string& text, std::array<uint32_t, 4>& parts) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            // Parts two to four need a dot first. In "1..2.3" the second dot is left for the digit
            // loop, which reads nothing, so the digit check refuses the text.
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        uint32_t value = 0;
        std::size_t digits = 0;
        // Reading up to a fourth digit lets the check below refuse "0001", and the bound keeps
        // value at 9999 or less, so it cannot overflow.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            value = value * 10 + static_cast<uint32_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        // Leading zeros pass and count as decimal: "010" is 10, not octal 8.
        if (digits == 0 || digits > 3 || value > 255) return false;
        parts[i] = value;
    }
    return at == text.size();
}

// The bits of base below prefix must be zero, or the masked comparison in ClassifyAddress can
// never match.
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

}  // namespace

AddressReach ClassifyAddress(const std::string& text) {
    std::array<uint32_t, 4> parts{};
    if (!ParseDotted(text, parts)) return AddressReach::None;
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
    }
    // Reached only by a value that no case names; it then reads like Public.
    return "";
}

std::string ReachNote(AddressReach reach) {
    if (reach == AddressReach::Public) return "";
    // Handled apart because the general form below would read "no address address: ...".
    if (reach == AddressReach::None) return "no address: people on the Internet cannot reach it";
    return ReachWord(reach) + " address: people on the Internet cannot reach it";
}
