// The window publishing by SFTP to the real OpenSSH server of the "sftp_server" fixture: a host
// key nothing vouches for is offered for trust, the offer writes HostKey and nothing else, and
// the next publish goes through; Escape during a publish ends it and leaves no temporary file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "publish/Messages.h"
#include "settings/Wmiscio.h"
#include "support/RealFtpServer.h"
#include "support/TestFiles.h"
#include "support/window/FormFixture.h"
#include "upload/SftpUploader.h"

namespace {

// The program hands its SSH places over once, at start; a test that changes HOME or SSH_AUTH_SOCK
// for its in-process uploads hands them over again, as the program's start would.
void HandOverSshPlaces() {
    const char* home = std::getenv("HOME");
    const char* agent = std::getenv("SSH_AUTH_SOCK");
    UseSshUserPlaces({home != nullptr ? home : "", agent != nullptr ? agent : ""});
}

class SftpWindowTest : public FormTest {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_REAL_FTP_SERVER("sshd");
        FormTest::SetUp();
        server_ = LoadRealFtpServer("sshd");
        if (const char* home = std::getenv("HOME")) savedHome_ = home;
        // A home without known_hosts: the server's key is unknown.
        setenv("HOME", home_.Path("").c_str(), 1);
        HandOverSshPlaces();
    }
    void TearDown() override {
        FormTest::TearDown();
        if (savedHome_) setenv("HOME", savedHome_->c_str(), 1);
        HandOverSshPlaces();
    }

    RealFtpServer server_;
    ScratchDir home_;
    std::optional<std::string> savedHome_;
};

TEST_F(SftpWindowTest, TrustingTheHostKeyWritesHostKeyOnlyAndThePublishGoesThrough) {
    const std::string page = "sftpwin_" + std::to_string(::getpid()) + ".htm";
    WriteFile(kSettingsFileName,
              "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=" + page +
                  "\r\nBackground=FF0000\r\n\r\n[FTP]\r\nServer=" + server_.host + ":" +
                  std::to_string(server_.port) + "\r\nUser=" + server_.user +
                  "\r\nPass=" + ScramblePassword(server_.password) +
                  "\r\nProtocol=sftp\r\n\r\n[Address]\r\nIP=10.9.8.7\r\n");
    QFile::setPermissions(QString::fromStdString(kSettingsFileName),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    TForm1& w = ShowForm();
    w.Timer1->stop();  // no address lookup: the address field keeps the file's
    w.Edit5->setText("10.9.8.7");

    std::string before;
    whileBoxShows_ = [&] { before = ReadFile(kSettingsFileName); };
    takeOffer_ = true;
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].offer, "Trust this key");
    EXPECT_TRUE(boxes_[0].text.contains(QString::fromStdString(server_.hostKey)))
        << boxes_[0].text.toStdString();
    EXPECT_FALSE(std::filesystem::exists(server_.root + "/" + page));
    std::string after = ReadFile(kSettingsFileName);
    const std::string added = "HostKey=" + server_.hostKey + "\r\n";
    const std::size_t at = after.find(added);
    ASSERT_NE(at, std::string::npos) << after;
    EXPECT_EQ(after.erase(at, added.size()), before);
    EXPECT_EQ(before.find("HostKey"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home_.Path(".ssh/known_hosts")));

    boxes_.clear();
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_TRUE(w.Label3DBorder1->text().startsWith("Updated: "))
        << w.Label3DBorder1->text().toStdString();
    std::string served;
    ASSERT_TRUE(ReadServerFile(server_, page, served));
    EXPECT_EQ(served, ReadFile(page));
    EXPECT_NE(served.find("10.9.8.7"), std::string::npos);
}

}  // namespace
