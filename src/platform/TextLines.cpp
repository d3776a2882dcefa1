/*
 * Splits byte text into lines and joins lines back with CR LF, so a split text that is joined
 * again comes out with uniform line ends.
 */
#include "platform/TextLines.h"

TextLines SplitLines(std::string_view bytes) {
    if (const auto zero = bytes.find('\0'); zero != std::string_view::npos)
        bytes = bytes.substr(0, zero);
    TextLines lines;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t start = i;
        while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') ++i;
        lines.emplace_back(bytes.substr(start, i - start));
        if (i < bytes.size() && bytes[i] == '\r') ++i;
        if (i < bytes.size() && bytes[i] == '\n') ++i;
    }
    return lines;
}

std::string JoinLines(const TextLines& lines) {
    std::size_t total = 0;
    for (const auto& line : lines) total += line.size() + 2;
    std::string out;
    out.reserve(total);
    for (const auto& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

bool HasLineBreakOrZero(std::string_view text) {
    // The length 3 is given because a view made from the literal alone would stop at the zero
    // byte.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view TrimControlsAndBlanks(std::string_view text) {
    // Without the cast, a signed char above 127 would be negative and trimmed as a blank.
    auto isControlOrBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isControlOrBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isControlOrBlank(text.back())) text.remove_suffix(1);
    return text;
}
