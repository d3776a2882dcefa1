// The windowless publish road against the scripted FTP server, with neither the window nor the
// command line: a publish uploads the page and records it, a failure says its words and its
// advice, the automatic publisher publishes a changed address once it has settled, and the
// OFFLINE page goes up at the end when the settings ask for it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <vector>

#include "PublishRoad.h"
#include "support/FtpTestSupport.h"

namespace {

using namespace std::chrono_literals;

// A made-up password for the scripted server only; never printed by these tests.
const std::string kPassword = "Hail 2 you";

// After the login: passive upload of the page, logout.
std::vector<Step> UploadAndQuit(const std::string& remoteName) {
    return {
        S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
        S::On("STOR " + remoteName, "150 Go ahead\r\n").WithData(S::Receive(), "226 Stored\r\n"),
        S::On("QUIT", "221 Bye\r\n"),
    };
}

// The server's transcript with the PASS line checked and masked, so that a failing comparison
// never prints the password.
std::vector<std::string> MaskedTranscript(const ScriptedFtpServer& server) {
    std::vector<std::string> lines = server.Transcript();
    for (std::string& line : lines)
        if (line.rfind("PASS ", 0) == 0)
            line = line == "PASS " + kPassword ? "PASS <typed>" : "PASS <other>";
    return lines;
}

const std::vector<std::string> kUploadTranscript = {"USER jo", "PASS <typed>",      "TYPE I",
                                                    "PASV",    "STOR www/myip.htm", "QUIT"};

class PublisherTest : public testing::Test {
  protected:
    std::string Path(const std::string& name) const {
        return work_.filePath(QString::fromStdString(name)).toStdString();
    }
    void WriteSettings(int port, const std::string& extra) {
        WritePublishSettings(Path("hailpost.ini"), "127.0.0.1", port, "jo", kPassword, "www/",
                             extra);
    }
    StoredSettings Load() const { return SettingsFile(Path("hailpost.ini")).Load(); }
    std::string History() const { return ReadBytes(Path("history.log")); }

    QTemporaryDir work_;
};

}  // namespace

// A publish uploads the page it wrote beside the settings file, with the address, in one session;
// it announces its stages, saves the address and records what the page states, and the history
// gets its line.
TEST_F(PublisherTest, APublishUploadsThePageAndRecordsIt) {
    ScriptedFtpServer server(LoginSteps("jo") + UploadAndQuit("www/myip.htm"));
    server.Start();
    WriteSettings(server.Port(), "\r\n[Address]\r\nIP=10.9.8.7\r\n\r\n[Publish]\r\nOnChange=1\r\n");
    const auto road = MakePublishRoad(Path("hailpost.ini"));
    PageSettings settings = road->stored.page;
    settings.address = "203.0.113.7";

    const std::string status = road->publisher->Publish(settings, true, PublishSaves::Address,
                                                        PageAddress::FromText(settings.address));
    server.Stop();
    EXPECT_EQ(status.rfind("Updated: ", 0), 0u) << status;
    EXPECT_EQ(road->said,
              (std::vector<std::string>{"Creating Web Page...", "Logging in...", "Uploading..."}));
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_EQ(MaskedTranscript(server), kUploadTranscript);
    const std::string written = ReadBytes(Path("myip.htm"));
    EXPECT_NE(written.find("203.0.113.7"), std::string::npos) << written;
    EXPECT_EQ(server.Received(), std::vector<std::string>{written});
    const StoredSettings after = Load();
    EXPECT_EQ(after.page.address, "203.0.113.7");
    EXPECT_EQ(after.pageShows, "203.0.113.7");
    const std::string history = History();
    EXPECT_NE(history.find(" | online by the test | 203.0.113.7 | 127.0.0.1:" +
                           std::to_string(server.Port()) + " | published\n"),
              std::string::npos)
        << history;
    EXPECT_EQ(history.find(kPassword), std::string::npos);
}

// A publish that fails throws; its failure says the words of its kind and what to do about it,
// the history says the words, and no record of what the page states is written.
TEST_F(PublisherTest, AFailureSaysItsWordsAndItsAdvice) {
    const struct {
        const char* name;
        std::vector<Step> session;  // none: no server listens
        FailureKind kind;
        std::string text;
        std::string advice;
    } rows[] = {
        {"a refused login",
         {S::Connect("220 Scripted server\r\n"), S::On("USER jo", "331 Password please\r\n"),
          S::On("PASS *", "530 Login incorrect.\r\n")},
         FailureKind::LoginRefused,
         "Login incorrect.",
         "Check User and Password: the FTP server 127.0.0.1 did not accept them."},
        {"nothing listens on the port",
         {},
         FailureKind::CannotConnect,
         "Error creating socket.",
         "Nothing takes connections on port 1 of \"127.0.0.1\": is the server running, is it the "
         "right port?"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedFtpServer server(row.session);
        if (!row.session.empty()) server.Start();
        WriteSettings(row.session.empty() ? 1 : server.Port(), "\r\n[Publish]\r\nOnChange=1\r\n");
        const auto road = MakePublishRoad(Path("hailpost.ini"));
        PageSettings settings = road->stored.page;
        settings.address = "203.0.113.7";
        try {
            road->publisher->Publish(settings, true, PublishSaves::Address,
                                     PageAddress::FromText(settings.address));
            ADD_FAILURE() << "the publish did not fail";
        } catch (const std::exception& e) {
            const PublishFailure failure = road->publisher->Failure(e);
            EXPECT_EQ(failure.kind, row.kind);
            EXPECT_EQ(failure.text, row.text);
            EXPECT_EQ(failure.advice, row.advice);
            EXPECT_EQ(failure.OneLine().find(kPassword), std::string::npos);
        }
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
        EXPECT_EQ(Load().pageShows, "");
        const std::string history = History();
        EXPECT_NE(history.find(" | failed: " + row.text + "\n"), std::string::npos) << history;
        EXPECT_EQ(history.find(kPassword), std::string::npos);
    }
}

// The automatic publisher leaves alone the address the page states, and publishes a new one once
// it has stayed the settling time (10 s), once: the page with it uploaded, the address saved and
// recorded.
TEST_F(PublisherTest, AChangedAddressIsPublishedByItselfOnceItHasSettled) {
    ScriptedFtpServer server(LoginSteps("jo") + UploadAndQuit("www/myip.htm"));
    server.Start();
    WriteSettings(server.Port(),
                  "\r\n[Address]\r\nIP=10.9.8.7\r\n\r\n[Publish]\r\nOnChange=1\r\n"
                  "PageShows=10.9.8.7\r\n");
    const auto road = MakeAutomaticRoad(Path("hailpost.ini"));
    AutoPublisher& publisher = *road->publisher;

    publisher.Check(PageAddress::FromText("10.9.8.7"));
    road->now += 60s;
    publisher.Check(PageAddress::FromText("10.9.8.7"));
    EXPECT_TRUE(road->outcomes.empty());
    publisher.Check(PageAddress::FromText("203.0.113.7"));
    road->now += 9s;
    publisher.Check(PageAddress::FromText("203.0.113.7"));
    EXPECT_TRUE(road->outcomes.empty()) << "published before the address settled";
    road->now += 2s;
    publisher.Check(PageAddress::FromText("203.0.113.7"));
    ASSERT_EQ(road->outcomes.size(), 1u);
    EXPECT_TRUE(road->outcomes[0].published) << road->outcomes[0].failure.OneLine();
    EXPECT_TRUE(road->outcomes[0].online);
    EXPECT_EQ(road->outcomes[0].address, "203.0.113.7");
    road->now += 600s;
    publisher.Check(PageAddress::FromText("203.0.113.7"));
    EXPECT_EQ(road->outcomes.size(), 1u) << "the same address was published again";

    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_EQ(MaskedTranscript(server), kUploadTranscript);
    ASSERT_EQ(server.Received().size(), 1u);
    EXPECT_NE(server.Received()[0].find("203.0.113.7"), std::string::npos);
    EXPECT_EQ(publisher.PageStates(), "203.0.113.7");
    const StoredSettings after = Load();
    EXPECT_EQ(after.page.address, "203.0.113.7");
    EXPECT_EQ(after.pageShows, "203.0.113.7");
    EXPECT_NE(History().find(" | online by the test | 203.0.113.7 |"), std::string::npos);
    // One event: the change, naming the address before.
    ASSERT_EQ(road->events.size(), 1u);
    EXPECT_EQ(road->events[0].Subject(), "Hailpost: 203.0.113.7 is online (was 10.9.8.7)");
    EXPECT_EQ(road->events[0].targets, std::vector<std::string>{"127.0.0.1"});
}

// Failures in a row make one event; the success after them, which also publishes a new address,
// makes one more: the recovery, naming the old and the new address.
TEST_F(PublisherTest, FailuresInARowAndTheRecoveryAfterThemAreAnEventEach) {
    // Nothing listens on port 1: the publishes fail.
    WriteSettings(1,
                  "\r\n[Address]\r\nIP=10.9.8.7\r\n\r\n[Publish]\r\nOnChange=1\r\n"
                  "PageShows=10.9.8.7\r\n");
    const auto road = MakeAutomaticRoad(Path("hailpost.ini"));
    AutoPublisher& publisher = *road->publisher;
    const PageAddress address = PageAddress::FromText("203.0.113.7");
    publisher.Check(address);
    for (int i = 0; i < 3; ++i) {
        road->now += 20min;
        publisher.Check(address);
    }
    ASSERT_EQ(road->outcomes.size(), 3u);
    for (const AutoPublisher::Outcome& outcome : road->outcomes) EXPECT_FALSE(outcome.published);
    ASSERT_EQ(road->events.size(), 1u);
    EXPECT_EQ(road->events[0].kind, NotifyKind::Failure);
    EXPECT_EQ(road->events[0].Subject(), "Hailpost: publishing to 127.0.0.1 failed");
    EXPECT_EQ(road->events[0].failure, road->outcomes[0].failure.text);
    EXPECT_FALSE(road->events[0].advice.empty());

    ScriptedFtpServer server(LoginSteps("jo") + UploadAndQuit("www/myip.htm"));
    server.Start();
    WriteSettings(server.Port(),
                  "\r\n[Address]\r\nIP=10.9.8.7\r\n\r\n[Publish]\r\nOnChange=1\r\n"
                  "PageShows=10.9.8.7\r\n");
    road->now += 20min;
    publisher.Check(address);
    server.Stop();
    ASSERT_EQ(road->outcomes.size(), 4u);
    EXPECT_TRUE(road->outcomes[3].published) << road->outcomes[3].failure.OneLine();
    ASSERT_EQ(road->events.size(), 2u);
    EXPECT_EQ(road->events[1].kind, NotifyKind::Recovery);
    EXPECT_EQ(road->events[1].previous, "10.9.8.7");
    EXPECT_EQ(road->events[1].Subject(),
              "Hailpost: publishing to 127.0.0.1 works again; 203.0.113.7 is online (was "
              "10.9.8.7)");
}

// At the end the OFFLINE page goes up when the settings file says OfflineOnExit=1, saving the
// address it was given; without it nothing is tried.
TEST_F(PublisherTest, TheOfflinePageGoesUpAtTheEndWhenTheSettingsAskForIt) {
    {
        SCOPED_TRACE("OfflineOnExit=1");
        ScriptedFtpServer server(LoginSteps("jo") + UploadAndQuit("www/myip.htm"));
        server.Start();
        WriteSettings(server.Port(),
                      "\r\n[Address]\r\nIP=10.9.8.7\r\n\r\n[Publish]\r\nOfflineOnExit=1\r\n");
        const auto road = MakeAutomaticRoad(Path("hailpost.ini"));
        EXPECT_TRUE(road->publisher->PublishOfflineOnExit(PageAddress::FromText("203.0.113.7")));
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
        EXPECT_EQ(MaskedTranscript(server), kUploadTranscript);
        ASSERT_EQ(server.Received().size(), 1u);
        EXPECT_NE(server.Received()[0].find("OFFLINE"), std::string::npos);
        EXPECT_EQ(server.Received()[0].find("203.0.113.7"), std::string::npos);
        ASSERT_EQ(road->outcomes.size(), 1u);
        EXPECT_FALSE(road->outcomes[0].online);
        EXPECT_TRUE(road->outcomes[0].published) << road->outcomes[0].failure.OneLine();
        const StoredSettings after = Load();
        EXPECT_EQ(after.pageShows, kPageShowsOffline);
        EXPECT_EQ(after.page.address, "203.0.113.7");
        EXPECT_NE(History().find(" | offline by the program's end | 203.0.113.7 |"),
                  std::string::npos)
            << History();
        ASSERT_EQ(road->events.size(), 1u);
        EXPECT_EQ(road->events[0].kind, NotifyKind::Offline);
        EXPECT_EQ(road->events[0].Subject(), "Hailpost: the OFFLINE page went up on 127.0.0.1");
    }
    {
        SCOPED_TRACE("OfflineOnExit absent");
        QFile::remove(QString::fromStdString(Path("history.log")));
        // Nothing listens on port 1: a try would fail, and say so.
        WriteSettings(1, "\r\n[Address]\r\nIP=10.9.8.7\r\n");
        const auto road = MakeAutomaticRoad(Path("hailpost.ini"));
        EXPECT_FALSE(road->publisher->PublishOfflineOnExit(PageAddress::FromText("203.0.113.7")));
        EXPECT_TRUE(road->outcomes.empty());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("history.log"))));
        EXPECT_EQ(Load().page.address, "10.9.8.7");
    }
}
