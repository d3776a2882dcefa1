// The notifications from the command line, through the real binary: --test-notify against the
// real mail server and webhook receiver of the fixture notify_servers and a command, and
// --publish, which sends its event before it ends; no password or token in any output.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/Wmiscio.h"
#include "support/FtpTestSupport.h"
#include "support/ProgramRun.h"
#include "support/RealFtpServer.h"

namespace {

const std::string kToken = "Bearer tk-c0mmandl1ne";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// How many files of folder hold mark.
int CountWith(const std::string& folder, const std::string& mark) {
    int count = 0;
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files))
        if (ReadAll(folder + "/" + name.toStdString()).find(mark) != std::string::npos) ++count;
    return count;
}

class NotifyCommandLineTest : public testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_REAL_FTP_SERVER("exim");
        exim_ = LoadRealFtpServer("exim");
        hooks_ = ServerEnvOf("hooks");
        ASSERT_FALSE(hooks_["port"].empty()) << "the webhook receivers do not run";
        // main hands the trust of SSL_CERT_FILE to every TLS connection: the test CA's.
        setenv("SSL_CERT_FILE", exim_.caFile.c_str(), 1);
        tag_ = testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }

    std::string Config() const { return dir_.filePath("hailpost.ini").toStdString(); }
    std::string Recipient() const { return "jo-" + tag_ + "@example.com"; }
    std::string HookPath() const { return "/cli-" + tag_; }
    // The three channels: the mail server at mailPort with password, the receiver, a command
    // that writes its event's word into a file.
    void WriteSettings(int ftpPort, int mailPort, const std::string& password) {
        std::ofstream(Config(), std::ios::binary | std::ios::trunc)
            << "[Page]\r\nName=jo@example.com\r\nPath=www/\r\nFile=myip.htm\r\n\r\n[FTP]\r\n"
               "Server=127.0.0.1\r\nUser=jo\r\nPass="
            << ScramblePassword("ftp-secret") << "\r\nPort=" << ftpPort
            << "\r\nSecurity=plain\r\n\r\n[Address]\r\nIP=10.9.8.7\r\nSource=cmd:printf "
               "203.0.113.9\r\n\r\n[Notify]\r\nMail=smtp://127.0.0.1:"
            << mailPort << "\r\nMailFrom=hailpost@example.com\r\nMailTo=" << Recipient()
            << "\r\nMailUser=" << exim_.user << "\r\nMailPass=" << ScramblePassword(password)
            << "\r\nWebhook=http://127.0.0.1:" << hooks_["port"] << HookPath()
            << "\r\nWebhookHeader=Authorization: " << kToken
            << "\r\nCommand=/bin/sh -c 'printf %s \"$HAILPOST_EVENT\" > \"$0\"' "
            << dir_.filePath("event.txt").toStdString() << "\r\n";
        std::filesystem::permissions(
            Config(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // The mails to the recipient, once count of them came (exim delivers after it took them; at
    // most 10 s).
    int Mails(int count) const {
        int found = 0;
        for (int i = 0; i < 100; ++i) {
            found = CountWith(exim_.root + "/new", "Envelope-to: " + Recipient());
            if (found >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return found;
    }
    int Posts() const { return CountWith(hooks_.at("root"), "POST " + HookPath() + " "); }
    std::string CommandSaw() const { return ReadAll(dir_.filePath("event.txt").toStdString()); }
    void ExpectNoSecret(const std::string& output) const {
        for (const std::string& secret : {exim_.password, kToken, std::string("ftp-secret")})
            EXPECT_EQ(output.find(secret), std::string::npos) << "a secret in the output";
    }

    RealFtpServer exim_;
    std::map<std::string, std::string> hooks_;
    std::string tag_;
    QTemporaryDir dir_;
};

}  // namespace

// Every channel takes the test message: one line each, exit 0. With the mail server down, exit 1
// and its line says so; the other two still took theirs.
TEST_F(NotifyCommandLineTest, TestNotifySaysEachChannelsOutcome) {
    WriteSettings(1, exim_.port, exim_.password);
    const ProgramOutcome all =
        RunWithoutDisplay(HAILPOST_BINARY, {"--test-notify", "--config", Config()});
    EXPECT_EQ(all.status, 0) << all.output;
    const std::string mail =
        "mail to " + Recipient() + " through smtp://127.0.0.1:" + std::to_string(exim_.port);
    const std::string hook = "webhook http://127.0.0.1:" + hooks_["port"] + HookPath();
    EXPECT_EQ(all.output, mail + ": sent\n" + hook + ": sent\ncommand /bin/sh: sent\n");
    EXPECT_EQ(Mails(1), 1);
    EXPECT_EQ(Posts(), 1);
    EXPECT_EQ(CommandSaw(), "test");
    ExpectNoSecret(all.output);

    // Nothing listens on port 1.
    WriteSettings(1, 1, exim_.password);
    const ProgramOutcome down =
        RunWithoutDisplay(HAILPOST_BINARY, {"--test-notify", "--config", Config()});
    EXPECT_EQ(down.status, 1) << down.output;
    EXPECT_NE(down.output.find("mail to " + Recipient() +
                               " through smtp://127.0.0.1:1: failed: smtp://127.0.0.1:1 could not "
                               "be reached"),
              std::string::npos)
        << down.output;
    EXPECT_NE(down.output.find(hook + ": sent\n"), std::string::npos) << down.output;
    EXPECT_EQ(Posts(), 2);
    ExpectNoSecret(down.output);
}

// --publish sends its event through every channel before it ends; a mail refused for its wrong
// password is said once, the publish a success all the same (exit 0), and in the history.
TEST_F(NotifyCommandLineTest, PublishSendsItsEventBeforeItEnds) {
    ScriptedFtpServer server(
        LoginSteps("jo") +
        std::vector<Step>{
            S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"),
            S::On("STOR www/myip.htm", "150 Go ahead\r\n").WithData(S::Receive(), "226 Stored\r\n"),
            S::On("QUIT", "221 Bye\r\n")});
    server.Start();
    const std::string wrong = "not-" + exim_.password;
    WriteSettings(server.Port(), exim_.port, wrong);
    // With the traces of --verbose, which show no password or token either.
    const ProgramOutcome published =
        RunWithoutDisplay(HAILPOST_BINARY, {"--publish", "--verbose", "--config", Config()});
    server.Stop();
    EXPECT_EQ(published.status, 0) << published.output;
    EXPECT_EQ(Posts(), 1);
    EXPECT_EQ(CommandSaw(), "change");
    const std::string refused = "The mail to " + Recipient() +
                                " through smtp://127.0.0.1:" + std::to_string(exim_.port) +
                                " failed: ";
    const std::size_t said = published.output.find(refused);
    EXPECT_NE(said, std::string::npos) << published.output;
    EXPECT_EQ(published.output.find(refused, said + 1), std::string::npos) << "said twice";
    const std::string history = ReadAll(dir_.filePath("history.log").toStdString());
    EXPECT_NE(history.find(" | online by hailpost --publish | 203.0.113.9 | "), std::string::npos)
        << history;
    EXPECT_NE(history.find(" | notification | - | - | failed: " + refused), std::string::npos)
        << history;
    ExpectNoSecret(published.output + history);
    EXPECT_EQ((published.output + history).find(wrong), std::string::npos);
}

// PasswordStore=credential: the mail logs in with the service's credential hailpost-mail-password
// (the file holds no MailPass); without it, the mail is left out and the line names the
// credential and how it is given.
TEST_F(NotifyCommandLineTest, TheMailPasswordAsTheServicesCredential) {
    WriteSettings(1, exim_.port, "unused");
    std::string file = ReadAll(Config());
    const std::size_t pass = file.find("\r\nMailPass=");
    file.erase(pass, file.find("\r\n", pass + 2) - pass);
    file.replace(file.find("Security=plain\r\n"), 0, "PasswordStore=credential\r\n");
    file.erase(file.find("\r\nWebhook="));  // the mail alone
    file += "\r\n";
    std::ofstream(Config(), std::ios::binary | std::ios::trunc) << file;
    QTemporaryDir credentials;
    std::ofstream(credentials.filePath("hailpost-mail-password").toStdString(), std::ios::binary)
        << exim_.password << "\n";
    const std::string mail =
        "mail to " + Recipient() + " through smtp://127.0.0.1:" + std::to_string(exim_.port);

    setenv("CREDENTIALS_DIRECTORY", credentials.path().toStdString().c_str(), 1);
    const ProgramOutcome sent =
        RunWithoutDisplay(HAILPOST_BINARY, {"--test-notify", "--config", Config()});
    QTemporaryDir empty;
    setenv("CREDENTIALS_DIRECTORY", empty.path().toStdString().c_str(), 1);
    const ProgramOutcome missing =
        RunWithoutDisplay(HAILPOST_BINARY, {"--test-notify", "--config", Config()});
    unsetenv("CREDENTIALS_DIRECTORY");

    EXPECT_EQ(sent.status, 0) << sent.output;
    EXPECT_EQ(sent.output, mail + ": sent\n");
    EXPECT_EQ(Mails(1), 1);
    EXPECT_EQ(missing.status, 1) << missing.output;
    EXPECT_NE(missing.output.find("The mail password is the service's credential "
                                  "hailpost-mail-password (PasswordStore=credential in section "
                                  "[FTP]), but the service has no credential "
                                  "hailpost-mail-password, so no mail is sent"),
              std::string::npos)
        << missing.output;
    EXPECT_NE(missing.output.find("LoadCredentialEncrypted=hailpost-mail-password:"),
              std::string::npos)
        << missing.output;
    ExpectNoSecret(sent.output + missing.output);
}
