// The program's command line, run as a user runs it: the real binary, without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>

#include "platform/Command.h"
#include "settings/Wmiscio.h"
#include "support/FtpTestSupport.h"
#include "support/TestCertificates.h"

namespace {

struct Outcome {
    int status;
    std::string out;
};

// hailpost with arguments, in folder, with no display to open; withErrors: what it writes to
// standard error is in the output too.
Outcome Hailpost(const QTemporaryDir& folder, std::vector<std::string> arguments,
                 bool withErrors = false) {
    std::vector<std::string> words = {"env",
                                      "-u",
                                      "DISPLAY",
                                      "-u",
                                      "WAYLAND_DISPLAY",
                                      "-u",
                                      "QT_QPA_PLATFORM",
                                      "-C",
                                      folder.path().toStdString(),
                                      HAILPOST_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const CommandResult result = RunCommand(words, 20000, withErrors);
    EXPECT_TRUE(result.started) << result.error;
    EXPECT_FALSE(result.timedOut);
    return {result.exitCode, result.output};
}

void WriteSettings(const QTemporaryDir& folder, const std::string& bytes) {
    std::ofstream(folder.filePath("hailpost.ini").toStdString(), std::ios::binary) << bytes;
}

std::string ReadSettings(const QTemporaryDir& folder) {
    std::ifstream in(folder.filePath("hailpost.ini").toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(CommandLine, AddressPrintsWhatTheWindowWouldPublish) {
    const struct {
        const char* source;
        int status;
        const char* out;
    } rows[] = {
        {"cmd:printf 'WAN %s' 8.8.8.8", 0, "8.8.8.8\n"},
        {"cmd:printf 203.0.113.9", 0, "203.0.113.9 (special-purpose)\n"},
        {"cmd:printf 192.168.1.20", 0, "192.168.1.20 (private)\n"},
        {"cmd:printf 100.64.7.1", 0, "100.64.7.1 (shared (carrier-grade NAT))\n"},
        {"cmd:true", 1, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        QTemporaryDir folder;
        WriteSettings(folder, std::string("[Address]\r\nSource=") + row.source + "\r\n");
        const Outcome run = Hailpost(folder, {"--address"});
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.out, row.out);
    }
    // No settings file: the machine's own address, found or not, and never a window.
    QTemporaryDir bare;
    const Outcome run = Hailpost(bare, {"--address"});
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
    EXPECT_FALSE(QFileInfo::exists(bare.filePath("hailpost.ini")));
}

TEST(CommandLine, UnknownOptionsAreAUsageError) {
    QTemporaryDir folder;
    EXPECT_EQ(Hailpost(folder, {"--address", "--no-such-option"}).status, 2);
    EXPECT_EQ(Hailpost(folder, {"--address", "extra"}).status, 2);
    EXPECT_EQ(Hailpost(folder, {"--address", "--publish"}).status, 2);
}

// Where no display can be opened, asking for the window gets one line that says so and names the
// actions that need none, with exit status 2, never the toolkit's abort; a usage error is said as
// such, display or not; the actions that need no display work as ever.
TEST(CommandLine, WithoutADisplayTheWindowSaysSoInOneLine) {
    // An X display nobody serves: no socket of that number on this machine.
    int number = 90;
    while (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(number))) ++number;
    const std::string absent = ":" + std::to_string(number);
    const std::string needsDisplay = "hailpost: the window needs a display, and ";
    const struct {
        const char* display;  // nullptr: no DISPLAY at all
        std::vector<std::string> arguments;
        int status;
        std::string firstWords;
    } rows[] = {
        {nullptr, {}, 2, needsDisplay + "none is set"},
        {nullptr, {"--user-dir"}, 2, needsDisplay + "none is set"},
        {nullptr, {"--config", "x.ini"}, 2, needsDisplay + "none is set"},
        {nullptr, {"--bogus"}, 2, "Unknown option 'bogus'."},
        {nullptr, {"extra"}, 2, "Unexpected argument: extra"},
        {absent.c_str(), {}, 2, needsDisplay + "the display " + absent + " could not be opened"},
        {absent.c_str(), {"--bogus"}, 2, "Unknown option 'bogus'."},
        {nullptr, {"--version"}, 0, "hailpost "},
        {nullptr, {"--help"}, 0, "Usage: "},
    };
    for (const auto& row : rows) {
        QTemporaryDir home;
        std::vector<std::string> words = {"env",
                                          "-u",
                                          "DISPLAY",
                                          "-u",
                                          "WAYLAND_DISPLAY",
                                          "-u",
                                          "QT_QPA_PLATFORM",
                                          "-C",
                                          home.path().toStdString(),
                                          "HOME=" + home.path().toStdString(),
                                          "XDG_CONFIG_HOME="};
        if (row.display != nullptr) words.push_back(std::string("DISPLAY=") + row.display);
        words.push_back(HAILPOST_BINARY);
        words.insert(words.end(), row.arguments.begin(), row.arguments.end());
        const std::string shown = (row.display ? std::string(row.display) + " " : "") +
                                  (row.arguments.empty() ? "" : row.arguments.front());
        SCOPED_TRACE(shown);
        const CommandResult result = RunCommand(words, 20000, true);
        EXPECT_EQ(result.exitCode, row.status) << result.output;
        EXPECT_EQ(result.output.rfind(row.firstWords, 0), 0u) << result.output;
        if (row.firstWords.rfind(needsDisplay, 0) == 0) {
            EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1)
                << result.output;
            EXPECT_NE(result.output.find("--publish"), std::string::npos);
            EXPECT_NE(result.output.find("--watch"), std::string::npos);
        }
        // Nothing was made for the window that never opened.
        EXPECT_FALSE(QFileInfo::exists(home.filePath(".config/hailpost")));
    }
}

// Qt's offscreen platform needs no display: the window starts (and runs until it is stopped).
TEST(CommandLine, TheOffscreenPlatformStartsTheWindow) {
    QTemporaryDir folder;
    for (const std::vector<std::string>& platform :
         {std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", HAILPOST_BINARY},
          std::vector<std::string>{HAILPOST_BINARY, "-platform", "offscreen"}}) {
        std::vector<std::string> words = {"env",
                                          "-u",
                                          "DISPLAY",
                                          "-u",
                                          "WAYLAND_DISPLAY",
                                          "-u",
                                          "QT_QPA_PLATFORM",
                                          "-C",
                                          folder.path().toStdString()};
        words.insert(words.end(), platform.begin(), platform.end());
        const CommandResult result = RunCommand(words, 3000, true);
        EXPECT_TRUE(result.timedOut) << "ended with " << result.exitCode << ": " << result.output;
        EXPECT_EQ(result.output.find("needs a display"), std::string::npos) << result.output;
    }
}

// --user-dir: the settings file and everything else live in $XDG_CONFIG_HOME/hailpost (or
// ~/.config/hailpost), made for the user alone when it is new.
TEST(CommandLine, UserDirWorksInTheUsersConfigFolder) {
    QTemporaryDir home;
    const std::string folder = home.filePath(".config/hailpost").toStdString();
    for (const bool xdg : {false, true}) {
        SCOPED_TRACE(xdg ? "XDG_CONFIG_HOME" : "HOME");
        const std::string config = xdg ? home.filePath("xdg").toStdString() : "";
        const std::string target = xdg ? config + "/hailpost" : folder;
        std::vector<std::string> words = {
            "env", "-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", "HOME=" + home.path().toStdString()};
        words.push_back(xdg ? "XDG_CONFIG_HOME=" + config : "XDG_CONFIG_HOME=");
        words.insert(words.end(), {HAILPOST_BINARY, "--user-dir", "--address"});
        // A first run makes the folder; a settings file put there is the one the second run reads.
        RunCommand(words, 20000);
        ASSERT_TRUE(QFileInfo(QString::fromStdString(target)).isDir()) << target;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::ofstream(target + "/hailpost.ini", std::ios::binary)
            << "[Address]\r\nSource=cmd:printf 192.168.7.7\r\n";
        const CommandResult result = RunCommand(words, 20000);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, "192.168.7.7 (private)\n");
    }
}

namespace {

// After the login: passive upload of myip.htm, logout.
std::vector<Step> UploadAndQuit() {
    return {S::On("PASV", "227 Passive ({PASV})\r\n"),
            S::On("STOR myip.htm", "150 Go\r\n").WithData(S::Receive(), "226 Stored\r\n"),
            S::On("QUIT", "221 Bye\r\n")};
}

std::string PublishSettings(const ScriptedFtpServer& server, const std::string& ftpLines) {
    return "[Page]\r\nFile=myip.htm\r\n\r\n[FTP]\r\nServer=" + server.Host() +
           "\r\nUser=jo\r\nPort=" + std::to_string(server.Port()) + "\r\n" + ftpLines;
}

// The last line of output.
std::string LastLine(const std::string& output) {
    const std::size_t end = output.size() - (!output.empty() && output.back() == '\n');
    const std::size_t start = output.rfind('\n', end - 1);
    return output.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

}  // namespace

// --offline takes Security and Fingerprint from the settings file as the window does: a value it
// cannot use is said on standard error before the publish; plain asks nothing and its last line
// is the old one; auto (the default) asks for TLS and, refused, goes on and says so.
TEST(CommandLine, PublishTakesTheSecuritySettingsFromTheSettingsFile) {
    const struct {
        const char* lines;
        const char* problem;  // the first line of output; empty: none
        bool asks;
    } rows[] = {
        {"Security=plain\r\nFingerprint=3F:A0\r\n",
         "The trusted certificate \"3F:A0\" in the settings file is no SHA-256 fingerprint (64 "
         "hexadecimal digits); it is ignored.",
         false},
        {"", "", true},
        {"Security=secure\r\n",
         "The FTP security \"secure\" in the settings file is none of plain, auto and tls; auto is "
         "used.",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lines);
        std::vector<Step> script = LoginSteps("jo") + UploadAndQuit();
        if (row.asks)
            script.insert(script.begin() + 1, S::On("AUTH TLS", "502 Command not implemented\r\n"));
        ScriptedFtpServer server(script);
        server.Start();
        QTemporaryDir folder;
        WriteSettings(folder, PublishSettings(server, row.lines));
        const Outcome run = Hailpost(folder, {"--offline"}, /*withErrors=*/true);
        EXPECT_EQ(run.status, 0) << run.out;
        if (*row.problem) {
            EXPECT_EQ(run.out.substr(0, run.out.find('\n')), row.problem) << run.out;
        }
        const std::string last = LastLine(run.out);
        EXPECT_EQ(last.rfind("Updated: ", 0), 0u) << run.out;
        const std::string inClear =
            "; the FTP server does not offer TLS: the password was sent unencrypted";
        if (row.asks) {
            EXPECT_EQ(last.substr(last.find(';')), inClear) << run.out;
        } else {
            EXPECT_EQ(last.find(';'), std::string::npos) << run.out;
        }
        ASSERT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
        std::vector<std::string> session = {"USER jo", "PASS ",         "TYPE I",
                                            "PASV",    "STOR myip.htm", "QUIT"};
        if (row.asks) session.insert(session.begin(), "AUTH TLS");
        EXPECT_EQ(server.Transcript(), session);
    }
}

// A self-signed server: --offline stops before the user name with status 1, says why with the
// fingerprint and the Fingerprint= line that trusts it; with that line added, it publishes over
// TLS.
TEST(CommandLine, AnUntrustedCertificateIsRefusedWithTheLineThatTrustsIt) {
    const TestPki& pki = TestPki::Shared();
    const std::string fingerprint = TestPki::Fingerprint(pki.SelfSigned().cert);
    const Step greeting = S::Connect("220 TLS server\r\n");
    const Step startTls = S::On("AUTH TLS", "234 Go ahead\r\n").ThenTls();
    ScriptedFtpServer server(
        std::vector<Step>{
            greeting, startTls, greeting, startTls, S::On("USER jo", "331 Password please\r\n"),
            S::On("PASS *", "230 In\r\n"), S::On("PBSZ 0", "200 PBSZ=0\r\n"),
            S::On("PROT P", "200 Protection set\r\n"), S::On("TYPE I", "200 Binary\r\n")} +
        UploadAndQuit());
    server.UseCertificate(pki.SelfSigned().cert, pki.SelfSigned().key);
    server.Start();
    QTemporaryDir folder;
    const std::string settings = PublishSettings(server, "");
    WriteSettings(folder, settings);

    Outcome run = Hailpost(folder, {"--offline"}, /*withErrors=*/true);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("The certificate of the FTP server 127.0.0.1 is not trusted: the "
                           "certificate is self-signed. Its SHA-256 fingerprint is " +
                           fingerprint + ". The user name and password were not sent.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(LastLine(run.out),
              "If this is your FTP server's own certificate, trust it with the line Fingerprint=" +
                  fingerprint +
                  " in section [FTP] of hailpost.ini (or with the window's Options dialog), then "
                  "publish again.");
    // Nothing was trusted by itself.
    EXPECT_EQ(ReadSettings(folder).find("Fingerprint="), std::string::npos);

    WriteSettings(folder, settings + "Fingerprint=" + fingerprint + "\r\n");
    run = Hailpost(folder, {"--offline"}, /*withErrors=*/true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(LastLine(run.out).rfind("Updated: ", 0), 0u) << run.out;
    EXPECT_EQ(LastLine(run.out).find(';'), std::string::npos) << run.out;
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    EXPECT_EQ(server.Transcript(),
              (std::vector<std::string>{"AUTH TLS", "AUTH TLS", "USER jo", "PASS ", "PBSZ 0",
                                        "PROT P", "TYPE I", "PASV", "STOR myip.htm", "QUIT"}));
    EXPECT_EQ(server.DataTlsRecords().size(), 1u);
}

// --history prints the history beside the settings file: a line for each publish from the
// command line, good or failed, by whom and how it ended, never the password; before the first
// publish it says where the history will be.
TEST(CommandLine, HistoryPrintsEachPublishOfTheSettingsFile) {
    const std::string password = "Hail 2 you";
    ScriptedFtpServer server(LoginSteps("jo") + UploadAndQuit() +
                             std::vector<Step>{S::Connect("220 Scripted server\r\n"),
                                               S::On("USER jo", "331 Password please\r\n"),
                                               S::On("PASS *", "530 Login incorrect.\r\n"),
                                               S::On("QUIT", "221 Bye\r\n")});
    server.Start();
    QTemporaryDir folder;
    WriteSettings(
        folder,
        PublishSettings(server, "Security=plain\r\nPass=" + ScramblePassword(password) + "\r\n") +
            "\r\n[Address]\r\nSource=cmd:printf 203.0.113.9\r\n");
    Outcome run = Hailpost(folder, {"--history"}, /*withErrors=*/true);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "No publish has been recorded yet: the history is kept in " +
                           folder.filePath("history.log").toStdString() + ".\n");

    EXPECT_EQ(Hailpost(folder, {"--publish"}).status, 0);
    EXPECT_EQ(Hailpost(folder, {"--offline"}).status, 1);
    run = Hailpost(folder, {"--history"});  // standard output only
    EXPECT_EQ(run.status, 0);
    const std::string time = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d)";
    const std::string where =
        " \\| 203\\.0\\.113\\.9 \\| 127\\.0\\.0\\.1:" + std::to_string(server.Port()) + " \\| ";
    const std::regex expected(time + " \\| online by hailpost --publish" + where + "published\n" +
                              time + " \\| offline by hailpost --offline" + where +
                              "failed: Login incorrect\\.\n");
    EXPECT_TRUE(std::regex_match(run.out, expected)) << run.out;
    EXPECT_EQ(run.out.find(password), std::string::npos) << "the password is in the history";
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
}

// A windowless action on a settings file that does not exist says where it looked, and, when the
// user's own folder ($XDG_CONFIG_HOME/hailpost) holds a settings file, that --user-dir uses it.
TEST(CommandLine, AMissingSettingsFileSaysWhereItLookedAndSuggestsUserDir) {
    QTemporaryDir home;
    const std::string config = home.filePath("config").toStdString();
    const std::string own = config + "/hailpost/hailpost.ini";
    const std::string suggestion =
        "Your own folder holds one, " + own + ": add --user-dir to use it.\n";
    QTemporaryDir folder;
    const std::string here = folder.path().toStdString();
    const std::string missing = "The settings file hailpost.ini does not exist.\n";
    const struct {
        const char* name;
        bool ownExists;
        std::vector<std::string> arguments;
        std::string said;
    } rows[] = {
        {"nothing anywhere",
         false,
         {"--publish"},
         missing + "It was looked for as " + here + "/hailpost.ini.\n"},
        {"one in the own folder",
         true,
         {"--watch"},
         missing + "It was looked for as " + here + "/hailpost.ini.\n" + suggestion},
        {"an absolute name",
         true,
         {"--offline", "--config", here + "/other.ini"},
         "The settings file " + here + "/other.ini does not exist.\n" + suggestion},
        {"no history and no settings file",
         true,
         {"--history"},
         missing + "It was looked for as " + here + "/hailpost.ini.\n" + suggestion},
        {"--user-dir looks in the own folder",
         false,
         {"--user-dir", "--publish"},
         missing + "It was looked for as " + own + ".\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(QString::fromStdString(config)).removeRecursively();
        if (row.ownExists) {
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(config + "/hailpost")));
            std::ofstream(own, std::ios::binary) << "[Page]\r\nFile=x.htm\r\n";
        }
        std::vector<std::string> words = {"env",
                                          "-u",
                                          "DISPLAY",
                                          "-u",
                                          "WAYLAND_DISPLAY",
                                          "-u",
                                          "QT_QPA_PLATFORM",
                                          "-C",
                                          here,
                                          "HOME=" + home.path().toStdString(),
                                          "XDG_CONFIG_HOME=" + config,
                                          HAILPOST_BINARY};
        words.insert(words.end(), row.arguments.begin(), row.arguments.end());
        const CommandResult result = RunCommand(words, 20000, /*withErrors=*/true);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.output, row.said);
    }
}
