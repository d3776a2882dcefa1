// hailpost --watch with Source=host in a network namespace of the test's own: a veth interface
// whose address the test adds and removes, pyftpdlib on the namespace's loopback as the FTP
// server, the watch run under strace. The kernel's announcements bring each change to the page
// within a second with the settle set to 0, and while nothing changes the watch asks the kernel
// for no address list; with HAILPOST_ADDRESS_POLL the address is asked every second as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "settings/Wmiscio.h"
#include "support/NetworkNamespace.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const int kFtpPort = 2121;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Polls until done or the time is up; whether it came true.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// A program the body started in a process group of its own, ended (SIGKILL to the whole group:
// strace's tracee goes with strace) and waited for when it goes.
class Started {
  public:
    Started(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& log, const std::string& folder) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0) envp.push_back(*e);
        for (const std::string& one : env) envp.push_back(const_cast<char*>(one.c_str()));
        envp.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Started() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The namespace's set-up around one body: a folder, the veth pair with 192.0.2.10 and the default
// route on e0, pyftpdlib serving folder/ftp/root on 127.0.0.1:kFtpPort, the settings file.
struct Stage {
    std::string ip;
    std::string folder;
    std::string page;
    std::unique_ptr<Started> ftp;

    bool Ip(const std::vector<std::string>& args, std::string& report) const {
        std::vector<std::string> command{ip};
        command.insert(command.end(), args.begin(), args.end());
        if (RunProgram(command)) return true;
        report = "failed: ip";
        for (const std::string& arg : args) report += " " + arg;
        return false;
    }

    NamespaceVerdict Make(std::string& report) {
        char made[] = "/tmp/hailpost-events-XXXXXX";
        if (::mkdtemp(made) == nullptr) {
            report = "no temporary folder";
            return NamespaceVerdict::Failed;
        }
        folder = made;
        page = folder + "/ftp/root/watch.htm";
        std::filesystem::create_directories(folder + "/ftp/root");
        std::ofstream(folder + "/ftp/password") << "events-pass";
        // No IPv6 on the new interfaces: their link-local addresses, announced as duplicate
        // address detection ends a moment later, would be changes of their own.
        std::ofstream("/proc/sys/net/ipv6/conf/default/disable_ipv6") << "1";
        if (!RunProgram({ip, "link", "add", "e0", "type", "veth", "peer", "name", "e0p"})) {
            report = "this kernel offers no veth interfaces in a network namespace";
            return NamespaceVerdict::Skipped;
        }
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"link", "set", "e0", "up"},
              {"link", "set", "e0p", "up"},
              {"address", "add", "192.0.2.10/24", "dev", "e0"},
              {"route", "add", "default", "dev", "e0"}})
            if (!Ip(args, report)) return NamespaceVerdict::Failed;
        ftp = std::make_unique<Started>(
            std::vector<std::string>{
                "/usr/bin/python3", HAILPOST_SOURCE_DIR "/tests/servers/pyftpd.py", folder + "/ftp",
                "127.0.0.1", std::to_string(kFtpPort), "0", "0", "hpevents"},
            std::vector<std::string>{}, folder + "/ftp.log", folder);
        if (!WaitFor([] { return Listening(kFtpPort); }, 10s)) {
            report = "pyftpdlib did not start: " + ReadAll(folder + "/ftp.log");
            return NamespaceVerdict::Failed;
        }
        std::ofstream(folder + "/hailpost.ini")
            << "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=watch.htm\r\n\r\n[FTP]\r\n"
               "Server=127.0.0.1\r\nUser=hpevents\r\nPass="
            << ScramblePassword("events-pass") << "\r\nPort=" << kFtpPort
            << "\r\nSecurity=plain\r\n\r\n[Address]\r\nIP=\r\n";
        return NamespaceVerdict::Passed;
    }

    ~Stage() {
        ftp.reset();
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
};

// The watch under strace (its system calls with netlink decoded in folder/trace), its standard
// error in folder/log.
std::unique_ptr<Started> StartWatch(const Stage& stage, const std::vector<std::string>& env) {
    std::vector<std::string> args{
        "/usr/bin/strace",      "-f", "-qq", "-e", "trace=sendto,sendmsg,bind", "-o",
        stage.folder + "/trace"};
    args.insert(args.end(), {HAILPOST_BINARY, "--watch", "--verbose", "--config", "hailpost.ini"});
    std::vector<std::string> all{"HAILPOST_AUTO_PUBLISH_TIMING=0,1000,4000,300000"};
    all.insert(all.end(), env.begin(), env.end());
    return std::make_unique<Started>(args, all, stage.folder + "/log", stage.folder);
}

// How many address lists the watch asked the kernel for in 3 idle seconds.
int AddressListsWhileIdle(const Stage& stage) {
    const int before = Count(ReadAll(stage.folder + "/trace"), "RTM_GETADDR");
    std::this_thread::sleep_for(3s);
    return Count(ReadAll(stage.folder + "/trace"), "RTM_GETADDR") - before;
}

bool PageHolds(const Stage& stage, const std::string& address) {
    return ReadAll(stage.page).find(address) != std::string::npos;
}

}  // namespace

// Announced: the first address on the page, no address list asked in three idle seconds, then an
// address added and the old one removed, and back, each on the page within a second.
TEST(AddressEvents, TheKernelsAnnouncementsBringEachChangeToThePageWithinASecond) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    NamespaceOptions options;
    options.hostName = "localhost";  // /etc/hosts's loopback: the interfaces decide
    ExpectInANetworkNamespace(
        [](const std::string& ip, std::string& report) {
            Stage stage;
            stage.ip = ip;
            if (const NamespaceVerdict made = stage.Make(report); made != NamespaceVerdict::Passed)
                return made;
            const auto watch = StartWatch(stage, {});
            if (!WaitFor([&] { return PageHolds(stage, "192.0.2.10"); }, 15s)) {
                report =
                    "the first address never reached the page: " + ReadAll(stage.folder + "/log");
                return NamespaceVerdict::Failed;
            }
            if (const int asked = AddressListsWhileIdle(stage); asked != 0) {
                report = "idle, the watch asked for " + std::to_string(asked) + " address lists";
                return NamespaceVerdict::Failed;
            }
            const struct {
                const char* add;
                const char* remove;
                const char* shown;
            } changes[] = {{"198.51.100.7/24", "192.0.2.10/24", "198.51.100.7"},
                           {"192.0.2.10/24", "198.51.100.7/24", "192.0.2.10"}};
            for (const auto& change : changes) {
                if (!stage.Ip({"address", "add", change.add, "dev", "e0"}, report) ||
                    !stage.Ip({"address", "del", change.remove, "dev", "e0"}, report))
                    return NamespaceVerdict::Failed;
                if (!WaitFor([&] { return PageHolds(stage, change.shown); }, 1000ms)) {
                    report = std::string("the page did not hold ") + change.shown +
                             " within a second: " + ReadAll(stage.folder + "/log");
                    return NamespaceVerdict::Failed;
                }
            }
            return watch->Running() ? NamespaceVerdict::Passed : NamespaceVerdict::Failed;
        },
        options);
}

// Without the announcements, the poll: HAILPOST_ADDRESS_POLL asks for it (the build to compare
// with), and the watch asks for an address list every second again.
TEST(AddressEvents, ThePollAskedForAsksEverySecond) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    NamespaceOptions options;
    options.hostName = "localhost";
    ExpectInANetworkNamespace(
        [](const std::string& ip, std::string& report) {
            Stage stage;
            stage.ip = ip;
            if (const NamespaceVerdict made = stage.Make(report); made != NamespaceVerdict::Passed)
                return made;
            const auto watch = StartWatch(stage, {"HAILPOST_ADDRESS_POLL=1"});
            if (!WaitFor([&] { return PageHolds(stage, "192.0.2.10"); }, 15s)) {
                report = "the address never reached the page: " + ReadAll(stage.folder + "/log");
                return NamespaceVerdict::Failed;
            }
            if (const int asked = AddressListsWhileIdle(stage); asked < 2) {
                report = "in three seconds " + std::to_string(asked) + " address lists were asked";
                return NamespaceVerdict::Failed;
            }
            return NamespaceVerdict::Passed;
        },
        options);
}
