// A settings file with further targets ([Target NAME]) against the real servers: target 1 by FTP
// to vsftpd, "backup" by SFTP to sshd, "second" by FTP to pyftpdlib. hailpost --publish, the
// window's button and Escape: the same page in every place, a history line for each, each
// target's failure named, and a cancel that ends every target's publish within a second.
#include <poll.h>
#include <unistd.h>

#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

#include "publish/AutoPublisher.h"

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
            if (server.Connected()) Pump(client.Fd(), server.Fd());
        }
    }
    void Pump(int a, int b) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buffer[16384];
        while (!stop_) {
            if (::poll(fds, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0) continue;
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got <= 0) return;
                for (ssize_t sent = 0; sent < got;) {
                    const ssize_t n = ::write(fds[1 - i].fd, buffer + sent, got - sent);
                    if (n <= 0) return;
                    sent += n;
                }
            }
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
