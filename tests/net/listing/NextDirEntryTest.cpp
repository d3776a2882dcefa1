// T_FTP::NextDirEntry over the component's own Listing and ListingIndex.

#include <gtest/gtest.h>

#include <string>

#include "net/tcpip.h"

namespace {

TEST(NextDirEntry, WalksTheComponentsListing) {
    T_FTP ftp;
    t_filedata entry;
    entry.filetype = 2;
    entry.name = "stale";

    // A fresh component has nothing to hand out.
    ftp.NextDirEntry(entry);
    EXPECT_EQ(entry.filetype, 0);
    EXPECT_EQ(entry.name, "");
    EXPECT_EQ(ftp.ListingIndex, 0);

    ftp.Listing = {"total 2", "drwxr-xr-x   2 user     group         512 Dec  1  1998 .",
                   "drwxr-xr-x   2 user     group         512 Dec  1  1998 ..",
                   "-rw-r--r--   1 user     group          17 Dec  1  1998 a.txt"};
    ftp.NextDirEntry(entry);
    EXPECT_EQ(entry.filetype, 2);
    EXPECT_EQ(entry.size, 17);
    EXPECT_EQ(entry.name, "a.txt");
    EXPECT_EQ(entry.datetime, 36130.0);  // 1 December 1998
    EXPECT_EQ(ftp.ListingIndex, 4);

    // Past the end: the empty entry, as often as asked.
    for (int i = 0; i < 2; ++i) {
        ftp.NextDirEntry(entry);
        EXPECT_EQ(entry.filetype, 0);
        EXPECT_EQ(entry.name, "");
        EXPECT_EQ(entry.size, 0);
        EXPECT_EQ(entry.datetime, 0.0);
        EXPECT_EQ(ftp.ListingIndex, 4);
    }
}

}  // namespace
