// The upload seam from the outside: an uploader of the tests' own (support/TestUploader.h), put in
// through the factory, publishes from the window and from the command line's actions, whose code
// knows nothing of it. It blocks on a worker thread as a library with only blocking calls would:
// the window keeps answering meanwhile, and its cancel ends the wait. A server identity nothing
// vouches for is offered for trust from the generic error alone, whatever its kind.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Actions.h"
#include "publish/Messages.h"
#include "settings/Wmiscio.h"
#include "support/TestUploader.h"
#include "support/window/FormFixture.h"
#include "upload/TrustOffer.h"

namespace {

using namespace std::chrono_literals;

const std::string kPassword = "Hail 2 you";

// An identity of another kind than a certificate, kept under a key of its own.
constexpr EUntrustedServer::Identity kHostKey{"host key", "SFTP server", "SFTP", "HostKey"};
const std::string kHostKeyFingerprint = "SHA256:uZ0v3qL9c1";

// Everything a stream received, read back from its start.
std::string Contents(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
    return text;
}

class UploaderSeamTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        script_ = TestUploader::NewScript();
        plugged_ = TestUploader::Plug(script_);
    }

    TForm1& ShowFilledForm() {
        TForm1& w = MakeForm();
        w.Timer1->stop();  // no address lookup: the address field holds what the test typed
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        w.Edit5->setText("10.9.8.7");
        w.Edit6->setText("jo@example.com");
        w.Edit7->setText("www/");
        w.Edit1->setText("MyIP.HTM");
        w.Edit8->setText("FF0000");
        w.Edit2->setText("ftp.example.com:2121");
        w.Edit3->setText("jo");
        w.Edit4->setText(QString::fromStdString(kPassword));
        return w;
    }

    // The settings file the command line's actions read: the same fields.
    static void WriteSettingsFile() {
        WriteFile(kSettingsFileName,
                  "[Page]\r\nName=jo@example.com\r\nPath=www/\r\nFile=MyIP.HTM\r\n"
                  "Background=FF0000\r\n\r\n[FTP]\r\nServer=ftp.example.com:2121\r\nUser=jo\r\n"
                  "Pass=" +
                      ScramblePassword(kPassword) + "\r\n\r\n[Address]\r\nIP=10.9.8.7\r\n");
    }

    TestUploader::Script script_;
    std::unique_ptr<UploaderFactoryOverride> plugged_;
};

}  // namespace

// The uploader holds Connect on its worker thread until a timer of the window's thread releases
// it: the timer can only fire when the window dispatches events during the publish. The page goes
// up under its remote name, and the publish ends as with FTP.
TEST_F(UploaderSeamTest, TheWindowPublishesThroughItAndAnswersWhileItBlocks) {
    TForm1& w = ShowFilledForm();
    script_->holdConnect = true;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 5) script_->Release();
    });
    timer.start();

    QTest::mouseClick(w.Button1, Qt::LeftButton);
    timer.stop();
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_EQ(script_->HoldEnd(), "released");
    EXPECT_GE(ticks, 5);
    EXPECT_TRUE(script_->WorkedOffThread());
    EXPECT_EQ(script_->Calls(), (std::vector<std::string>{"Connect ftp.example.com:2121 jo",
                                                          "Store www/myip.htm", "Disconnect"}));
    EXPECT_EQ(script_->Stored(), ReadFile("MyIP.HTM"));
    EXPECT_NE(script_->Stored().find("10.9.8.7"), std::string::npos);
    EXPECT_TRUE(w.Label3DBorder1->text().startsWith("Updated: "))
        << w.Label3DBorder1->text().toStdString();
    EXPECT_FALSE(TForm1TestAccess::IsPublishing());
}

// Escape while the worker thread waits: the cancel reaches the uploader from the window's thread,
// the wait ends at once (not by its limit), what is left is released, and the status line says
// the publish was cancelled; the next click publishes.
TEST_F(UploaderSeamTest, EscapeEndsAWaitOnTheWorkerThread) {
    TForm1& w = ShowFilledForm();
    script_->holdConnect = true;
    script_->holdLimit = 20s;
    QTimer::singleShot(100, &w, [&w] { QTest::keyClick(&w, Qt::Key_Escape); });
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_EQ(script_->HoldEnd(), "cancelled");
    EXPECT_EQ(script_->Calls(), (std::vector<std::string>{"Connect ftp.example.com:2121 jo",
                                                          "Cancel", "Disconnect"}));
    EXPECT_EQ(w.Label3DBorder1->text().toStdString(), kCancelledText);
    EXPECT_FALSE(TForm1TestAccess::IsPublishing());

    script_->holdConnect = false;
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_TRUE(w.Label3DBorder1->text().startsWith("Updated: "))
        << w.Label3DBorder1->text().toStdString();
    EXPECT_EQ(script_->Stored(), ReadFile("MyIP.HTM"));
}

// --offline and --check, in-process, from the settings file: the same uploader, the same calls;
// --check reports the session as the uploader describes it.
TEST_F(UploaderSeamTest, TheCommandLineActionsUseItToo) {
    WriteSettingsFile();
    script_->session = {UploadProtection::Encrypted, "TLS 1.3", 2121, false};
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);

    EXPECT_EQ(PublishOnce(kSettingsFileName, false, err), 0) << Contents(err);
    EXPECT_EQ(script_->Calls(), (std::vector<std::string>{"Connect ftp.example.com:2121 jo",
                                                          "Store www/myip.htm", "Disconnect"}));
    EXPECT_NE(script_->Stored().find("OFFLINE"), std::string::npos);
    EXPECT_EQ(script_->Stored(), ReadFile("MyIP.HTM"));
    EXPECT_NE(Contents(err).find("\nUpdated: "), std::string::npos) << Contents(err);

    EXPECT_EQ(CheckSettings(kSettingsFileName, out, err), 0) << Contents(err);
    EXPECT_EQ(Contents(out),
              "Logged in to ftp.example.com port 2121 as jo over TLS 1.3; the folder www/ "
              "exists; the page becomes www/myip.htm. Nothing was uploaded.\n");
    const std::vector<std::string> calls = script_->Calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.end()),
              (std::vector<std::string>{"Connect ftp.example.com:2121 jo", "CheckFolder www",
                                        "Disconnect"}));
    std::fclose(out);
    std::fclose(err);
}

// An SSH host key nothing vouches for, through the same error type as a certificate: the window's
// box offers to trust it, and the offer writes its one key, in its own section, and nothing else;
// the command line prints the line that trusts it.
TEST_F(UploaderSeamTest, AnUntrustedIdentityOfAnyKindIsOfferedForTrust) {
    script_->connectFailure = std::make_exception_ptr(
        EUntrustedServer("The host key of the SFTP server ftp.example.com is not known", kHostKey,
                         kHostKeyFingerprint, "it is in no list of known hosts"));

    TForm1& w = ShowFilledForm();
    std::string before;
    whileBoxShows_ = [&] { before = ReadFile(kSettingsFileName); };
    takeOffer_ = true;
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].offer, "Trust this host key");
    EXPECT_TRUE(
        boxes_[0].text.startsWith("The host key of the SFTP server ftp.example.com is not known."))
        << boxes_[0].text.toStdString();
    EXPECT_TRUE(boxes_[0].text.contains("kept as HostKey in section [SFTP]"))
        << boxes_[0].text.toStdString();
    std::string after = ReadFile(kSettingsFileName);
    // A new section, after a blank line.
    const std::string added = "\r\n[SFTP]\r\nHostKey=" + kHostKeyFingerprint + "\r\n";
    const std::size_t at = after.find(added);
    ASSERT_NE(at, std::string::npos) << after;
    EXPECT_EQ(after.erase(at, added.size()), before);
    EXPECT_EQ(w.Label3DBorder1->text().toStdString(), "Trusted: publish again to use it. " +
                                                          kHostKeyFingerprint +
                                                          " is the host key trusted now.");

    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(err);
    EXPECT_EQ(PublishOnce(kSettingsFileName, false, err), 1);
    const std::string said = Contents(err);
    EXPECT_NE(said.find("If this is your SFTP server's own host key, trust it with the line "
                        "HostKey=" +
                        kHostKeyFingerprint + " in section [SFTP] of " + kSettingsFileName),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find(kPassword), std::string::npos);
    std::fclose(err);
}
