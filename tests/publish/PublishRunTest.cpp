// The one publish run, without the window or the command line: MakePublishRun against the
// scripted FTP server, its uploader's own client traced to the owner's subscriber and the stages
// to its status; the target decides the protocol's port and the server text is refused before
// anything is written when it cannot be used.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "config/Settings.h"
#include "publish/PublishRun.h"
#include "support/FtpTestSupport.h"
#include "support/TestFiles.h"

namespace {

const std::string kPassword = "Run 4 it";

class PublishRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        settingsFile_ = dir_.filePath("hailpost.ini").toStdString();
    }

    PageSettings Page(const std::string& server) const {
        PageSettings page;
        page.webPage = "myip.htm";
        page.remotePath = "www/";
        page.server = server;
        page.user = "jo";
        page.password = kPassword;
        page.address = "192.0.2.7";
        page.email = "jo@example.org";
        page.background = "FF0000";
        return page;
    }

    PublishRunSetup RunSetup() {
        PublishRunSetup setup;
        setup.settingsFile = settingsFile_;
        setup.origin = "the test";
        setup.status = [this](const std::string& text) { statuses_.push_back(text); };
        setup.uploader.trace = [this](const std::string& line) { traces_.push_back(line); };
        return setup;
    }

    QTemporaryDir dir_;
    std::string settingsFile_;
    std::vector<std::string> statuses_;
    std::vector<std::string> traces_;
};

// A run publishes the page to its target with a client of its own: the server gets the page
// file's bytes, the owner hears the stages and the conversation (PASS masked, the password
// nowhere), and the history names the server with its port, not being FTP's usual one.
TEST_F(PublishRunTest, ARunPublishesToItsTargetAndTellsItsOwner) {
    ScriptedFtpServer server(
        LoginSteps("jo") +
        std::vector<Step>{
            S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
            S::On("STOR www/myip.htm", "150 Go ahead\r\n").WithData(S::Receive(), "226 Stored\r\n"),
            S::On("QUIT", "221 Bye\r\n"),
        });
    server.Start();
    ProgramOptions options;
    options.security = FtpSecurity::Plain;
    options.port = server.Port();
    const PageSettings page = Page(server.Host());
    PageTemplate html;
    const std::unique_ptr<PublishRun> run =
        MakePublishRun(UploadTargetOf(page, options), html, RunSetup());
    const std::string done = run->Publish().Publish(page, true, PublishSaves::Fields,
                                                    PageAddress::FromText(page.address));
    EXPECT_EQ(done.rfind("Updated: ", 0), 0u) << done;
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    EXPECT_EQ(server.Received(),
              (std::vector<std::string>{ReadBytes(dir_.filePath("myip.htm").toStdString())}));
    EXPECT_EQ(statuses_.front(), "Creating Web Page...");
    EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), "Uploading..."), statuses_.end());
    EXPECT_NE(std::find(traces_.begin(), traces_.end(), "PASS ******"), traces_.end());
    for (const std::string& line : traces_) EXPECT_EQ(line.find(kPassword), std::string::npos);
    EXPECT_EQ(run->Publish().ServerText(), server.Host() + ":" + std::to_string(server.Port()));
}

// The target's protocol decides the port a server text without one is reached at, and a server
// text that cannot be used is refused in the run's words before anything is saved or sent.
TEST_F(PublishRunTest, TheTargetDecidesThePortAndRefusesAnUnusableServer) {
    ProgramOptions options;
    options.protocol = UploadProtocol::Sftp;
    options.port = 22;
    PageTemplate html;
    const std::unique_ptr<PublishRun> sftp =
        MakePublishRun(UploadTargetOf(Page("sftp.example.org"), options), html, RunSetup());
    EXPECT_EQ(sftp->Target().ServerPort(), 22);
    EXPECT_EQ(sftp->Publish().ServerText(), "");

    const PageSettings unusable = Page("ftp.example.org:0");
    const std::unique_ptr<PublishRun> run =
        MakePublishRun(UploadTargetOf(unusable, ProgramOptions()), html, RunSetup());
    try {
        run->Publish().Publish(unusable, true, PublishSaves::Fields,
                               PageAddress::FromText(unusable.address));
        ADD_FAILURE() << "published to an unusable server";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The FTP server \"ftp.example.org:0\" cannot be used: the port 0 is no number "
                  "from 1 to 65535");
    }
    EXPECT_FALSE(QDir(dir_.path()).exists("hailpost.ini"));
    EXPECT_FALSE(QDir(dir_.path()).exists("myip.htm"));
    EXPECT_TRUE(traces_.empty());
}

}  // namespace
