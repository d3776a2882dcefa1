// The windowless publish road against the real FTP servers (vsftpd and pyftpdlib, the fixture
// ftp_servers): Publisher puts the page with the address into a folder of the account, then the
// automatic publisher's OFFLINE page at the end replaces it, each recorded in the settings file
// and the history.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <string>

#include "PublishRoad.h"
#include "support/RealFtpServer.h"

// Both servers go through the same steps in one test. The ASSERT checks return from the whole
// test, so a failed one for the first server also leaves the second untried.
TEST(PublisherRealServer, PublishesThePageThenTheOfflinePage) {
    int servers = 0;
    for (const char* name : {"vsftpd", "pyftpd"}) {
        SCOPED_TRACE(name);
        if (!RealFtpServerSkipReason(name).empty()) continue;
        ++servers;
        const RealFtpServer server = LoadRealFtpServer(name);
        // A folder of its own in the account's root, empty, which the account may write.
        const std::string folder = server.root + "/publisher_road";
        // Clears what an earlier run left when a failed ASSERT or the continue below skipped the
        // removal at the end; create_directory returns false for a folder that already exists.
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        // Set explicitly because the umask can narrow the mode of a new folder, and the server may
        // write under another user than the test's.
        std::filesystem::permissions(folder, std::filesystem::perms::all);
        QTemporaryDir work;
        const std::string file = work.filePath("hailpost.ini").toStdString();
        // IP starts empty, so an address found later in the page or in pageShows comes from the
        // publish.
        WritePublishSettings(file, server.host, server.port, server.user, server.password,
                             "publisher_road/",
                             "\r\n[Address]\r\nIP=\r\n\r\n[Publish]\r\nOfflineOnExit=1\r\n");

        const auto road = MakePublishRoad(file);
        PageSettings settings = road->stored.page;
        settings.address = "203.0.113.7";
        try {
            const std::string status = road->publisher->Publish(
                settings, true, PublishSaves::Address, PageAddress::FromText(settings.address));
            EXPECT_EQ(status.rfind("Updated: ", 0), 0u) << status;
        } catch (const std::exception& e) {
            ADD_FAILURE() << road->publisher->Failure(e).OneLine();
            continue;
        }
        std::string onServer;
        ASSERT_TRUE(ReadServerFile(server, "publisher_road/myip.htm", onServer));
        EXPECT_EQ(onServer, ReadBytes(work.filePath("myip.htm").toStdString()));
        EXPECT_NE(onServer.find("203.0.113.7"), std::string::npos);
        EXPECT_EQ(SettingsFile(file).Load().pageShows, "203.0.113.7");

        // Built only now, from the same file: its PageStates comes from the record the first
        // publish saved there.
        const auto automatic = MakeAutomaticRoad(file);
        EXPECT_EQ(automatic->publisher->PageStates(), "203.0.113.7");
        EXPECT_TRUE(
            automatic->publisher->PublishOfflineOnExit(PageAddress::FromText("203.0.113.7")));
        ASSERT_EQ(automatic->outcomes.size(), 1u);
        EXPECT_TRUE(automatic->outcomes[0].published) << automatic->outcomes[0].failure.OneLine();
        ASSERT_TRUE(ReadServerFile(server, "publisher_road/myip.htm", onServer));
        EXPECT_NE(onServer.find("OFFLINE"), std::string::npos);
        // The address must be gone, which shows that the upload replaced the earlier page.
        EXPECT_EQ(onServer.find("203.0.113.7"), std::string::npos);
        EXPECT_EQ(SettingsFile(file).Load().pageShows, kPageShowsOffline);

        const std::string history = ReadBytes(work.filePath("history.log").toStdString());
        const std::size_t online = history.find(" | online by the test | 203.0.113.7 | ");
        const std::size_t offline =
            history.find(" | offline by the program's end | 203.0.113.7 | ");
        // Both are checked against npos before the order, since npos is the largest size_t and a
        // missing offline line would still satisfy online < offline.
        EXPECT_NE(online, std::string::npos) << history;
        EXPECT_NE(offline, std::string::npos) << history;
        EXPECT_LT(online, offline) << history;
        EXPECT_EQ(history.find(server.password), std::string::npos);
        std::filesystem::remove_all(folder);
    }
    // One available server is enough for the test to count; it is skipped only when both were
    // passed over.
    if (servers == 0) GTEST_SKIP() << "neither vsftpd nor pyftpd runs here";
}
