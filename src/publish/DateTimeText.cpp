#include "publish/DateTimeText.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/Charset.h"

namespace {

std::string Number(int value, int minDigits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", minDigits, value);
    return buffer;
}

// The year's last two digits, also for years before 0.
std::string TwoDigitYear(int year) {
    return Number(((year % 100) + 100) % 100, 2);
}

bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A printable ASCII character other than a blank, a letter or a digit: what can separate the
// fields of a date or a time.
bool IsAsciiPunctuation(char c) {
    return c > 32 && c < 127 && !IsAsciiAlnum(c);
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
            i = j + 1;
        } else if (letters.find(c) != std::string_view::npos) {
            // dd, MMM, yyyy, HH, AP...
            std::size_t j = i;
            while (j < pattern.size() && pattern[j] == c) ++j;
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

// A run of "d" or "M" letters. Qt reads at most four letters at a time ("ddddd" is "dddd" then
// "d"): four give the long name, three the short one, one or two the number with at least that
// many digits. A missing name prints as nameNumber (the weekday's for "ddd", "dddd").
std::string DayOrMonthRun(int count, int number, int nameNumber, const std::string& shortName,
                          const std::string& longName) {
    std::string text;
    for (int left = count; left > 0; left -= 4) {
        const int n = std::min(left, 4);
        if (n == 4)
            text += NameOrNumber(longName, nameNumber);
        else if (n == 3)
            text += NameOrNumber(shortName, nameNumber);
        else
            text += Number(number, n);
    }
    return text;
}

}  // namespace

DateTimeStyle DateTimeStyleFromPatterns(const std::string& shortDatePattern,
                                        const std::string& longTimePattern) {
    DateTimeStyle style;
    style.shortDatePattern = shortDatePattern;

    for (const auto& token : Tokenize(shortDatePattern, "dMy")) {
        if (token.letter != 0) continue;
        const auto sep = std::find_if(token.text.begin(), token.text.end(), [](char c) {
            return (c == ' ' || IsAsciiPunctuation(c)) && c != '\'';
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
    if (hourAt >= 0 && hourAt + 2 < static_cast<int>(tokens.size())) {
        const auto& between = tokens[static_cast<std::size_t>(hourAt) + 1];
        const auto& minutes = tokens[static_cast<std::size_t>(hourAt) + 2];
        if (between.letter == 0 && minutes.letter == 'm' && between.text.size() == 1 &&
            IsAsciiPunctuation(between.text[0]))
            style.timeSeparator = between.text;
    }
    return style;
}

std::string FormatShortDate(const DateTimeStyle& style, int year, int month, int day) {
    // No pattern: "m/d/yy" with the locale's separator.
    if (style.shortDatePattern.empty())
        return Number(month, 1) + style.dateSeparator + Number(day, 1) + style.dateSeparator +
               TwoDigitYear(year);

    const int weekday = QDate(year, month, day).dayOfWeek();  // 1 = Monday; 0 if invalid
    const auto monthIndex = static_cast<std::size_t>(month >= 1 && month <= 12 ? month - 1 : 0);
    const auto dayIndex = static_cast<std::size_t>(weekday >= 1 ? weekday - 1 : 0);
    std::string text;
    for (auto token : Tokenize(style.shortDatePattern, "dMy")) {
        switch (token.letter) {
            case 'd':
                text += DayOrMonthRun(token.count, day, weekday, style.shortDayNames[dayIndex],
                                      style.longDayNames[dayIndex]);
                break;
            case 'M':
                text += DayOrMonthRun(token.count, month, month, style.shortMonthNames[monthIndex],
                                      style.longMonthNames[monthIndex]);
                break;
            case 'y':
                // Qt takes "yyyy" or "yy"; a lone "y" left over stands for itself.
                while (token.count >= 4) {
                    text += Number(year, 4);
                    token.count -= 4;
                }
                if (token.count >= 2) {
                    text += TwoDigitYear(year);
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

std::string FormatLongTime(const DateTimeStyle& style, int hour, int minute, int second) {
    int shownHour = hour;
    if (style.twelveHour) {
        shownHour = hour % 12;
        if (shownHour == 0) shownHour = 12;
    }
    std::string text = Number(shownHour, style.hourLeadingZero ? 2 : 1) + style.timeSeparator +
                       Number(minute, 2) + style.timeSeparator + Number(second, 2);
    if (!style.twelveHour) return text;
    const std::string& designator = hour < 12 ? style.amText : style.pmText;
    if (designator.empty()) return text;
    return style.designatorFirst ? designator + " " + text : text + " " + designator;
}

DateTimeStyle SystemDateTimeStyle() {
    return LocaleDateTimeStyle(QLocale::system());
}

DateTimeStyle LocaleDateTimeStyle(const QLocale& locale) {
    DateTimeStyle style =
        DateTimeStyleFromPatterns(ToLocalBytes(locale.dateFormat(QLocale::ShortFormat)),
                                  ToLocalBytes(locale.timeFormat(QLocale::LongFormat)));
    style.amText = ToLocalBytes(locale.amText());
    style.pmText = ToLocalBytes(locale.pmText());
    for (int m = 1; m <= 12; ++m) {
        const auto i = static_cast<std::size_t>(m - 1);
        style.shortMonthNames[i] = ToLocalBytes(locale.monthName(m, QLocale::ShortFormat));
        style.longMonthNames[i] = ToLocalBytes(locale.monthName(m, QLocale::LongFormat));
    }
    for (int d = 1; d <= 7; ++d) {
        const auto i = static_cast<std::size_t>(d - 1);
        style.shortDayNames[i] = ToLocalBytes(locale.dayName(d, QLocale::ShortFormat));
        style.longDayNames[i] = ToLocalBytes(locale.dayName(d, QLocale::LongFormat));
    }
    return style;
}

DateTimeTexts CurrentDateTimeTexts() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    const DateTimeStyle style = SystemDateTimeStyle();
    return {FormatShortDate(style, date.year(), date.month(), date.day()),
            FormatLongTime(style, time.hour(), time.minute(), time.second())};
}
