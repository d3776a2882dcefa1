// The notification channels against real peers on loopback: Debian's exim (STARTTLS with the
// test CA, a login) for mail, the webhook receivers of the fixture notify_servers, and programs
// of the system for the command; the automatic publisher's events delivered through them, the
// publish itself against the scripted FTP server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PublishRoad.h"
#include "net/WebFetch.h"
#include "publish/Notifier.h"
#include "support/FtpTestSupport.h"
#include "support/RealFtpServer.h"

namespace {

using namespace std::chrono_literals;

const std::string kFtpPassword = "Hail 2 you";
// The webhook's token: never in any output.
const std::string kToken = "Bearer tk-5u9er5ecret";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The files of folder that hold mark, sorted by name (the maildir and the receiver both name
// theirs in the order they came).
std::vector<std::string> FilesWith(const std::string& folder, const std::string& mark) {
    std::vector<std::string> files;
    for (const QString& name :
         QDir(QString::fromStdString(folder)).entryList(QDir::Files, QDir::Name)) {
        const std::string path = folder + "/" + name.toStdString();
        if (ReadAll(path).find(mark) != std::string::npos) files.push_back(path);
    }
    return files;
}

// Waits until folder holds count files with mark (at most 15 s), then a moment more for one too
// many.
std::vector<std::string> AwaitFiles(const std::string& folder, const std::string& mark,
                                    std::size_t count) {
    for (int i = 0; i < 150 && FilesWith(folder, mark).size() < count; ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(300ms);
    return FilesWith(folder, mark);
}

std::string SubjectOf(const std::string& mail) {
    const std::size_t at = mail.find("\nSubject: ");
    if (at == std::string::npos) return "";
    return mail.substr(at + 10, mail.find_first_of("\r\n", at + 10) - at - 10);
}

// The test mail server's TLS trusted, as main hands over SSL_CERT_FILE.
class NotifyRealServerTest : public testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_REAL_FTP_SERVER("exim");
        exim_ = LoadRealFtpServer("exim");
        hooks_ = ServerEnvOf("hooks");
        ASSERT_FALSE(hooks_["port"].empty()) << "the webhook receivers do not run";
        UseWebTrust(WebTrustFrom(exim_.caFile.c_str(), "/nonexistent"));
        mails_ = exim_.root + "/new";
        received_ = hooks_["root"];
        // Tests of the fixture may run at once: each has recipients and a webhook path of its own.
        tag_ = testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override { UseWebTrust(WebTrustFrom(nullptr, nullptr)); }

    std::string Path(const std::string& name) const {
        return work_.filePath(QString::fromStdString(name)).toStdString();
    }
    // [Notify] for the test mail server with password, and more lines.
    std::string MailSection(const std::string& password, const std::string& more = "") const {
        return "\r\n[Notify]\r\nMail=smtp://127.0.0.1:" + std::to_string(exim_.port) +
               "\r\nMailFrom=hailpost@example.com\r\nMailTo=" + Jo() + ", " + Ann() +
               "\r\nMailUser=" + exim_.user + "\r\nMailPass=" + ScramblePassword(password) +
               "\r\n" + more;
    }
    void WriteSettings(int ftpPort, const std::string& notify) {
        WritePublishSettings(Path("hailpost.ini"), "127.0.0.1", ftpPort, "jo", kFtpPassword, "www/",
                             "\r\n[Address]\r\nIP=10.9.8.7\r\n\r\n[Publish]\r\nOnChange=1\r\n"
                             "PageShows=10.9.8.7\r\n" +
                                 notify);
    }
    std::string Jo() const { return "jo-" + tag_ + "@example.com"; }
    std::string Ann() const { return "ann-" + tag_ + "@example.com"; }
    std::string HookPath() const { return "/hailpost-" + tag_; }
    // The mails of this test that came to a recipient (one file per mail and recipient).
    std::vector<std::string> MailsTo(const std::string& recipient, std::size_t count) {
        return AwaitFiles(mails_, "Envelope-to: " + recipient + "\n", count);
    }
    std::vector<std::string> Posts(std::size_t count) {
        return AwaitFiles(received_, "POST " + HookPath() + " HTTP/1.1\n", count);
    }
    // One publish by itself of address, with an FTP server that takes it (up) or none (down):
    // the settings file keeps what it holds but the FTP port.
    void PublishBy(AutomaticRoad& road, const std::string& address, bool up) {
        std::unique_ptr<ScriptedFtpServer> server;
        if (up) {
            server = std::make_unique<ScriptedFtpServer>(
                LoginSteps("jo") +
                std::vector<Step>{S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
                                  S::On("STOR www/myip.htm", "150 Go ahead\r\n")
                                      .WithData(S::Receive(), "226 Stored\r\n"),
                                  S::On("QUIT", "221 Bye\r\n")});
            server->Start();
        }
        std::string file = ReadAll(Path("hailpost.ini"));
        const std::size_t port = file.find("\r\nPort=") + 7;
        file.replace(port, file.find('\r', port) - port, std::to_string(up ? server->Port() : 1));
        std::ofstream(Path("hailpost.ini"), std::ios::binary | std::ios::trunc) << file;
        const std::size_t before = road.outcomes.size();
        for (int i = 0; i < 3 && road.outcomes.size() == before; ++i) {
            road.now += 20min;
            road.publisher->Check(PageAddress::FromText(address));
        }
        if (server) server->Stop();
        ASSERT_EQ(road.outcomes.size(), before + 1);
    }

    RealFtpServer exim_;
    std::map<std::string, std::string> hooks_;
    std::string mails_, received_, tag_;
    QTemporaryDir work_;
};

}  // namespace

// A change of address sends one mail whose subject names the new and the old address, to every
// recipient; a failure and the recovery after it send one each; the failures in between none.
TEST_F(NotifyRealServerTest, AChangeAFailureAndTheRecoveryEachSendOneMail) {
    WriteSettings(1, MailSection(exim_.password));
    const auto road = MakeAutomaticRoad(Path("hailpost.ini"));
    PublishBy(*road, "203.0.113.7", true);
    PublishBy(*road, "198.51.100.4", false);
    PublishBy(*road, "198.51.100.4", false);
    PublishBy(*road, "198.51.100.4", true);
    ASSERT_EQ(road->outcomes.size(), 4u);
    EXPECT_TRUE(road->outcomes[0].published) << road->outcomes[0].failure.OneLine();
    EXPECT_TRUE(road->outcomes[3].published) << road->outcomes[3].failure.OneLine();

    const std::vector<std::string> mails = MailsTo(Jo(), 3);
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_EQ(MailsTo(Ann(), 3).size(), 3u);
    const std::string change = ReadAll(mails[0]);
    EXPECT_EQ(SubjectOf(change), "Hailpost: 203.0.113.7 is online (was 10.9.8.7)");
    EXPECT_NE(change.find("\nTo: " + Jo() + ", " + Ann() + "\n"), std::string::npos) << change;
    EXPECT_NE(change.find("IPv4: 203.0.113.7"), std::string::npos);
    EXPECT_NE(change.find("Published to: 127.0.0.1"), std::string::npos);
    const std::string failure = ReadAll(mails[1]);
    EXPECT_EQ(SubjectOf(failure), "Hailpost: publishing to 127.0.0.1 failed");
    EXPECT_NE(failure.find("Failure: " + road->outcomes[1].failure.text), std::string::npos)
        << failure;
    // The recovery published a new address: one mail names both.
    EXPECT_EQ(SubjectOf(ReadAll(mails[2])),
              "Hailpost: publishing to 127.0.0.1 works again; "
              "198.51.100.4 is online (was 203.0.113.7)");
    const std::lock_guard<std::mutex> lock(road->saidMutex);
    EXPECT_TRUE(road->notifyFailures.empty()) << road->notifyFailures.front();
}

// Events leaving the change out: the change sends no mail, the failure does.
TEST_F(NotifyRealServerTest, NoMailForAnEventTheEventsLeaveOut) {
    WriteSettings(1, MailSection(exim_.password, "Events=failure\r\n"));
    const auto road = MakeAutomaticRoad(Path("hailpost.ini"));
    PublishBy(*road, "203.0.113.8", true);
    PublishBy(*road, "198.51.100.8", false);
    ASSERT_EQ(road->events.size(), 2u);
    const std::vector<std::string> mails = MailsTo(Jo(), 1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(SubjectOf(ReadAll(mails[0])), "Hailpost: publishing to 127.0.0.1 failed");
}

// A wrong mail password: the publish is a success, the mail's failure is said once (and in the
// history) while the mail is tried again on the pauses, and the password is in no text.
TEST_F(NotifyRealServerTest, AWrongMailPasswordIsSaidOnceAndTriedAgain) {
    const std::string wrong = "not-" + exim_.password;
    WriteSettings(1, MailSection(wrong));
    AutoPublish::Timing timing;
    timing.firstPause = 300ms;
    timing.longestPause = 600ms;
    const auto road = MakeAutomaticRoad(Path("hailpost.ini"), timing);
    const std::string log = exim_.root + "/../logs/mainlog";
    const auto refusals = [&log] {
        const std::string text = ReadAll(log);
        std::size_t count = 0;
        for (std::size_t at = 0; (at = text.find("authenticator failed", at)) != std::string::npos;
             ++at)
            ++count;
        return count;
    };
    const std::size_t refusedBefore = refusals();
    PublishBy(*road, "203.0.113.9", true);
    ASSERT_EQ(road->outcomes.size(), 1u);
    EXPECT_TRUE(road->outcomes[0].published) << road->outcomes[0].failure.OneLine();
    for (int i = 0; i < 100 && refusals() < refusedBefore + 3; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_GE(refusals(), refusedBefore + 3) << "the mail was not tried again";
    {
        const std::lock_guard<std::mutex> lock(road->saidMutex);
        ASSERT_EQ(road->notifyFailures.size(), 1u);
        const std::string& said = road->notifyFailures[0];
        EXPECT_NE(said.find("The mail to " + Jo() + ", " + Ann() + " through smtp://127.0.0.1:" +
                            std::to_string(exim_.port) + " failed: "),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("refused the login of " + exim_.user), std::string::npos) << said;
        EXPECT_EQ(said.find(wrong), std::string::npos);
    }
    const std::string history = ReadAll(Path("history.log"));
    EXPECT_NE(history.find(" | notification | - | - | failed: The mail to "), std::string::npos)
        << history;
    EXPECT_EQ(history.find(wrong), std::string::npos);
    EXPECT_EQ(MailsTo(Jo(), 0).size(), 0u);
}

// The OFFLINE page at the end: its notification has gone out by the time the publisher returns,
// before the program that owns it ends.
TEST_F(NotifyRealServerTest, TheOfflinePagesNotificationGoesOutBeforeTheEnd) {
    ScriptedFtpServer server(
        LoginSteps("jo") +
        std::vector<Step>{
            S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
            S::On("STOR www/myip.htm", "150 Go ahead\r\n").WithData(S::Receive(), "226 Stored\r\n"),
            S::On("QUIT", "221 Bye\r\n")});
    server.Start();
    WritePublishSettings(Path("hailpost.ini"), "127.0.0.1", server.Port(), "jo", kFtpPassword,
                         "www/",
                         "\r\n[Publish]\r\nOfflineOnExit=1\r\n\r\n[Notify]\r\nEvents=offline\r\n"
                         "Webhook=http://127.0.0.1:" +
                             hooks_["port"] + HookPath() + "\r\n");
    {
        const auto road = MakeAutomaticRoad(Path("hailpost.ini"));
        ASSERT_TRUE(road->publisher->PublishOfflineOnExit(PageAddress::FromText("203.0.113.7")));
        ASSERT_EQ(road->outcomes.size(), 1u);
        EXPECT_TRUE(road->outcomes[0].published) << road->outcomes[0].failure.OneLine();
        EXPECT_EQ(FilesWith(received_, "POST " + HookPath() + " HTTP/1.1\n").size(), 1u)
            << "the notification had not gone out";
    }
    server.Stop();
    const std::vector<std::string> posts = Posts(1);
    ASSERT_EQ(posts.size(), 1u);
    const std::string post = ReadAll(posts[0]);
    EXPECT_EQ(post.substr(post.find("\n\n") + 2),
              "Hailpost: the OFFLINE page went up on 127.0.0.1");
}

// The webhook: JSON with every field, or the subject as text, and the header sent; a receiver
// that never answers is given up at the time limit; a redirect is not followed.
TEST_F(NotifyRealServerTest, AWebhookGetsItsBodyAndNoRedirectIsFollowed) {
    NotifyTracker tracker("198.51.100.4");
    PublishReport report;
    report.published = true;
    report.address = PageAddress::FromText("203.0.113.7 / 2001:db8::7");
    report.targets = {"ftp.example.com"};
    const NotifyEvent event = *tracker.Heard(report);
    const std::string base = "http://127.0.0.1:";

    NotifyOptions json;
    json.webhook = base + hooks_["port"] + HookPath();
    json.webhookJson = true;
    json.webhookHeader = "Authorization: " + kToken;
    NotifyOptions text = json;
    text.webhookJson = false;
    text.webhookHeader = "";
    for (const NotifyOptions* options : {&json, &text}) {
        const ChannelOutcome outcome = SendThrough(NotifyChannel::Webhook, *options, event, 5);
        EXPECT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.where, "webhook " + json.webhook);
    }
    const std::vector<std::string> posts = Posts(2);
    ASSERT_EQ(posts.size(), 2u);
    const std::string first = ReadAll(posts[0]);
    EXPECT_EQ(first.rfind("POST " + HookPath() + " HTTP/1.1\n", 0), 0u) << first;
    EXPECT_NE(first.find("Authorization: " + kToken), std::string::npos);
    EXPECT_NE(first.find("Content-Type: application/json"), std::string::npos);
    const QJsonObject body =
        QJsonDocument::fromJson(QByteArray::fromStdString(first.substr(first.find("\n\n") + 2)))
            .object();
    EXPECT_EQ(body["event"].toString(), "change");
    EXPECT_EQ(body["address"].toString(), "203.0.113.7 / 2001:db8::7");
    EXPECT_EQ(body["ipv4"].toString(), "203.0.113.7");
    EXPECT_EQ(body["ipv6"].toString(), "2001:db8::7");
    EXPECT_EQ(body["previous"].toString(), "198.51.100.4");
    EXPECT_EQ(body["targets"].toArray(), QJsonArray{"ftp.example.com"});
    EXPECT_EQ(body["time"].toString(), event.time.toString(Qt::ISODate));
    EXPECT_EQ(body["message"].toString().toStdString(), event.Subject());
    const std::string second = ReadAll(posts[1]);
    EXPECT_EQ(second.substr(second.find("\n\n") + 2), event.Subject());
    EXPECT_EQ(second.find("Authorization"), std::string::npos);

    NotifyOptions silent = json;
    silent.webhook = base + hooks_["silent"] + HookPath();
    const auto start = std::chrono::steady_clock::now();
    const ChannelOutcome given = SendThrough(NotifyChannel::Webhook, silent, event, 2);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(given.ok);
    EXPECT_NE(given.error.find("gave no whole answer within 2 seconds"), std::string::npos)
        << given.error;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 4s);

    NotifyOptions moved = json;
    moved.webhook = base + hooks_["redirect"] + HookPath();
    const ChannelOutcome redirected = SendThrough(NotifyChannel::Webhook, moved, event, 5);
    EXPECT_FALSE(redirected.ok);
    EXPECT_NE(redirected.error.find("answered with a redirect (status 307), which is not followed"),
              std::string::npos)
        << redirected.error;
    EXPECT_EQ(Posts(2).size(), 2u) << "the redirect was followed";
    for (const std::string& said : {given.error, redirected.error, given.where})
        EXPECT_EQ(said.find(kToken), std::string::npos);
}

// The command gets the event in its environment; one that hangs is ended at 5 s.
TEST(NotifyCommandTest, TheCommandGetsTheEnvironmentAndOneThatHangsIsEnded) {
    QTemporaryDir dir;
    const std::string out = dir.filePath("env.txt").toStdString();
    NotifyTracker tracker("198.51.100.4");
    PublishReport report;
    report.published = false;
    report.address = PageAddress::FromText("203.0.113.7");
    report.targets = {"ftp.a.example", "ftp.b.example"};
    report.failure = "530 Login incorrect.";
    report.advice = "Check the password.";
    const NotifyEvent event = *tracker.Heard(report);
    NotifyOptions options;
    options.command =
        "/bin/sh -c 'env | grep -E \"^HAILPOST_(EVENT|ADDRESS|PREVIOUS|TARGETS|"
        "MESSAGE)=\" | sort > \"$0\"' '" +
        out + "'";
    const ChannelOutcome ran = SendThrough(NotifyChannel::Command, options, event, 30);
    EXPECT_TRUE(ran.ok) << ran.error;
    EXPECT_EQ(ran.where, "command /bin/sh");
    EXPECT_EQ(ReadAll(out),
              "HAILPOST_ADDRESS=203.0.113.7\n"
              "HAILPOST_EVENT=failure\n"
              "HAILPOST_MESSAGE=Hailpost: publishing to ftp.a.example, ftp.b.example failed: 530 "
              "Login incorrect. Check the password.\n"
              "HAILPOST_PREVIOUS=\n"
              "HAILPOST_TARGETS=ftp.a.example,ftp.b.example\n");

    options.command = "sleep 30";
    const auto start = std::chrono::steady_clock::now();
    const ChannelOutcome hung = SendThrough(NotifyChannel::Command, options, event, 30);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(hung.ok);
    EXPECT_EQ(hung.error, "sleep did not end within 5 seconds and was stopped");
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 7s);
}

// A subject beyond ASCII (a target's host or name) reaches the mail server as encoded words: no
// header line holds an 8-bit byte, and the words decode to the subject as it was.
TEST_F(NotifyRealServerTest, ASubjectBeyondAsciiGoesAsEncodedWords) {
    NotifyTracker tracker("198.51.100.4");
    PublishReport report;
    report.published = false;
    report.address = PageAddress::FromText("203.0.113.7");
    report.targets = {"ftp.example.com", "bücher.example"};
    report.publishedTo = {"main (ftp.example.com)"};
    report.notPublishedTo = {"Zürich-Sicherung (bücher.example)"};
    report.failure = "530 Login incorrect.";
    const NotifyEvent event = *tracker.Heard(report);
    NotifyOptions options;
    options.mail = "smtp://127.0.0.1:" + std::to_string(exim_.port);
    options.mailFrom = "hailpost@example.com";
    options.mailTo = Jo();
    options.mailUser = exim_.user;
    options.mailPassword = exim_.password;
    const ChannelOutcome sent = SendThrough(NotifyChannel::Mail, options, event, 10);
    ASSERT_TRUE(sent.ok) << sent.error;

    const std::vector<std::string> mails = MailsTo(Jo(), 1);
    ASSERT_EQ(mails.size(), 1u);
    const std::string mail = ReadAll(mails[0]);
    const std::string head = mail.substr(0, mail.find("\n\n"));
    EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    })) << head;
    // The subject's lines unfolded, each encoded word decoded.
    const std::size_t at = head.find("\nSubject: ") + 10;
    std::size_t end = at;
    while ((end = head.find('\n', end)) != std::string::npos && end + 1 < head.size() &&
           (head[end + 1] == ' ' || head[end + 1] == '\t'))
        ++end;
    const std::string folded = head.substr(at, end == std::string::npos ? end : end - at);
    std::string subject;
    for (std::size_t word = 0; (word = folded.find("=?UTF-8?B?", word)) != std::string::npos;) {
        const std::size_t close = folded.find("?=", word + 10);
        ASSERT_NE(close, std::string::npos) << folded;
        subject += QByteArray::fromBase64(
                       QByteArray::fromStdString(folded.substr(word + 10, close - word - 10)))
                       .toStdString();
        word = close + 2;
    }
    EXPECT_EQ(subject, event.Subject()) << folded;
    EXPECT_EQ(subject, "Hailpost: publishing to Zürich-Sicherung (bücher.example) failed");
    // The body goes as UTF-8, as its header says.
    EXPECT_NE(mail.find("Not published to: Zürich-Sicherung (bücher.example)"), std::string::npos);
}
