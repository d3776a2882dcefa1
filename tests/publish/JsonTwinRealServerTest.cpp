// The JSON twin on the real FTP servers (vsftpd and pyftpdlib, the fixture ftp_servers): it goes
// up beside the page, jq reads every key of it, OFFLINE gives "state":"offline" and null
// addresses, and a reader polling the served file while 200 publishes replace it never reads a
// part of one.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "PublishRoad.h"
#include "platform/Command.h"
#include "support/RealFtpServer.h"

namespace {

constexpr int kPublishes = 200;

// What jq makes of the twin: its keys and values, one per line.
std::string JqReads(const std::string& file) {
    const CommandResult read = RunCommand(
        {"jq", "-r",
         "[.state, .address, .ipv4, .ipv6, .reach, .updated, .name] | map(tostring) | .[]", file},
        10000, true);
    return read.exitCode == 0 ? read.output : "jq failed: " + read.output;
}

// The instant the twin states, as its "updated" holds it.
std::string JsonOfUpdated(const std::string& file) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(ReadBytes(file)))
        .object()
        .value("updated")
        .toString()
        .toStdString();
}

}  // namespace

TEST(JsonTwinRealServer, ReplacedWholeOnTheServerAndReadByJq) {
    if (!CommandExists("jq")) GTEST_SKIP() << "jq is not installed (Debian package jq)";
    int servers = 0;
    for (const char* name : {"vsftpd", "pyftpd"}) {
        SCOPED_TRACE(name);
        if (!RealFtpServerSkipReason(name).empty()) continue;
        ++servers;
        const RealFtpServer server = LoadRealFtpServer(name);
        const std::string folder = server.root + "/json_twin";
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        std::filesystem::permissions(folder, std::filesystem::perms::all);
        QTemporaryDir work;
        const std::string file = work.filePath("hailpost.ini").toStdString();
        WritePublishSettings(file, server.host, server.port, server.user, server.password,
                             "json_twin/", "");
        // The twin's name joins section Page, as an options save would write it.
        ProgramOptions twin = SettingsFile(file).Load().options;
        twin.jsonPage = "myip.json";
        SettingsFile(file).Save(SettingsChange::Options(SettingsFile(file).Load().options, twin));
        const auto road = MakePublishRoad(file);
        PageSettings settings = road->stored.page;

        // A reader on the served folder, reading the twin over and over while it is replaced.
        const std::string served = folder + "/myip.json";
        std::atomic<bool> done = false;
        std::atomic<int> reads = 0;
        std::atomic<int> partial = 0;
        std::string firstPartial;
        std::thread reader([&] {
            while (!done) {
                if (!std::filesystem::exists(served)) continue;
                const std::string bytes = ReadBytes(served);
                QJsonParseError error;
                QJsonDocument::fromJson(QByteArray::fromStdString(bytes), &error);
                if (error.error != QJsonParseError::NoError && partial++ == 0) firstPartial = bytes;
                ++reads;
            }
        });
        int published = 0;
        for (int i = 0; i < kPublishes; ++i) {
            // Addresses of different lengths, so that a part of one is never a whole other.
            const std::string address = "203.0.113." + std::to_string(1 + i % 200);
            try {
                road->publisher->Publish(settings, true, PublishSaves::Nothing,
                                         PageAddress::FromText(address));
                ++published;
            } catch (const std::exception& e) {
                ADD_FAILURE() << road->publisher->Failure(e).OneLine();
                break;
            }
        }
        done = true;
        reader.join();
        EXPECT_EQ(published, kPublishes);
        EXPECT_EQ(partial.load(), 0) << "a partial twin was read: \"" << firstPartial << "\"";
        EXPECT_GT(reads.load(), kPublishes) << "the reader hardly read";
        // No temporary name is left beside it.
        EXPECT_FALSE(std::filesystem::exists(folder + "/.myip.json.part"));

        EXPECT_EQ(JqReads(served), "online\n203.0.113.200\n203.0.113.200\nnull\nspecial-purpose\n" +
                                       JsonOfUpdated(served) + "\njo@example.com\n");
        road->publisher->Publish(settings, false, PublishSaves::Nothing, PageAddress());
        EXPECT_EQ(JqReads(served), "offline\nOFFLINE\nnull\nnull\nnull\n" + JsonOfUpdated(served) +
                                       "\njo@example.com\n");
        std::filesystem::remove_all(folder);
    }
    if (servers == 0) GTEST_SKIP() << "neither vsftpd nor pyftpd runs here";
}
