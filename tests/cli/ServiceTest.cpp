// hailpost --watch as systemd runs it: the notifications a Type=notify service sends (READY=1,
// STATUS=, WATCHDOG=1, STOPPING=1) read from a datagram socket of the test's own, as the service
// manager would read them, and the password given as the service's credential
// (PasswordStore=credential, CREDENTIALS_DIRECTORY), against the real FTP server on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Command.h"
#include "settings/Wmiscio.h"
#include "support/RealFtpServer.h"
#include "support/ScriptedStunServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The service manager's end of NOTIFY_SOCKET: a datagram socket bound in folder.
class NotifySocket {
  public:
    explicit NotifySocket(const QTemporaryDir& folder)
        : path_(folder.filePath("notify").toStdString()) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    ~NotifySocket() { ::close(fd_); }
    const std::string& Path() const { return path_; }
    // The next datagram within timeoutMs, or "" when none came.
    std::string Next(int timeoutMs) {
        pollfd wait{fd_, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) != 1) return "";
        char bytes[4096];
        const ssize_t got = ::recv(fd_, bytes, sizeof(bytes), 0);
        return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : "";
    }
    // Datagrams until one holds part (bounded by timeoutMs), all of them kept in seen; whether
    // one did.
    bool WaitFor(const std::string& part, int timeoutMs, std::vector<std::string>& seen) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            const std::string datagram = Next(std::max(left, 1));
            if (datagram.empty()) continue;
            seen.push_back(datagram);
            if (datagram.find(part) != std::string::npos) return true;
        }
        return false;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

// hailpost --watch in folder with the environment's own variables and extra ones, its standard
// error in folder/watch.log.
class ServiceWatch {
  public:
    ServiceWatch(const QTemporaryDir& folder, const std::vector<std::string>& extra)
        : folder_(folder), extra_(extra) {
        const std::string log = folder.filePath("watch.log").toStdString();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addchdir_np(&actions, folder.path().toStdString().c_str());
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string variable(*e);
            if (variable.rfind("DISPLAY=", 0) != 0 && variable.rfind("NOTIFY_SOCKET=", 0) != 0 &&
                variable.rfind("WATCHDOG_", 0) != 0 &&
                variable.rfind("CREDENTIALS_DIRECTORY=", 0) != 0)
                env.push_back(*e);
        }
        for (std::string& variable : extra_) env.push_back(variable.data());
        env.push_back(nullptr);
        const char* argv[] = {HAILPOST_BINARY, "--watch", "--config", "hailpost.ini", nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, HAILPOST_BINARY, &actions, nullptr, const_cast<char**>(argv),
                                env.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ServiceWatch() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string Log() const { return ReadAll(folder_.filePath("watch.log").toStdString()); }
    bool WaitForLog(const std::string& part, int timeoutMs) const {
        return QTest::qWaitFor([&] { return Log().find(part) != std::string::npos; }, timeoutMs);
    }
    void Terminate() { ::kill(pid_, SIGTERM); }
    // The exit status once it ended (-1 when it did not within timeoutMs).
    int Wait(int timeoutMs) {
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
    std::vector<std::string> extra_;
    pid_t pid_ = -1;
};

std::string SettingsText(const RealFtpServer& server, const std::string& passLine,
                         const std::string& extraFtp, const std::string& source) {
    return "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=service.htm\r\n\r\n[FTP]\r\nServer=" +
           server.host + "\r\nUser=" + server.user + "\r\n" + passLine +
           "Port=" + std::to_string(server.port) + "\r\n" + extraFtp +
           "\r\n[Address]\r\nIP=\r\nSource=" + source + "\r\n\r\n[Publish]\r\nOfflineOnExit=1\r\n";
}

int Count(const std::vector<std::string>& datagrams, const std::string& part) {
    int n = 0;
    for (const std::string& datagram : datagrams)
        if (datagram.find(part) != std::string::npos) ++n;
    return n;
}

}  // namespace

// READY=1 once the first address is known, a STATUS= line after the publish and after a failure,
// WATCHDOG=1 twice a second for WATCHDOG_USEC=1000000, and STOPPING=1 before the OFFLINE upload.
TEST(Service, NotifiesReadyStatusWatchdogAndStopping) {
    SKIP_WITHOUT_REAL_FTP_SERVER("vsftpd");
    const RealFtpServer server = LoadRealFtpServer("vsftpd");
    QTemporaryDir folder;
    const std::string settingsPath = folder.filePath("hailpost.ini").toStdString();
    WriteAll(settingsPath,
             SettingsText(server, "Pass=" + ScramblePassword(server.password) + "\r\n", "",
                          "cmd:cat address.txt"));
    WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.21\n");
    NotifySocket manager(folder);
    ServiceWatch watch(folder, {"NOTIFY_SOCKET=" + manager.Path(), "WATCHDOG_USEC=1000000",
                                "HAILPOST_AUTO_PUBLISH_TIMING=0,1000,4000,300"});
    std::vector<std::string> seen;
    ASSERT_TRUE(manager.WaitFor("READY=1", 15000, seen)) << watch.Log();
    ASSERT_TRUE(manager.WaitFor("STATUS=Published 203.0.113.21 at ", 15000, seen)) << watch.Log();
    EXPECT_NE(seen.back().find(" to " + server.host + "; next check "), std::string::npos)
        << seen.back();

    // The watchdog's rhythm: half of WATCHDOG_USEC.
    seen.clear();
    const auto from = Clock::now();
    while (Clock::now() - from < std::chrono::milliseconds(2600)) {
        const std::string datagram = manager.Next(200);
        if (!datagram.empty()) seen.push_back(datagram);
    }
    EXPECT_GE(Count(seen, "WATCHDOG=1"), 4);
    EXPECT_LE(Count(seen, "WATCHDOG=1"), 6);

    // A failure: the password in the file is now a wrong one.
    std::string settings = ReadAll(settingsPath);
    const std::string pass = "Pass=" + ScramblePassword(server.password);
    settings.replace(settings.find(pass), pass.size(),
                     "Pass=" + ScramblePassword("Wrong-" + server.password));
    WriteAll(settingsPath, settings);
    WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.22\n");
    seen.clear();
    ASSERT_TRUE(manager.WaitFor("STATUS=Publish failed at ", 15000, seen)) << watch.Log();
    EXPECT_NE(seen.back().find("; next try "), std::string::npos) << seen.back();
    EXPECT_EQ(seen.back().find('\n'), std::string::npos) << "one line: " << seen.back();

    // The right password again, then the stop: STOPPING=1 comes before the OFFLINE page went up.
    const std::string wrong = "Pass=" + ScramblePassword("Wrong-" + server.password);
    settings = ReadAll(settingsPath);
    settings.replace(settings.find(wrong), wrong.size(), pass);
    WriteAll(settingsPath, settings);
    ASSERT_TRUE(manager.WaitFor("STATUS=Published 203.0.113.22", 15000, seen)) << watch.Log();
    watch.Terminate();
    ASSERT_TRUE(manager.WaitFor("STOPPING=1", 15000, seen)) << watch.Log();
    EXPECT_EQ(watch.Log().find("published the OFFLINE page"), std::string::npos) << watch.Log();
    EXPECT_EQ(watch.Wait(20000), 0) << watch.Log();
    EXPECT_NE(watch.Log().find("published the OFFLINE page"), std::string::npos) << watch.Log();
    std::string page;
    ASSERT_TRUE(ReadServerFile(server, "service.htm", page));
    EXPECT_NE(page.find("Current IP: OFFLINE"), std::string::npos);
    EXPECT_EQ(watch.Log().find(server.password), std::string::npos) << "the password was printed";
}

// A public lookup that does not end (a STUN server that never answers, a long Timeout): once it
// has run for the watchdog's interval the pings stop, so that systemd restarts the service.
TEST(Service, TheWatchdogStopsWhileALookupHangs) {
    SKIP_WITHOUT_REAL_FTP_SERVER("vsftpd");
    const RealFtpServer server = LoadRealFtpServer("vsftpd");
    ScriptedStunServer stun({});  // silence, whatever is asked
    QTemporaryDir folder;
    WriteAll(folder.filePath("hailpost.ini").toStdString(),
             SettingsText(server, "Pass=" + ScramblePassword(server.password) + "\r\n",
                          "Timeout=60\r\n", "stun:127.0.0.1:" + std::to_string(stun.Port())));
    NotifySocket manager(folder);
    ServiceWatch watch(folder, {"NOTIFY_SOCKET=" + manager.Path(), "WATCHDOG_USEC=1000000"});
    ASSERT_TRUE(watch.WaitForLog("watching the address", 15000)) << watch.Log();
    // Once the lookup is out (its first request at the STUN server) and has run past the first
    // interval, nothing more for three of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stun.Requests().empty(); }, 15000))
        << "the STUN server was never asked";
    QTest::qWait(1500);
    while (!manager.Next(0).empty()) {
    }
    std::vector<std::string> seen;
    const auto from = Clock::now();
    while (Clock::now() - from < std::chrono::milliseconds(3000)) {
        const std::string datagram = manager.Next(200);
        if (!datagram.empty()) seen.push_back(datagram);
    }
    EXPECT_EQ(Count(seen, "WATCHDOG=1"), 0) << watch.Log();
    EXPECT_EQ(Count(seen, "READY=1"), 0) << "no address is known yet";
    watch.Terminate();
    EXPECT_EQ(watch.Wait(20000), 0) << watch.Log();
    stun.Stop();
}

// PasswordStore=credential: --watch publishes with the credential hailpost-password from
// CREDENTIALS_DIRECTORY and leaves no Pass in the file; without it, the failure names the unit
// line that gives it; --set-password says what to run instead and exits 2.
TEST(Service, ThePasswordAsTheServicesCredential) {
    SKIP_WITHOUT_REAL_FTP_SERVER("vsftpd");
    const RealFtpServer server = LoadRealFtpServer("vsftpd");
    QTemporaryDir folder;
    QTemporaryDir credentials;
    WriteAll(credentials.filePath("hailpost-password").toStdString(), server.password + "\n");
    const std::string settingsPath = folder.filePath("hailpost.ini").toStdString();
    WriteAll(settingsPath,
             SettingsText(server, "", "PasswordStore=credential\r\n", "cmd:cat address.txt"));
    WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.23\n");
    {
        ServiceWatch watch(folder, {"CREDENTIALS_DIRECTORY=" + credentials.path().toStdString(),
                                    "HAILPOST_AUTO_PUBLISH_TIMING=0,1000,4000,300"});
        ASSERT_TRUE(watch.WaitForLog("published 203.0.113.23", 15000)) << watch.Log();
        watch.Terminate();
        EXPECT_EQ(watch.Wait(20000), 0) << watch.Log();
        EXPECT_EQ(watch.Log().find(server.password), std::string::npos)
            << "the password was printed";
    }
    std::string page;
    ASSERT_TRUE(ReadServerFile(server, "service.htm", page));
    EXPECT_NE(page.find("Current IP: OFFLINE"), std::string::npos);
    const std::string settings = ReadAll(settingsPath);
    EXPECT_EQ(settings.find("Pass="), std::string::npos) << settings;
    EXPECT_NE(settings.find("\r\nIP=203.0.113.23\r\n"), std::string::npos) << settings;

    // No credential: an empty folder, and none at all.
    QTemporaryDir empty;
    for (const std::string& variable :
         {"CREDENTIALS_DIRECTORY=" + empty.path().toStdString(), std::string("HAILPOST_X=1")}) {
        WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.24\n");
        ServiceWatch watch(folder, {variable, "HAILPOST_AUTO_PUBLISH_TIMING=0,1000,4000,300"});
        ASSERT_TRUE(watch.WaitForLog("failed", 15000)) << watch.Log();
        EXPECT_NE(watch.Log().find("LoadCredentialEncrypted=hailpost-password"), std::string::npos)
            << watch.Log();
        EXPECT_NE(watch.Log().find("systemd-creds encrypt"), std::string::npos) << watch.Log();
        watch.Terminate();
        EXPECT_EQ(watch.Wait(20000), 0) << watch.Log();
    }

    const CommandResult set =
        RunCommand({"sh", "-c", "echo secret | exec \"$0\" --set-password --config \"$1\"",
                    HAILPOST_BINARY, settingsPath},
                   20000, /*withErrors=*/true);
    EXPECT_EQ(set.exitCode, 2) << set.output;
    EXPECT_NE(set.output.find("systemd-creds encrypt --name=hailpost-password"), std::string::npos)
        << set.output;
    EXPECT_EQ(ReadAll(settingsPath).find("Pass="), std::string::npos);
}

namespace {

// hailpost with arguments in folder (where the cmd: source finds address.txt): its status and
// both its streams.
CommandResult RunIn(const QTemporaryDir& folder, const std::string& arguments) {
    return RunCommand(
        {"sh", "-c", "cd \"$1\" && exec \"$0\" " + arguments + " --config hailpost.ini",
         HAILPOST_BINARY, folder.path().toStdString()},
        30000, /*withErrors=*/true);
}

}  // namespace

// --status after a success, after a failure, with a stale page and with a watch running: its
// lines, and 0 only while the page shows the address now and the last attempt did not fail.
TEST(Service, StatusTellsWhereThePublishingStands) {
    SKIP_WITHOUT_REAL_FTP_SERVER("vsftpd");
    const RealFtpServer server = LoadRealFtpServer("vsftpd");
    QTemporaryDir folder;
    const std::string settingsPath = folder.filePath("hailpost.ini").toStdString();
    const std::string right = "Pass=" + ScramblePassword(server.password) + "\r\n";
    const std::string wrong = "Pass=" + ScramblePassword("Wrong-" + server.password) + "\r\n";
    WriteAll(settingsPath, SettingsText(server, right, "", "cmd:cat address.txt"));
    WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.31\n");
    ASSERT_EQ(RunIn(folder, "--publish").exitCode, 0);

    struct Case {
        const char* name;
        std::function<void()> before;
        int status;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"after a success",
         [] {},
         0,
         {"Page service.htm on " + server.host + ": shows 203.0.113.31 since ",
          "Address now: 203.0.113.31\n", "Last attempt: ", "online by hailpost --publish",
          "203.0.113.31: published\n", "No watch runs for this settings file.\n"}},
        {"with a stale page",
         [&] { WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.32\n"); },
         1,
         {"shows 203.0.113.31 since ", "Address now: 203.0.113.32\n",
          "Stale: the page does not show the address now.\n"}},
        {"after a failure",
         [&] {
             WriteAll(settingsPath, SettingsText(server, wrong, "", "cmd:cat address.txt"));
             EXPECT_EQ(RunIn(folder, "--publish").exitCode, 1);
         },
         1,
         {"shows 203.0.113.31 since ", "203.0.113.32: failed: ", "Last failure: "}},
    };
    for (const Case& c : cases) {
        c.before();
        const CommandResult status = RunIn(folder, "--status");
        EXPECT_EQ(status.exitCode, c.status) << c.name << "\n" << status.output;
        for (const std::string& line : c.lines)
            EXPECT_NE(status.output.find(line), std::string::npos)
                << c.name << ": no \"" << line << "\" in\n"
                << status.output;
        EXPECT_EQ(status.output.find(server.password), std::string::npos);
    }

    // A watch runs: its process and next check, and the last failure's advice it noted; once it
    // has stopped, its state file is gone.
    const std::string state = folder.filePath("watch.state").toStdString();
    {
        WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.33\n");
        ServiceWatch watch(folder, {"HAILPOST_AUTO_PUBLISH_TIMING=0,60000,60000,300"});
        ASSERT_TRUE(watch.WaitForLog("failed", 15000)) << watch.Log();
        const CommandResult failing = RunIn(folder, "--status");
        EXPECT_EQ(failing.exitCode, 1) << failing.output;
        EXPECT_NE(failing.output.find("Next check: "), std::string::npos) << failing.output;
        EXPECT_NE(failing.output.find("(hailpost --watch, process "), std::string::npos)
            << failing.output;
        EXPECT_NE(failing.output.find("by hailpost --watch"), std::string::npos) << failing.output;
        WriteAll(settingsPath, SettingsText(server, right, "", "cmd:cat address.txt"));
        watch.Terminate();
        EXPECT_EQ(watch.Wait(20000), 0) << watch.Log();
    }
    EXPECT_FALSE(std::filesystem::exists(state));
    const CommandResult after = RunIn(folder, "--status");
    EXPECT_NE(after.output.find("No watch runs for this settings file."), std::string::npos)
        << after.output;
    EXPECT_NE(after.output.find("shows OFFLINE since "), std::string::npos) << after.output;
    EXPECT_EQ(after.exitCode, 1) << after.output;
    EXPECT_EQ(RunCommand({HAILPOST_BINARY, "--status", "--config",
                          folder.filePath("missing.ini").toStdString()},
                         30000, true)
                  .exitCode,
              2);
}

namespace {

// A health check's receiver on 127.0.0.1: records each request as "METHOD PATH" and its body and
// answers 200, or (silent) reads it and never answers. It serves one connection at a time on its
// own thread, which ends with the receiver.
class PingReceiver {
  public:
    struct Request {
        std::string line;  // "GET /ping/abc"
        std::string body;
    };
    explicit PingReceiver(bool silent) : silent_(silent) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~PingReceiver() {
        stop_ = true;
        thread_.join();
        for (const int held : held_) ::close(held);
        ::close(listener_);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Request> Requests() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    void Serve() {
        while (!stop_) {
            pollfd wait{listener_, POLLIN, 0};
            if (::poll(&wait, 1, 100) != 1) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::string bytes;
            const auto end = Clock::now() + std::chrono::seconds(5);
            std::size_t headerEnd = std::string::npos;
            std::size_t wanted = 0;
            while (!stop_ && Clock::now() < end) {
                pollfd in{connection, POLLIN, 0};
                if (::poll(&in, 1, 100) != 1) continue;
                char chunk[4096];
                const ssize_t got = ::recv(connection, chunk, sizeof(chunk), 0);
                if (got <= 0) break;
                bytes.append(chunk, static_cast<std::size_t>(got));
                if (headerEnd == std::string::npos &&
                    (headerEnd = bytes.find("\r\n\r\n")) != std::string::npos) {
                    const std::size_t at = bytes.find("Content-Length: ");
                    if (at != std::string::npos && at < headerEnd)
                        wanted = std::stoul(bytes.substr(at + 16));
                }
                if (headerEnd != std::string::npos && bytes.size() >= headerEnd + 4 + wanted) break;
            }
            Request request;
            const std::size_t lineEnd = bytes.find(" HTTP/");
            request.line = bytes.substr(0, lineEnd);
            if (headerEnd != std::string::npos) request.body = bytes.substr(headerEnd + 4);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            if (silent_) {
                held_.push_back(connection);  // kept open, never answered
                continue;
            }
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
            ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    bool silent_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_ = false;
    std::vector<int> held_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

int CountLines(const std::vector<PingReceiver::Request>& requests, const std::string& line) {
    int n = 0;
    for (const auto& request : requests)
        if (request.line == line) ++n;
    return n;
}

}  // namespace

// [Notify] Ping: a failure POSTs URL/fail with its text, the publish that then went up GETs URL
// once; a quiet check GETs it at the public lookups' rhythm; a receiver that never answers is
// given up at the time limit, and the publish stands.
TEST(Service, TheHealthPing) {
    SKIP_WITHOUT_REAL_FTP_SERVER("vsftpd");
    const RealFtpServer server = LoadRealFtpServer("vsftpd");
    const std::string right = "Pass=" + ScramblePassword(server.password) + "\r\n";
    const std::string wrong = "Pass=" + ScramblePassword("Wrong-" + server.password) + "\r\n";
    PingReceiver receiver(false);
    const std::string ping = "Ping=" + receiver.Url("/ping/abc") + "\r\n";
    QTemporaryDir folder;
    const std::string settingsPath = folder.filePath("hailpost.ini").toStdString();
    WriteAll(settingsPath,
             SettingsText(server, wrong, "", "cmd:cat address.txt") + "\r\n[Notify]\r\n" + ping);
    WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.41\n");
    {
        // Quiet checks every minute: none within the test.
        ServiceWatch watch(folder, {"HAILPOST_AUTO_PUBLISH_TIMING=0,1000,4000,60000"});
        ASSERT_TRUE(watch.WaitForLog("failed", 15000)) << watch.Log();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver.Requests().empty(); }, 10000));
        std::string settings = ReadAll(settingsPath);
        settings.replace(settings.find(wrong), wrong.size(), right);
        WriteAll(settingsPath, settings);
        ASSERT_TRUE(watch.WaitForLog("published 203.0.113.41", 15000)) << watch.Log();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return CountLines(receiver.Requests(), "GET /ping/abc") >= 1; }, 10000));
        QTest::qWait(1000);  // long enough for a ping too many
        const auto requests = receiver.Requests();
        EXPECT_EQ(CountLines(requests, "POST /ping/abc/fail"), 1);
        EXPECT_EQ(CountLines(requests, "GET /ping/abc"), 1);
        EXPECT_EQ(requests.size(), 2u);
        EXPECT_NE(requests.front().body.find("Login incorrect"), std::string::npos)
            << requests.front().body;
        EXPECT_EQ(requests.front().body.find(server.password), std::string::npos);
    }  // killed: the page still shows the address
    {
        // The page shows the address: quiet checks, every 700 ms here.
        ServiceWatch watch(folder, {"HAILPOST_AUTO_PUBLISH_TIMING=0,1000,4000,700"});
        ASSERT_TRUE(watch.WaitForLog("watching the address", 15000)) << watch.Log();
        QTest::qWait(2500);
        EXPECT_GE(CountLines(receiver.Requests(), "GET /ping/abc"), 3) << watch.Log();
        EXPECT_EQ(watch.Log().find("published"), std::string::npos) << watch.Log();
    }
    // A receiver that never answers, and Timeout=2: the ping is given up after 2 s, said, and the
    // publish went up all the same.
    PingReceiver silent(true);
    WriteAll(settingsPath, SettingsText(server, right, "Timeout=2\r\n", "cmd:cat address.txt") +
                               "\r\n[Notify]\r\nPing=" + silent.Url("/quiet") + "\r\n");
    WriteAll(folder.filePath("address.txt").toStdString(), "203.0.113.42\n");
    ServiceWatch watch(folder, {"HAILPOST_AUTO_PUBLISH_TIMING=0,1000,4000,60000"});
    ASSERT_TRUE(watch.WaitForLog("published 203.0.113.42", 15000)) << watch.Log();
    const auto published = Clock::now();
    ASSERT_TRUE(watch.WaitForLog("the health ping to " + silent.Url("/quiet") + " failed", 8000))
        << watch.Log();
    const auto waited = Clock::now() - published;
    EXPECT_GE(waited, std::chrono::milliseconds(1000)) << watch.Log();
    EXPECT_LE(waited, std::chrono::milliseconds(5000)) << watch.Log();
    EXPECT_EQ(CountLines(silent.Requests(), "GET /quiet"), 1);
}
