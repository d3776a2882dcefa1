// The directory listing parser: Unix (ls -l) and DOS listing lines into t_filedata records.
//
// Positions in the comments count from 1, as in the listing formats' descriptions; Copy() below
// takes such positions so that each step reads like the field layout it cuts.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "net/FindNthOccurrence.h"
#include "net/ListParser.h"
#include "net/ListParserInternals.h"
#include "platform/StrToInt.h"
#include "platform/TextLines.h"

const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

constexpr int64_t kRest = std::numeric_limits<int64_t>::max();

// The count characters of s from the 1-based position index. An index below 1 counts from the first
// character with the count unchanged; a count of 0 or less, or an index past the end, gives "".
std::string_view Copy(std::string_view s, int64_t index, int64_t count) {
    if (index < 1) index = 1;
    const auto length = static_cast<int64_t>(s.size());
    if (index > length || count <= 0) return {};
    if (count > length - index + 1) count = length - index + 1;
    return s.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

// 1-based position of the last blank of text; 0 when it has none.
int64_t LastBlank(const std::string& text) {
    static const std::string blank(" ");
    return FindNthOccurrence(blank, text, -1);
}

// A date's day count plus a time of day. Day counts before 30 December 1899 are negative while
// their time still counts forward from midnight, so there the time is subtracted.
double CombineDayAndTime(int64_t days, int hour, int minute, int second) {
    const double time = static_cast<double>(hour * 3600 + minute * 60 + second) / 86400.0;
    return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

// Where "today" comes from; replaceable so that tests can pin the date the parsers see.
std::atomic<listparser::TodayFunction> todaySource{&listparser::LocalToday};

listparser::CivilDate Today() {
    return todaySource.load()();
}

// Unix listing line, fields at fixed places from the end of the date field:
//   -rw-r--r--   1 user     group        1234 Jan 15 12:34 index.htm
//   drwxr-xr-x   2 user     group         512 Dec  1  1998 public_html
// Writes name, size and datetime into entry; false (entry untouched) on any failure.
bool ReadUnixFields(const std::string& line, const listparser::CivilDate& today,
                    t_filedata& entry) {
    const int64_t lastBlank = LastBlank(line);
    std::string name(Copy(line, lastBlank + 1, kRest));
    // Positions 1..10 are the mode, 11 a blank; the rest up to the name is the "fields" text.
    std::string fields(Copy(line, 12, lastBlank - 12));

    // 'Mmm dd hh:mm' or 'Mmm dd  yyyy'
    const std::string_view date = Copy(fields, static_cast<int64_t>(fields.size()) - 11, 12);
    int year = today.year;
    int hour = 0;
    int minute = 0;
    int32_t value = 0;
    if (date.find(':') != std::string_view::npos) {
        // A recent entry: the year stays the current one, even when the date is then ahead.
        if (!TryStrToInt(Copy(date, 8, 2), value)) return false;
        hour = value;
        if (!TryStrToInt(Copy(date, 11, 2), value)) return false;
        minute = value;
    } else {
        if (!TryStrToInt(Copy(date, 9, 4), value)) return false;
        year = value;
    }
    if (!TryStrToInt(TrimControlsAndBlanks(Copy(date, 5, 2)), value)) return false;
    const int day = value;
    const int month = MonthIndex(std::string(Copy(date, 1, 3)));

    // The size is the word before the date field and its blank.
    fields.resize(fields.size() > 13 ? fields.size() - 13 : 0);
    int32_t size = 0;
    if (!TryStrToInt(Copy(fields, LastBlank(fields) + 1, kRest), size)) return false;

    int64_t days = 0;
    if (!listparser::DayCount(year, month, day, days)) return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;

    entry.size = size;
    entry.name = std::move(name);
    entry.datetime = CombineDayAndTime(days, hour, minute, 0);
    return true;
}

// DOS listing line:
//   01-15-99  03:45PM       <DIR>          public_html
//   01-15-99  03:45PM                 1234 index.htm
// Writes the whole entry; false (entry untouched) on any failure.
bool ReadDosFields(const std::string& line, const listparser::CivilDate& today, t_filedata& entry) {
    const uint8_t filetype = line.find("<DIR>") != std::string::npos ? 1 : 2;
    const int64_t lastBlank = LastBlank(line);
    std::string name(Copy(line, lastBlank + 1, kRest));
    const std::string rest(Copy(line, 1, lastBlank - 1));

    // A directory has blanks before its name, so the word before it is empty and the size 0.
    std::string sizeText("0");
    sizeText += Copy(rest, LastBlank(rest) + 1, kRest);
    int32_t size = 0;
    if (!TryStrToInt(sizeText, size)) return false;

    double dateTime = 0;
    if (!listparser::ReadDosDateTime(Copy(rest, 1, 17), today, dateTime)) return false;

    entry.filetype = filetype;
    entry.size = size;
    entry.name = std::move(name);
    entry.datetime = dateTime;
    return true;
}

// Cursor over the text of a DOS date and time.
class DosTextReader {
  public:
    explicit DosTextReader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }

    void SkipBlanks() {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    }

    bool Take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Blanks, then at least one digit. Digits are taken while the value read so far is below
    // 1000, so a number has at most four digits (up to 9999) and a fifth digit stays unread.
    bool Number(int& value) {
        SkipBlanks();
        const std::size_t start = pos_;
        value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && value < 1000)
            value = value * 10 + (text_[pos_++] - '0');
        return pos_ > start;
    }

    // Blanks, then "AM" or "PM" in any case: 0 for AM, 12 for PM, -1 (nothing taken but the
    // blanks) otherwise.
    int Marker() {
        SkipBlanks();
        if (text_.size() - pos_ < 2) return -1;
        const char first = static_cast<char>(text_[pos_] | 0x20);
        const char second = static_cast<char>(text_[pos_ + 1] | 0x20);
        if (second != 'm' || (first != 'a' && first != 'p')) return -1;
        pos_ += 2;
        return first == 'a' ? 0 : 12;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

namespace listparser {

CivilDate LocalToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return {1970, 1, 1};
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

TodayFunction SetTodayFunction(TodayFunction today) {
    return todaySource.exchange(today != nullptr ? today : &LocalToday);
}

bool DayCount(int year, int month, int day, int64_t& days) {
    static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    // Days since 1 January 1 of the proleptic Gregorian calendar, counted from March so that the
    // leap day ends the counted year.
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = y / 400;  // y >= 0 here
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t fromMarch0 = era * 146097 + dayOfEra;
    // 30 December 1899 counted the same way.
    constexpr int64_t kEpoch =
        4 * 146097 + 299 * 365 + 299 / 4 - 299 / 100 + (153 * 9 + 2) / 5 + 30 - 1;
    days = fromMarch0 - kEpoch;
    return true;
}

bool ReadDosDateTime(std::string_view text, const CivilDate& today, double& dateTime) {
    DosTextReader in(text);
    // 01-15-99 or 01-15-1999 or 01-15 (month first)
    int month = 0;
    int day = 0;
    if (!in.Number(month) || !in.Take('-') || !in.Number(day)) return false;
    int year = today.year;
    if (in.Take('-')) {
        if (!in.Number(year)) return false;
        if (year <= 99) year += today.year / 100 * 100;
    }
    in.Take('-');
    in.SkipBlanks();
    int64_t days = 0;
    if (!DayCount(year, month, day, days)) return false;
    if (in.AtEnd()) {
        dateTime = CombineDayAndTime(days, 0, 0, 0);
        return true;
    }

    // 03:45PM, 03:45:12 pm, PM 3:45, 15:45, 15
    int base = in.Marker();
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!in.Number(hour)) return false;
    if (in.Take(':')) {
        if (!in.Number(minute)) return false;
        if (in.Take(':') && !in.Number(second)) return false;
    }
    if (base < 0) base = in.Marker();
    if (base >= 0) {
        if (hour < 1 || hour > 12) return false;
        hour = hour % 12 + base;
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
    dateTime = CombineDayAndTime(days, hour, minute, second);
    return true;
}

void NextListEntry(const TextLines& listing, int32_t& index, t_filedata& entry) {
    entry = EmptyFileData;
    if (index < 0) return;
    auto isEntry = [&entry] {
        return entry.filetype != 0 && entry.name != "." && entry.name != "..";
    };
    // The record is reused: a line the parser leaves alone keeps what the line before left.
    while (static_cast<std::size_t>(index) < listing.size() && !isEntry()) {
        ParseListLine(listing[static_cast<std::size_t>(index)], entry);
        ++index;
    }
    if (!isEntry()) entry = EmptyFileData;
}

}  // namespace listparser

int MonthIndex(const std::string& text) {
    for (int i = 0; i < 12; ++i)
        if (text == MonthNames[i]) return i + 1;
    return 0;
}

void ParseListLine(const std::string& line, t_filedata& entry) {
    // total 12
    if (line.compare(0, 5, "total") == 0) {
        entry = EmptyFileData;
        return;
    }
    if (line.empty()) return;
    switch (line[0]) {
        case '-':
        case 'd':
        case 'l':
        case 's':
            ParseUnixLine(line, entry);
            break;
        default:
            if (line[0] >= '0' && line[0] <= '9') ParseDosLine(line, entry);
            break;
    }
}

void ParseUnixLine(const std::string& line, t_filedata& entry) {
    // The type comes from the mode's first character; other kinds (s: socket) keep the old one.
    switch (line.empty() ? '\0' : line[0]) {
        case '-':
            entry.filetype = 2;
            break;
        case 'd':
            entry.filetype = 1;
            break;
        case 'l':
            entry.filetype = 3;
            break;
        default:
            break;
    }
    try {
        if (!ReadUnixFields(line, Today(), entry)) entry = EmptyFileData;
    } catch (...) {
        entry = EmptyFileData;
    }
}

void ParseDosLine(const std::string& line, t_filedata& entry) {
    try {
        if (!ReadDosFields(line, Today(), entry)) entry = EmptyFileData;
    } catch (...) {
        entry = EmptyFileData;
    }
}
