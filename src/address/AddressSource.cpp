// The family words and the addresses found in a program's or a web service's answer; the setting's
// text and the lookups of each kind are the kinds' rows (address/SourceKinds.h).
#include "address/AddressSource.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "address/AddressReach.h"
#include "platform/winsock.h"

namespace {

bool IsAddressCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '.';
}

// A character of a word that may be an IPv6 address: letters and digits are taken whole, so that
// "std::string" is one word and no address.
bool IsWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

}  // namespace

std::span<const SettingWord<AddressFamily>> AddressFamilyWords() {
    static constexpr SettingWord<AddressFamily> kWords[] = {
        {"ipv4", AddressFamily::Ipv4},
        {"ipv6", AddressFamily::Ipv6},
        {"both", AddressFamily::Both},
    };
    return kWords;
}

const char* AddressFamilyText(AddressFamily family) {
    const char* word = WordOf(family, AddressFamilyWords());
    return word != nullptr ? word : "ipv4";
}

bool ParseAddressFamily(const std::string& text, AddressFamily& family) {
    const std::optional<AddressFamily> read = ReadSettingWord(text, AddressFamilyWords());
    if (!read) return false;
    family = *read;
    return true;
}

std::string FirstIPv4In(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (!IsAddressCharacter(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && IsAddressCharacter(text[end])) ++end;
        // A run such as "version 1.2.3.4.5" is no address; trailing dots end a sentence.
        std::string run = text.substr(at, end - at);
        while (!run.empty() && run.back() == '.') run.pop_back();
        if (ClassifyAddress(run) != AddressReach::None) return run;
        at = end;
    }
    return "";
}

std::string FirstIPv6In(const std::string& text) {
    std::string first;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!IsWordCharacter(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && IsWordCharacter(text[end])) ++end;
        std::string run = text.substr(at, end - at);
        at = end;
        // Trailing dots end a sentence; a run without a colon is no IPv6 address.
        while (!run.empty() && run.back() == '.') run.pop_back();
        std::array<uint8_t, 16> address{};
        if (run.find(':') == std::string::npos ||
            winsock::inet_pton(winsock::kAF_INET6, run, address.data()) != 1)
            continue;
        // An IPv4-mapped address (::ffff:a.b.c.d) is an IPv4 address written for an IPv6
        // socket's use on this machine: no IPv6 address anyone can reach it at.
        if (std::all_of(address.begin(), address.begin() + 10, [](uint8_t b) { return b == 0; }) &&
            address[10] == 0xff && address[11] == 0xff)
            continue;
        // The short form, so that one address printed two ways is the same text.
        const std::string shortForm = winsock::inet_ntop(winsock::kAF_INET6, address.data());
        // 2000::/3 is the global unicast space.
        if ((address[0] & 0xe0) == 0x20) return shortForm;
        if (first.empty()) first = shortForm;
    }
    return first;
}
