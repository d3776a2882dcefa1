// The 18-line HTML page that a publish uploads. Fills replace whole lines (8 and 10 to 13) and the
// replaced lines stay for the rest of the run. Texts are bytes and reach the page unescaped.
#pragma once

#include <array>
#include <string>

class PageTemplate {
  public:
    static constexpr int kLineCount = 18;

    PageTemplate();  // the template's 18 lines

    // Lines 8, 10, 11, 12, 13: background (control characters and blanks trimmed from both ends),
    // e-mail, the date and the time read now, and the address.
    void FillOnlinePage(const std::string& background, const std::string& email,
                        const std::string& address);
    // Lines 10 to 13, with OFFLINE for the address; line 8 stays as it is.
    void FillOfflinePage(const std::string& email);
    // Deletes the file (a failure is ignored), then writes the 18 lines each followed by CR LF.
    // Throws EFCreateError ("Cannot create file <name>") when the file cannot be created or
    // written (a full disk included), and without touching it when it is read-only (no write
    // permission bit).
    void WritePageFile(const std::string& name) const;

    const std::string& Line(int index) const { return lines_.at(static_cast<std::size_t>(index)); }
    const std::array<std::string, kLineCount>& Lines() const { return lines_; }

    // The current date in the locale's short date format, the current time in its long time
    // format (also used by the "Updated: " status text).
    static std::string DateText();
    static std::string TimeText();

  private:
    std::array<std::string, kLineCount> lines_;
};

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

class QLocale;
// The style of a locale: its short date and long time patterns, AM/PM texts and names.
DateTimeStyle LocaleDateTimeStyle(const QLocale& locale);
// The style of the system's locale (QLocale::system()).
DateTimeStyle SystemDateTimeStyle();
