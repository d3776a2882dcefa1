// The pieces of the listing parser that its tests reach directly. Nothing outside the parser and
// its tests includes this header; the public surface is in ListParser.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "net/ListParser.h"
#include "platform/TextLines.h"

namespace listparser {

// A calendar date of the proleptic Gregorian calendar.
struct CivilDate {
    int year;
    int month;  // 1..12
    int day;    // 1..31
};

// Where the parsers take "today" from: the year, month and day of the local clock (localtime_r).
// A Unix line dated 'hh:mm' gets the current year, a DOS line's two-digit year the current
// century.
using TodayFunction = CivilDate (*)();
CivilDate LocalToday();

// Replaces the clock the parsers read (tests pin "today" with it) and returns the previous one.
// Passing nullptr restores the local clock.
TodayFunction SetTodayFunction(TodayFunction today);

// Days from 30 December 1899 to the given date, for years 1..9999, months 1..12 and days the
// month has (leap years included). False for any other date; days is then unchanged.
bool DayCount(int year, int month, int day, int64_t& days);

// Reads a DOS listing's date and time text ('01-15-99  03:45PM') as a day count. Rules:
//   - month "-" day, optionally followed by "-" year; blanks may stand before each number;
//   - a year of 99 or less lies in today's century; without a year, today's year is taken;
//   - then one optional "-" and any blanks; if the text ends there, the time is 00:00;
//   - otherwise the time: hour, optionally ":" minutes, optionally ":" seconds, with an optional
//     AM/PM marker (any case) before or after the numbers; with a marker the hour is 1..12,
//     12 counts as 0 and PM adds 12; whatever follows the time is ignored.
// False when the text does not fit or the date or time is invalid.
bool ReadDosDateTime(std::string_view text, const CivilDate& today, double& dateTime);

// The walk of T_FTP::NextDirEntry over a listing: entry receives the next entry that has a type
// and is neither "." nor "..", index moves past it; at the end, the empty entry with index at the
// number of lines. A negative index gives the empty entry and is left unchanged.
void NextListEntry(const TextLines& listing, int32_t& index, t_filedata& entry);

}  // namespace listparser
