// The directory listing parser: pure functions that never throw; every failure gives
// EmptyFileData. Each writes its result into the record it is given. Day counts are calendar
// arithmetic, so neither the time zone nor the locale changes them; "today" is the local date.
#pragma once

#include <cstdint>
#include <string>

// One parsed directory entry. The fields keep the record's order but not a byte-packed layout:
// the name is an owned string, and a string at an unaligned offset is undefined behaviour.
struct t_filedata {
    uint8_t filetype = 0;  // 0 none, 1 directory, 2 file, 3 link
    int32_t size = 0;
    std::string name;
    double datetime = 0;  // days since 30 December 1899, the fraction the time of day
};
// The empty entry: what every parse failure gives.
inline const t_filedata EmptyFileData{};

// "Jan" .. "Dec".
extern const char* const MonthNames[12];
// 1..12 for "Jan".."Dec" (exact case, exact length), 0 otherwise.
int MonthIndex(const std::string& text);
// One listing line of either style. "total" as the first five characters gives the empty entry;
// a line starting with '-', 'd', 'l' or 's' goes to ParseUnixLine, one starting with a digit to
// ParseDosLine; any other line, and the empty line, leaves entry as it was.
void ParseListLine(const std::string& line, t_filedata& entry);
// '-rw-r--r--   1 user group 1234 Jan 15 12:34 index.htm': type from the first character ('-'
// file, 'd' directory, 'l' link; 's' and others keep entry's type), name after the last blank,
// the date field as the 12 characters before that blank ('Mmm dd hh:mm' in the current year, or
// 'Mmm dd  yyyy' at 00:00), the size as the word before the date field. A name with a blank, a
// link's 'name -> target', a size beyond 32 bits or an invalid date give the empty entry.
void ParseUnixLine(const std::string& line, t_filedata& entry);
// '01-15-99  03:45PM       <DIR>          public_html': a directory when "<DIR>" occurs in the
// line, else a file; name after the last blank; size the word before it (none: 0); date and
// time read from the first 17 characters, month first, a year of 99 or less in the current
// century, AM/PM in any case. Changes no process-wide setting.
void ParseDosLine(const std::string& line, t_filedata& entry);
