// hailpost --watch against a real server (vsftpd or pyftpdlib on loopback): it publishes each
// settled address change once, with what the settings file holds then, retries a refused login
// with growing pauses, takes a password set meanwhile, and on SIGTERM leaves the OFFLINE page
// (OfflineOnExit) and exits 0; with a check URL the site does not serve yet, it checks again
// without uploading again. The pauses are shortened through HAILPOST_AUTO_PUBLISH_TIMING.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Command.h"
#include "settings/Wmiscio.h"
#include "support/RealFtpServer.h"

extern char** environ;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The watch, running in folder (its address from "cmd:cat address.txt" there), its standard error
// in folder/watch.log.
class Watch {
  public:
    Watch(const QTemporaryDir& folder, const std::string& timing, bool verbose = false)
        : folder_(folder) {
        const std::string log = folder.filePath("watch.log").toStdString();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addchdir_np(&actions, folder.path().toStdString().c_str());
        const std::string timingVariable = "HAILPOST_AUTO_PUBLISH_TIMING=" + timing;
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.push_back(*e);
        env.push_back(const_cast<char*>(timingVariable.c_str()));
        env.push_back(nullptr);
        const char* argv[] = {
            HAILPOST_BINARY, "--watch", "--config", "hailpost.ini", verbose ? "--verbose" : nullptr,
            nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, HAILPOST_BINARY, &actions, nullptr, const_cast<char**>(argv),
                                env.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Watch() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string Log() const { return ReadAll(folder_.filePath("watch.log").toStdString()); }
    // Waits (bounded) until the log holds part count times.
    bool WaitForLog(const std::string& part, int count, int timeoutMs) const {
        return QTest::qWaitFor([&] { return Count(Log(), part) >= count; }, timeoutMs);
    }
    // SIGTERM, then the exit status (-1 when it did not end within timeoutMs).
    int Stop(int timeoutMs) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            QTest::qWait(20);
        }
        return -1;
    }

  private:
    const QTemporaryDir& folder_;
    pid_t pid_ = -1;
};

std::string SettingsText(const RealFtpServer& server, const std::string& password,
                         bool offlineOnExit) {
    return "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=watch.htm\r\n\r\n[FTP]\r\nServer=" +
           server.host + "\r\nUser=" + server.user + "\r\nPass=" + ScramblePassword(password) +
           "\r\nPort=" + std::to_string(server.port) +
           "\r\n\r\n[Address]\r\nIP=\r\nSource=cmd:cat address.txt\r\n" +
           (offlineOnExit ? "\r\n[Publish]\r\nOfflineOnExit=1\r\n" : "");
}

}  // namespace

// The page goes to a folder the web server serves (/site/ is the FTP server's root), but the check
// URL names a file the site does not hold yet: the upload is made once, then only the check is
// repeated on the growing pauses; once the site shows the page the check passes. The page on the
// FTP server keeps its time throughout, and the log tells one upload.
TEST(Watch, AFailedCheckIsCheckedAgainWithoutASecondUpload) {
    SKIP_WITHOUT_REAL_FTP_SERVER("vsftpd");
    const RealFtpServer server = LoadRealFtpServer("vsftpd");
    const std::string web = TestWebServerUrl();
    ASSERT_FALSE(web.empty()) << "the test web server is not running";
    const std::string served = server.root + "/watch_check";
    std::filesystem::remove_all(served);
    ASSERT_TRUE(std::filesystem::create_directory(served));
    std::filesystem::permissions(served, std::filesystem::perms::all);
    QTemporaryDir folder;
    std::string settings = SettingsText(server, server.password, false);
    settings.replace(settings.find("Path=\r\n"), 7, "Path=watch_check/\r\n");
    settings += "\r\n[Publish]\r\nVerifyUrl=" + web + "/site/watch_check/shown.htm\r\n";
    WriteAll(folder.filePath("hailpost.ini").toStdString(), settings);
    WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.6\n");
    // Settle at once; pauses of 1, 2 and 4 s (the longest).
    Watch watch(folder, "0,1000,4000,300");
    ASSERT_TRUE(watch.WaitForLog("online failed again", 2, 20000)) << watch.Log();
    const std::string uploaded = served + "/watch.htm";
    ASSERT_TRUE(std::filesystem::exists(uploaded)) << watch.Log();
    const auto uploadedAt = std::filesystem::last_write_time(uploaded);
    std::filesystem::copy_file(uploaded, served + "/shown.htm");
    ASSERT_TRUE(watch.WaitForLog("checked 203.0.113.6 online", 1, 20000)) << watch.Log();
    const std::string log = watch.Log();
    EXPECT_EQ(Count(log, "uploaded 203.0.113.6"), 1) << log;
    EXPECT_NE(log.find("but the check online failed"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "published "), 0) << log;
    EXPECT_EQ(std::filesystem::last_write_time(uploaded), uploadedAt);
    EXPECT_EQ(log.find(server.password), std::string::npos) << "the password was printed";
    EXPECT_EQ(watch.Stop(20000), 0) << watch.Log();
    std::filesystem::remove_all(served);
}

TEST(Watch, PublishesEachSettledChangeOnceAndTheOfflinePageOnSigterm) {
    SKIP_WITHOUT_REAL_FTP_SERVER("vsftpd");
    const RealFtpServer server = LoadRealFtpServer("vsftpd");
    QTemporaryDir folder;
    WriteAll(folder.filePath("hailpost.ini").toStdString(),
             SettingsText(server, server.password, true));
    WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.1\n");
    // Settle 1.5 s, the address source asked every 300 ms.
    Watch watch(folder, "1500,400,3200,300");
    ASSERT_TRUE(watch.WaitForLog("published 203.0.113.1", 1, 15000)) << watch.Log();
    std::string page;
    ASSERT_TRUE(ReadServerFile(server, "watch.htm", page));
    EXPECT_NE(page.find("Current IP: 203.0.113.1"), std::string::npos);

    // Another program changes the name meanwhile: the next publish carries it, and the watch's
    // saves keep it in the file.
    const std::string settingsPath = folder.filePath("hailpost.ini").toStdString();
    std::string settings = ReadAll(settingsPath);
    settings.replace(settings.find("Name=jo@example.com"), 19, "Name=ann@example.com");
    WriteAll(settingsPath, settings);

    // Two changes in a moment: only the address that stays is published.
    WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.2\n");
    QTest::qWait(500);
    WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.3\n");
    ASSERT_TRUE(watch.WaitForLog("published 203.0.113.3", 1, 15000)) << watch.Log();
    QTest::qWait(2500);  // long enough for any further publish
    const std::string log = watch.Log();
    EXPECT_EQ(Count(log, "published "), 2) << log;
    EXPECT_EQ(Count(log, "203.0.113.2"), 0) << log;
    ASSERT_TRUE(ReadServerFile(server, "watch.htm", page));
    EXPECT_NE(page.find("email: ann@example.com"), std::string::npos);
    EXPECT_NE(ReadAll(settingsPath).find("\r\nName=ann@example.com\r\n"), std::string::npos);
    EXPECT_NE(ReadAll(settingsPath).find("\r\nIP=203.0.113.3\r\n"), std::string::npos);

    EXPECT_EQ(watch.Stop(20000), 0) << watch.Log();
    ASSERT_TRUE(ReadServerFile(server, "watch.htm", page));
    EXPECT_NE(page.find("Current IP: OFFLINE"), std::string::npos);
    EXPECT_NE(watch.Log().find("published the OFFLINE page"), std::string::npos) << watch.Log();
    EXPECT_EQ(watch.Log().find(server.password), std::string::npos) << "the password was printed";
}

TEST(Watch, ARefusedLoginIsRetriedWithGrowingPauses) {
    SKIP_WITHOUT_REAL_FTP_SERVER("vsftpd");
    const RealFtpServer server = LoadRealFtpServer("vsftpd");
    QTemporaryDir folder;
    const std::string wrong = "Wrong-" + server.password;
    WriteAll(folder.filePath("hailpost.ini").toStdString(), SettingsText(server, wrong, false));
    WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.4\n");
    // Settle at once; pauses of 1, 2 and 4 s (the longest), as 30 s, 1 and 2 min would be.
    Watch watch(folder, "0,1000,4000,300");
    ASSERT_TRUE(watch.WaitForLog("failed", 3, 20000)) << watch.Log();
    const std::string log = watch.Log();
    EXPECT_NE(log.find("Next try in 1 s."), std::string::npos) << log;
    EXPECT_NE(log.find("Next try in 2 s."), std::string::npos) << log;
    EXPECT_NE(log.find("Next try in 4 s."), std::string::npos) << log;
    EXPECT_EQ(Count(log, "published "), 0) << log;
    EXPECT_EQ(log.find(wrong), std::string::npos) << "the password was printed";
    EXPECT_EQ(watch.Stop(20000), 0) << watch.Log();
}

// --set-password while --watch --verbose runs and keeps failing with the old password: the
// watch's next try logs in with the new one, and its saves (IP) leave the new password in the
// file; its dialogue shows on standard error, the password never.
TEST(Watch, APasswordSetMeanwhileIsUsedAndKept) {
    SKIP_WITHOUT_REAL_FTP_SERVER("pyftpd");
    const RealFtpServer server = LoadRealFtpServer("pyftpd");
    QTemporaryDir folder;
    const std::string settingsPath = folder.filePath("hailpost.ini").toStdString();
    WriteAll(settingsPath, SettingsText(server, "Wrong-" + server.password, false));
    WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.5\n");
    Watch watch(folder, "0,1000,4000,300", /*verbose=*/true);
    ASSERT_TRUE(watch.WaitForLog("failed", 1, 20000)) << watch.Log();

    const std::string passwordFile =
        std::string(std::getenv("HAILPOST_TEST_SERVERS")) + "/pyftpd/password";
    const CommandResult set =
        RunCommand({"sh", "-c", "exec \"$0\" --set-password --config \"$1\" < \"$2\"",
                    HAILPOST_BINARY, settingsPath, passwordFile},
                   20000, /*withErrors=*/true);
    EXPECT_EQ(set.exitCode, 0) << set.output;
    ASSERT_TRUE(watch.WaitForLog("published 203.0.113.5", 1, 20000)) << watch.Log();
    const std::string settings = ReadAll(settingsPath);
    EXPECT_NE(settings.find("\r\nPass=" + ScramblePassword(server.password) + "\r\n"),
              std::string::npos);
    EXPECT_NE(settings.find("\r\nIP=203.0.113.5\r\n"), std::string::npos);
    EXPECT_EQ(watch.Stop(20000), 0) << watch.Log();
    // --verbose: the dialogue, each line with the time, the password masked.
    EXPECT_GE(Count(watch.Log(), " PASS ******\n"), 2) << watch.Log();
    EXPECT_GE(Count(watch.Log(), " STOR watch.htm\n"), 1) << watch.Log();
    EXPECT_EQ(watch.Log().find(server.password), std::string::npos) << "the password was printed";
    EXPECT_EQ(set.output.find(server.password), std::string::npos) << "the password was printed";
}

// Two sources that must agree (Agree=2): the test web server, which says 203.0.113.45, and a
// command. While they disagree nothing is published and the log says which said what; once the
// command says the same, that address is published.
TEST(Watch, TwoSourcesThatMustAgreePublishOnlyOnceTheyDo) {
    SKIP_WITHOUT_REAL_FTP_SERVER("vsftpd");
    const RealFtpServer server = LoadRealFtpServer("vsftpd");
    const std::string web = TestWebServerUrl();
    ASSERT_FALSE(web.empty()) << "the test web server is not running";
    QTemporaryDir folder;
    std::string settings = SettingsText(server, server.password, false);
    settings.replace(settings.find("File=watch.htm"), 14, "File=agree.htm");
    const std::string single = "Source=cmd:cat address.txt\r\n";
    settings.replace(settings.find(single), single.size(),
                     "Source=web:" + web + "/ip.txt, cmd:cat address.txt\r\nAgree=2\r\n");
    WriteAll(folder.filePath("hailpost.ini").toStdString(), settings);
    WriteAll(folder.filePath("address.txt").toStdString(), "192.0.2.9\n");
    std::filesystem::remove(server.root + "/agree.htm");
    // Settle at once; the sources asked every second.
    Watch watch(folder, "0,1000,4000,1000");
    const std::string disagree = "The address sources disagree: web:" + web +
                                 "/ip.txt says 203.0.113.45, cmd:cat address.txt says 192.0.2.9; "
                                 "2 must agree; nothing is published until they do";
    ASSERT_TRUE(watch.WaitForLog(disagree, 2, 15000)) << watch.Log();
    EXPECT_EQ(Count(watch.Log(), "published 1") + Count(watch.Log(), "published 2"), 0)
        << watch.Log();
    EXPECT_FALSE(std::filesystem::exists(server.root + "/agree.htm"));

    WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.45\n");
    ASSERT_TRUE(watch.WaitForLog("published 203.0.113.45", 1, 15000)) << watch.Log();
    std::string page;
    ASSERT_TRUE(ReadServerFile(server, "agree.htm", page));
    EXPECT_NE(page.find("Current IP: 203.0.113.45"), std::string::npos);
    EXPECT_EQ(watch.Stop(20000), 0) << watch.Log();
}
