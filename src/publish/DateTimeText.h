// The date and time texts of the page and the status line: the short date and the long time
// formats of the regional settings. A DateTimeStyle holds the pieces of a locale that shape them;
// the formatters are pure functions of a style and a clock value, so any locale can be tested with
// fixed dates; CurrentDateTimeTexts reads the clock.
#pragma once

#include <array>
#include <string>

class QLocale;

// The pieces of the regional settings that the date and time texts are built from. Texts are in
// the locale's 8-bit encoding.
struct DateTimeStyle {
    // Short date pattern in Qt's notation: d dd ddd dddd, M MM MMM MMMM, yy yyyy, '...' for
    // literal text ('' for a quote); other characters stand for themselves. Empty when the
    // settings give none: the date is then month/day/two-digit year joined by dateSeparator.
    std::string shortDatePattern;
    std::string dateSeparator = "/";
    std::string timeSeparator = ":";
    bool twelveHour = false;       // hour 1..12 and an AM/PM designator
    bool hourLeadingZero = false;  // "09:05:00" rather than "9:05:00"
    bool designatorFirst = false;  // "PM 3:04:05" rather than "3:04:05 PM"
    std::string amText = "AM";
    std::string pmText = "PM";
    // Names for MMM, MMMM (January first) and ddd, dddd (Monday first); an empty name prints as
    // the number.
    std::array<std::string, 12> shortMonthNames, longMonthNames;
    std::array<std::string, 7> shortDayNames, longDayNames;
};

// The style described by a short date pattern and a long time pattern in Qt's notation (as
// QLocale gives them, e.g. "M/d/yy" and "h:mm:ss AP t"): the date separator is the first ASCII
// punctuation or blank of the date pattern ("/" when none); the time separator is the single
// non-alphanumeric ASCII character between the hour and the minutes (":" otherwise); "hh"/"HH"
// asks for the leading zero; an "a"/"A" (AM/PM) makes the clock 12-hour, placed first when it
// comes before the hour. Names and AM/PM texts keep their defaults.
DateTimeStyle DateTimeStyleFromPatterns(const std::string& shortDatePattern,
                                        const std::string& longTimePattern);

// The short date text of a calendar date (month 1..12, day 1..31) in the given style.
std::string FormatShortDate(const DateTimeStyle& style, int year, int month, int day);
// The long time text of a time of day (hour 0..23) in the given style.
std::string FormatLongTime(const DateTimeStyle& style, int hour, int minute, int second);

// The style of a locale: its short date and long time patterns, AM/PM texts and names.
DateTimeStyle LocaleDateTimeStyle(const QLocale& locale);
// The style of the system's locale (QLocale::system()).
DateTimeStyle SystemDateTimeStyle();

// The date text and the time text of one instant.
struct DateTimeTexts {
    std::string date;
    std::string time;
};
// The local date and time read from the clock once, in the system locale's style: a text built
// from it never pairs one day's date with the next day's 0:00.
DateTimeTexts CurrentDateTimeTexts();
