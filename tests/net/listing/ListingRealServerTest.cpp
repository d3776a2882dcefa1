// End to end: a folder with two files and a directory on a real server (vsftpd, pyftpdlib),
// listed with GetDirectory and handed out by NextDirEntry.
//
// The served folder is shared with other tests, so the entries live in a folder of this test's
// own, and that folder is what is listed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/tcpip.h"
#include "support/RealFtpRoundTrip.h"
#include "support/RealFtpServer.h"

namespace {

namespace fs = std::filesystem;

// Day count of a date at 00:00, from the standard library's calendar.
double Day(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    return static_cast<double>(
        (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / December / day{30}})
            .count());
}

// Sets a path's modification time to noon UTC of a date, so that the listed day is the same in
// any time zone the server may print in. Dates years back make the servers print the year.
void SetModified(const fs::path& path, int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    const auto noon = sys_days{year{y} / month{m} / day{d}} + hours{12};
    timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = duration_cast<seconds>(noon.time_since_epoch()).count();
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void WriteBytes(const fs::path& path, std::size_t count) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(count, 'h');
}

struct Expected {
    std::string name;
    uint8_t filetype;
    int32_t size;
    double datetime;
};

class ListingRealServer : public testing::TestWithParam<const char*> {};

TEST_P(ListingRealServer, NextDirEntryYieldsTheFolder) {
    SKIP_WITHOUT_REAL_FTP_SERVER(GetParam());
    const RealFtpServer server = LoadRealFtpServer(GetParam());
    const std::string folderName = std::string("listing_e2e_") + GetParam();
    const fs::path folder = fs::path(server.root) / folderName;
    fs::remove_all(folder);
    fs::create_directories(folder / "pages");
    WriteBytes(folder / "index.htm", 1234);
    WriteBytes(folder / "photo.jpg", 56789);
    SetModified(folder / "index.htm", 1998, 12, 1);
    SetModified(folder / "photo.jpg", 2005, 6, 7);
    SetModified(folder / "pages", 2010, 1, 2);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    struct stat pages {};
    ASSERT_EQ(stat((folder / "pages").c_str(), &pages), 0);

    std::vector<Expected> expected = {
        {"index.htm", 2, 1234, Day(1998, 12, 1)},
        {"pages", 1, static_cast<int32_t>(pages.st_size), Day(2010, 1, 2)},
        {"photo.jpg", 2, 56789, Day(2005, 6, 7)},
    };

    T_FTP ftp;
    PointAt(ftp, server);
    ftp.Passive = true;
    ftp.Login();
    ftp.GetDirectory(folderName);

    std::vector<Expected> got;
    t_filedata entry;
    for (int call = 0; call < 10; ++call) {
        ftp.NextDirEntry(entry);
        if (entry.filetype == 0) break;
        got.push_back({entry.name, entry.filetype, entry.size, entry.datetime});
    }
    // The call that ended the walk gave the empty entry, with the whole listing read.
    EXPECT_EQ(entry.filetype, 0);
    EXPECT_EQ(entry.name, "");
    EXPECT_EQ(entry.size, 0);
    EXPECT_EQ(entry.datetime, 0.0);
    EXPECT_EQ(ftp.ListingIndex, static_cast<int32_t>(ftp.Listing.size()));
    ftp.Logout();
    fs::remove_all(folder);

    std::sort(got.begin(), got.end(),
              [](const Expected& a, const Expected& b) { return a.name < b.name; });
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(int{got[i].filetype}, int{expected[i].filetype}) << expected[i].name;
        EXPECT_EQ(got[i].size, expected[i].size) << expected[i].name;
        EXPECT_EQ(got[i].datetime, expected[i].datetime) << expected[i].name;
    }
}

std::string ServerName(const testing::TestParamInfo<const char*>& param) {
    return param.param;
}

INSTANTIATE_TEST_SUITE_P(Servers, ListingRealServer, testing::Values("vsftpd", "pyftpd"),
                         ServerName);

}  // namespace
