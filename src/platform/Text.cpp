/*
 * Byte-wise ASCII helpers that ignore the locale, so UTF-8 sequences pass through unharmed.
 */
#include "platform/Text.h"

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = LowerAscii(c);
    return lower;
}

std::string_view TrimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // For " \tTLS " first is 2 and the last kept index 4, so the length is 4 + 1 - 2 = 3. The
    // result points into the caller's characters and must not outlive them.
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The size test comes first, as substr would merely shorten a text smaller than prefix.
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string FolderOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "" : file.substr(0, slash + 1);
}

std::string WithoutPassword(std::string text, const std::string& password) {
    // An empty password matches at every position, so the loop below would insert masks without
    // end.
    if (password.empty()) return text;
    const std::string mask = kPasswordMask;
    // The search goes on behind each mask, which may itself hold the password ("*").
    for (std::size_t at = text.find(password); at != std::string::npos;
         at = text.find(password, at + mask.size()))
        text.replace(at, password.size(), mask);
    return text;
}
