// The run-time library's ordinary string-to-integer conversion, used wherever the program reads a
// number out of a server's text (reply codes, passive-mode ports, SIZE replies, listing fields).
#pragma once

#include <cstdint>
#include <string_view>

// Reads text as a 32-bit signed decimal number: optional leading blanks (spaces), an optional sign,
// then one or more digits up to the end. Anything else (an empty text, a trailing blank, a tab, a
// letter, a value outside 32 bits) fails: false, and value is left untouched.
bool TryStrToInt(std::string_view text, int32_t& value);
