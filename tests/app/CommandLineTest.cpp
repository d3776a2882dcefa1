// The program's command line, run as a user runs it: the real binary, without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fstream>

#include "platform/Command.h"
#include "support/FtpTestSupport.h"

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

// --offline takes Security and Fingerprint from the settings file as the window does: a value it
// cannot use is said on standard error before the publish, and with plain the session is the one
// it always was and the final line has no word on encryption.
TEST(CommandLine, PublishTakesTheSecuritySettingsFromTheSettingsFile) {
    ScriptedFtpServer server(
        LoginSteps("jo") +
        std::vector<Step>{
            S::On("PASV", "227 Passive ({PASV})\r\n"),
            S::On("STOR myip.htm", "150 Go\r\n").WithData(S::Receive(), "226 Stored\r\n"),
            S::On("QUIT", "221 Bye\r\n"),
        });
    server.Start();
    QTemporaryDir folder;
    WriteSettings(folder, "[Page]\r\nFile=myip.htm\r\n\r\n[FTP]\r\nServer=" + server.Host() +
                              "\r\nUser=jo\r\nPort=" + std::to_string(server.Port()) +
                              "\r\nSecurity=plain\r\nFingerprint=3F:A0\r\n");
    const Outcome run = Hailpost(folder, {"--offline"}, /*withErrors=*/true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.rfind("The trusted certificate \"3F:A0\" in the settings file is no SHA-256 "
                            "fingerprint (64 hexadecimal digits); it is ignored.\n",
                            0),
              0u)
        << run.out;
    const std::size_t last = run.out.rfind("\nUpdated: ");
    ASSERT_NE(last, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(';', last), std::string::npos) << run.out;
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    EXPECT_EQ(server.Transcript(), (std::vector<std::string>{"USER jo", "PASS ", "TYPE I", "PASV",
                                                             "STOR myip.htm", "QUIT"}));
}
