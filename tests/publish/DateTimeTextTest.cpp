// The date and time texts built from a locale's pieces, with fixed clock values.
#include <gtest/gtest.h>

#include <string>

#include <QDate>
#include <QLocale>

#include "publish/DateTimeText.h"

namespace {

// Table-driven checks follow a locale's date and time patterns into a DateTimeStyle and from there
// into text. DateTimeStyleFromPatterns turns the two patterns into separators and flags;
// FormatLongTime and FormatShortDate then write numbers out by such a style. The tests in between
// set up styles by hand, so a formatting failure there does not depend on pattern reading, while
// the last test runs the whole path and compares it with QLocale's own output. The tests share no
// state and can run in any order.
TEST(DateTimeStyle, ReadFromLocalePatterns) {
    struct {
        // Only a label for failure messages: no QLocale is built from it, so a row may carry a
        // description instead of a locale name.
        const char* locale;
        std::string date, time;
        // Spaces and quoted text do not end up in the time separator: "HH 'h' mm" still expects
        // ":". In dates "yy. M. d." gives "." without its space, and an empty pattern gives "/".
        std::string dateSeparator, timeSeparator;
        // An unquoted AP or ap makes the clock twelve-hour, two hour letters ask for the leading
        // zero, and the designator comes first only when it precedes the hour. The leading t in
        // the zh_CN row does not count as one.
        bool twelveHour, leadingZero, designatorFirst;
    } cases[] = {
        {"en_US", "M/d/yy", "h:mm:ss AP t", "/", ":", true, false, false},
        {"C", "d MMM yyyy", "HH:mm:ss t", " ", ":", false, true, false},
        {"de_DE", "dd.MM.yy", "HH:mm:ss t", ".", ":", false, true, false},
        {"fi_FI", "d.M.yyyy", "H.mm.ss t", ".", ".", false, false, false},
        {"ko_KR", "yy. M. d.", "AP h\xEC\x8B\x9C m\xEB\xB6\x84 s\xEC\xB4\x88 t", ".", ":", true,
         false, true},
        {"zh_CN", "yyyy/M/d", "t HH:mm:ss", "/", ":", false, true, false},
        {"fr_CA", "yyyy-MM-dd", "HH 'h' mm 'min' ss 's' t", "-", ":", false, true, false},
        {"bg_BG", "d.MM.yy '\xD0\xB3'.", "H:mm:ss '\xD1\x87'. t", ".", ":", false, false, false},
        {"lower-case ap", "", "hh:mm:ss ap", "/", ":", true, true, false},
        {"a quoted 'a' is text", "'at' d", "H:mm:ss 'a'", " ", ":", false, false, false},
    };
    for (const auto& c : cases) {
        const DateTimeStyle style = DateTimeStyleFromPatterns(c.date, c.time);
        // The date pattern is kept verbatim, quotes included, because FormatShortDate interprets
        // it later.
        EXPECT_EQ(style.shortDatePattern, c.date) << c.locale;
        EXPECT_EQ(style.dateSeparator, c.dateSeparator) << c.locale;
        EXPECT_EQ(style.timeSeparator, c.timeSeparator) << c.locale;
        EXPECT_EQ(style.twelveHour, c.twelveHour) << c.locale;
        EXPECT_EQ(style.hourLeadingZero, c.leadingZero) << c.locale;
        EXPECT_EQ(style.designatorFirst, c.designatorFirst) << c.locale;
    }
}

TEST(DateTimeText, LongTime) {
    DateTimeStyle h24;  // "H:mm:ss"
    DateTimeStyle hh24 = h24;
    // The flag touches the hour alone; minutes and seconds have two digits either way, as in
    // 9:05:07 against 09:05:07.
    hh24.hourLeadingZero = true;
    DateTimeStyle dotted = h24;
    dotted.timeSeparator = ".";
    DateTimeStyle h12 = h24;
    // Hours wrap to 1 through 12: 0 becomes 12 AM, 12 stays 12 PM and 15 becomes 3 PM.
    h12.twelveHour = true;
    DateTimeStyle hh12 = h12;
    hh12.hourLeadingZero = true;
    DateTimeStyle first = h12;
    first.designatorFirst = true;
    first.amText = "\xEC\x98\xA4\xEC\xA0\x84";
    first.pmText = "\xEC\x98\xA4\xED\x9B\x84";

    struct {
        const char* name;
        // A reference, so the styles above must outlive the table.
        const DateTimeStyle& style;
        int h, m, s;
        std::string expected;
    } cases[] = {
        {"24-hour, no leading zero", h24, 9, 5, 7, "9:05:07"},
        {"24-hour, midnight", h24, 0, 0, 0, "0:00:00"},
        {"24-hour, leading zero", hh24, 9, 5, 7, "09:05:07"},
        {"24-hour, evening", hh24, 23, 59, 59, "23:59:59"},
        {"separator", dotted, 15, 4, 5, "15.04.05"},
        {"12-hour, midnight", h12, 0, 0, 0, "12:00:00 AM"},
        {"12-hour, morning", h12, 9, 5, 7, "9:05:07 AM"},
        {"12-hour, noon", h12, 12, 30, 0, "12:30:00 PM"},
        {"12-hour, evening", h12, 23, 59, 59, "11:59:59 PM"},
        {"12-hour, leading zero", hh12, 15, 4, 5, "03:04:05 PM"},
        {"designator first", first, 15, 4, 5, "\xEC\x98\xA4\xED\x9B\x84 3:04:05"},
        {"designator first, morning", first, 1, 2, 3, "\xEC\x98\xA4\xEC\xA0\x84 1:02:03"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatLongTime(c.style, c.h, c.m, c.s), c.expected) << c.name;
}

TEST(DateTimeText, ShortDate) {
    DateTimeStyle named;
    named.shortMonthNames[0] = "Jan";
    named.longMonthNames[0] = "January";
    // Day names count from Monday at 0, which puts Thursday at 3; month names count from January
    // at 0.
    named.shortDayNames[3] = "Thu";  // 2 January 2003 was a Thursday
    named.longDayNames[3] = "Thursday";

    struct {
        const char* name;
        // The separator shows only when the pattern is empty; otherwise the pattern's own
        // characters stand between the fields.
        std::string pattern, separator;
        int y, m, d;
        std::string expected;
    } cases[] = {
        {"no pattern: m/d/yy", "", "/", 2003, 1, 2, "1/2/03"},
        {"no pattern, locale separator", "", ".", 2026, 12, 15, "12.15.26"},
        {"no pattern, year 2000", "", "-", 2000, 10, 31, "10-31-00"},
        {"US pattern", "M/d/yy", "/", 2003, 1, 2, "1/2/03"},
        {"leading zeros, four-digit year", "dd.MM.yyyy", ".", 2003, 1, 2, "02.01.2003"},
        {"month and day names", "dddd, d MMMM yyyy", "/", 2003, 1, 2, "Thursday, 2 January 2003"},
        {"short names", "ddd d MMM yy", "/", 2003, 1, 2, "Thu 2 Jan 03"},
        {"quoted text", "d.MM.yy '\xD0\xB3'.", ".", 2003, 1, 2, "2.01.03 \xD0\xB3."},
        {"a quote", "d''M", "/", 2003, 1, 2, "2'1"},
        {"quoted pattern letters", "'dMy' d", "/", 2003, 1, 2, "dMy 2"},
        {"other letters stand for themselves", "y年M月d日", "/", 2003, 1, 2, "y年1月2日"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps the names but carries no pattern or separator over.
        DateTimeStyle style = named;
        style.shortDatePattern = c.pattern;
        style.dateSeparator = c.separator;
        EXPECT_EQ(FormatShortDate(style, c.y, c.m, c.d), c.expected) << c.name;
    }
}

}  // namespace

namespace {

// Dates come out as the locale itself would write them with its short date pattern (in ASCII
// digits), names included.
TEST(DateTimeText, ShortDateMatchesTheLocale) {
    const char* locales[] = {"C",     "en_US", "en_GB", "de_DE", "fi_FI", "ko_KR", "zh_CN",
                             "ja_JP", "hu_HU", "fr_CA", "bg_BG", "pt_BR", "nl_NL"};
    // These cover one-digit and two-digit days and months, and the two-digit years 03, 26 and 99.
    const QDate dates[] = {QDate(2003, 1, 2), QDate(2026, 12, 15), QDate(1999, 7, 31)};
    for (const char* name : locales) {
        const QLocale locale(QString::fromLatin1(name));
        const DateTimeStyle style = LocaleDateTimeStyle(locale);
        for (const QDate& date : dates) {
            // The comparison is byte for byte, so the style's names and literal text have to be in
            // the same local 8-bit encoding.
            const std::string expected =
                locale.toString(date, locale.dateFormat(QLocale::ShortFormat))
                    .toLocal8Bit()
                    .toStdString();
            EXPECT_EQ(FormatShortDate(style, date.year(), date.month(), date.day()), expected)
                << name << " " << date.toString(Qt::ISODate).toStdString();
        }
    }
}

}  // namespace
