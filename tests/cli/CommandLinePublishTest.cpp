// hailpost --publish and --offline against the real servers (vsftpd, pyftpdlib on loopback): the
// same bytes as the window's publish of the same settings, and the exit statuses.
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Command.h"
#include "settings/Wmiscio.h"
#include "support/ProgramRun.h"
#include "support/RealFtpServer.h"
#include "support/window/FormFixture.h"

namespace {

using Outcome = ProgramOutcome;

// hailpost with arguments, with no display to open.
Outcome Hailpost(const std::vector<std::string>& arguments) {
    return RunWithoutDisplay(HAILPOST_BINARY, arguments);
}

std::string SettingsText(const RealFtpServer& server, const std::string& page,
                         const std::string& password) {
    return "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=" + page +
           "\r\nBackground=ABCDEF\r\n\r\n[FTP]\r\nServer=" + server.host +
           "\r\nUser=" + server.user + "\r\nPass=" + ScramblePassword(password) +
           "\r\nPort=" + std::to_string(server.port) +
           "\r\n\r\n[Address]\r\nIP=\r\nSource=cmd:printf 203.0.113.9\r\n";
}

// The page's lines without the two that state the date and the time of the publish.
std::vector<std::string> WithoutTheInstant(const std::string& page) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = page.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = page.substr(start, end - start);
        if (line.rfind("<br>Date: ", 0) != 0 && line.rfind("<br>Time: ", 0) != 0)
            lines.push_back(line);
    }
    return lines;
}

class CommandLinePublish : public FormTest, public testing::WithParamInterface<const char*> {};

}  // namespace

TEST_P(CommandLinePublish, UploadsWhatTheWindowWouldAndSaysHowItWent) {
    SKIP_WITHOUT_REAL_FTP_SERVER(GetParam());
    const RealFtpServer server = LoadRealFtpServer(GetParam());
    const std::string page = std::string("cli_") + GetParam() + ".htm";

    // The window's publish, from the settings file in its working folder.
    WriteFile("hailpost.ini", SettingsText(server, page, server.password));
    TForm1& w = MakeForm();
    w.Timer1->stop();
    w.Edit5->setText("203.0.113.9");
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    std::string byWindow;
    ASSERT_TRUE(ReadServerFile(server, page, byWindow));
    form_.reset();
    const std::string serverText = server.host + ":" + std::to_string(server.port);
    const std::string windowHistory = ReadFile("history.log");
    EXPECT_EQ(std::count(windowHistory.begin(), windowHistory.end(), '\n'), 1) << windowHistory;
    EXPECT_NE(windowHistory.find(" | online by the Hailpost button | 203.0.113.9 | " + serverText +
                                 " | published\n"),
              std::string::npos)
        << windowHistory;

    // The same settings in another folder, published from the command line.
    QTemporaryDir other;
    const std::string config = other.filePath("hailpost.ini").toStdString();
    std::ofstream(config, std::ios::binary) << SettingsText(server, page, server.password);
    const Outcome published = Hailpost({"--publish", "--config", config});
    EXPECT_EQ(published.status, 0) << published.output;
    std::string byCommand;
    ASSERT_TRUE(ReadServerFile(server, page, byCommand));
    EXPECT_EQ(WithoutTheInstant(byCommand), WithoutTheInstant(byWindow));
    EXPECT_NE(byCommand.find("Current IP: 203.0.113.9"), std::string::npos);
    // The page file is written beside the settings file, and it is what was uploaded.
    std::ifstream written(other.filePath(QString::fromStdString(page)).toStdString(),
                          std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), byCommand);
    EXPECT_NE(published.output.find("Logging in..."), std::string::npos) << published.output;
    EXPECT_NE(published.output.find("Updated: "), std::string::npos) << published.output;

    const Outcome offline = Hailpost({"--offline", "--config", config});
    EXPECT_EQ(offline.status, 0) << offline.output;
    ASSERT_TRUE(ReadServerFile(server, page, byCommand));
    EXPECT_NE(byCommand.find("Current IP: OFFLINE"), std::string::npos);

    // A refused login: status 1 and the server's words; the password is never printed.
    const std::string wrong = "Wrong-" + server.password;
    std::ofstream(config, std::ios::binary) << SettingsText(server, page, wrong);
    const Outcome refused = Hailpost({"--publish", "--config", config});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("Logging in..."), std::string::npos) << refused.output;
    for (const Outcome& o : {published, offline, refused}) {
        EXPECT_EQ(o.output.find(server.password), std::string::npos) << "the password was printed";
        EXPECT_EQ(o.output.find(wrong), std::string::npos) << "the password was printed";
    }
    // The server's refusal, then what to do.
    EXPECT_NE(refused.output.find("\nCheck User and Password: the FTP server " + server.host +
                                  " did not accept them.\n"),
              std::string::npos)
        << refused.output;

    // The history beside the settings file: the three publishes, as --history prints it.
    const Outcome history = Hailpost({"--history", "--config", config});
    EXPECT_EQ(history.status, 0) << history.output;
    const std::vector<std::string> ends = {
        " | online by hailpost --publish | 203.0.113.9 | " + serverText + " | published",
        " | offline by hailpost --offline | 203.0.113.9 | " + serverText + " | published",
        " | online by hailpost --publish | 203.0.113.9 | " + serverText + " | failed: "};
    std::size_t at = 0;
    for (const std::string& end : ends) {
        at = history.output.find(end, at);
        ASSERT_NE(at, std::string::npos) << end << " in\n" << history.output;
    }
    EXPECT_EQ(std::count(history.output.begin(), history.output.end(), '\n'), 3) << history.output;
    EXPECT_EQ(history.output.find(server.password), std::string::npos);
    EXPECT_EQ(history.output.find(wrong), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(RealServers, CommandLinePublish, testing::Values("vsftpd", "pyftpd"));

namespace {

// hailpost with arguments as the FTPS servers' clients run it: trusting the test authority that
// signed their certificates (as a system store would, through OpenSSL's SSL_CERT_FILE); input:
// a file that becomes its standard input, or "".
Outcome HailpostFor(const RealFtpServer& server, std::vector<std::string> arguments,
                    const std::string& input = "") {
    std::vector<std::string> words = {
        "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
    if (!server.caFile.empty()) words.push_back("SSL_CERT_FILE=" + server.caFile);
    if (!input.empty())
        words.insert(words.end(),
                     {"INPUT=" + input, "sh", "-c", "exec \"$0\" \"$@\" < \"$INPUT\""});
    words.push_back(HAILPOST_BINARY);
    words.insert(words.end(), arguments.begin(), arguments.end());
    const CommandResult result = RunCommand(words, 60000, /*withErrors=*/true);
    EXPECT_TRUE(result.started) << result.error;
    EXPECT_FALSE(result.timedOut);
    return {result.exitCode, result.output};
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SetUpWithoutTheWindow : public FormTest, public testing::WithParamInterface<const char*> {};

}  // namespace

// A machine without a desktop, set up by hand: a settings file written with an editor (the
// server as host:port, which wins over a Port line), the password stored with --set-password
// from a pipe, --check against the real server (good, a missing folder, a wrong password), then
// --publish --verbose; the window publishes from the same file. The file never holds the password
// in clear, and nothing prints it.
TEST_P(SetUpWithoutTheWindow, SetPasswordCheckAndPublishAgainstARealServer) {
    SKIP_WITHOUT_REAL_FTP_SERVER(GetParam());
    const RealFtpServer server = LoadRealFtpServer(GetParam());
    const bool tls = !server.caFile.empty();
    const std::string folder = std::string("cli_setup_") + GetParam();
    const std::string page = "myip.htm";
    std::filesystem::remove_all(server.root + "/" + folder);
    ASSERT_TRUE(std::filesystem::create_directory(server.root + "/" + folder));
    // The account of a vsftpd server writes into it as itself.
    std::filesystem::permissions(server.root + "/" + folder, std::filesystem::perms::all);

    QTemporaryDir work;
    const std::string config = work.filePath("hailpost.ini").toStdString();
    auto byHand = [&](const std::string& path) {
        std::ofstream(config, std::ios::binary | std::ios::trunc)
            << "# written by hand\n[Page]\nName=jo@example.com\nPath=" << path << "\nFile=" << page
            << "\n\n[FTP]\nServer=" << server.host << ":" << server.port << "\nUser=" << server.user
            << "\nPort=1\n\n[Address]\nSource=cmd:printf 203.0.113.9\n";
    };
    byHand(folder + "/");
    ::chmod(config.c_str(), 0600);
    const std::string passwordFile =
        std::string(std::getenv("HAILPOST_TEST_SERVERS")) + "/" + GetParam() + "/password";
    std::vector<Outcome> runs;

    runs.push_back(HailpostFor(server, {"--set-password", "--config", config}, passwordFile));
    EXPECT_EQ(runs.back().status, 0) << runs.back().output;
    EXPECT_EQ(ReadBytes(config).find(server.password), std::string::npos) << "stored in clear";
    EXPECT_NE(ReadBytes(config).find("\r\nPass=" + ScramblePassword(server.password) + "\r\n"),
              std::string::npos);

    runs.push_back(HailpostFor(server, {"--check", "--config", config}));
    EXPECT_EQ(runs.back().status, 0) << runs.back().output;
    const std::string logged = "Logged in to " + server.host + " port " +
                               std::to_string(server.port) + " as " + server.user;
    EXPECT_NE(runs.back().output.find(logged + (tls ? " over TLS 1." : " without encryption")),
              std::string::npos)
        << runs.back().output;
    EXPECT_NE(runs.back().output.find("; the folder " + folder + "/ exists; the page becomes " +
                                      folder + "/myip.htm. Nothing was uploaded.\n"),
              std::string::npos)
        << runs.back().output;

    // A folder the server does not have.
    byHand("no_such_folder/");
    runs.push_back(HailpostFor(server, {"--set-password", "--config", config}, passwordFile));
    runs.push_back(HailpostFor(server, {"--check", "--verbose", "--config", config}));
    EXPECT_EQ(runs.back().status, 1) << runs.back().output;
    EXPECT_NE(runs.back().output.find("The folder no_such_folder/ cannot be entered on the FTP "
                                      "server " +
                                      server.host +
                                      ": it answered CWD no_such_folder "
                                      "with 550 "),
              std::string::npos)
        << runs.back().output;
    EXPECT_NE(runs.back().output.find("\nPASS ******\n"), std::string::npos) << runs.back().output;

    // A wrong password.
    byHand(folder + "/");
    std::ofstream(work.filePath("wrong").toStdString()) << "Wrong-" << server.password << "\n";
    runs.push_back(HailpostFor(server, {"--set-password", "--config", config},
                               work.filePath("wrong").toStdString()));
    EXPECT_EQ(runs.back().status, 0) << runs.back().output;
    runs.push_back(HailpostFor(server, {"--check", "--config", config}));
    EXPECT_EQ(runs.back().status, 1) << runs.back().output;
    EXPECT_NE(runs.back().output.find("Logging in...\n"), std::string::npos) << runs.back().output;
    EXPECT_EQ(runs.back().output.find(logged), std::string::npos) << runs.back().output;

    // Nothing was uploaded by the checks, nor written beside the settings.
    std::string onServer;
    EXPECT_FALSE(ReadServerFile(server, folder + "/" + page, onServer));
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QString::fromStdString(page))));

    runs.push_back(HailpostFor(server, {"--set-password", "--config", config}, passwordFile));
    runs.push_back(HailpostFor(server, {"--publish", "--verbose", "--config", config}));
    EXPECT_EQ(runs.back().status, 0) << runs.back().output;
    EXPECT_NE(runs.back().output.find("\nSTOR " + folder + "/" + page + "\n"), std::string::npos)
        << runs.back().output;
    ASSERT_TRUE(ReadServerFile(server, folder + "/" + page, onServer));
    EXPECT_EQ(onServer, ReadBytes(work.filePath(QString::fromStdString(page)).toStdString()));
    EXPECT_NE(onServer.find("Current IP: 203.0.113.9"), std::string::npos);
    for (const Outcome& run : runs) {
        EXPECT_EQ(run.output.find(server.password), std::string::npos)
            << "the password was printed";
    }

    // The window, from the same file, with the server as it stands in the FTP Server field.
    std::filesystem::copy_file(config, "hailpost.ini");
    std::filesystem::remove(server.root + "/" + folder + "/" + page);
    TForm1& w = MakeForm();
    w.Timer1->stop();
    EXPECT_EQ(w.Edit2->text().toStdString(), server.host + ":" + std::to_string(server.port));
    EXPECT_EQ(w._FTP1.Port, 1);
    // The window's publish trusts the test's authority as the runs above did: through OpenSSL's
    // SSL_CERT_FILE, for this click alone.
    const bool hadCertFile = qEnvironmentVariableIsSet("SSL_CERT_FILE");
    const QByteArray certFile = qgetenv("SSL_CERT_FILE");
    if (!server.caFile.empty()) qputenv("SSL_CERT_FILE", QByteArray::fromStdString(server.caFile));
    w.Edit5->setText("203.0.113.9");
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    if (hadCertFile)
        qputenv("SSL_CERT_FILE", certFile);
    else
        qunsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    ASSERT_TRUE(ReadServerFile(server, folder + "/" + page, onServer));
    EXPECT_EQ(onServer, ReadFile(page));
    std::filesystem::remove_all(server.root + "/" + folder);
}

INSTANTIATE_TEST_SUITE_P(RealServers, SetUpWithoutTheWindow,
                         testing::Values("vsftpd", "pyftpd", "vsftpd_tls", "pyftpd_tls"));

// Settings errors and usage errors are status 2, with words that name the file and what is missing.
TEST(CommandLineSettings, MissingFileOrServerAndUsageErrors) {
    QTemporaryDir folder;
    const std::string config = folder.filePath("hailpost.ini").toStdString();
    Outcome o = Hailpost({"--publish", "--config", config});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.output.find("The settings file " + config + " does not exist"), std::string::npos)
        << o.output;

    std::ofstream(config, std::ios::binary) << "[Page]\r\nFile=x.htm\r\n";
    o = Hailpost({"--offline", "--config", config});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.output.find("names no FTP server (Server in section [FTP])"), std::string::npos)
        << o.output;

    for (const std::vector<std::string>& usage :
         std::vector<std::vector<std::string>>{{"--publish", "--offline"},
                                               {"--publish", "--bogus"},
                                               {"--publish", "stray"},
                                               {"--publish", "--config"}}) {
        o = Hailpost(usage);
        EXPECT_EQ(o.status, 2) << usage[1];
        EXPECT_NE(o.output.find("hailpost --help"), std::string::npos) << o.output;
    }
    o = Hailpost({"--version"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output.rfind("hailpost ", 0), 0u) << o.output;
    o = Hailpost({"--help"});
    EXPECT_EQ(o.status, 0);
    for (const char* option : {"--publish", "--offline", "--address", "--config"})
        EXPECT_NE(o.output.find(option), std::string::npos) << option;
}
