/*
 * Small text helpers for the settings: cutting, stripping blanks and scrambling, each returning a
 * new string.
 */
#include "settings/Wmiscio.h"

#include <cstddef>

#include "BuildSettings.h"

namespace {

// Without the literal's closing zero byte, which sizeof counts.
constexpr std::size_t kScrambleKeyLength = sizeof(kScrambleKey) - 1;
static_assert(kScrambleKeyLength == 38, "the scramble key is 38 characters");

}  // namespace

std::string LeftStr(const std::string& text, int count) {
    if (count <= 0) return {};
    return text.substr(0, static_cast<std::size_t>(count));
}

std::string RightStr(const std::string& text, int count) {
    if (count <= 0) return {};
    const auto n = static_cast<std::size_t>(count);
    // The size test comes first because size() - n would wrap around for a larger n.
    return n >= text.size() ? text : text.substr(text.size() - n);
}

std::string TrimSpaces(const std::string& text) {
    std::size_t lead = 0;
    while (lead < text.size() && text[lead] == ' ') ++lead;
    // Stops at the leading blanks, so an all-blank text counts them once: "   " gives lead 3,
    // trail 0.
    std::size_t trail = 0;
    while (trail < text.size() - lead && text[text.size() - 1 - trail] == ' ') ++trail;
    const std::string rest = RightStr(text, static_cast<int>(text.size() - lead));
    return LeftStr(rest, static_cast<int>(rest.size() - trail));
}

std::string ScrambleWithKey(const std::string& text, std::string_view key) {
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const unsigned q = key.empty() ? 0u : static_cast<unsigned char>(key[i % key.size()]) >> 2;
        // Applying it twice with one key restores the text: c = 5, q = 10 gives 260, masked to 4;
        // then 255 - 4 + 10 = 261, masked to 5.
        out[i] = static_cast<char>(static_cast<unsigned char>((255u - c + q) & 0xFFu));
    }
    return out;
}

std::string ScramblePassword(const std::string& text) {
    return ScrambleWithKey(text, std::string_view(kScrambleKey, kScrambleKeyLength));
}
