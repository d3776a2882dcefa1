#include "net/ShownUrl.h"

#include <algorithm>
#include <cstddef>

namespace {

// Where url's password stands: its first byte and its length; length 0 when it has none.
struct PasswordPlace {
    std::size_t start = 0;
    std::size_t length = 0;
};

PasswordPlace FindPassword(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    const std::size_t begin = scheme + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", begin), url.size());
    const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < begin) return {};
    const std::size_t colon = url.find(':', begin);
    if (colon == std::string::npos || colon >= at) return {};
    return {colon + 1, at - colon - 1};
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

void Mask(std::string& text, const std::string& secret) {
    if (secret.empty()) return;
    const std::string mask = kUrlPasswordMask;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + mask.size()))
        text.replace(at, secret.size(), mask);
}

}  // namespace

std::string ShownUrl(const std::string& url) {
    const PasswordPlace place = FindPassword(url);
    if (place.length == 0) return url;
    std::string shown = url;
    shown.replace(place.start, place.length, kUrlPasswordMask);
    return shown;
}

std::string WithoutUrlPassword(std::string text, const std::string& url) {
    const PasswordPlace place = FindPassword(url);
    if (place.length == 0) return text;
    const std::string written = url.substr(place.start, place.length);
    Mask(text, written);
    Mask(text, PercentDecoded(written));
    return text;
}
