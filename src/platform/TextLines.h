// Line lists over byte texts, the stand-in for the toolkit's string list with its load from and
// save to a file, and the small text rules that go with lines. The line rules are those of the
// program's text files:
//   - a byte 0 ends the text; what follows it is dropped;
//   - lines break at CR LF, at a lone CR and at a lone LF; after a line's text one CR and then one
//     LF are consumed, so CR CR LF and LF CR each give an extra empty line;
//   - a line break at the very end adds no empty line;
//   - saving writes every line followed by CR LF, the last one too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

using TextLines = std::vector<std::string>;

// Splits bytes into lines by the rules above. Pure; never fails.
TextLines SplitLines(std::string_view bytes);

// Every line followed by CR LF, joined. An empty list gives the empty text.
std::string JoinLines(const TextLines& lines);

// True when text holds a byte that would end or split a line: CR, LF or 0. Such a text cannot be
// one line of a settings file or of an FTP command.
bool HasLineBreakOrZero(std::string_view text);

// text without the bytes 0 to 32 (control characters and blanks) at either end; bytes above 127
// count as text.
std::string_view TrimControlsAndBlanks(std::string_view text);
