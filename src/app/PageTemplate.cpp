/*
 * Holds the page as an array of lines, puts the current values into fixed positions and writes the
 * result to a file. A caller fills the page first and then writes it; a write without a fill puts
 * out the constructor's placeholders. The date and time come from a DateTimeStyle, which is
 * derived from the locale's patterns and names and then applied by FormatShortDate and
 * FormatLongTime. Both pattern readers share Tokenize, which splits a pattern into letter runs and
 * literal text.
 */
#include "app/PageTemplate.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/TextLines.h"

namespace {

// The program's own credits in the page's head and footer.
constexpr const char* kAuthorName = "Hailpost";
constexpr const char* kCreditText = "1.0";

// Zero-based positions in lines_, tied to the order of the constructor's list: a line added or
// removed above them there means changing these numbers.
constexpr int kBackgroundLine = 8;
constexpr int kEmailLine = 10;
constexpr int kDateLine = 11;
constexpr int kTimeLine = 12;
constexpr int kAddressLine = 13;

// Pads with zeros but never cuts: Number(5, 2) is "05" and Number(123, 2) is "123". The buffer
// holds any 32-bit int with its sign, as long as minDigits stays below 16; callers here ask for 4
// at most.
std::string Number(int value, int minDigits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", minDigits, value);
    return buffer;
}

// Plain range tests do not depend on the C locale and, unlike isalnum, are defined for negative
// chars. Bytes of non-ASCII letters give false, so callers test for the ASCII range as well.
bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One element of a Qt date/time pattern: a run of one pattern letter, or literal text.
struct PatternToken {
    char letter = 0;  // 0 for literal text
    int count = 0;
    std::string text;  // the literal text, quotes resolved
};

// Splits a pattern into runs of the given letters and literal text. "d.MM.yy 'г'." ->
// d(1) "." M(2) "." y(2) " г.". "''" is a quote; an unclosed quote runs to the end.
std::vector<PatternToken> Tokenize(const std::string& pattern, std::string_view letters) {
    std::vector<PatternToken> tokens;
    // Gives the literal token at the end of the list, adding one if the list is empty or ends in a
    // letter run. Neighbouring quoted and unquoted text thus merges into one token, which the
    // search for the time separator counts on. Use the reference at once: a later push_back may
    // invalidate it.
    auto literal = [&tokens]() -> std::string& {
        if (tokens.empty() || tokens.back().letter != 0) tokens.push_back({});
        return tokens.back().text;
    };
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\'') {
            // 'de' -> de; '' -> '
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                literal() += '\'';
                i += 2;
                continue;
            }
            std::size_t j = i + 1;
            std::string text;
            while (j < pattern.size()) {
                if (pattern[j] == '\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
                        text += '\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += pattern[j++];
            }
            literal() += text;
            // Steps over the closing quote. If there was none, j is the pattern's size and i ends
            // one past it, which also stops the outer loop.
            i = j + 1;
        } else if (letters.find(c) != std::string_view::npos) {
            // dd, MMM, yyyy, HH, AP...
            std::size_t j = i;
            while (j < pattern.size() && pattern[j] == c) ++j;
            // Only equal letters form a run, so "AP" gives two tokens, A(1) and P(1).
            tokens.push_back({c, static_cast<int>(j - i), {}});
            i = j;
        } else {
            literal() += c;
            ++i;
        }
    }
    return tokens;
}

std::string NameOrNumber(const std::string& name, int number) {
    return name.empty() ? Number(number, 1) : name;
}

}  // namespace

// The order of the entries is what the line constants index. The starred lines and the sample
// address are placeholders until the first fill; the other lines, apart from the body line, never
// change.
PageTemplate::PageTemplate()
    : lines_{
          R"(<!doctype html public "-//w3c//dtd html 4.0 transitional//en">)",
          "<html>",
          "<head>",
          R"(   <meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1">)",
          std::string(R"(   <meta name="Author" content=")") + kAuthorName + R"(">)",
          std::string(R"(   <meta name="GENERATOR" content="Hailpost )") + kCreditText + R"(">)",
          "   <title>Current IP Address - myip.htm</title>",
          "</head>",
          R"(<body text="#000000" bgcolor="#AC9F66"> )",
          std::string("<center>Page Created by Hailpost ") + kCreditText,
          "<p>email: *******",
          "<br>Date: *******",
          "<br>Time: *******",
          "<br><b>Current IP: 123.123.12.12</b>",
          "</center>",
          R"(<hr WIDTH="100%">)",
          "</body>",
          "</html>",
      } {}

void PageTemplate::FillOnlinePage(const std::string& background, const std::string& email,
                                  const std::string& address) {
    // The colour is expected without its "#", which is added here.
    lines_[kBackgroundLine] =
        R"(<body text="#000000" bgcolor="#)" + std::string(TrimControlsAndBlanks(background)) +
        R"(">)";
    lines_[kEmailLine] = "<p>email: " + email;
    lines_[kDateLine] = "<br>Date: " + DateText();
    lines_[kTimeLine] = "<br>Time: " + TimeText();
    lines_[kAddressLine] = "<br><b>Current IP: " + address + "</b>";
}

// The body line is not touched, so the page keeps the colour of the last online fill, or the
// template's own if there was none.
void PageTemplate::FillOfflinePage(const std::string& email) {
    lines_[kEmailLine] = "<p>email: " + email;
    lines_[kDateLine] = "<br>Date: " + DateText();
    lines_[kTimeLine] = "<br>Time: " + TimeText();
    lines_[kAddressLine] = "<br><b>Current IP: OFFLINE</b>";
}

void PageTemplate::WritePageFile(const std::string& name) const {
    // A read-only page is neither removed nor overwritten, whoever runs the program.
    if (IsReadOnlyFile(name)) throw EFCreateError(name);
    // Must come after the read-only check: on Unix, deleting needs write permission on the
    // directory, not on the file, so a read-only page could vanish here.
    DeleteFileNamed(name);  // a missing file is the usual case
    WriteWholeFile(name, JoinLines(TextLines(lines_.begin(), lines_.end())));
}

std::string PageTemplate::DateText() {
    const QDate today = QDate::currentDate();
    return FormatShortDate(SystemDateTimeStyle(), today.year(), today.month(), today.day());
}

std::string PageTemplate::TimeText() {
    const QTime now = QTime::currentTime();
    return FormatLongTime(SystemDateTimeStyle(), now.hour(), now.minute(), now.second());
}

// Works on bytes, so a separator has to be a single ASCII character. What a pattern does not
// settle keeps the default from DateTimeStyle.
DateTimeStyle DateTimeStyleFromPatterns(const std::string& shortDatePattern,
                                        const std::string& longTimePattern) {
    DateTimeStyle style;
    style.shortDatePattern = shortDatePattern;

    // "d.MM.yy" gives "." and "yyyy-MM-dd" gives "-"; quoted words are searched too, but their
    // letters are passed over. FormatShortDate uses this separator only when the pattern is empty,
    // since otherwise the literals in the pattern are printed.
    for (const auto& token : Tokenize(shortDatePattern, "dMy")) {
        if (token.letter != 0) continue;
        const auto sep = std::find_if(token.text.begin(), token.text.end(), [](char c) {
            return c >= 32 && c <= 126 && !IsAsciiAlnum(c) && c != '\'';
        });
        if (sep != token.text.end()) {
            style.dateSeparator = std::string(1, *sep);
            break;
        }
    }

    // "h:mm:ss AP t", "AP h시 m분 s초", "H.mm.ss", "HH 'h' mm 'min' ss 's' t"
    const auto tokens = Tokenize(longTimePattern, "hHmsaAPpt");
    int hourAt = -1;
    int designatorAt = -1;
    for (int i = 0; i < static_cast<int>(tokens.size()); ++i) {
        const auto& token = tokens[static_cast<std::size_t>(i)];
        if ((token.letter == 'h' || token.letter == 'H') && hourAt < 0) {
            hourAt = i;
            style.hourLeadingZero = token.count >= 2;
        }
        if ((token.letter == 'a' || token.letter == 'A') && designatorAt < 0) designatorAt = i;
    }
    style.twelveHour = designatorAt >= 0;
    style.designatorFirst = designatorAt >= 0 && hourAt >= 0 && designatorAt < hourAt;
    // The separator is taken only from the order hour, literal, minutes. In "HH 'h' mm" the
    // literal is " h ", three bytes long, so ":" stays; a lone blank is refused as well.
    if (hourAt >= 0 && hourAt + 2 < static_cast<int>(tokens.size())) {
        const auto& between = tokens[static_cast<std::size_t>(hourAt) + 1];
        const auto& minutes = tokens[static_cast<std::size_t>(hourAt) + 2];
        if (between.letter == 0 && minutes.letter == 'm' && between.text.size() == 1 &&
            between.text[0] > 32 && between.text[0] < 127 && !IsAsciiAlnum(between.text[0]))
            style.timeSeparator = between.text;
    }
    return style;
}

// With the pattern "d.MM.yy", 7 March 2024 becomes "7.03.24"; with an empty pattern and the
// default separator it is "3/7/24".
std::string FormatShortDate(const DateTimeStyle& style, int year, int month, int day) {
    // No pattern: "m/d/yy" with the locale's separator.
    if (style.shortDatePattern.empty())
        return Number(month, 1) + style.dateSeparator + Number(day, 1) + style.dateSeparator +
               Number(((year % 100) + 100) % 100, 2);

    const int weekday = QDate(year, month, day).dayOfWeek();  // 1 = Monday; 0 if invalid
    // A month out of range or an invalid date falls back to index 0, which keeps the name lookups
    // inside their arrays.
    const auto monthIndex = static_cast<std::size_t>(month >= 1 && month <= 12 ? month - 1 : 0);
    const auto dayIndex = static_cast<std::size_t>(weekday >= 1 ? weekday - 1 : 0);
    std::string text;
    // Taken by copy, because the year case counts token.count down.
    for (auto token : Tokenize(style.shortDatePattern, "dMy")) {
        switch (token.letter) {
            case 'd':
                // Qt reads at most four letters at a time: "ddddd" is "dddd" then "d".
                for (int left = token.count; left > 0; left -= 4) {
                    const int n = std::min(left, 4);
                    if (n == 4)
                        text += NameOrNumber(style.longDayNames[dayIndex], weekday);
                    else if (n == 3)
                        text += NameOrNumber(style.shortDayNames[dayIndex], weekday);
                    else
                        text += Number(day, n);
                }
                break;
            case 'M':
                for (int left = token.count; left > 0; left -= 4) {
                    const int n = std::min(left, 4);
                    if (n == 4)
                        text += NameOrNumber(style.longMonthNames[monthIndex], month);
                    else if (n == 3)
                        text += NameOrNumber(style.shortMonthNames[monthIndex], month);
                    else
                        text += Number(month, n);
                }
                break;
            // Seven letters for the year 2024 give "2024", then "24", then "y".
            case 'y':
                // Qt takes "yyyy" or "yy"; a lone "y" left over stands for itself.
                while (token.count >= 4) {
                    text += Number(year, 4);
                    token.count -= 4;
                }
                if (token.count >= 2) {
                    // In C++ the remainder of a negative year is negative; adding 100 and reducing
                    // again brings it into 0 to 99, so -5 gives 95.
                    text += Number(((year % 100) + 100) % 100, 2);
                    token.count -= 2;
                }
                if (token.count == 1) text += 'y';
                break;
            default:
                text += token.text;
        }
    }
    return text;
}

// Takes only the separator, the leading zero and the designator's place from the style; minutes
// and seconds get two digits even if the pattern asks for one. 15:04:05 gives "3:04:05 PM" on a
// 12-hour clock and "15:04:05" otherwise.
std::string FormatLongTime(const DateTimeStyle& style, int hour, int minute, int second) {
    int shownHour = hour;
    if (style.twelveHour) {
        // Hours 0 and 12 both leave 0 and are shown as 12. The designator below is chosen from the
        // original hour, which still tells them apart.
        shownHour = hour % 12;
        if (shownHour == 0) shownHour = 12;
    }
    std::string text = Number(shownHour, style.hourLeadingZero ? 2 : 1) + style.timeSeparator +
                       Number(minute, 2) + style.timeSeparator + Number(second, 2);
    if (!style.twelveHour) return text;
    const std::string& designator = hour < 12 ? style.amText : style.pmText;
    // A locale without a designator text gets the bare time, with no stray blank.
    if (designator.empty()) return text;
    return style.designatorFirst ? designator + " " + text : text + " " + designator;
}

// Builds the style anew on each call, names included; nothing is cached.
DateTimeStyle SystemDateTimeStyle() {
    return LocaleDateTimeStyle(QLocale::system());
}

// The patterns set the layout first, then the locale's own texts replace the defaults, even where
// they are empty. Everything is converted to the locale's 8-bit encoding, the form the page's
// lines use.
DateTimeStyle LocaleDateTimeStyle(const QLocale& locale) {
    DateTimeStyle style = DateTimeStyleFromPatterns(
        locale.dateFormat(QLocale::ShortFormat).toLocal8Bit().toStdString(),
        locale.timeFormat(QLocale::LongFormat).toLocal8Bit().toStdString());
    style.amText = locale.amText().toLocal8Bit().toStdString();
    style.pmText = locale.pmText().toLocal8Bit().toStdString();
    for (int m = 1; m <= 12; ++m) {
        // Qt numbers months from 1 and days from 1 for Monday, while the arrays start at 0;
        // FormatShortDate subtracts 1 in the same way.
        const auto i = static_cast<std::size_t>(m - 1);
        style.shortMonthNames[i] =
            locale.monthName(m, QLocale::ShortFormat).toLocal8Bit().toStdString();
        style.longMonthNames[i] =
            locale.monthName(m, QLocale::LongFormat).toLocal8Bit().toStdString();
    }
    for (int d = 1; d <= 7; ++d) {
        const auto i = static_cast<std::size_t>(d - 1);
        style.shortDayNames[i] =
            locale.dayName(d, QLocale::ShortFormat).toLocal8Bit().toStdString();
        style.longDayNames[i] = locale.dayName(d, QLocale::LongFormat).toLocal8Bit().toStdString();
    }
    return style;
}
