// The publish actions of the window against the scripted FTP server: what the server receives,
// what the status line shows and when, the settings file and the page file, the window staying live
// during the final-reply wait, and the failures that end a publish.
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/winsock.h"
#include "publish/Messages.h"
#include "settings/Wmiscio.h"
#include "support/FtpTestSupport.h"
#include "support/TestCertificates.h"
#include "support/window/FormFixture.h"
#include "upload/FtpUploader.h"
#include "upload/Protocols.h"
#include "upload/Uploaders.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A made-up password for the scripted server only; never printed by these tests.
const std::string kPassword = "Hail 2 you";

// Records the status line's text at each paint, the only way a text reaches the user's eyes.
class PaintRecorder : public QObject {
  public:
    explicit PaintRecorder(QLabel* label, int* paints = nullptr) : label_(label), paints_(paints) {
        label->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ && event->type() == QEvent::Paint) {
            if (paints_) ++*paints_;
            const std::string text = label_->text().toStdString();
            if (painted.empty() || painted.back() != text) painted.push_back(text);
        }
        return false;
    }
    std::vector<std::string> painted;  // consecutive repeats folded

  private:
    QLabel* label_;
    int* paints_;
};

// What the FTP client of the last publish run held after each call of its uploader: where it
// connected, with what protection, in what state it was left.
struct ClientSeen {
    std::string hostname;
    uint16_t port = 0;
    FtpSecurity security = FtpSecurity::Auto;
    std::string fingerprint;
    bool tlsActive = false;
    FtpControlState state = FtpControlState::Down;
    int runs = 0;  // uploaders made
};

// The protocol table's own FTP uploader, its client looked at after every call.
class SeenFtpUploader : public Uploader {
  public:
    SeenFtpUploader(const UploadTarget& target, const UploaderParts& parts,
                    std::shared_ptr<ClientSeen> seen)
        : real_(target, parts), seen_(std::move(seen)) {
        ++seen_->runs;
        Note();
    }
    ~SeenFtpUploader() override { Note(); }
    void Connect(const UploadAccount& account) override {
        Noted([&] { real_.Connect(account); });
    }
    void Store(const std::string& name, const std::string& bytes) override {
        Noted([&] { real_.Store(name, bytes); });
    }
    void CheckFolder(const std::string& folder) override {
        Noted([&] { real_.CheckFolder(folder); });
    }
    void Disconnect() override {
        Noted([&] { real_.Disconnect(); });
    }
    void Cancel() override { real_.Cancel(); }
    UploadSession Session() const override { return real_.Session(); }
    uint16_t DefaultPort() const override { return real_.DefaultPort(); }

  private:
    void Note() {
        const T_FTP& client = real_.Client();
        *seen_ = {client.Hostname,    client.Port,           client.Security, client.Fingerprint,
                  client.TlsActive(), client.ControlState(), seen_->runs};
    }
    template <class Call>
    void Noted(Call&& call) {
        try {
            call();
        } catch (...) {
            Note();
            throw;
        }
        Note();
    }
    FtpUploader real_;
    std::shared_ptr<ClientSeen> seen_;
};

// A server without TLS refuses AUTH TLS, which the window's default security (auto) sends after
// the greeting; the session then goes on in clear.
const Step kNoTls = S::On("AUTH TLS", "502 Command not implemented\r\n");

// What the final status text adds when the password went in clear.
const std::string kInClear =
    "; the FTP server does not offer TLS: the password was sent unencrypted";

// After the login: passive upload of the page, logout.
std::vector<Step> UploadAndQuit(const std::string& remoteName, int finalReplyDelayMs = 0) {
    return {
        S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
        S::On("STOR " + remoteName, "150 Go ahead\r\n")
            .WithData(S::Receive(), "226 Stored\r\n", finalReplyDelayMs),
        S::On("QUIT", "221 Bye\r\n"),
    };
}

// The session of one publish with a server without TLS: greeting, AUTH TLS refused, login,
// passive upload of the page, logout.
std::vector<Step> PublishSession(const std::string& remoteName, int finalReplyDelayMs = 0) {
    std::vector<Step> login = LoginSteps("jo");
    login.insert(login.begin() + 1, kNoTls);
    return login + UploadAndQuit(remoteName, finalReplyDelayMs);
}

// Whether every text of part appears in whole, in the same order (part is a subsequence).
bool IsInOrderWithin(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    auto at = whole.begin();
    for (const std::string& text : part) {
        at = std::find(at, whole.end(), text);
        if (at == whole.end()) return false;
        ++at;
    }
    return true;
}

std::vector<std::string> SplitCrLf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    if (start != bytes.size()) lines.push_back(bytes.substr(start) + "<no CR LF>");
    return lines;
}

class PublishTest : public FormTest {
  protected:
    // Shows the window, fills the fields as a user would have and points the client at server.
    TForm1& ShowFilledForm(const ScriptedFtpServer& server, bool keepTimer = false) {
        TForm1& w = MakeForm();
        // Stopped before its first tick, so that no address lookup is out either: the address
        // field then holds what the test typed.
        if (!keepTimer) w.Timer1->stop();
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        w.Edit5->setText("10.9.8.7");
        w.Edit6->setText("jo@example.com");
        w.Edit7->setText("www/");
        w.Edit1->setText("MyIP.HTM");
        w.Edit8->setText("FF0000");
        w.Edit2->setText(QString::fromStdString(server.Host()));
        w.Edit3->setText("jo");
        w.Edit4->setText(QString::fromStdString(kPassword));
        UsePort(server.Port());
        // Keep every trace the client raises, then show it as the window does.
        TTraceProc shown = w._FTP1.OnTrace;
        w._FTP1.OnTrace = [this, shown](const std::string& s, TTraceLevel level) {
            if (traces_.empty() || traces_.back() != s) traces_.push_back(s);
            shown(s, level);
        };
        return w;
    }

    // The server's transcript with the PASS line checked and masked, so that a failing comparison
    // never prints the password.
    static std::vector<std::string> MaskedTranscript(const ScriptedFtpServer& server) {
        std::vector<std::string> lines = server.Transcript();
        for (std::string& line : lines) {
            if (line.rfind("PASS ", 0) == 0)
                line = line == "PASS " + kPassword ? "PASS <typed>" : "PASS <other>";
        }
        return lines;
    }

    // A settings file for server as ShowFilledForm fills the fields, with the address IP and
    // more (whole sections) at the end.
    static std::string SettingsFor(const ScriptedFtpServer& server, const std::string& ip,
                                   const std::string& more) {
        return "[Page]\r\nName=jo@example.com\r\nPath=www/\r\nFile=MyIP.HTM\r\n"
               "Background=FF0000\r\n\r\n[FTP]\r\nServer=" +
               server.Host() + "\r\nUser=jo\r\nPass=" + ScramblePassword(kPassword) +
               "\r\nPort=" + std::to_string(server.Port()) + "\r\n\r\n[Address]\r\nIP=" + ip +
               "\r\n\r\n" + more;
    }

    std::vector<std::string> traces_;
    // The client of each publish run, as its uploader left it.
    std::shared_ptr<ClientSeen> seen_ = std::make_shared<ClientSeen>();
    // The port setting the runs' clients use in place of the window's ([FTP] Port unsaved, as
    // the scripted server listens on a port of its own); unset: the window's.
    std::optional<uint16_t> port_;
    void UsePort(uint16_t port) { port_ = port; }
    const UploaderFactoryOverride plugged_{
        [this](const UploadTarget& given, const UploaderParts& parts) -> std::unique_ptr<Uploader> {
            UploadTarget target = given;
            if (port_) target.port = *port_;
            if (target.protocol != kDefaultProtocol)
                return ProtocolOf(target.protocol).make(target, parts);
            return std::make_unique<SeenFtpUploader>(target, parts, seen_);
        }};
};

}  // namespace

TEST_F(PublishTest, OnlineThenOfflinePublishUploadTheirOwnPagesAndReportEachStage) {
    ScriptedFtpServer server(PublishSession("www/myip.htm") + PublishSession("www/myip.htm"));
    server.Start();
    TForm1& w = ShowFilledForm(server);
    PaintRecorder recorder(w.Label3DBorder1);

    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_FALSE(TForm1TestAccess::IsPublishing());
    EXPECT_EQ(w.Button1->text(), "Hailpost");

    // The status line showed stages and traces in the order they came; texts that came faster
    // than a frame apart may have been passed over. The first stage shows at once, and the last
    // text always shows.
    const std::vector<std::string> painted = recorder.painted;
    ASSERT_FALSE(painted.empty());
    EXPECT_EQ(painted.front(), "Creating Web Page...");
    const std::vector<std::string> stages = {"Creating Web Page...", "Logging in...",
                                             "Uploading...", "Complete."};
    std::vector<std::string> stagesShown, tracesShown;
    for (const std::string& text : painted) {
        if (std::find(stages.begin(), stages.end(), text) != stages.end())
            stagesShown.push_back(text);
        else if (text.rfind("Updated: ", 0) != 0)
            tracesShown.push_back(text);
    }
    EXPECT_TRUE(IsInOrderWithin(stagesShown, stages));
    EXPECT_TRUE(IsInOrderWithin(tracesShown, traces_));
    for (const std::string& trace : traces_)
        EXPECT_EQ(trace.find(kPassword), std::string::npos) << "a trace line holds the password";
    QTest::qWait(50);  // a dispatch of events paints what is pending
    EXPECT_EQ(recorder.painted.back(), w.Label3DBorder1->text().toStdString());
    const std::string updated = "Updated: " + PageTemplate::DateText() + " at ";
    EXPECT_EQ(w.Label3DBorder1->text().toStdString().substr(0, updated.size()), updated);
    // 10.9.8.7 is published, and the status line says what it is worth.
    // The server refused TLS: the status line says first that the password went in clear. All
    // of it is too wide for the line, which shows the date and time first; the tooltip has it
    // all.
    EXPECT_EQ(StatusWhole(w).substr(0, updated.size()), updated);
    EXPECT_TRUE(QString::fromStdString(StatusWhole(w))
                    .endsWith(QString::fromStdString(
                        kInClear + "; private address: people on the Internet cannot reach it")))
        << StatusWhole(w);

    // The settings, in the order of the writes, the password scrambled.
    const std::string settings = ReadFile("hailpost.ini");
    const std::vector<std::string> expectedSettings = {"",
                                                       "[Page]",
                                                       "Name=jo@example.com",
                                                       "Path=www/",
                                                       "File=MyIP.HTM",
                                                       "Background=FF0000",
                                                       "",
                                                       "[FTP]",
                                                       "Server=127.0.0.1",
                                                       "User=jo",
                                                       "Pass=" + ScramblePassword(kPassword),
                                                       "",
                                                       "[Address]",
                                                       "IP=10.9.8.7"};
    EXPECT_TRUE(SplitCrLf(settings) == expectedSettings) << "settings file differs";
    EXPECT_EQ(settings.find(kPassword), std::string::npos) << "password stored in clear";

    // The page file is what the server received, under the lower-cased remote name.
    const std::string onlinePage = ReadFile("MyIP.HTM");
    const std::vector<std::string> onlineLines = SplitCrLf(onlinePage);
    ASSERT_EQ(onlineLines.size(), 18u);
    EXPECT_EQ(onlineLines[8], "<body text=\"#000000\" bgcolor=\"#FF0000\">");
    EXPECT_EQ(onlineLines[10], "<p>email: jo@example.com");
    EXPECT_EQ(onlineLines[13], "<br><b>Current IP: 10.9.8.7</b>");

    // Offline: same road, OFFLINE for the address, Background left as it was.
    w.Edit8->setText("00FF00");
    w.Edit5->setText("10.9.8.8");
    QTest::mouseClick(w.Button3, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_EQ(w.Button3->text(), "FTP OFFLINE");
    EXPECT_FALSE(QString::fromStdString(StatusWhole(w)).contains("address"))
        << "the offline page has none";
    EXPECT_TRUE(QString::fromStdString(StatusWhole(w)).endsWith(QString::fromStdString(kInClear)))
        << StatusWhole(w);
    const std::string offlinePage = ReadFile("MyIP.HTM");
    const std::vector<std::string> offlineLines = SplitCrLf(offlinePage);
    ASSERT_EQ(offlineLines.size(), 18u);
    EXPECT_EQ(offlineLines[8], onlineLines[8]);  // the latest online page's colour
    EXPECT_EQ(offlineLines[13], "<br><b>Current IP: OFFLINE</b>");
    std::vector<std::string> expectedAfterOffline = expectedSettings;
    expectedAfterOffline[13] = "IP=10.9.8.8";
    EXPECT_TRUE(SplitCrLf(ReadFile("hailpost.ini")) == expectedAfterOffline)
        << "settings file differs after the offline publish";

    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    const std::vector<std::string> session = {
        "AUTH TLS", "USER jo", "PASS <typed>", "TYPE I", "PASV", "STOR www/myip.htm", "QUIT"};
    EXPECT_EQ(MaskedTranscript(server), session + session);
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(server.Received(), (std::vector<std::string>{onlinePage, offlinePage}));
}

TEST_F(PublishTest, DuringTheFinalReplyWaitTheWindowStaysLiveAndPublishClicksDoNothing) {
    ScriptedFtpServer server(PublishSession("www/myip.htm", 2500));
    server.Start();
    TForm1& w = ShowFilledForm(server, /*keepTimer=*/true);
    w.Edit5->setText("typed");  // the timer's next tick overwrites it

    // Timers fire only while the client dispatches events, i.e. inside the final-reply wait.
    struct Seen {
        bool ran = false, publishing = false;
        QString button1, button3;
        int connections = 0;
        QString buttonTip, statusTip;  // while it runs, both say how to cancel it
    } seen;
    QTimer::singleShot(300, [&] {
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        QTest::mouseClick(w.Button3, Qt::LeftButton);
        w.Edit6->setFocus();
        w.Edit6->end(false);
        QTest::keyClicks(w.Edit6, "!");
        seen = {true,
                TForm1TestAccess::IsPublishing(),
                w.Button1->text(),
                w.Button3->text(),
                server.Connections(),
                w.Button1->toolTip(),
                w.Label3DBorder1->toolTip()};
    });
    QTest::mouseClick(w.Button1, Qt::LeftButton);

    ASSERT_TRUE(seen.ran) << "no event was dispatched during the publish";
    EXPECT_TRUE(seen.publishing);
    EXPECT_EQ(seen.button1, "Sending");
    EXPECT_EQ(seen.button3, "FTP OFFLINE");
    EXPECT_EQ(seen.connections, 1);
    EXPECT_EQ(seen.buttonTip, "Press Escape to cancel the publish.");
    EXPECT_TRUE(seen.statusTip.endsWith("Press Escape to cancel the publish."))
        << seen.statusTip.toStdString();
    EXPECT_EQ(w.Button1->toolTip(), "");
    EXPECT_FALSE(w.Label3DBorder1->toolTip().contains("Escape"));
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(w.Edit6->text(), "jo@example.com!");                  // typing went on
    EXPECT_EQ(w.Edit5->text().toStdString(), GetCurrentAddress());  // the timer ticked
    // The page holds the address read when the page was built, and the final status states the
    // page's instant although the upload's final reply came seconds later.
    const std::vector<std::string> page = SplitCrLf(ReadFile("MyIP.HTM"));
    ASSERT_EQ(page.size(), 18u);
    EXPECT_EQ(page[13], "<br><b>Current IP: typed</b>");
    const std::string dateLine = "<br>Date: ", timeLine = "<br>Time: ";
    ASSERT_EQ(page[11].substr(0, dateLine.size()), dateLine);
    ASSERT_EQ(page[12].substr(0, timeLine.size()), timeLine);
    EXPECT_EQ(StatusWhole(w), "Updated: " + page[11].substr(dateLine.size()) + " at " +
                                  page[12].substr(timeLine.size()) + kInClear +
                                  "; no address: people on the Internet cannot reach it");
    EXPECT_EQ(w.Button1->text(), "Hailpost");

    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(MaskedTranscript(server),
              (std::vector<std::string>{"AUTH TLS", "USER jo", "PASS <typed>", "TYPE I", "PASV",
                                        "STOR www/myip.htm", "QUIT"}));
}

TEST_F(PublishTest, ARefusedLoginShowsTheReplyAndTheNextClickStartsANewPublish) {
    const std::vector<Step> script = {
        S::Connect("220 Scripted server\r\n"),
        kNoTls,
        S::On("USER jo", "331 Password please\r\n"),
        S::On("PASS *", "530 Login incorrect\r\n"),
        // The next login ends the connection the failure left open.
        S::On("QUIT", "221 Bye\r\n"),
    };
    ScriptedFtpServer server(script + PublishSession("www/myip.htm"));
    server.Start();
    TForm1& w = ShowFilledForm(server);
    bool publishingAtBox = true;
    QString captionAtBox;
    whileBoxShows_ = [&] {
        publishingAtBox = TForm1TestAccess::IsPublishing();
        captionAtBox = w.Button1->text();
    };

    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_FALSE(publishingAtBox) << "the error box showed while the publish guard was up";
    EXPECT_EQ(captionAtBox, "Hailpost");
    EXPECT_EQ(boxes_[0].text.toStdString(),
              "Login incorrect.\r\rCheck User and Password: the FTP server 127.0.0.1 did not "
              "accept them.");
    EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
    EXPECT_EQ(w.Label3DBorder1->text(), "Publish failed: Login incorrect.");
    EXPECT_EQ(w.Label3DBorder1->toolTip().toStdString(),
              "Publish failed: Login incorrect. Check User and Password: the FTP server 127.0.0.1 "
              "did not accept them.");
    EXPECT_EQ(w.Button1->text(), "Hailpost");
    EXPECT_FALSE(TForm1TestAccess::IsPublishing());
    EXPECT_TRUE(FileExists("hailpost.ini"));  // saved before the login
    EXPECT_TRUE(FileExists("MyIP.HTM"));

    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(w.Label3DBorder1->text().startsWith("Updated: "));
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    EXPECT_EQ(server.Received(), (std::vector<std::string>{ReadFile("MyIP.HTM")}));
}

// A server that refuses the password without a word and hangs up: the box still says what failed,
// and the next click connects afresh (nothing is asked of the dead connection) and publishes.
TEST_F(PublishTest, AServerThatHangsUpAfterARefusalIsDroppedAndTheNextClickPublishes) {
    const std::vector<Step> script = {
        S::Connect("220 Scripted server\r\n"),
        kNoTls,
        S::On("USER jo", "331 Password please\r\n"),
        S::On("PASS *", "530\r\n").ThenClose(),
    };
    ScriptedFtpServer server(script + PublishSession("www/myip.htm"));
    server.Start();
    TForm1& w = ShowFilledForm(server);

    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text.toStdString(),
              "The publish failed while logging in, without a reason given.\r\rCheck User and "
              "Password: the FTP server 127.0.0.1 did not accept them.");

    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_EQ(boxes_.size(), 1u) << boxes_.back().text.toStdString();
    EXPECT_TRUE(w.Label3DBorder1->text().startsWith("Updated: "));
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    EXPECT_EQ(server.Received(), (std::vector<std::string>{ReadFile("MyIP.HTM")}));
}

// A publish stuck on a silent server is cancelled by Escape, or by the close box (which then
// closes the window once the publish has ended): no error box, the status line says so, the
// settings file and the page file are whole, and (after Escape) the next click publishes.
TEST_F(PublishTest, EscapeOrTheCloseBoxCancelsAPublishStuckOnASilentServer) {
    for (const bool viaCloseBox : {false, true}) {
        SCOPED_TRACE(viaCloseBox ? "close box" : "Escape");
        boxes_.clear();
        const std::vector<Step> silent = {S::Connect("220 Scripted server\r\n"), kNoTls,
                                          S::On("USER jo", "").ThenHold()};
        ScriptedFtpServer server(silent + PublishSession("www/myip.htm"));
        server.Start();
        TForm1& w = ShowFilledForm(server);  // the default time limit: 30 s
        QTimer::singleShot(200, &w, [&w, viaCloseBox] {
            if (viaCloseBox)
                w.close();  // what the window manager's close box asks for
            else
                QTest::keyClick(&w, Qt::Key_Escape);
        });
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        EXPECT_LT(clock.elapsed(), 10000) << "the publish ran on after the cancel";
        EXPECT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
        EXPECT_EQ(w.Label3DBorder1->text().toStdString(), kCancelledText);
        EXPECT_FALSE(TForm1TestAccess::IsPublishing());
        EXPECT_EQ(w.Button1->text(), "Hailpost");
        EXPECT_EQ(seen_->state, FtpControlState::Down);
        EXPECT_EQ(SplitCrLf(ReadFile("MyIP.HTM")).size(), 18u);
        EXPECT_NE(ReadFile("hailpost.ini").find("File=MyIP.HTM"), std::string::npos);
        EXPECT_EQ(w.isVisible(), !viaCloseBox);
        if (!viaCloseBox) {
            QTest::mouseClick(w.Button1, Qt::LeftButton);
            EXPECT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
            EXPECT_TRUE(w.Label3DBorder1->text().startsWith("Updated: "));
            EXPECT_TRUE(server.WaitUntilScriptDone());
            EXPECT_EQ(server.Received(), (std::vector<std::string>{ReadFile("MyIP.HTM")}));
        }
        server.Stop();
        form_.reset();
    }
}

// An IPv6 address in brackets with its port, typed into the FTP Server field: the publish goes
// to the server on ::1 by EPSV, and the field's text is saved as typed.
TEST_F(PublishTest, PublishesToAnIpv6AddressInBrackets) {
    std::vector<Step> session = PublishSession("www/myip.htm");
    for (Step& step : session)
        if (step.expect == "PASV") step = S::On("EPSV", "229 Extended Passive Mode ({EPSV})\r\n");
    ScriptedFtpServer server(session, "::1");
    server.Start();
    TForm1& w = ShowFilledForm(server);
    const std::string typed = "[::1]:" + std::to_string(server.Port());
    w.Edit2->setText(QString::fromStdString(typed));
    UsePort(21);
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_TRUE(w.Label3DBorder1->text().startsWith("Updated: "));
    EXPECT_EQ(seen_->hostname, "::1");
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    EXPECT_EQ(server.Received(), (std::vector<std::string>{ReadFile("MyIP.HTM")}));
    const std::vector<std::string> settings = SplitCrLf(ReadFile("hailpost.ini"));
    EXPECT_NE(std::find(settings.begin(), settings.end(), "Server=" + typed), settings.end());
}

// A name whose name server never answers: Escape ends the publish at once, as it ends a wait for
// a silent FTP server.
TEST_F(PublishTest, EscapeEndsAPublishWaitingForASilentNameServer) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    const auto gate = std::make_shared<Gate>();
    winsock::SetAddressResolverHook([gate](const std::string&) {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; });
        return std::optional<std::vector<winsock::SockAddrStorage>>();
    });
    ScriptedFtpServer server(PublishSession("www/myip.htm"));
    server.Start();
    TForm1& w = ShowFilledForm(server);  // the default time limit: 30 s
    w.Edit2->setText("silent.example");
    QTimer::singleShot(200, &w, [&w] { QTest::keyClick(&w, Qt::Key_Escape); });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_LT(clock.elapsed(), 10000) << "the publish ran on after the cancel";
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_EQ(w.Label3DBorder1->text().toStdString(), kCancelledText);
    EXPECT_FALSE(TForm1TestAccess::IsPublishing());
    winsock::SetAddressResolverHook(nullptr);
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    server.Stop();
    EXPECT_EQ(server.Connections(), 0);
}

// The time limit comes from Timeout in section FTP; the settings file is only read for it.
TEST_F(PublishTest, TheTimeLimitComesFromTheSettingsFile) {
    const struct {
        const char* line;  // in section FTP; empty: none
        int32_t limit;
    } rows[] = {{"", 30},
                {"Timeout=1", 1},
                {"Timeout=120", 120},
                {"Timeout=0", 30},
                {"Timeout=ten", 30},
                {"Timeout=-5", 30},
                {"Timeout=86401", 30}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const std::string file =
            std::string("[Page]\r\nFile=MyIP.HTM\r\n[FTP]\r\nServer=127.0.0.1\r\n") + row.line +
            (*row.line ? "\r\n" : "");
        WriteFile("hailpost.ini", file);
        TForm1& w = MakeForm();
        EXPECT_EQ(w._FTP1.Timeout, row.limit);
        form_.reset();
        EXPECT_EQ(ReadFile("hailpost.ini"), file);
    }

    // A silent server under a limit of 1 second: the box says what did not come in that time,
    // and the setting is still in the file after the publish saved the fields.
    WriteFile("hailpost.ini", "[FTP]\r\nTimeout=1\r\n");
    ScriptedFtpServer server(
        {S::Connect("220 Scripted server\r\n"), kNoTls, S::On("USER jo", "").ThenHold()});
    server.Start();
    TForm1& w = ShowFilledForm(server);
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text.toStdString(),
              "The FTP server 127.0.0.1 did not answer USER within 1 second; the connection was "
              "dropped.\r\rCheck that the FTP server \"127.0.0.1\" port " +
                  std::to_string(server.Port()) +
                  " is up and that no firewall holds its packets back; a slow server gets more "
                  "time from the Options dialog's time limit (Timeout in section [FTP]).");
    EXPECT_NE(ReadFile("hailpost.ini").find("Timeout=1\r\n"), std::string::npos);
    server.Stop();
}

// A greeting of 9990 continuation lines raises as many trace texts in a moment: the status line
// is not repainted for each, and the last text shows.
TEST_F(PublishTest, AFloodOfTraceTextsIsNotPaintedOneByOne) {
    std::string greeting;
    for (int i = 0; i < 9990; ++i) greeting += "220-Welcome, line " + std::to_string(i) + "\r\n";
    std::vector<Step> script = PublishSession("www/myip.htm");
    script.front() = S::Connect(greeting + "220 Ready\r\n");
    ScriptedFtpServer server(script);
    server.Start();
    TForm1& w = ShowFilledForm(server);
    int paints = 0;
    PaintRecorder recorder(w.Label3DBorder1, &paints);
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_GE(traces_.size(), 9990u);
    EXPECT_LT(paints, 1000);
    QTest::qWait(50);
    EXPECT_TRUE(recorder.painted.back().rfind("Updated: ", 0) == 0) << recorder.painted.back();
    server.Stop();
}

// A byte 0 in the settings file: the status line says at start where it stands, and a publish
// keeps every byte that follows it.
TEST_F(PublishTest, AByte0InTheSettingsFileIsSaidAtStartAndWhatFollowsItSurvivesAPublish) {
    const std::string before = "[Page]\r\nName=jo\r\n";
    const std::string tail = "\0\r\n[Publish]\r\nOnChange=1\r\nOfflineOnExit=1\r\n"s;
    WriteFile("hailpost.ini", before + tail);
    ScriptedFtpServer server(PublishSession("www/myip.htm"));
    server.Start();
    TForm1& w = ShowFilledForm(server);
    EXPECT_EQ(w.Label3DBorder1->text().toStdString(),
              "The settings file hailpost.ini holds a byte 0 at offset " +
                  std::to_string(before.size()) +
                  ": the settings after it are not read, and are kept in the file as they are.");
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_TRUE(w.Label3DBorder1->text().startsWith("Updated: "));
    const std::string after = ReadFile("hailpost.ini");
    ASSERT_GE(after.size(), tail.size());
    EXPECT_EQ(after.substr(after.size() - tail.size()), tail);
    EXPECT_NE(after.find("Server=127.0.0.1"), std::string::npos);
    EXPECT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
}

// A Web Page that leads out of the working folder, or onto the settings file, its lock file or
// the history, is refused before anything is written: the settings file and the files around it
// stay as they were, and no connection is made.
TEST_F(PublishTest, AWebPageOutsideTheWorkingFolderOrOnTheSettingsFileIsRefused) {
    const struct {
        const char* page;
        const char* says;
    } rows[] = {
        {"../x.htm", "is not a plain file name in the working folder"},
        {"www/x.htm", "is not a plain file name in the working folder"},
        {"..", "is not a plain file name in the working folder"},
        {"hailpost.ini", "would replace the settings file"},
        {"history.log", "would replace the history of publishes"},
        {".hailpost.ini.lock", "would replace the lock file of the settings file"},
    };
    ScriptedFtpServer server(std::vector<Step>{});
    server.Start();
    TForm1& w = ShowFilledForm(server);
    const std::string settings = "[Page]\r\nName=kept\r\n";
    WriteFile("hailpost.ini", settings);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.page);
        boxes_.clear();
        w.Edit1->setText(row.page);
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_NE(boxes_[0].text.toStdString().find(row.says), std::string::npos)
            << boxes_[0].text.toStdString();
        EXPECT_FALSE(TForm1TestAccess::IsPublishing());
        EXPECT_EQ(ReadFile("hailpost.ini"), settings);
    }
    EXPECT_FALSE(FileExists("../x.htm"));
    EXPECT_FALSE(FileExists("www"));
    EXPECT_FALSE(FileExists(".hailpost.ini.lock") && !ReadFile(".hailpost.ini.lock").empty());
    // The history holds a line for each refusal, and never a page.
    const std::string history = ReadFile("history.log");
    EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), static_cast<long>(std::size(rows)))
        << history;
    EXPECT_EQ(history.find("<"), std::string::npos) << history;
    server.Stop();
    EXPECT_EQ(server.Connections(), 0);
}

// The FTP Server field takes a host and its port: a name or a dotted address with the port wins
// over the client's port ([FTP] Port), which applies to a host without one and is in force
// again after the publish; the field's text is saved as typed, and the host alone is what the
// client names. A text that names no usable server or port is refused in words before anything
// is saved or sent.
TEST_F(PublishTest, TheFtpServerFieldTakesAHostWithItsPort) {
    ScriptedFtpServer server(PublishSession("www/myip.htm") + PublishSession("www/myip.htm") +
                             PublishSession("www/myip.htm"));
    server.Start();
    const std::string port = std::to_string(server.Port());
    const struct {
        std::string typed;
        uint16_t portSetting;  // the client's port before the publish
        std::string host;      // the host the client connected to; empty: refused
        std::string says;      // the error box's text
    } rows[] = {
        {"127.0.0.1:" + port, 1, "127.0.0.1", ""},
        {"localhost:" + port, 21, "localhost", ""},
        {"127.0.0.1", server.Port(), "127.0.0.1", ""},
        {"127.0.0.1:0", server.Port(), "",
         "The FTP server \"127.0.0.1:0\" cannot be used: the port 0 is no number from 1 to "
         "65535."},
        {"127.0.0.1:65536", server.Port(), "",
         "The FTP server \"127.0.0.1:65536\" cannot be used: the port 65536 is no number from 1 "
         "to 65535."},
        {"127.0.0.1:", server.Port(), "",
         "The FTP server \"127.0.0.1:\" cannot be used: no port follows the colon."},
        {":" + port, server.Port(), "",
         "The FTP server \":" + port +
             "\" cannot be used: no host name or address comes before the colon."},
        {"127.0.0.1:" + port + ":1", server.Port(), "",
         "The FTP server \"127.0.0.1:" + port +
             ":1\" cannot be used: it holds more than one colon; an IPv6 address goes in "
             "brackets, as in [2001:db8::1]:21."},
        {"[127.0.0.1]:" + port, server.Port(), "",
         "The FTP server \"[127.0.0.1]:" + port +
             "\" cannot be used: only an IPv6 address goes in brackets."},
    };
    TForm1& w = ShowFilledForm(server);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        boxes_.clear();
        std::remove("hailpost.ini");
        w.Edit2->setText(QString::fromStdString(row.typed));
        UsePort(row.portSetting);
        seen_->hostname = "left over";
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        // The server text's port wins over the port setting, for this publish alone.
        EXPECT_EQ(seen_->port, row.host.empty() ? row.portSetting : server.Port());
        if (row.host.empty()) {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].text.toStdString(), row.says);
            EXPECT_FALSE(FileExists("hailpost.ini"));
            EXPECT_EQ(seen_->hostname, "");
            continue;
        }
        ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
        EXPECT_TRUE(w.Label3DBorder1->text().startsWith("Updated: "));
        EXPECT_EQ(seen_->hostname, row.host);
        const std::vector<std::string> settings = SplitCrLf(ReadFile("hailpost.ini"));
        EXPECT_NE(std::find(settings.begin(), settings.end(), "Server=" + row.typed),
                  settings.end());
        for (const std::string& line : settings) EXPECT_NE(line.rfind("Port=", 0), 0u) << line;
    }
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    EXPECT_EQ(server.Connections(), 3);
}

TEST_F(PublishTest, AnEmptyWebPageStopsAtThePageFileWithTheSettingsSaved) {
    ScriptedFtpServer server(PublishSession("www/"));
    server.Start();
    TForm1& w = ShowFilledForm(server);
    w.Edit1->setText("");

    QTest::mouseClick(w.Button3, Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text.toStdString(),
              "Cannot create file \r\rFill in Web Page (File in section [Page]): the name of the "
              "page file, such as myip.htm.");
    EXPECT_EQ(boxes_[0].caption, QGuiApplication::applicationDisplayName());
    EXPECT_EQ(w.Label3DBorder1->text(), "Publish failed: Cannot create file ");
    EXPECT_EQ(w.Button3->text(), "FTP OFFLINE");
    EXPECT_FALSE(TForm1TestAccess::IsPublishing());
    const std::vector<std::string> settings = SplitCrLf(ReadFile("hailpost.ini"));
    EXPECT_NE(std::find(settings.begin(), settings.end(), "File="), settings.end());
    server.Stop();
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(PublishTest, APasswordTheSettingsFileCannotHoldIsRefusedBeforeAnythingIsWritten) {
    // Finds a typed character (one UTF-8 sequence) whose first byte scrambles to target at the
    // password's position `at`.
    auto typedCharFor = [](char target, const std::string& before) -> std::string {
        static const char* const tails[] = {"", "\x80\x80", "\xA0\x80", "\x80\x80\x80",
                                            "\x90\x80\x80"};
        for (int c = 1; c < 256; ++c) {
            for (const char* tail : tails) {
                const std::string candidate = std::string(1, static_cast<char>(c)) + tail;
                if (QString::fromUtf8(candidate).toUtf8().toStdString() != candidate ||
                    QString::fromUtf8(candidate).contains(QChar::ReplacementCharacter))
                    continue;
                if (ScramblePassword(before + candidate)[before.size()] == target) return candidate;
            }
        }
        return {};
    };
    struct Row {
        const char* name;
        std::string before;
        char target;
        std::string after;
    };
    const Row rows[] = {
        {"leading blank", "", ' ', "rest"},
        {"CR inside", "ab", '\r', "cd"},
        {"LF inside", "ab", '\n', "cd"},
        {"zero byte inside", "ab", '\0', "cd"},
    };
    ScriptedFtpServer server(PublishSession("www/myip.htm"));
    server.Start();
    TForm1& w = ShowFilledForm(server);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string typed = typedCharFor(row.target, row.before);
        ASSERT_FALSE(typed.empty());
        boxes_.clear();
        w.Edit4->setText(QString::fromUtf8(row.before + typed + row.after));
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_TRUE(boxes_[0].text.contains("password")) << boxes_[0].text.toStdString();
        EXPECT_EQ(w.Button1->text(), "Hailpost");
        EXPECT_FALSE(TForm1TestAccess::IsPublishing());
        EXPECT_FALSE(FileExists("hailpost.ini"));
        EXPECT_FALSE(FileExists("MyIP.HTM"));
    }
    server.Stop();
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(FormTest, ClientEventsWriteTheStatusLine) {
    TForm1& w = MakeForm();
    w._FTP1Trace("Sent 18 bytes", trace_socket);
    EXPECT_EQ(w.Label3DBorder1->text(), "Sent 18 bytes");
    w._FTP1DataReceived(&w._FTP1, tftp_download, 32512);
    EXPECT_EQ(w.Label3DBorder1->text(), "32512 received.");
    w._FTP1ActionComplete(&w._FTP1, tftp_upload);
    EXPECT_EQ(w.Label3DBorder1->text(), "Complete.");
    // The client created with the window: an upload client, message-driven and passive, on 21.
    EXPECT_EQ(w._FTP1.Mode, tftp_upload);
    EXPECT_TRUE(w._FTP1.Async);
    EXPECT_TRUE(w._FTP1.Passive);
    EXPECT_EQ(w._FTP1.Port, 21);
    EXPECT_TRUE(w._FTP1.OnTrace && w._FTP1.OnDataReceived && w._FTP1.OnActionComplete);
}

// With OnChange, the window publishes by itself once a new address has settled, by the road and
// with the status texts of a click, and once only: what the settings file holds, with the new
// address, whatever the fields show.
TEST_F(PublishTest, OnChangeTheWindowPublishesANewAddressByItself) {
    auto own = std::make_shared<std::atomic<uint32_t>>(winsock::inet_addr("192.0.2.1"));
    winsock::SetResolverHook([own](const std::string&) -> std::optional<winsock::HostEntry> {
        return winsock::HostEntry{4, {own->load()}};
    });
    automatic_.timing = {800ms, 300ms, 1200ms, 300ms};
    ScriptedFtpServer server(PublishSession("www/myip.htm"));
    server.Start();
    WriteFile("hailpost.ini", SettingsFor(server, "192.0.2.1", "[Publish]\r\nOnChange=1\r\n"));
    TForm1& w = ShowFilledForm(server, /*keepTimer=*/true);
    w.Edit6->setText("typed, not saved");
    QTest::qWait(2000);  // the address on the page: nothing to publish
    EXPECT_EQ(server.Connections(), 0);

    own->store(winsock::inet_addr("192.0.2.77"));
    ASSERT_TRUE(WaitFor([&] { return w.Label3DBorder1->text().startsWith("Updated: "); }, 10000))
        << w.Label3DBorder1->text().toStdString();
    QTest::qWait(1500);
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_EQ(server.Connections(), 1);
    ASSERT_EQ(server.Received().size(), 1u);
    EXPECT_NE(server.Received()[0].find("Current IP: 192.0.2.77"), std::string::npos);
    EXPECT_NE(server.Received()[0].find("email: jo@example.com"), std::string::npos);
    const std::string settings = ReadFile("hailpost.ini");
    EXPECT_NE(settings.find("IP=192.0.2.77\r\n"), std::string::npos);
    EXPECT_NE(settings.find("PageShows=192.0.2.77\r\n"), std::string::npos);
    EXPECT_EQ(settings.find("typed"), std::string::npos);
    form_.reset();
    winsock::SetResolverHook(nullptr);
}

// With OfflineOnExit, closing the window publishes the OFFLINE page of what the settings file
// holds first; a server that is not there is reported and the window closes all the same.
TEST_F(PublishTest, OfflineOnExitPublishesTheOfflinePageWhenTheWindowCloses) {
    for (const bool serverThere : {true, false}) {
        SCOPED_TRACE(serverThere ? "server there" : "no server");
        ScriptedFtpServer server(PublishSession("www/myip.htm"));
        server.Start();
        std::string settings = SettingsFor(server, "192.0.2.1", "[Publish]\r\nOfflineOnExit=1\r\n");
        // Nothing listens on port 1.
        if (!serverThere)
            settings.replace(settings.find("Port="), 5 + std::to_string(server.Port()).size(),
                             "Port=1");
        WriteFile("hailpost.ini", settings);
        TForm1& w = ShowFilledForm(server);
        port_.reset();  // a publish by itself works to the file's port
        w.close();
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
        if (serverThere) {
            ASSERT_TRUE(server.WaitUntilScriptDone());
            ASSERT_EQ(server.Received().size(), 1u);
            EXPECT_NE(server.Received()[0].find("Current IP: OFFLINE"), std::string::npos);
            EXPECT_NE(ReadFile("hailpost.ini").find("PageShows=OFFLINE\r\n"), std::string::npos);
        }
        server.Stop();
        EXPECT_EQ(server.Connections(), serverThere ? 1 : 0);
        form_.reset();
    }
}

// A settings file that cannot be created where the program runs: the box says where it tried and
// what to do instead.
TEST_F(FormTest, ASettingsFileThatCannotBeCreatedSaysWhereAndSuggestsUserDir) {
    form_ = std::make_unique<TForm1>(
        [this](const MessageBoxContent& content) {
            boxes_.push_back(content);
            return false;
        },
        nullptr, "/nonexistent-hailpost-folder/hailpost.ini");
    form_->Timer1->stop();
    form_->Edit1->setText("myip.htm");
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    const std::string text = boxes_[0].text.toStdString();
    EXPECT_NE(
        text.find("Cannot create file /nonexistent-hailpost-folder/hailpost.ini in the folder "
                  "/nonexistent-hailpost-folder"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("--user-dir"), std::string::npos) << text;
}

// The page declares iso-8859-1: a name with é and € goes in as the byte E9 and a numeric
// reference, markup stays markup, and the settings file keeps the text as typed.
TEST_F(PublishTest, ThePageBytesMatchItsCharset) {
    ScriptedFtpServer server(PublishSession("www/myip.htm"));
    server.Start();
    TForm1& w = ShowFilledForm(server);
    w.Edit6->setText(QString::fromUtf8("Jos\xC3\xA9 \xE2\x82\xAC <b>jo</b>"));
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    const std::vector<std::string> page = SplitCrLf(ReadFile("MyIP.HTM"));
    ASSERT_EQ(page.size(), 18u);
    EXPECT_EQ(page[10], "<p>email: Jos\xE9 &#8364; <b>jo</b>");
    EXPECT_NE(ReadFile("MyIP.HTM").find("charset=iso-8859-1"), std::string::npos);
    EXPECT_NE(ReadFile("hailpost.ini").find("Name=Jos\xC3\xA9 \xE2\x82\xAC <b>jo</b>\r\n"),
              std::string::npos);
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_EQ(server.Received(), (std::vector<std::string>{ReadFile("MyIP.HTM")}));
}

// What the server is asked and what the status line says, by the settings file's Security, with
// a server without TLS: plain asks nothing and adds nothing (the texts of old, byte for byte);
// auto (also the default) asks, goes on in clear and says so after an online and an offline
// publish; tls asks and stops before the user name. Every publish puts Security and Fingerprint
// on the client, whatever it held.
TEST_F(PublishTest, TheSecuritySettingDecidesWhatTheServerIsAskedAndTheStatusLineSays) {
    const std::string fingerprint =
        "3f:a0:0b:12:c4:d5:e6:f7:08:19:2a:3b:4c:5d:6e:7f:80:91:a2:b3:"
        "c4:d5:e6:f7:08:19:2a:3b:4c:5d:6e:9a";
    std::string canonical = fingerprint;
    for (char& c : canonical) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string refusedTls =
        "The FTP server 127.0.0.1 does not offer TLS (it answered AUTH TLS with 502 Command not "
        "implemented); the user name and password were not sent.";
    const struct {
        const char* line;  // in section FTP; empty: none
        FtpSecurity security;
        bool asks;     // AUTH TLS is sent
        bool refuses;  // and the publish ends there
    } rows[] = {
        {"Security=plain", FtpSecurity::Plain, false, false},
        {"", FtpSecurity::Auto, true, false},
        {"Security=auto", FtpSecurity::Auto, true, false},
        {"Security=tls", FtpSecurity::Tls, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(*row.line ? row.line : "no Security");
        boxes_.clear();
        WriteFile("hailpost.ini", std::string("[FTP]\r\n") + row.line + (*row.line ? "\r\n" : "") +
                                      "Fingerprint=" + fingerprint + "\r\n");
        std::vector<Step> script = LoginSteps("jo") + UploadAndQuit("www/myip.htm");
        if (row.asks) script.insert(script.begin() + 1, kNoTls);
        if (row.refuses) script = {script[0], script[1], S::On("QUIT", "221 Bye\r\n")};
        std::vector<Step> offline = script;
        if (!row.refuses) script = script + offline;  // then an offline publish
        ScriptedFtpServer server(script);
        server.Start();
        TForm1& w = ShowFilledForm(server);
        seen_->security = row.security == FtpSecurity::Tls ? FtpSecurity::Plain : FtpSecurity::Tls;
        seen_->fingerprint = "left over";
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        EXPECT_EQ(seen_->security, row.security);
        EXPECT_EQ(seen_->fingerprint, canonical);
        EXPECT_FALSE(seen_->tlsActive);
        if (row.refuses) {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].text.toStdString(),
                      refusedTls +
                          "\r\rTo publish in clear, password included, choose \"Encrypt when the "
                          "server can\" as the Options dialog's FTP security (Security=auto in "
                          "section [FTP]); to keep the password safe, ask the server's provider "
                          "for FTPS.");
            EXPECT_TRUE(boxes_[0].offer.isEmpty());
            server.Stop();
            // Neither the user name nor the password went out.
            const std::vector<std::string> transcript = MaskedTranscript(server);
            ASSERT_FALSE(transcript.empty());
            EXPECT_EQ(transcript[0], "AUTH TLS");
            for (const std::string& line : transcript)
                EXPECT_TRUE(line == "AUTH TLS" || line == "QUIT") << line;
            form_.reset();
            continue;
        }
        ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
        const std::string suffix = row.asks ? kInClear : "";
        std::vector<std::string> page = SplitCrLf(ReadFile("MyIP.HTM"));
        ASSERT_EQ(page.size(), 18u);
        // The OFFLINE page's success says it is that page; the password in clear comes first.
        auto updated = [&page](bool offlinePage = false) {
            return std::string("Updated: ") + (offlinePage ? "OFFLINE page, " : "") +
                   page[11].substr(std::string("<br>Date: ").size()) + " at " +
                   page[12].substr(std::string("<br>Time: ").size());
        };
        EXPECT_EQ(StatusWhole(w),
                  updated() + suffix + "; private address: people on the Internet cannot reach it");
        QTest::mouseClick(w.Button3, Qt::LeftButton);
        ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
        page = SplitCrLf(ReadFile("MyIP.HTM"));
        ASSERT_EQ(page.size(), 18u);
        EXPECT_EQ(StatusWhole(w), updated(true) + suffix);
        // The publishes save the eight fields and leave the two settings as they were written.
        EXPECT_NE(ReadFile("hailpost.ini")
                      .find(std::string("\r\n") + row.line + (*row.line ? "\r\n" : "") +
                            "Fingerprint=" + fingerprint + "\r\n"),
                  std::string::npos);
        ASSERT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
        std::vector<std::string> session = {"USER jo", "PASS <typed>",      "TYPE I",
                                            "PASV",    "STOR www/myip.htm", "QUIT"};
        if (row.asks) session.insert(session.begin(), "AUTH TLS");
        EXPECT_EQ(MaskedTranscript(server), session + session);
        form_.reset();
    }
}

// A server certificate nothing vouches for (self-signed): the error box shows the client's message
// with the button "Trust this certificate". OK trusts nothing; the button writes the fingerprint,
// canonical, as Fingerprint in section FTP (no other byte of the file changes) and says so in the
// status line; the next publish then runs over TLS, with nothing said of encryption.
TEST_F(PublishTest, TheErrorBoxForAnUntrustedCertificateOffersToTrustIt) {
    const TestPki& pki = TestPki::Shared();
    const std::string fingerprint = TestPki::Fingerprint(pki.SelfSigned().cert);
    // Each refused session ends in the handshake; the trusted one logs in over TLS.
    const std::vector<Step> refused = {S::Connect("220 TLS server\r\n"),
                                       S::On("AUTH TLS", "234 Go ahead\r\n").ThenTls()};
    ScriptedFtpServer server(
        refused + refused +
        std::vector<Step>{
            S::Connect("220 TLS server\r\n"), S::On("AUTH TLS", "234 Go ahead\r\n").ThenTls(),
            S::On("USER jo", "331 Password please\r\n"), S::On("PASS *", "230 In\r\n"),
            S::On("PBSZ 0", "200 PBSZ=0\r\n"), S::On("PROT P", "200 Protection set\r\n"),
            S::On("TYPE I", "200 Binary\r\n")} +
        UploadAndQuit("www/myip.htm"));
    server.UseCertificate(pki.SelfSigned().cert, pki.SelfSigned().key);
    server.Start();
    TForm1& w = ShowFilledForm(server);
    const std::string message =
        "The certificate of the FTP server 127.0.0.1 is not trusted: the "
        "certificate is self-signed. Its SHA-256 fingerprint is " +
        fingerprint + ". The user name and password were not sent.";
    std::string fileAtBox;
    whileBoxShows_ = [&] { fileAtBox = ReadFile("hailpost.ini"); };

    for (const bool trust : {false, true}) {
        SCOPED_TRACE(trust ? "trusted" : "OK");
        boxes_.clear();
        takeOffer_ = trust;
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        ASSERT_EQ(boxes_.size(), 1u);
        const MessageBoxContent& box = boxes_[0];
        EXPECT_EQ(box.caption, QGuiApplication::applicationDisplayName());
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.offer, "Trust this certificate");
        EXPECT_TRUE(box.text.startsWith(QString::fromStdString(message + "\r\r")))
            << box.text.toStdString();
        EXPECT_FALSE(TForm1TestAccess::IsPublishing());
        EXPECT_EQ(w.Button1->text(), "Hailpost");

        // The real box: OK, the default and the answer to Escape, and the offer.
        const std::unique_ptr<QMessageBox> real = TForm1TestAccess::BuildMessageBox(box);
        ASSERT_EQ(real->buttons().size(), 2);
        EXPECT_EQ(real->defaultButton(), real->button(QMessageBox::Ok));
        EXPECT_EQ(real->escapeButton(), real->button(QMessageBox::Ok));
        QAbstractButton* offer = real->buttons().at(0) == real->button(QMessageBox::Ok)
                                     ? real->buttons().at(1)
                                     : real->buttons().at(0);
        EXPECT_EQ(offer->text(), "Trust this certificate");

        ASSERT_NE(fileAtBox.find("\r\nPass="), std::string::npos);
        if (!trust) {
            EXPECT_EQ(ReadFile("hailpost.ini"), fileAtBox);
            EXPECT_EQ(TForm1TestAccess::Options(w).fingerprint, "");
            EXPECT_FALSE(w.Label3DBorder1->text().contains("trusted now"));
            continue;
        }
        std::string expected = fileAtBox;
        const std::size_t passEnd = expected.find("\r\n", expected.find("\r\nPass=") + 2) + 2;
        expected.insert(passEnd, "Fingerprint=" + fingerprint + "\r\n");
        EXPECT_EQ(ReadFile("hailpost.ini"), expected);
        EXPECT_EQ(TForm1TestAccess::Options(w).fingerprint, fingerprint);
        EXPECT_EQ(w.Label3DBorder1->text().toStdString(),
                  "Trusted: publish again to use it. SHA-256 " + fingerprint +
                      " is the certificate trusted now.");
    }

    boxes_.clear();
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    const std::vector<std::string> page = SplitCrLf(ReadFile("MyIP.HTM"));
    ASSERT_EQ(page.size(), 18u);
    EXPECT_EQ(StatusWhole(w), "Updated: " + page[11].substr(std::string("<br>Date: ").size()) +
                                  " at " + page[12].substr(std::string("<br>Time: ").size()) +
                                  "; private address: people on the Internet cannot reach it");
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    // No user name ever went to the server while it was not trusted; the page went under TLS.
    EXPECT_EQ(MaskedTranscript(server),
              (std::vector<std::string>{"AUTH TLS", "AUTH TLS", "AUTH TLS", "USER jo",
                                        "PASS <typed>", "PBSZ 0", "PROT P", "TYPE I", "PASV",
                                        "STOR www/myip.htm", "QUIT"}));
    EXPECT_EQ(server.Received(), (std::vector<std::string>{ReadFile("MyIP.HTM")}));
    EXPECT_EQ(server.DataTlsRecords().size(), 1u);
}

// A click's publish of a new address is an event for the file's channels: a command that fails
// is said in the status line once the publish said its own outcome, and in the history; the
// publish itself went up.
TEST_F(PublishTest, AButtonsPublishTellsTheChannelsAndAFailedOneIsSaid) {
    ScriptedFtpServer server(PublishSession("www/myip.htm"));
    server.Start();
    WriteFile("hailpost.ini",
              SettingsFor(server, "192.0.2.1", "[Notify]\r\nCommand=/bin/false --quiet\r\n"));
    TForm1& w = ShowFilledForm(server);
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    const QString said =
        "The command /bin/false failed: /bin/false ended with exit status 1; it is tried again.";
    EXPECT_TRUE(WaitFor([&] { return w.Label3DBorder1->text() == said; }, 10000))
        << w.Label3DBorder1->text().toStdString();
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    const std::string history = ReadFile("history.log");
    EXPECT_NE(history.find(" | online by the Hailpost button | 10.9.8.7 | "), std::string::npos)
        << history;
    EXPECT_NE(history.find(" | published"), std::string::npos) << history;
    EXPECT_NE(history.find(" | notification | - | - | failed: " + said.toStdString()),
              std::string::npos)
        << history;
}

// The words of channels that failed (the status line, the history) name each channel but never
// the mail password or the webhook's token.
TEST_F(PublishTest, AFailedChannelsWordsHoldNoPasswordOrToken) {
    const std::string password = "m4il-s3cret";
    const std::string token = "Bearer tk-w1nd0w";
    ScriptedFtpServer server(PublishSession("www/myip.htm"));
    server.Start();
    WriteFile("hailpost.ini",
              SettingsFor(server, "192.0.2.1",
                          "[Notify]\r\nMail=smtp://127.0.0.1:1\r\nMailFrom=hailpost@example.com"
                          "\r\nMailTo=jo@example.com\r\nMailUser=jo\r\nMailPass=" +
                              ScramblePassword(password) +
                              "\r\nMailSecurity=plain\r\nWebhook=http://127.0.0.1:1/hook"
                              "\r\nWebhookHeader=Authorization: " +
                              token + "\r\n"));
    TForm1& w = ShowFilledForm(server);
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    std::string statuses;
    const auto failures = [&] {
        const std::string status = StatusWhole(w);
        if (statuses.find(status) == std::string::npos) statuses += status + "\n";
        const std::string history = ReadFile("history.log");
        std::size_t count = 0;
        for (std::size_t at = 0; (at = history.find(" | notification | ", at)) != std::string::npos;
             ++at)
            ++count;
        return count;
    };
    EXPECT_TRUE(WaitFor([&] { return failures() == 2; }, 15000)) << ReadFile("history.log");
    QTest::qWait(200);
    failures();
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    const std::string history = ReadFile("history.log");
    EXPECT_NE(
        history.find("failed: The mail to jo@example.com through smtp://127.0.0.1:1 failed: "),
        std::string::npos)
        << history;
    EXPECT_NE(history.find("failed: The webhook http://127.0.0.1:1/hook failed: "),
              std::string::npos)
        << history;
    // The status line said them too, the later in place of the earlier.
    EXPECT_TRUE(statuses.find("The webhook http://127.0.0.1:1/hook failed: ") !=
                    std::string::npos ||
                statuses.find("The mail to jo@example.com through ") != std::string::npos)
        << statuses;
    for (const std::string& secret : {password, token, std::string("tk-w1nd0w")})
        EXPECT_EQ((history + statuses).find(secret), std::string::npos) << "a secret was shown";
}
