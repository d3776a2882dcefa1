// A settings file with further targets ([Target NAME]) against the real servers: target 1 by FTP
// to vsftpd, "backup" by SFTP to sshd, "second" by FTP to pyftpdlib. hailpost --publish, the
// window's button and Escape: the same page in every place, a history line for each, each
// target's failure named, and a cancel that ends every target's publish within a second.
#include <poll.h>
#include <unistd.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "publish/AutoPublisher.h"

#include "net/WebFetch.h"
#include "publish/Messages.h"
#include "settings/Wmiscio.h"
#include "support/LoopbackPeer.h"
#include "support/ProgramRun.h"
#include "support/RealFtpServer.h"
#include "support/window/FormFixture.h"

namespace {

ProgramOutcome Hailpost(const std::vector<std::string>& arguments) {
    return RunWithoutDisplay(HAILPOST_BINARY, arguments);
}

// The server's account as a section's keys (the protocol's own lines first).
std::string Account(const RealFtpServer& server, const std::string& password, int port) {
    return "Server=" + server.host + "\r\nUser=" + server.user +
           "\r\nPass=" + ScramblePassword(password) + "\r\nPort=" + std::to_string(port) + "\r\n";
}

// Target 1 without a Protocol line above a further target that names sftp: target 1 stays FTP.
std::string TargetsFile(const RealFtpServer& main, const RealFtpServer& backup,
                        const RealFtpServer& second, int backupPort,
                        const std::string& secondPassword, const std::string& page) {
    return "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=" + page +
           "\r\nBackground=ABCDEF\r\n\r\n[FTP]\r\n" + Account(main, main.password, main.port) +
           "Timeout=10\r\n\r\n[Address]\r\nIP=\r\nSource=cmd:printf 203.0.113.9\r\n\r\n"
           "[Target backup]\r\nProtocol=sftp\r\n" +
           Account(backup, backup.password, backupPort) + "HostKey=" + backup.hostKey +
           "\r\nTimeout=10\r\n\r\n[Target second]\r\n" +
           Account(second, secondPassword, second.port) + "\r\n";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// [Notify] with a command that adds each event's message to told.txt, one per line.
std::string TellingSection() {
    return "\r\n[Notify]\r\nCommand=/bin/sh -c 'printf \"%s\\n\" \"$HAILPOST_MESSAGE\" >> "
           "\"$0\"' " +
           QDir::current().filePath("told.txt").toStdString() + "\r\n";
}

// A port nobody listens on: a server that is down.
uint16_t ClosedPort() {
    LoopbackListener listener;
    const uint16_t port = listener.Port();
    listener.Close();
    return port;
}

// A port that takes connections and, until Relay is called, never answers them (a server that
// is down for the client: its time limit ends the try); from then on it carries each connection
// to the server behind it, one at a time.
class SilentThenRelaying {
  public:
    SilentThenRelaying(std::string host, uint16_t port)
        : host_(std::move(host)), port_(port), thread_([this] { Run(); }) {}
    ~SilentThenRelaying() {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return listener_.Port(); }
    void Relay() { relaying_ = true; }

  private:
    void Run() {
        while (!stop_) {
            if (!relaying_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            LoopbackPeer client = listener_.Accept(100);
            if (!client.Connected()) continue;
            LoopbackPeer server = LoopbackPeer::Connect(host_.c_str(), port_);
            if (server.Connected()) RelayBetween(client.Fd(), server.Fd(), stop_, 100);
        }
    }
    LoopbackListener listener_;
    std::string host_;
    uint16_t port_;
    std::atomic<bool> relaying_ = false;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// Three targets at servers that take the connection and never greet, with a time limit far off.
std::string SilentTargetsFile(const LoopbackListener (&silent)[3]) {
    std::string file =
        "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=silent.htm\r\n\r\n"
        "[Address]\r\nSource=cmd:printf 203.0.113.9\r\n\r\n[FTP]\r\n";
    const char* names[] = {"", "a", "b"};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) file += std::string("\r\n[Target ") + names[i] + "]\r\n";
        file +=
            "Server=127.0.0.1\r\nUser=jo\r\nPass=x\r\nPort=" + std::to_string(silent[i].Port()) +
            "\r\nSecurity=plain\r\nTimeout=30\r\n";
    }
    return file;
}

class TargetsTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        for (const char* name : {"vsftpd", "sshd", "pyftpd"}) {
            const std::string skip = RealFtpServerSkipReason(name);
            if (!skip.empty()) GTEST_SKIP() << skip;
        }
        main_ = LoadRealFtpServer("vsftpd");
        backup_ = LoadRealFtpServer("sshd");
        second_ = LoadRealFtpServer("pyftpd");
    }
    // The page each server holds now ("" where there is none).
    std::vector<std::string> Pages(const std::string& page) const {
        std::vector<std::string> pages;
        for (const RealFtpServer* server : {&main_, &backup_, &second_}) {
            std::string content;
            ReadServerFile(*server, page, content);
            pages.push_back(content);
        }
        return pages;
    }
    void RemovePages(const std::string& page) const {
        for (const RealFtpServer* server : {&main_, &backup_, &second_})
            std::remove((server->root + "/" + page).c_str());
    }

    RealFtpServer main_, backup_, second_;
};

}  // namespace

TEST_F(TargetsTest, PublishGoesToEveryTargetAndSaysEachFailureByName) {
    const std::string page = "targets_cli.htm";
    RemovePages(page);
    WriteFile("hailpost.ini",
              TargetsFile(main_, backup_, second_, backup_.port, second_.password, page));
    const ProgramOutcome published = Hailpost({"--publish"});
    EXPECT_EQ(published.status, 0) << published.output;
    const std::vector<std::string> pages = Pages(page);
    ASSERT_TRUE(Has(pages[0], "Current IP: 203.0.113.9")) << published.output;
    // Byte for byte the page written beside the settings file, in all three places.
    EXPECT_EQ(pages, std::vector<std::string>(3, ReadFile(page)));
    EXPECT_TRUE(Has(published.output, "Updated: ")) << published.output;
    EXPECT_TRUE(Has(published.output, " (3 of 3)")) << published.output;
    const std::vector<std::string> history = Lines(ReadFile("history.log"));
    ASSERT_EQ(history.size(), 3u) << ReadFile("history.log");
    for (const std::string& named :
         {"main (" + main_.host + ":" + std::to_string(main_.port) + ")",
          "backup (" + backup_.host + ":" + std::to_string(backup_.port) + ")",
          "second (" + second_.host + ":" + std::to_string(second_.port) + ")"})
        EXPECT_EQ(std::count_if(history.begin(), history.end(),
                                [&](const std::string& line) {
                                    return Has(line, " | " + named + " | published");
                                }),
                  1)
            << named << "\n"
            << ReadFile("history.log");

    // The SFTP server down: the other two places are updated, the failure named with its
    // advice, exit 1.
    RemovePages(page);
    const uint16_t down = ClosedPort();
    WriteFile("hailpost.ini", TargetsFile(main_, backup_, second_, down, second_.password, page) +
                                  TellingSection());
    const ProgramOutcome failed = Hailpost({"--publish"});
    EXPECT_EQ(failed.status, 1) << failed.output;
    // One event for the publish, sent before the program ended, naming the target that failed.
    EXPECT_EQ(Lines(ReadFile("told.txt")).size(), 1u) << ReadFile("told.txt");
    EXPECT_EQ(ReadFile("told.txt")
                  .rfind("Hailpost: publishing to backup (" + backup_.host +
                             ") failed: Published to 2 of 3 places; backup "
                             "failed: ",
                         0),
              0u)
        << ReadFile("told.txt");
    const std::vector<std::string> after = Pages(page);
    EXPECT_EQ(after[0], ReadFile(page));
    EXPECT_EQ(after[1], "");
    EXPECT_EQ(after[2], ReadFile(page));
    const std::string backupNamed = "backup (" + backup_.host + ":" + std::to_string(down) + "): ";
    const std::vector<std::string> said = Lines(failed.output);
    const auto failure = std::find_if(said.begin(), said.end(), [&](const std::string& line) {
        return line.rfind(backupNamed, 0) == 0;
    });
    ASSERT_NE(failure, said.end()) << failed.output;
    ASSERT_NE(failure + 1, said.end());
    EXPECT_EQ((failure + 1)->rfind("backup: ", 0), 0u) << failed.output;  // its advice
    EXPECT_TRUE(Has(failed.output, "Published to 2 of 3 places; backup failed: ")) << failed.output;

    // One target alone, by name; a name the file lacks is a usage error naming the targets.
    RemovePages(page);
    const ProgramOutcome alone = Hailpost({"--publish", "--target", "second"});
    EXPECT_EQ(alone.status, 0) << alone.output;
    EXPECT_EQ(Pages(page), (std::vector<std::string>{"", "", ReadFile(page)}));
    const ProgramOutcome unknown = Hailpost({"--publish", "--target", "dav"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(Has(unknown.output, "no target named dav; its targets are main, backup, second"))
        << unknown.output;
    const ProgramOutcome checked = Hailpost({"--check", "--target", "BACKUP"});
    EXPECT_EQ(checked.status, 1) << checked.output;  // still down
    for (const ProgramOutcome* o : {&published, &failed, &alone, &checked})
        for (const std::string& password : {main_.password, backup_.password, second_.password})
            EXPECT_FALSE(Has(o->output, password)) << "a password was printed";
}

TEST_F(TargetsTest, TheWindowSaysHowEachTargetEnded) {
    const std::string page = "targets_window.htm";
    RemovePages(page);
    WriteFile("hailpost.ini",
              TargetsFile(main_, backup_, second_, backup_.port, second_.password, page));
    TForm1& w = MakeForm();
    w.Timer1->stop();
    w.Edit5->setText("203.0.113.9");
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    const std::string status = w.Label3DBorder1->text().toStdString();
    EXPECT_EQ(status.rfind("Updated: ", 0), 0u) << status;
    EXPECT_TRUE(Has(status, " (3 of 3)")) << status;
    EXPECT_EQ(Pages(page), std::vector<std::string>(3, ReadFile(page)));

    // The second server refuses the login: the status line names it, the box its advice.
    form_.reset();
    WriteFile("hailpost.ini", TargetsFile(main_, backup_, second_, backup_.port,
                                          "Wrong-" + second_.password, page) +
                                  TellingSection());
    TForm1& again = MakeForm();
    again.Timer1->stop();
    again.Edit5->setText("203.0.113.9");
    QTest::mouseClick(again.Button1, Qt::LeftButton);
    const std::string failed = again.Label3DBorder1->text().toStdString();
    EXPECT_EQ(failed.rfind("Published to 2 of 3 places; second failed: ", 0), 0u) << failed;
    ASSERT_EQ(boxes_.size(), 1u);
    const std::string box = boxes_[0].text.toStdString();
    EXPECT_TRUE(Has(box, "second (" + second_.host + ":" + std::to_string(second_.port) + "): "))
        << box;
    EXPECT_TRUE(Has(box, "Check User and Password")) << box;
    EXPECT_TRUE(Has(StatusWhole(again), "Check User and Password")) << StatusWhole(again);
    EXPECT_FALSE(Has(box, second_.password));
    // The click's one event names the target that failed, off the window's thread.
    ASSERT_TRUE(WaitFor([] { return FileExists("told.txt"); }, 10000));
    QTest::qWait(300);
    const std::vector<std::string> told = Lines(ReadFile("told.txt"));
    ASSERT_EQ(told.size(), 1u) << ReadFile("told.txt");
    EXPECT_EQ(told[0].rfind("Hailpost: publishing to second (" + second_.host +
                                ") failed: Published to 2 of 3 places; second failed: ",
                            0),
              0u)
        << told[0];
    EXPECT_FALSE(Has(told[0], second_.password));
}

// Three servers that take the connection and never greet: Escape ends all three publishes
// within a second, long before their time limit.
TEST_F(TargetsTest, EscapeEndsEveryTargetsPublish) {
    LoopbackListener silent[3];
    WriteFile("hailpost.ini", SilentTargetsFile(silent));
    TForm1& w = ShowForm();
    w.Timer1->stop();
    w.Edit5->setText("203.0.113.9");
    QElapsedTimer sinceEscape;
    QTimer::singleShot(1500, &w, [&] {
        sinceEscape.start();
        QTest::keyClick(&w, Qt::Key_Escape);
    });
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(sinceEscape.isValid());
    EXPECT_LT(sinceEscape.elapsed(), 1000);
    EXPECT_EQ(w.Label3DBorder1->text().toStdString(), kCancelledText);
    EXPECT_TRUE(boxes_.empty());
    const std::vector<std::string> history = Lines(ReadFile("history.log"));
    EXPECT_EQ(history.size(), 3u);
    for (const std::string& line : history) EXPECT_TRUE(Has(line, " | cancelled")) << line;
}

// Publishing by itself (as --watch does) retries only the target that failed, and once its
// server answers again publishes there alone; a restart publishes only where a target's record
// says its page is stale.
TEST_F(TargetsTest, PublishingByItselfRetriesOnlyTheFailedTarget) {
    const std::string page = "targets_auto.htm";
    RemovePages(page);
    SilentThenRelaying backup(backup_.host, backup_.port);
    std::string file = TargetsFile(main_, backup_, second_, backup.Port(), second_.password, page);
    file.replace(file.find("HostKey="), 0, "Timeout=2\r\n");  // the first Timeout line wins
    WriteFile("hailpost.ini", file + "[Publish]\r\nOnChange=1\r\n");

    AutoPublish::Clock::time_point now = AutoPublish::Clock::time_point{} + std::chrono::hours(1);
    std::vector<AutoPublisher::Outcome> outcomes;
    PageTemplate template_;
    AutoPublisher::Hooks hooks;
    hooks.byItself = "the test";
    hooks.done = [&](const AutoPublisher::Outcome& outcome) { outcomes.push_back(outcome); };
    std::vector<NotifyEvent> events;
    hooks.notify = [&](const NotifyEvent& event) { events.push_back(event); };
    const auto automatic = [&] {
        auto made = std::make_unique<AutoPublisher>(
            SettingsFile(kSettingsFileName), UploaderParts{}, template_,
            SettingsFile(kSettingsFileName).Load(), AutoPublish::Timing{}, [&] { return now; },
            hooks);
        made->PublishOnChange(true);
        return made;
    };
    const PageAddress address = PageAddress::FromText("203.0.113.9");
    const auto settleAndCheck = [&](AutoPublisher& publisher, std::chrono::seconds wait) {
        publisher.Check(address);
        now += wait;
        publisher.Check(address);
    };

    std::unique_ptr<AutoPublisher> publisher = automatic();
    settleAndCheck(*publisher, std::chrono::seconds(11));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].published);
    EXPECT_EQ(outcomes[0].targets.size(), 3u);
    EXPECT_EQ(outcomes[0].failure.text.rfind("Published to 2 of 3 places; backup failed: ", 0), 0u)
        << outcomes[0].failure.text;
    std::vector<std::string> pages = Pages(page);
    EXPECT_NE(pages[0], "");
    EXPECT_EQ(pages[1], "");
    EXPECT_NE(pages[2], "");
    // One event: the failure, naming backup; its body the two places that took the page.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Subject(), "Hailpost: publishing to backup (" + backup_.host + ") failed");
    EXPECT_TRUE(Has(events[0].Body(),
                    "\nPublished to: main (" + main_.host + "), second (" + second_.host + ")\n"))
        << events[0].Body();

    // Back: the next try, after the pause, goes to backup alone.
    RemovePages(page);
    backup.Relay();
    now += outcomes[0].nextTryIn + std::chrono::seconds(1);
    publisher->Check(address);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[1].published) << outcomes[1].failure.OneLine();
    ASSERT_EQ(outcomes[1].targets.size(), 1u);
    EXPECT_EQ(outcomes[1].targets[0].name, "backup");
    pages = Pages(page);
    EXPECT_EQ(pages, (std::vector<std::string>{"", ReadFile(page), ""}));
    const std::vector<std::string> history = Lines(ReadFile("history.log"));
    ASSERT_EQ(history.size(), 4u);
    EXPECT_TRUE(Has(history[3], " | backup (")) << history[3];
    EXPECT_TRUE(Has(history[3], " | published")) << history[3];
    // The retry that worked is the recovery, naming the one target it went to.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, NotifyKind::Recovery);
    EXPECT_EQ(events[1].Subject(), "Hailpost: publishing to backup (" + backup_.host +
                                       ") works again; 203.0.113.9 is online");

    // A restart: every record states the address, so nothing is due; a record that does not
    // sends the page there alone.
    publisher.reset();
    publisher = automatic();
    settleAndCheck(*publisher, std::chrono::seconds(11));
    EXPECT_EQ(outcomes.size(), 2u);
    SettingsFile(kSettingsFileName).Save(SettingsChange::PageShows("192.0.2.1", "second"));
    publisher.reset();
    publisher = automatic();
    settleAndCheck(*publisher, std::chrono::seconds(11));
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[2].published) << outcomes[2].failure.OneLine();
    ASSERT_EQ(outcomes[2].targets.size(), 1u);
    EXPECT_EQ(outcomes[2].targets[0].name, "second");
    EXPECT_EQ(Pages(page)[2], ReadFile(page));
}

// A further target's certificate nothing vouches for: the hint names that target's section, and
// the line it gives, added there, is what trusts it; target 1's [FTP] keeps no Fingerprint.
TEST_F(TargetsTest, AFurtherTargetsCertificateIsTrustedInItsOwnSection) {
    SKIP_WITHOUT_REAL_FTP_SERVER("vsftpd_tls");
    const RealFtpServer secure = LoadRealFtpServer("vsftpd_tls");
    const std::string base =
        "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=trust.htm\r\n\r\n"
        "[FTP]\r\n" +
        Account(main_, main_.password, main_.port) +
        "\r\n[Address]\r\nIP=\r\nSource=cmd:printf 203.0.113.9\r\n\r\n"
        "[Target secure]\r\n" +
        Account(secure, secure.password, secure.port) + "Security=tls\r\n";
    WriteFile("hailpost.ini", base);
    const ProgramOutcome refused = Hailpost({"--publish", "--target", "secure"});
    EXPECT_EQ(refused.status, 1) << refused.output;
    const std::string hint = "trust it with the line Fingerprint=";
    const std::size_t at = refused.output.find(hint);
    ASSERT_NE(at, std::string::npos) << refused.output;
    const std::size_t end = refused.output.find(' ', at + hint.size());
    const std::string line =
        refused.output.substr(at + hint.size() - 12, end - at - hint.size() + 12);
    const std::string where = " in section [Target secure] of hailpost.ini";
    EXPECT_EQ(refused.output.compare(end, where.size(), where), 0) << refused.output;
    WriteFile("hailpost.ini", base + line + "\r\n");
    const ProgramOutcome trusted = Hailpost({"--publish", "--target", "secure"});
    EXPECT_EQ(trusted.status, 0) << trusted.output;
    const StoredSettings stored = SettingsFile(kSettingsFileName).Load();
    EXPECT_EQ(stored.options.fingerprint, "");
    ASSERT_EQ(stored.targets.size(), 1u);
    EXPECT_NE(stored.targets[0].options.fingerprint, "");
}

// SIGTERM to hailpost --publish during a publish to three silent servers ends all three within a
// second, each recorded as cancelled.
TEST_F(TargetsTest, SigtermEndsEveryTargetsPublishFromTheCommandLine) {
    LoopbackListener silent[3];
    WriteFile("hailpost.ini", SilentTargetsFile(silent));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(HAILPOST_BINARY, {"--publish"});
    ASSERT_TRUE(program.waitForStarted());
    // The page file is written before the logins begin; a moment later all three wait.
    ASSERT_TRUE(WaitFor([&] { return FileExists("silent.htm"); }, 10000));
    QTest::qWait(1000);
    QElapsedTimer sinceTerm;
    sinceTerm.start();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_LT(sinceTerm.elapsed(), 1000);
    const std::string output = program.readAll().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(program.exitCode(), 1) << output;
    const std::vector<std::string> history = Lines(ReadFile("history.log"));
    EXPECT_EQ(history.size(), 3u) << output;
    for (const std::string& line : history) EXPECT_TRUE(Has(line, " | cancelled")) << line;
}

namespace {

// The same three kinds of place with WebDAV among them: target 1 by FTP to vsftpd, "backup" by
// SFTP to sshd, "dav" by WebDAV over HTTPS to the real Apache httpd with the test CA.
class TargetsWithWebDavTest : public TargetsTest {
  protected:
    void SetUp() override {
        TargetsTest::SetUp();
        if (IsSkipped()) return;
        SKIP_WITHOUT_REAL_FTP_SERVER("apache_dav");
        dav_ = LoadRealFtpServer("apache_dav");
        const std::string state = dav_.root.substr(0, dav_.root.rfind('/'));
        std::istringstream lines(ReadFile(state + "/server.env"));
        for (std::string line; std::getline(lines, line);)
            if (const std::size_t eq = line.find('='); eq != std::string::npos)
                env_[line.substr(0, eq)] = line.substr(eq + 1);
        access_ = state + "/access";
        // A folder of this test's own, the server's to write.
        folderName_ = "targets_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = dav_.root + "/dav/" + folderName_;
        std::filesystem::create_directories(folder_);
        struct stat owner {};
        ASSERT_EQ(::stat((dav_.root + "/dav").c_str(), &owner), 0);
        ASSERT_EQ(::chown(folder_.c_str(), owner.st_uid, owner.st_gid), 0);
        // The window's requests trust the test CA alone, and so does every program started.
        UseWebTrust(WebTrustFrom(dav_.caFile.c_str(), "/nonexistent"));
        hadCertFile_ = qEnvironmentVariableIsSet("SSL_CERT_FILE");
        previousCertFile_ = qgetenv("SSL_CERT_FILE");
        qputenv("SSL_CERT_FILE", QByteArray::fromStdString(dav_.caFile));
    }
    void TearDown() override {
        FormTest::TearDown();
        UseWebTrust(WebTrustFrom(nullptr, nullptr));
        if (hadCertFile_)
            qputenv("SSL_CERT_FILE", previousCertFile_);
        else
            qunsetenv("SSL_CERT_FILE");
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    // The WebDAV folder's URL at the server's port named by portKey.
    std::string DavUrl(const std::string& portKey = "port",
                       const std::string& scheme = "https") const {
        return scheme + "://127.0.0.1:" + env_.at(portKey) + "/dav/" + folderName_ + "/";
    }
    // Target 1 by FTP, backup by SFTP at backupPort (a time limit of 2 s), dav by WebDAV at
    // davUrl; the address read from address.txt, the record of what each page states kept.
    std::string File(const std::string& page, int backupPort, const std::string& davUrl,
                     const std::string& davLines = "") const {
        return "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=" + page +
               "\r\nBackground=ABCDEF\r\n\r\n[FTP]\r\n" +
               Account(main_, main_.password, main_.port) +
               "Timeout=10\r\n\r\n[Address]\r\nIP=\r\nSource=cmd:cat address.txt\r\n\r\n"
               "[Publish]\r\nOnChange=1\r\n\r\n[Target backup]\r\nProtocol=sftp\r\n" +
               Account(backup_, backup_.password, backupPort) + "HostKey=" + backup_.hostKey +
               "\r\nTimeout=2\r\n\r\n[Target dav]\r\nProtocol=webdav\r\nServer=" + davUrl +
               "\r\nUser=" + dav_.user + "\r\nPass=" + ScramblePassword(dav_.password) +
               "\r\nTimeout=10\r\n" + davLines;
    }
    // The page at target 1, at backup and at dav ("" where there is none).
    std::vector<std::string> Places(const std::string& page) const {
        std::vector<std::string> pages(3);
        ReadServerFile(main_, page, pages[0]);
        ReadServerFile(backup_, page, pages[1]);
        pages[2] = ReadFile(folder_ + "/" + page);
        return pages;
    }
    void RemovePlaces(const std::string& page) const {
        for (const std::string& path :
             {main_.root + "/" + page, backup_.root + "/" + page, folder_ + "/" + page})
            std::remove(path.c_str());
    }
    // The server's requests for this test's folder logged since it had logged `since` bytes.
    std::vector<std::string> DavRequests(std::size_t since) const {
        std::vector<std::string> seen;
        const std::string all = ReadFile(access_);
        for (const std::string& line : Lines(all.size() > since ? all.substr(since) : ""))
            if (Has(line, "/" + folderName_ + "/")) seen.push_back(line);
        return seen;
    }
    // This program's temporary files in the WebDAV folder.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            if (Has(entry.path().filename().string(), ".hailpost-"))
                names.push_back(entry.path().filename().string());
        return names;
    }
    // hailpost with arguments as its own process, no display, the publisher's pauses short.
    static void Start(QProcess& program, const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        environment.insert("HAILPOST_AUTO_PUBLISH_TIMING", "0,1000,4000,300");
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        program.start(HAILPOST_BINARY, arguments);
    }

    RealFtpServer dav_;
    std::map<std::string, std::string> env_;
    std::string access_, folderName_, folder_;
    bool hadCertFile_ = false;
    QByteArray previousCertFile_;
};

}  // namespace

// --publish to FTP, SFTP and WebDAV; then with the SFTP server silent; then a real --watch that
// retries backup alone and publishes there once its server answers.
TEST_F(TargetsWithWebDavTest, PublishAndWatchReachEveryKindOfPlace) {
    const std::string page = "places.htm";
    RemovePlaces(page);
    SilentThenRelaying backup(backup_.host, backup_.port);
    backup.Relay();
    WriteFile("hailpost.ini", File(page, backup.Port(), DavUrl()));
    WriteFile("address.txt", "203.0.113.9\n");
    const ProgramOutcome published = Hailpost({"--publish"});
    EXPECT_EQ(published.status, 0) << published.output;
    ASSERT_TRUE(Has(ReadFile(page), "Current IP: 203.0.113.9")) << published.output;
    EXPECT_EQ(Places(page), std::vector<std::string>(3, ReadFile(page))) << published.output;
    EXPECT_EQ(Temporaries(), std::vector<std::string>());
    const std::vector<std::string> history = Lines(ReadFile("history.log"));
    ASSERT_EQ(history.size(), 3u) << ReadFile("history.log");
    for (const char* named : {"main (", "backup (", "dav ("})
        EXPECT_EQ(std::count_if(history.begin(), history.end(),
                                [&](const std::string& line) {
                                    return Has(line, std::string(" | ") + named) &&
                                           Has(line, " | published");
                                }),
                  1)
            << named << "\n"
            << ReadFile("history.log");
    EXPECT_TRUE(Has(history[0] + history[1] + history[2], "dav (127.0.0.1:" + env_.at("port")))
        << ReadFile("history.log");

    // A new address while the SFTP server says nothing: the other two places are updated, backup
    // named on its own line with its advice after it, exit 1.
    SilentThenRelaying silent(backup_.host, backup_.port);
    WriteFile("hailpost.ini", File(page, silent.Port(), DavUrl()));
    WriteFile("address.txt", "203.0.113.10\n");
    const std::string before = ReadFile(page);
    const ProgramOutcome failed = Hailpost({"--publish"});
    EXPECT_EQ(failed.status, 1) << failed.output;
    const std::string updated = ReadFile(page);
    ASSERT_TRUE(Has(updated, "Current IP: 203.0.113.10")) << failed.output;
    EXPECT_EQ(Places(page), (std::vector<std::string>{updated, before, updated}));
    const std::vector<std::string> said = Lines(failed.output);
    const auto failure = std::find_if(said.begin(), said.end(), [&](const std::string& line) {
        return line.rfind("backup (" + backup_.host + ":" + std::to_string(silent.Port()) + "): ",
                          0) == 0;
    });
    ASSERT_NE(failure, said.end()) << failed.output;
    ASSERT_NE(failure + 1, said.end());
    EXPECT_EQ((failure + 1)->rfind("backup: ", 0), 0u) << failed.output;
    EXPECT_TRUE(Has(failed.output, "Published to 2 of 3 places; backup failed: ")) << failed.output;
    ASSERT_EQ(Lines(ReadFile("history.log")).size(), 6u) << ReadFile("history.log");

    // --status tells each target's page: backup's alone is stale.
    const ProgramOutcome status = Hailpost({"--status"});
    EXPECT_EQ(status.status, 1) << status.output;
    for (const char* line :
         {" (main): shows 203.0.113.10 since ", " (backup): shows 203.0.113.9 since ",
          " (dav): shows 203.0.113.10 since ", "Address now: 203.0.113.10\n",
          "Stale: the page at backup does not show the address now.\n"})
        EXPECT_TRUE(Has(status.output, line)) << line << "\n" << status.output;
    EXPECT_FALSE(Has(status.output, "Stale: the page at main")) << status.output;
    EXPECT_FALSE(Has(status.output, "Stale: the page at dav")) << status.output;
    // --watch: only backup's page is stale. Its first tries meet the silent server; once the
    // server answers, the page goes there alone, and the other two servers see nothing.
    std::remove((main_.root + "/" + page).c_str());
    std::remove((folder_ + "/" + page).c_str());
    const std::size_t davSeen = ReadFile(access_).size();
    QProcess watch;
    Start(watch, {"--watch"});
    ASSERT_TRUE(watch.waitForStarted(5000));
    const auto watched = [&] {
        std::vector<std::string> lines = Lines(ReadFile("history.log"));
        return std::vector<std::string>(lines.begin() + std::min<std::size_t>(6, lines.size()),
                                        lines.end());
    };
    ASSERT_TRUE(WaitFor([&] { return !watched().empty(); }, 20000))
        << watch.readAll().toStdString();
    silent.Relay();
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<std::string> lines = watched();
            return !lines.empty() && Has(lines.back(), " | published");
        },
        20000))
        << ReadFile("history.log") << watch.readAll().toStdString();
    EXPECT_EQ(Places(page), (std::vector<std::string>{"", ReadFile(page), ""}));
    EXPECT_TRUE(Has(ReadFile(page), "Current IP: 203.0.113.10"));
    const std::vector<std::string> tries = watched();
    EXPECT_GE(tries.size(), 2u) << ReadFile("history.log");
    for (const std::string& line : tries) EXPECT_TRUE(Has(line, " | backup (")) << line;
    EXPECT_EQ(DavRequests(davSeen), std::vector<std::string>());
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    ASSERT_TRUE(watch.waitForFinished(10000));
    const std::string watchSaid = watch.readAll().toStdString();
    EXPECT_EQ(watch.exitCode(), 0) << watchSaid;
    EXPECT_TRUE(Has(watchSaid, "published 203.0.113.10")) << watchSaid;
    for (const std::string& output : {published.output, failed.output, watchSaid})
        for (const std::string& password : {main_.password, backup_.password, dav_.password})
            EXPECT_FALSE(Has(output, password)) << "a password was printed";
}

// The window: all three places updated; a WebDAV certificate nothing vouches for is refused with
// its fingerprint, and the box's trust offer writes that one line into [Target dav].
TEST_F(TargetsWithWebDavTest, TheWindowPublishesEverywhereAndTrustsTheDavTargetAlone) {
    const std::string page = "places_window.htm";
    RemovePlaces(page);
    WriteFile("hailpost.ini", File(page, backup_.port, DavUrl()));
    WriteFile("address.txt", "203.0.113.9\n");
    TForm1& w = MakeForm();
    w.Timer1->stop();
    w.Edit5->setText("203.0.113.9");
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    const std::string status = w.Label3DBorder1->text().toStdString();
    EXPECT_EQ(status.rfind("Updated: ", 0), 0u) << status;
    EXPECT_TRUE(Has(status, " (3 of 3)")) << status;
    EXPECT_EQ(Places(page), std::vector<std::string>(3, ReadFile(page)));

    form_.reset();
    RemovePlaces(page);
    WriteFile("hailpost.ini", File(page, backup_.port, DavUrl("other")));
    TForm1& again = MakeForm();
    again.Timer1->stop();
    again.Edit5->setText("203.0.113.9");
    std::string held;
    whileBoxShows_ = [&] { held = ReadFile("hailpost.ini"); };
    takeOffer_ = true;
    QTest::mouseClick(again.Button1, Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].offer, "Trust this certificate");
    const std::string box = boxes_[0].text.toStdString();
    EXPECT_TRUE(Has(box, "dav (127.0.0.1:" + env_.at("other") + "): ")) << box;
    const std::string said = "Its SHA-256 fingerprint is ";
    ASSERT_TRUE(Has(box, said)) << box;
    const std::string fingerprint = box.substr(box.find(said) + said.size(), 95);
    // The status line tells of the trust now kept.
    EXPECT_EQ(again.Label3DBorder1->text().toStdString().rfind("Trusted: ", 0), 0u)
        << again.Label3DBorder1->text().toStdString();
    EXPECT_EQ(Places(page), (std::vector<std::string>{ReadFile(page), ReadFile(page), ""}));
    // The one line more is the fingerprint, at the end of [Target dav] (the file's last section).
    EXPECT_EQ(ReadFile("hailpost.ini"), held + "Fingerprint=" + fingerprint + "\r\n");
    EXPECT_FALSE(Has(held, "Fingerprint")) << held;

    boxes_.clear();
    QTest::mouseClick(again.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_TRUE(Has(again.Label3DBorder1->text().toStdString(), " (3 of 3)"))
        << again.Label3DBorder1->text().toStdString();
    EXPECT_EQ(Places(page)[2], ReadFile(page));
    EXPECT_EQ(Temporaries(), std::vector<std::string>());
}

// SIGTERM to --publish and to --watch while the dav target's MOVE is held (dav_hold.py relays
// to the server's plain port and never passes a MOVE on): the program ends, and the temporary
// name is gone from the server with the old page in place.
TEST_F(TargetsWithWebDavTest, SigtermDuringTheDavMoveLeavesNoTemporaryName) {
    const std::string page = "places_held.htm";
    for (const char* action : {"--publish", "--watch"}) {
        SCOPED_TRACE(action);
        QProcess relay;
        relay.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        relay.start("python3", {HAILPOST_DAV_HOLD, QString::fromStdString(env_.at("plain"))});
        ASSERT_TRUE(relay.waitForStarted(5000));
        ASSERT_TRUE(relay.waitForReadyRead(5000));
        env_["relay"] = relay.readLine().trimmed().toStdString();
        RemovePlaces(page);
        WriteFile(folder_ + "/" + page, "the old page\r\n");
        WriteFile("hailpost.ini",
                  File(page, backup_.port, DavUrl("relay", "http"), "Security=plain\r\n"));
        WriteFile("address.txt", "203.0.113.9\n");
        QProcess program;
        Start(program, {action, "--verbose"});
        ASSERT_TRUE(program.waitForStarted(5000));
        std::string relayed;
        QElapsedTimer clock;
        clock.start();
        while (!Has(relayed, "held") && clock.elapsed() < 20000 &&
               program.state() == QProcess::Running) {
            relay.waitForReadyRead(100);
            relayed += relay.readAll().toStdString();
        }
        ASSERT_TRUE(Has(relayed, "held")) << program.readAll().toStdString();
        EXPECT_EQ(Temporaries().size(), 1u);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        EXPECT_TRUE(program.waitForFinished(5000));
        const std::string said = program.readAll().toStdString();
        EXPECT_EQ(Temporaries(), std::vector<std::string>()) << said;
        EXPECT_EQ(ReadFile(folder_ + "/" + page), "the old page\r\n");
        EXPECT_TRUE(Has(said, "DELETE http://127.0.0.1:" + env_.at("relay"))) << said;
        EXPECT_FALSE(Has(said, dav_.password));
        relay.kill();
        relay.waitForFinished(5000);
    }
}
