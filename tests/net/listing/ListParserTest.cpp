// The listing parser: day counts, the integer conversion, month names, Unix and DOS lines (as
// written by hand and as vsftpd and pyftpdlib send them) and the walk over a listing.

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "net/ListParserInternals.h"
#include "net/tcpip.h"
#include "platform/StrToInt.h"
#include "platform/TextLines.h"

namespace {

using listparser::CivilDate;

// Day count of a date and time, from the standard library's calendar (independent of the
// parser's own arithmetic).
double Stamp(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    const auto days =
        (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / December / day{30}}).count();
    const double time = (h * 3600 + mi * 60 + s) / 86400.0;
    return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

t_filedata Entry(uint8_t type, int32_t size, const std::string& name, double datetime) {
    t_filedata e;
    e.filetype = type;
    e.size = size;
    e.name = name;
    e.datetime = datetime;
    return e;
}

std::string Show(const t_filedata& e) {
    std::ostringstream out;
    out.precision(17);
    out << "{type " << int{e.filetype} << ", size " << e.size << ", name '" << e.name
        << "', datetime " << e.datetime << "}";
    return out.str();
}

bool Same(const t_filedata& a, const t_filedata& b) {
    return a.filetype == b.filetype && a.size == b.size && a.name == b.name &&
           a.datetime == b.datetime;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The record a line is parsed into, so that a line the parser leaves alone shows.
const t_filedata kPrior = Entry(3, 99, "prior", 1.5);

// Pins "today" to 15 December 2026 for the tests of one fixture.
class PinnedToday : public ::testing::Test {
  protected:
    static CivilDate Fixed() { return {2026, 12, 15}; }
    void SetUp() override { previous_ = listparser::SetTodayFunction(&Fixed); }
    void TearDown() override { listparser::SetTodayFunction(previous_); }

  private:
    listparser::TodayFunction previous_ = nullptr;
};

TEST(DayCount, KnownDaysAndInvalidDates) {
    struct Case {
        int y, m, d;
        bool valid;
        int64_t days;
    } const cases[] = {
        {1899, 12, 30, true, 0},  {1899, 12, 31, true, 1},       {1900, 1, 1, true, 2},
        {1900, 3, 1, true, 61},   {2000, 1, 1, true, 36526},     {2000, 2, 29, true, 36585},
        {1, 1, 1, true, -693593}, {9999, 12, 31, true, 2958465}, {1900, 2, 29, false, 0},
        {2100, 2, 29, false, 0},  {2026, 4, 31, false, 0},       {2026, 13, 1, false, 0},
        {2026, 0, 1, false, 0},   {2026, 1, 0, false, 0},        {0, 1, 1, false, 0},
        {10000, 1, 1, false, 0},  {-1, 1, 1, false, 0},
    };
    for (const auto& c : cases) {
        int64_t days = 12345;
        EXPECT_EQ(listparser::DayCount(c.y, c.m, c.d, days), c.valid)
            << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(days, c.valid ? c.days : 12345) << c.y << "-" << c.m << "-" << c.d;
    }
}

// Every date of years 1..9999 against the standard library's calendar.
TEST(DayCount, AgreesWithTheCalendarEverywhere) {
    using namespace std::chrono;
    const sys_days epoch{year{1899} / December / day{30}};
    int mismatches = 0;
    for (int y = 1; y <= 9999; ++y)
        for (unsigned m = 1; m <= 12; ++m)
            for (unsigned d = 1; d <= 31; ++d) {
                const year_month_day date{year{y} / month{m} / day{d}};
                int64_t days = 0;
                const bool valid =
                    listparser::DayCount(y, static_cast<int>(m), static_cast<int>(d), days);
                if (valid != date.ok() || (valid && days != (sys_days{date} - epoch).count())) {
                    if (++mismatches < 5) ADD_FAILURE() << y << "-" << m << "-" << d;
                }
            }
    EXPECT_EQ(mismatches, 0);
}

TEST(TryStrToInt, DecimalWithLeadingBlanksAndSign) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } const cases[] = {
        {"12", true, 12},
        {"   12", true, 12},
        {"+7", true, 7},
        {" -5", true, -5},
        {"0000000000000000000042", true, 42},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"3221225472", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"12 ", false, 0},
        {"1a", false, 0},
        {"- 5", false, 0},
        {"\t5", false, 0},
        {"$10", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        int32_t value = -77;
        EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(value, c.ok ? c.value : -77) << "'" << c.text << "'";
    }
}

TEST(MonthIndex, ExactAbbreviationsOnly) {
    const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(MonthIndex(names[i]), i + 1) << names[i];
        EXPECT_STREQ(MonthNames[i], names[i]);
    }
    for (const char* other : {"jan", "JAN", "Janu", "Ja", "", " Jan", "Jan "})
        EXPECT_EQ(MonthIndex(other), 0) << "'" << other << "'";
}

struct LineCase {
    const char* line;
    t_filedata before;
    t_filedata expected;
};

void RunLineCases(const std::vector<LineCase>& cases) {
    for (const auto& c : cases) {
        t_filedata entry = c.before;
        ParseListLine(c.line, entry);
        EXPECT_TRUE(Same(entry, c.expected))
            << "line '" << c.line << "'\n   got " << Show(entry) << "\n  want " << Show(c.expected);
    }
}

TEST_F(PinnedToday, UnixLines) {
    const t_filedata none = EmptyFileData;
    RunLineCases({
        // The everyday forms: a recent file (current year) and an old directory (year given).
        {"-rw-r--r--   1 user     group        1234 Jan 15 12:34 index.htm", kPrior,
         Entry(2, 1234, "index.htm", Stamp(2026, 1, 15, 12, 34))},
        {"drwxr-xr-x   2 user     group         512 Dec  1  1998 public_html", kPrior,
         Entry(1, 512, "public_html", Stamp(1998, 12, 1))},
        {"lrwxrwxrwx   1 user     group           9 Nov 30 23:59 link.htm", kPrior,
         Entry(3, 9, "link.htm", Stamp(2026, 11, 30, 23, 59))},
        // A date ahead of today keeps the current year.
        {"-rw-r--r--   1 user     group          10 Dec 31 23:59 late", kPrior,
         Entry(2, 10, "late", Stamp(2026, 12, 31, 23, 59))},
        // The day field is trimmed of blanks and control characters.
        {"-rw-r--r--   1 user     group          10 Mar \t5 00:00 tab", kPrior,
         Entry(2, 10, "tab", Stamp(2026, 3, 5))},
        {"-rw-r--r--   1 user     group          10 Feb 29  2024 leap", kPrior,
         Entry(2, 10, "leap", Stamp(2024, 2, 29))},
        // The size needs no blank before it when the owner fields are missing.
        {"-rw-r--r-- 77 Jan 15 12:34 short", kPrior,
         Entry(2, 77, "short", Stamp(2026, 1, 15, 12, 34))},
        // A socket: everything but the type is written, so a fresh record keeps type 0 and an
        // used one keeps its type.
        {"srwxr-xr-x   1 user     group           0 Jan 15 12:34 sock", EmptyFileData,
         Entry(0, 0, "sock", Stamp(2026, 1, 15, 12, 34))},
        {"srwxr-xr-x   1 user     group           0 Jan 15 12:34 sock", kPrior,
         Entry(3, 0, "sock", Stamp(2026, 1, 15, 12, 34))},

        // Failures give the empty entry.
        {"lrwxrwxrwx   1 user     group           9 Nov 30 23:59 link -> target", kPrior, none},
        {"-rw-r--r--   1 user     group          10 Jan 15 12:34 my file.txt", kPrior, none},
        {"-rw-r--r--   1 user     group          10 jan 15 12:34 lower", kPrior, none},
        {"-rw-r--r--   1 user     group          10 Feb 29 10:00 notleap", kPrior, none},
        {"-rw-r--r--   1 user     group          10 Apr 31  2020 april", kPrior, none},
        {"-rw-r--r--   1 user     group          10 Jan 15 24:00 hour", kPrior, none},
        {"-rw-r--r--   1 user     group          10 Jan 15 12:60 minute", kPrior, none},
        {"-rw-r--r--   1 user     group          10 Jan 15 -1:30 negative", kPrior, none},
        {"-rw-r--r--   1 user     group          10 Jan 00 12:30 dayzero", kPrior, none},
        {"-rw-r--r--   1 user     group          10 Jan 15  0000 yearzero", kPrior, none},
        {"-rw-r--r--   1 user     group          1x Jan 15 12:30 size", kPrior, none},
        {"-rw-r--r--   1 user     group  3221225472 Jan 15 12:30 big", kPrior, none},
        {"-rw-r--r--   1 user     group          10 Jan 15 2:30 shorttime", kPrior, none},
        {"-", kPrior, none},
        {"d", kPrior, none},
        {"-rw-r--r--", kPrior, none},
        {"-rw-r--r--   1 user group 10 Jan 15 12:34", kPrior, none},
    });
}

TEST_F(PinnedToday, DispatchByFirstCharacter) {
    RunLineCases({
        {"total 12", kPrior, EmptyFileData},
        {"totally", kPrior, EmptyFileData},
        {"total", kPrior, EmptyFileData},
        // Lines of no known style, and the empty line, leave the record alone.
        {"", kPrior, kPrior},
        {"tota", kPrior, kPrior},
        {"Total 12", kPrior, kPrior},
        {" -rw-r--r--   1 user     group   10 Jan 15 12:34 a", kPrior, kPrior},
        {"crw-r--r--   1 user     group   10 Jan 15 12:34 a", kPrior, kPrior},
        {"+ fancy line", kPrior, kPrior},
    });
}

TEST_F(PinnedToday, DosLines) {
    const t_filedata none = EmptyFileData;
    RunLineCases({
        {"01-15-99  03:45PM       <DIR>          public_html", kPrior,
         Entry(1, 0, "public_html", Stamp(2099, 1, 15, 15, 45))},
        {"01-15-99  03:45PM                 1234 index.htm", kPrior,
         Entry(2, 1234, "index.htm", Stamp(2099, 1, 15, 15, 45))},
        // 12 counts as 0 with a marker; the marker may be in any case or before the numbers.
        {"12-31-98  12:00AM                    5 midnight", kPrior,
         Entry(2, 5, "midnight", Stamp(2098, 12, 31, 0, 0))},
        {"12-31-98  12:30PM                    5 noon", kPrior,
         Entry(2, 5, "noon", Stamp(2098, 12, 31, 12, 30))},
        {"01-15-99  03:45pm                    5 lower", kPrior,
         Entry(2, 5, "lower", Stamp(2099, 1, 15, 15, 45))},
        {"01-15-99 PM 3:45                     5 before", kPrior,
         Entry(2, 5, "before", Stamp(2099, 1, 15, 15, 45))},
        {"01-15-99 03:45 PM                    5 blank", kPrior,
         Entry(2, 5, "blank", Stamp(2099, 1, 15, 15, 45))},
        // A 24-hour time, seconds, a bare hour, and text after the time.
        {"01-15-99  15:45                      5 h24", kPrior,
         Entry(2, 5, "h24", Stamp(2099, 1, 15, 15, 45))},
        {"01-15-99 3:45:07                     5 secs", kPrior,
         Entry(2, 5, "secs", Stamp(2099, 1, 15, 3, 45, 7))},
        {"01-15-99 7                           5 hour", kPrior,
         Entry(2, 5, "hour", Stamp(2099, 1, 15, 7, 0))},
        {"01-15-99 3:45 xx                     5 trailing", kPrior,
         Entry(2, 5, "trailing", Stamp(2099, 1, 15, 3, 45))},
        // Only the first 17 characters are read: a four-digit year pushes the marker out.
        {"02-28-2001  09:07PM                  5 iis", kPrior,
         Entry(2, 5, "iis", Stamp(2001, 2, 28, 9, 7))},
        // No time, no year, a trailing "-", blanks before the numbers.
        {"01-15-99                             5 notime", kPrior,
         Entry(2, 5, "notime", Stamp(2099, 1, 15))},
        {"3-4  10:00                           5 noyear", kPrior,
         Entry(2, 5, "noyear", Stamp(2026, 3, 4, 10, 0))},
        {"1- 5- 99-  10:00                     5 dashes", kPrior,
         Entry(2, 5, "dashes", Stamp(2099, 1, 5, 10, 0))},
        // A year of 99 or less lies in the current century whatever its digits; larger ones
        // are taken as they are, before 1900 as well (the time then counts backwards).
        {"01-15-099  10:00                     5 y099", kPrior,
         Entry(2, 5, "y099", Stamp(2099, 1, 15, 10, 0))},
        {"01-15-0100  03:45                    5 y100", kPrior,
         Entry(2, 5, "y100", Stamp(100, 1, 15, 3, 45))},
        {"02-29-96                             5 leap", kPrior,
         Entry(2, 5, "leap", Stamp(2096, 2, 29))},
        // A number stops after four digits: the fifth starts the time.
        {"1-1-19991 10:00                      5 fifth", kPrior,
         Entry(2, 5, "fifth", Stamp(1999, 1, 1, 1, 0))},
        // The marker "<DIR>" anywhere makes a directory.
        {"01-15-99  03:45PM   7 a<DIR>b", kPrior,
         Entry(1, 7, "a<DIR>b", Stamp(2099, 1, 15, 15, 45))},

        {"12-31-98  11:59AM                    7 a b.txt", kPrior, none},
        {"01-15-99  03:45PM <DIR> tight", kPrior, none},
        {"01-15-99  03:45PM                   -7 negative", kPrior, none},
        {"13-01-99  03:45PM                    7 month", kPrior, none},
        {"02-29-99  03:45PM                    7 notleap", kPrior, none},
        {"01-15-99  13:45PM                    7 hour13", kPrior, none},
        {"01-15-99  00:45AM                    7 hour0", kPrior, none},
        {"01-15-99  24:00                      7 hour24", kPrior, none},
        {"01-15-99  10:60                      7 minute", kPrior, none},
        {"01-15-99  10:                        7 nominutes", kPrior, none},
        {"01-15-99  10:30:                     7 noseconds", kPrior, none},
        {"01-15-99  12345                      7 digits", kPrior, none},
        {"01-15-  10:00                        7 noyear", kPrior, none},
        {"01 -15-99  10:00                     7 blankdash", kPrior, none},
        {"01/15/99  10:00                      7 slash", kPrior, none},
        {"01-15-99  xx                         7 text", kPrior, none},
        {"1 x", kPrior, none},
        {"5", kPrior, none},
    });
}

struct FixtureEntry {
    const char* name;
    t_filedata expected;
};

// What both servers list for the captured folder (captured on 15 December 2026; the servers
// give times in UTC). big.iso is 3 GiB, beyond a 32-bit size.
std::vector<FixtureEntry> CapturedFolder() {
    const t_filedata none = EmptyFileData;
    return {
        {"big.iso", none},
        {"empty.txt", Entry(2, 0, "empty.txt", Stamp(2026, 7, 4, 18, 30))},
        {"index.htm", Entry(2, 1234, "index.htm", Stamp(2026, 3, 5))},
        {"link.htm -> index.htm", none},
        {"my file.txt", none},
        {"old.txt", Entry(2, 7, "old.txt", Stamp(1998, 12, 1))},
        {"public_html", Entry(1, 4096, "public_html", Stamp(2026, 7, 4, 18, 30))},
    };
}

class CapturedListing : public PinnedToday, public ::testing::WithParamInterface<const char*> {};

TEST_P(CapturedListing, EveryLineParses) {
    const TextLines lines = SplitLines(ReadFile(std::string(LISTING_FIXTURES) + "/" + GetParam()));
    const auto folder = CapturedFolder();
    ASSERT_EQ(lines.size(), folder.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_NE(lines[i].find(folder[i].name), std::string::npos) << lines[i];
        t_filedata entry = kPrior;
        ParseListLine(lines[i], entry);
        EXPECT_TRUE(Same(entry, folder[i].expected))
            << "line '" << lines[i] << "'\n   got " << Show(entry) << "\n  want "
            << Show(folder[i].expected);
    }
}

TEST_P(CapturedListing, WalkYieldsTheParsableEntries) {
    const TextLines lines = SplitLines(ReadFile(std::string(LISTING_FIXTURES) + "/" + GetParam()));
    std::vector<std::string> names;
    int32_t index = 0;
    t_filedata entry;
    for (int calls = 0; calls < 10; ++calls) {
        listparser::NextListEntry(lines, index, entry);
        if (entry.filetype == 0) break;
        names.push_back(entry.name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"empty.txt", "index.htm", "old.txt", "public_html"}));
    EXPECT_TRUE(Same(entry, EmptyFileData)) << Show(entry);
    EXPECT_EQ(index, static_cast<int32_t>(lines.size()));
}

// Test names from the fixture files: "vsftpd", "pyftpdlib".
std::string ServerName(const ::testing::TestParamInfo<const char*>& param) {
    const std::string file = param.param;
    return file.substr(0, file.find('.'));
}

INSTANTIATE_TEST_SUITE_P(RealServers, CapturedListing,
                         ::testing::Values("vsftpd.txt", "pyftpdlib.txt"), ServerName);
// Each row: a listing, then what the calls of the walk give, one after another, and where the
// index ends.
TEST_F(PinnedToday, WalkOverListings) {
    const std::string dotDir = "drwxr-xr-x   2 user     group         512 Dec  1  1998 .";
    const std::string dotDotDir = "drwxr-xr-x   2 user     group         512 Dec  1  1998 ..";
    const std::string fileA = "-rw-r--r--   1 user     group           5 Dec  1  1998 a.txt";
    const std::string fileB = "-rw-r--r--   1 user     group           6 Dec  1  1998 b.txt";
    const std::string sock = "srwxr-xr-x   1 user     group           0 Dec  1  1998 sock";
    const t_filedata a = Entry(2, 5, "a.txt", Stamp(1998, 12, 1));
    const t_filedata b = Entry(2, 6, "b.txt", Stamp(1998, 12, 1));
    struct Case {
        const char* what;
        TextLines listing;
        std::vector<t_filedata> calls;
        std::vector<int32_t> indexes;  // after each call
    } const cases[] = {
        {"summary, dots, one file",
         {"total 2", dotDir, dotDotDir, fileA},
         {a, EmptyFileData, EmptyFileData},
         {4, 4, 4}},
        {"ends with ..", {fileA, dotDotDir}, {a, EmptyFileData}, {1, 2}},
        {"empty and foreign lines are passed over",
         {"", fileA, "", "garbage", fileB},
         {a, b, EmptyFileData},
         {2, 5, 5}},
        {"empty listing", {}, {EmptyFileData, EmptyFileData}, {0, 0}},
        // The record is reused: a socket line after "." keeps the directory type of ".".
        {"socket after a directory line",
         {dotDir, sock},
         {Entry(1, 0, "sock", Stamp(1998, 12, 1)), EmptyFileData},
         {2, 2}},
        // The same for a line left alone: "." survives "garbage" and is dropped at the end.
        {"dot then foreign lines", {dotDir, "garbage", ""}, {EmptyFileData}, {3}},
        {"failed lines give no entry",
         {"-rw-r--r-- 1 u g 5 Jan 15 12:34 a b", fileB},
         {b, EmptyFileData},
         {2, 2}},
    };
    for (const auto& c : cases) {
        int32_t index = 0;
        for (std::size_t call = 0; call < c.calls.size(); ++call) {
            t_filedata entry = kPrior;
            listparser::NextListEntry(c.listing, index, entry);
            EXPECT_TRUE(Same(entry, c.calls[call]))
                << c.what << ", call " << call + 1 << "\n   got " << Show(entry) << "\n  want "
                << Show(c.calls[call]);
            EXPECT_EQ(index, c.indexes[call]) << c.what << ", call " << call + 1;
        }
    }
}

TEST_F(PinnedToday, WalkFromAnIndexOutsideTheListing) {
    const TextLines listing = {"-rw-r--r--   1 user     group           5 Dec  1  1998 a.txt"};
    for (int32_t start : {-1, INT32_MIN, 1, 7}) {
        int32_t index = start;
        t_filedata entry = kPrior;
        listparser::NextListEntry(listing, index, entry);
        EXPECT_TRUE(Same(entry, EmptyFileData)) << start;
        EXPECT_EQ(index, start);
    }
}

// The day count is plain calendar arithmetic: neither the time zone (here one whose clocks
// skip 02:00-03:00 on 29 March 2026) nor the locale changes it, and parsing changes neither.
TEST_F(PinnedToday, IndependentOfTimeZoneAndLocale) {
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    std::setlocale(LC_ALL, "C.UTF-8");
    const std::string localeBefore = std::setlocale(LC_ALL, nullptr);

    t_filedata unixEntry = kPrior;
    ParseListLine("-rw-r--r--   1 user     group           5 Mar 29 02:30 gap", unixEntry);
    t_filedata dosEntry = kPrior;
    ParseListLine("03-29-26  02:30AM                    5 gap", dosEntry);
    t_filedata failed = kPrior;
    ParseListLine("03-29-26  02:30XM                   -5 gap", failed);

    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), localeBefore);
    EXPECT_STREQ(std::getenv("TZ"), "Europe/Berlin");
    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    std::setlocale(LC_ALL, savedLocale.c_str());

    EXPECT_EQ(unixEntry.datetime, Stamp(2026, 3, 29, 2, 30)) << Show(unixEntry);
    EXPECT_EQ(dosEntry.datetime, Stamp(2026, 3, 29, 2, 30)) << Show(dosEntry);
    EXPECT_TRUE(Same(failed, EmptyFileData)) << Show(failed);
}

// Without a pinned clock the current year and century come from the local date.
TEST(ListParserClock, UsesTheLocalDate) {
    auto thisYear = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local.tm_year + 1900;
    };
    const int before = thisYear();
    t_filedata unixEntry;
    ParseUnixLine("-rw-r--r--   1 user     group           5 Jan 15 12:34 a", unixEntry);
    t_filedata dosEntry;
    ParseDosLine("01-15-07  12:34                      5 a", dosEntry);
    const int after = thisYear();
    const bool unixMatches = unixEntry.datetime == Stamp(before, 1, 15, 12, 34) ||
                             unixEntry.datetime == Stamp(after, 1, 15, 12, 34);
    const bool dosMatches = dosEntry.datetime == Stamp(before / 100 * 100 + 7, 1, 15, 12, 34) ||
                            dosEntry.datetime == Stamp(after / 100 * 100 + 7, 1, 15, 12, 34);
    EXPECT_TRUE(unixMatches) << Show(unixEntry);
    EXPECT_TRUE(dosMatches) << Show(dosEntry);
}

}  // namespace
