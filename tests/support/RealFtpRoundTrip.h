// One file's round trip through a real server, as the real-server tests check it: upload (the
// stored file compared), download (byte-compared), listing (the name in it) and delete.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/FtpTestSupport.h"
#include "support/RealFtpServer.h"

// Logs in first when ftp is not logged in. Failures are reported as test failures; ASSERT-style
// ones end only this helper.
inline void ExpectRoundTrip(T_FTP& ftp, const RealFtpServer& server, const std::string& name,
                            std::size_t size) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string data = Pattern(size);
    ftp.URI = name;
    ftp.DataStream.Clear();
    ftp.DataStream.Write(data);
    ftp.Upload();
    EXPECT_LT(ftp.ReplyCode, 400);
    std::string stored;
    ASSERT_TRUE(ReadServerFile(server, name, stored));
    EXPECT_TRUE(stored == data) << "stored " << stored.size() << " of " << size << " bytes";

    ftp.DataStream.Clear();
    ftp.Download();
    EXPECT_EQ(ftp.TransferSize, static_cast<int32_t>(size));
    EXPECT_EQ(ftp.DataStream.Position(), 0u);
    EXPECT_TRUE(ftp.DataStream.ToString() == data)
        << "downloaded " << ftp.DataStream.Size() << " of " << size << " bytes";

    ftp.GetDirectory(".");
    bool listed = false;
    for (const std::string& line : ftp.Listing)
        listed = listed || (line.size() > name.size() &&
                            line.compare(line.size() - name.size(), name.size(), name) == 0);
    EXPECT_TRUE(listed) << "the listing lacks " << name;

    ftp.RemoveFile(name);
    EXPECT_FALSE(ReadServerFile(server, name, stored));
    EXPECT_FALSE(ftp.Busy);
}
