// The window publishing by WebDAV to the real Apache httpd of the "webdav_server" fixture: a
// certificate nothing vouches for is offered for trust, the offer writes Fingerprint and nothing
// else, and the next publish goes through; Escape while the page waits under its temporary name
// ends the publish and leaves no temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "net/WebFetch.h"
#include "publish/Messages.h"
#include "settings/Wmiscio.h"
#include "support/RealFtpServer.h"
#include "support/TestFiles.h"
#include "support/window/FormFixture.h"

namespace {

namespace fs = std::filesystem;

// This program's temporary files in folder.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
    // Throws if the folder is missing. Names come back in no fixed order, so the tests compare
    // only the count or an empty list.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".hailpost-") != std::string::npos) names.push_back(name);
    }
    return names;
}

class WebDavWindowTest : public FormTest {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_REAL_FTP_SERVER("apache_dav");
        FormTest::SetUp();
        server_ = LoadRealFtpServer("apache_dav");
        std::istringstream lines(
            ReadBytes(fs::path(server_.root).parent_path().string() + "/server.env"));
        // Each line is split at its first '=', so "a=b=c" gives key "a" and value "b=c". A line
        // without '=' is passed over, and a repeated key keeps its last value.
        for (std::string line; std::getline(lines, line);)
            if (const std::size_t eq = line.find('='); eq != std::string::npos)
                env_[line.substr(0, eq)] = line.substr(eq + 1);
        UseWebTrust(WebTrustFrom(server_.caFile.c_str(), "/nonexistent"));
        // The process id keeps parallel runs apart. Tests run in one process share the folder,
        // which create_directories accepts when it already exists.
        folder_ = server_.root + "/dav/window_" + std::to_string(::getpid());
        fs::create_directories(folder_);
        struct stat owner {};
        ASSERT_EQ(stat((server_.root + "/dav").c_str(), &owner), 0);
        // The folder takes the owner and group of "dav", because the server, not this process, has
        // to create and rename files in it.
        ASSERT_EQ(chown(folder_.c_str(), owner.st_uid, owner.st_gid), 0);
    }
    void TearDown() override {
        FormTest::TearDown();
        UseWebTrust(WebTrustFrom(nullptr, nullptr));
    }
    // The ftp text lands at the end of the [FTP] section, so it must be whole lines that each end
    // in "\r\n", such as "Security=plain\r\n".
    void WriteSettings(const std::string& url, const std::string& ftp = "") {
        WriteFile(kSettingsFileName,
                  "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=myip.htm\r\nBackground=FF0000"
                  "\r\n\r\n[FTP]\r\nServer=" +
                      url + "\r\nUser=" + server_.user +
                      "\r\nPass=" + ScramblePassword(server_.password) + "\r\nProtocol=webdav\r\n" +
                      ftp + "\r\n[Address]\r\nIP=10.9.8.7\r\n");
        QFile::setPermissions(QString::fromStdString(kSettingsFileName),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    std::string Url(const std::string& portKey, const std::string& scheme = "https") const {
        return scheme + "://127.0.0.1:" + env_.at(portKey) + "/dav/" +
               fs::path(folder_).filename().string() + "/";
    }

    RealFtpServer server_;
    std::map<std::string, std::string> env_;
    std::string folder_;
};

TEST_F(WebDavWindowTest, TrustingTheCertificateWritesFingerprintOnlyAndThePublishGoesThrough) {
    WriteSettings(Url("other"));
    TForm1& w = ShowForm();
    w.Timer1->stop();  // no address lookup: the address field keeps the file's
    w.Edit5->setText("10.9.8.7");
    std::string before;
    // The settings are read while the box is up, so anything saved earlier in the publish is
    // already in before, and the comparison below sees only what taking the offer wrote.
    whileBoxShows_ = [&] { before = ReadFile(kSettingsFileName); };
    takeOffer_ = true;
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].offer, "Trust this certificate");
    EXPECT_TRUE(boxes_[0].text.contains("Its SHA-256 fingerprint is "))
        << boxes_[0].text.toStdString();
    // Taking the offer does not resume the publish: the page is absent until the second click.
    EXPECT_FALSE(fs::exists(folder_ + "/myip.htm"));
    std::string after = ReadFile(kSettingsFileName);
    const std::size_t at = after.find("Fingerprint=");
    ASSERT_NE(at, std::string::npos) << after;
    // The whole line including its "\r\n", so that cutting it out leaves no blank line behind.
    const std::string added = after.substr(at, after.find("\r\n", at) + 2 - at);
    // 12 skips "Fingerprint="; 95 is a SHA-256 as 32 pairs of hex digits with 31 separators, 64 +
    // 31.
    EXPECT_TRUE(boxes_[0].text.contains(QString::fromStdString(added.substr(12, 95)))) << added;
    EXPECT_EQ(after.erase(at, added.size()), before);
    EXPECT_EQ(before.find("Fingerprint"), std::string::npos);

    // Emptied so that a box found after the second click can only come from that click.
    boxes_.clear();
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    // The streamed text is evaluated only on failure, when boxes_[0] exists.
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_TRUE(w.Label3DBorder1->text().startsWith("Updated: "))
        << w.Label3DBorder1->text().toStdString();
    EXPECT_EQ(ReadBytes(folder_ + "/myip.htm"), ReadFile("myip.htm"));
    EXPECT_EQ(TemporaryFiles(folder_), std::vector<std::string>());
}

// The relay holds the MOVE, so the page waits on the server under its temporary name when Escape
// comes.
TEST_F(WebDavWindowTest, EscapeWhileTheMoveWaitsLeavesNoTemporaryFile) {
    QProcess relay;
    // Runs in the child before python3 starts; the kernel then kills the relay if the test dies
    // without reaching its own cleanup.
    relay.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    relay.start("python3", {HAILPOST_DAV_HOLD, QString::fromStdString(env_.at("plain"))});
    ASSERT_TRUE(relay.waitForStarted(5000));
    ASSERT_TRUE(relay.waitForReadyRead(5000));
    // The relay's first output line is the port it listens on; stored in env_, it lets Url() build
    // the address like any other.
    const std::string port = relay.readLine().trimmed().toStdString();
    env_["relay"] = port;
    WriteSettings(Url("relay", "http"), "Security=plain\r\n");
    // An old page is put in place so the end of the test can tell that a cancelled publish did not
    // replace it.
    WriteBytes(folder_ + "/myip.htm", "the old page\r\n");
    TForm1& w = ShowForm();
    w.Timer1->stop();
    w.Edit5->setText("10.9.8.7");
    std::string relayed;
    std::size_t temporaries = 0;
    QTimer watch;
    // The click below returns only once the publish is over, so Escape has to come from a timer
    // that fires during it.
    QObject::connect(&watch, &QTimer::timeout, &w, [&] {
        // Output is gathered across ticks, since "held" may arrive in pieces.
        relayed += relay.readAll().toStdString();
        if (relayed.find("held") == std::string::npos) return;
        watch.stop();
        // Counted before Escape is sent, as the cancel removes the file. The count of 1 checked
        // below proves there was something to clean up.
        temporaries = TemporaryFiles(folder_).size();
        QTest::keyClick(&w, Qt::Key_Escape);
    });
    watch.start(20);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(temporaries, 1u) << relayed;
    EXPECT_EQ(w.Label3DBorder1->text().toStdString(), kCancelledText);
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_EQ(TemporaryFiles(folder_), std::vector<std::string>());
    EXPECT_EQ(ReadBytes(folder_ + "/myip.htm"), "the old page\r\n");
    // The relay is ended and waited for here, so that QProcess is not destroyed while its child
    // still runs.
    relay.kill();
    relay.waitForFinished(5000);
}

}  // namespace
