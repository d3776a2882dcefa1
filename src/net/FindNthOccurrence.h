// The substring search that the reply and listing parsers cut their fields with.
#pragma once

#include <cstdint>
#include <string>

// Position (1-based) of the n-th occurrence of sub in text; occurrences may overlap.
//   n > 0: counted from the front. With only m < n occurrences the result is
//          text length + (n - m), beyond the end. An empty sub or text is never found.
//   n < 0: counted from the back (-1 the last occurrence); 0 when fewer than |n| exist.
//   n = 0: 0.
// Linear in the text's length for n < 0, whatever the text.
int32_t FindNthOccurrence(const std::string& sub, const std::string& text, int32_t n);
