/*
 * Parses a signed decimal by accumulating its magnitude in 64 bits, range-checked before value is
 * written.
 */
#include "platform/StrToInt.h"

#include <limits>

bool TryStrToInt(std::string_view text, int32_t& value) {
    std::size_t i = 0;
    // "  -12", "+7", "0042"
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        // Checking at each digit keeps long input from overflowing 64 bits.
        if (magnitude > int64_t{1} << 31) return false;  // beyond any 32-bit value already
    }
    const int64_t result = negative ? -magnitude : magnitude;
    // 2147483648 passes the loop because -2147483648 is valid; without the minus it fails here.
    if (result > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(result);
    return true;
}
