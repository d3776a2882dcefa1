// The program's command line, run as a user runs it: the real binary, without a display.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "BuildSettings.h"
#include "platform/Command.h"
#include "settings/Wmiscio.h"
#include "support/FtpTestSupport.h"
#include "support/NetworkNamespace.h"
#include "support/TestCertificates.h"

namespace {

using namespace std::string_literals;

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

namespace {

struct SplitOutcome {
    int status;
    std::string out;
    std::string err;
};

// hailpost --address in folder, its standard output and standard error apart.
SplitOutcome AddressOf(const QTemporaryDir& folder) {
    std::vector<std::string> words = {"env",
                                      "-u",
                                      "DISPLAY",
                                      "-u",
                                      "WAYLAND_DISPLAY",
                                      "-C",
                                      folder.path().toStdString(),
                                      "sh",
                                      "-c",
                                      "exec \"$0\" --address 2>hailpost.err",
                                      HAILPOST_BINARY};
    const CommandResult result = RunCommand(words, 20000);
    EXPECT_TRUE(result.started) << result.error;
    std::ifstream in(folder.filePath("hailpost.err").toStdString(), std::ios::binary);
    return {result.exitCode, result.output,
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
}

}  // namespace

// [Address] Family picks the lines --address prints: the IPv4 line alone as ever, the IPv6 line
// with its mark, or both in that order. A family without an address says why on standard error,
// naming the family; the status is 0 while any wanted family was found.
TEST(CommandLine, AddressPrintsALinePerWantedFamily) {
    const char* bothFamilies = "cmd:printf 'inet 198.51.100.7/24\\ninet6 2001:db8:10::7/64\\n'";
    const char* ipv4Only = "cmd:printf 'inet 198.51.100.7/24\\n'";
    const char* ipv6Only =
        "cmd:printf 'inet6 ::1/128\\ninet6 fe80::1/64\\ninet6 2a01:4f8::9/64\\n'";
    const struct {
        const char* family;  // nullptr: no Family line
        const char* source;
        int status;
        const char* out;
        const char* err;
    } rows[] = {
        {nullptr, bothFamilies, 0, "198.51.100.7 (special-purpose)\n", ""},
        {"ipv4", bothFamilies, 0, "198.51.100.7 (special-purpose)\n", ""},
        {"ipv6", bothFamilies, 0, "2001:db8:10::7 (documentation)\n", ""},
        {"both", bothFamilies, 0,
         "198.51.100.7 (special-purpose)\n2001:db8:10::7 (documentation)\n", ""},
        {"ipv6", ipv6Only, 0, "2a01:4f8::9\n", ""},
        {"both", ipv4Only, 0, "198.51.100.7 (special-purpose)\n",
         "No IPv6 address: the command printf printed no IPv6 address.\n"},
        {"both", ipv6Only, 0, "2a01:4f8::9\n",
         "No IPv4 address: the command printf printed no IPv4 address.\n"},
        {"ipv6", ipv4Only, 1, "", "No IPv6 address: the command printf printed no IPv6 address.\n"},
        {"ipv4", ipv6Only, 1, "", "No address: the command printf printed no IPv4 address.\n"},
        {"both", "cmd:true", 1, "",
         "No IPv4 address: the command true printed no IPv4 address.\n"
         "No IPv6 address: the command true printed no IPv6 address.\n"},
        {"ipv6", "cmd:printf 'inet6 fe80::1/64 scope link'", 0, "fe80::1 (link-local)\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.family ? row.family : "(none)") + " " + row.source);
        QTemporaryDir folder;
        WriteSettings(folder, std::string("[Address]\r\nSource=") + row.source + "\r\n" +
                                  (row.family ? "Family="s + row.family + "\r\n" : ""));
        const SplitOutcome run = AddressOf(folder);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
    }
}

// A list of sources: --address says which answered and which failed, and why; with Agree=2 two
// must give the same address, and two that disagree give none, saying which said what (status
// 1); a command with a comma stays one source, said as ever. An Agree beyond the list is refused.
TEST(CommandLine, AddressFromAListOfSources) {
    const struct {
        const char* source;
        const char* agree;  // nullptr: no Agree line
        int status;
        const char* out;
        const char* err;
    } rows[] = {
        {"cmd:true, cmd:printf 198.51.100.7", nullptr, 0, "198.51.100.7 (special-purpose)\n",
         "The address came from cmd:printf 198.51.100.7; cmd:true: the command true printed no "
         "IPv4 address.\n"},
        {"cmd:printf 198.51.100.7, cmd:echo 198.51.100.7", "2", 0,
         "198.51.100.7 (special-purpose)\n", "The address came from cmd:printf 198.51.100.7.\n"},
        {"cmd:printf 198.51.100.7, cmd:printf 198.51.100.8", "2", 1, "",
         "The address sources disagree: cmd:printf 198.51.100.7 says 198.51.100.7, cmd:printf "
         "198.51.100.8 says 198.51.100.8; 2 must agree; nothing is published until they do.\n"},
        {"cmd:awk -F, 'BEGIN { print \"198.51.100.9,x\" }'", nullptr, 0,
         "198.51.100.9 (special-purpose)\n", ""},
        {"cmd:printf 198.51.100.7, cmd:echo 198.51.100.7", "3", 2, "",
         "Agree=3 in section [Address] of hailpost.ini is not understood: use a whole number from "
         "1 to 2, how many of the 2 sources listed must give the same address. Nothing is "
         "published until it is corrected.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        QTemporaryDir folder;
        WriteSettings(folder, std::string("[Address]\r\nSource=") + row.source + "\r\n" +
                                  (row.agree ? "Agree="s + row.agree + "\r\n" : ""));
        const SplitOutcome run = AddressOf(folder);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
    }
}

// The machine's own IPv6 address, in a private network namespace whose interfaces hold global,
// unique local, deprecated, temporary (made by the kernel from an address that manages them),
// tentative and link-local addresses, with a default IPv6 route: --address with Family=ipv6 gives
// the global address of the default route's interface; alone, the unique local one with its mark;
// with Family=both the IPv4 line comes first. Needs root for the namespace; skipped without.
TEST(CommandLine, AddressOfTheMachinesOwnIPv6Interfaces) {
    QTemporaryDir folder;
    for (const char* family : {"ipv4", "ipv6", "both"}) {
        ASSERT_TRUE(QDir(folder.path()).mkdir(family));
        std::ofstream((folder.path().toStdString() + "/" + family + "/hailpost.ini"),
                      std::ios::binary)
            << "[Address]\r\nFamily=" << family << "\r\n";
    }
    // Run in the namespace, whose host name the resolver knows as loopback only, so that the IPv4
    // address comes from the interfaces: $0 is hailpost, $1 the folder. Each step's output,
    // errors and status go to files named after it. h1 is made first, so that the kernel lists
    // its addresses first.
    const std::string script = R"sh(set -e
cd "$1"
net=/proc/sys/net/ipv6
# Privacy addresses wherever an address manages them.
echo 2 >$net/conf/default/use_tempaddr
ip link add h1 type veth peer name h1p
ip link add h0 type veth peer name h0p
for link in h1 h1p h0 h0p; do ip link set "$link" up; done
ip address add 192.0.2.10/24 dev h0
ip address add 2001:db8:2::7/64 dev h1 nodad
ip address add fd00:1::7/64 dev h1 nodad
ip address add 2001:db8:1::dead/64 dev h0 nodad preferred_lft 0
ip address add 2001:db8:1::5/64 dev h0 nodad mngtmpaddr valid_lft 86400 preferred_lft 14400
# Until the links are ready (about a second after they are up) and the kernel's own addresses
# (link-local, the temporary one) have passed duplicate address detection, they are tentative.
for _ in $(seq 1 100); do
    [ -z "$(ip -6 address show tentative)" ] && break
    sleep 0.1
done
# Detection that waits a minute for its one probe: this address stays tentative meanwhile.
echo 1 >$net/conf/h0/dad_transmits
echo 60000 >$net/neigh/h0/retrans_time_ms
ip address add 2001:db8:1::1/64 dev h0
ip -6 route add default dev h0
ip -6 address show >listing
step() {
    status=0
    (cd "$2" && exec "$0" --address >"../$1.out" 2>"../$1.err") || status=$?
    echo $status >"$1.status"
}
step ipv6 ipv6
step both both
step ipv4 ipv4
ip address del 2001:db8:1::5/64 dev h0
ip address del 2001:db8:2::7/64 dev h1
step ula ipv6
ip address del fd00:1::7/64 dev h1
step none ipv6
step none-both both
)sh";
    NamespaceOptions options;
    options.hostName = "localhost";
    ExpectInANetworkNamespace(
        [&](const std::string&, std::string& report) {
            return RunProgram(
                       {"/bin/sh", "-c", script, HAILPOST_BINARY, folder.path().toStdString()},
                       &report)
                       ? NamespaceVerdict::Passed
                       : NamespaceVerdict::Failed;
        },
        options);
    if (IsSkipped() || HasFailure()) return;
    const auto read = [&](const std::string& name) {
        std::ifstream in(folder.filePath(QString::fromStdString(name)).toStdString(),
                         std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string listing = read("listing");
    // The namespace holds what the test is about, as the kernel says it.
    for (const char* state : {"temporary", "deprecated", "tentative", "mngtmpaddr", "scope link"})
        ASSERT_NE(listing.find(state), std::string::npos) << state << " missing in\n" << listing;

    const struct {
        const char* step;
        const char* status;
        const char* out;
        const char* err;
    } steps[] = {
        {"ipv6", "0\n", "2001:db8:1::5 (documentation)\n", ""},
        {"both", "0\n", "192.0.2.10 (special-purpose)\n2001:db8:1::5 (documentation)\n", ""},
        {"ipv4", "0\n", "192.0.2.10 (special-purpose)\n", ""},
        {"ula", "0\n", "fd00:1::7 (private)\n", ""},
        {"none", "1\n", "",
         "No IPv6 address: the machine's interfaces hold no global IPv6 address.\n"},
        {"none-both", "0\n", "192.0.2.10 (special-purpose)\n",
         "No IPv6 address: the machine's interfaces hold no global IPv6 address.\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.step) + " with\n" + listing);
        EXPECT_EQ(read(step.step + ".status"s), step.status);
        EXPECT_EQ(read(step.step + ".out"s), step.out);
        EXPECT_EQ(read(step.step + ".err"s), step.err);
    }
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
        {nullptr, {"--hidden"}, 2, needsDisplay + "none is set"},
        {nullptr, {"--hidden", "--publish"}, 2, "--hidden goes with the window only"},
        {nullptr, {"--bogus"}, 2, "Unknown option 'bogus'."},
        {nullptr, {"extra"}, 2, "Unexpected argument: extra"},
        {absent.c_str(), {}, 2, needsDisplay + "the display " + absent + " could not be opened"},
        {absent.c_str(), {"--bogus"}, 2, "Unknown option 'bogus'."},
        {nullptr, {"--version"}, 0, "hailpost "},
        {nullptr, {"--help"}, 0, "Usage: "},
        {nullptr, {"--help-all"}, 0, "Usage: "},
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
        // The help ends with what the exit status says and where the rest is told.
        if (row.firstWords == "Usage: ") {
            const std::string end =
                "3 the page was uploaded but the check online failed.\nThe "
                "settings file and more: man hailpost\n";
            EXPECT_TRUE(result.output.size() > end.size() &&
                        result.output.compare(result.output.size() - end.size(), end.size(), end) ==
                            0)
                << result.output;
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
    // Started as the desktop menu starts it (--user-dir), the window makes the user's folder and
    // keeps it: the first publish writes there.
    QTemporaryDir home;
    const CommandResult window =
        RunCommand({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "XDG_CONFIG_HOME",
                    "QT_QPA_PLATFORM=offscreen", "HOME=" + home.path().toStdString(),
                    HAILPOST_BINARY, "--user-dir"},
                   3000, true);
    EXPECT_TRUE(window.timedOut) << "ended with " << window.exitCode << ": " << window.output;
    EXPECT_TRUE(QFileInfo(home.filePath(".config/hailpost")).isDir());
}

// --user-dir: the settings file and everything else live in $XDG_CONFIG_HOME/hailpost (or
// ~/.config/hailpost), made for the user alone when it is new; an action that fails there leaves
// no folder behind.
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
        std::vector<std::string> failing = words;
        failing.insert(failing.end(), {HAILPOST_BINARY, "--user-dir", "--publish"});
        EXPECT_EQ(RunCommand(failing, 20000).exitCode, 2);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target))) << target;
        EXPECT_FALSE(QFileInfo::exists(home.filePath(xdg ? "xdg" : ".config")));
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

// --offline takes Security and Fingerprint from the settings file as the window does: a
// fingerprint it cannot use is said on standard error before the publish; plain asks nothing and
// its last line is the old one; auto (the default) asks for TLS and, refused, goes on and says so.
// (A security it does not understand stops the publish: see the next test.)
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

// A word-valued key whose word is not understood stops every action that publishes or logs in:
// status 2, the key, the value and the allowed words on standard error, nothing sent, nothing
// written (the settings file as it was, no page, no history), for the watch at its start.
TEST(CommandLine, AWordNotUnderstoodStopsEveryPublishBeforeAnythingIsSent) {
    const struct {
        std::string lines;  // in section [FTP], then [Address]
        std::string said;
    } rows[] = {
        {"Security=tsl\r\n",
         "Security=tsl in section [FTP] of hailpost.ini is not understood: use plain, auto or "
         "tls."},
        {"Protocol=sftpp\r\n",
         "Protocol=sftpp in section [FTP] of hailpost.ini is not understood: use ftp, sftp or "
         "webdav."},
        {"PasswordStore=wallet\r\n",
         "PasswordStore=wallet in section [FTP] of hailpost.ini is not understood: use file, "
         "keyring or credential."},
        {"\r\n[Address]\r\nSource=stnu:x\r\n",
         "Source=stnu:x in section [Address] of hailpost.ini is not understood: use host, "
         "stun:HOST[:PORT], cmd:COMMAND, web:URL or router."},
        {"\r\n[Address]\r\nSource=web:https://my ip.example/\r\n",
         "Source=web:https://my ip.example/ in section [Address] of hailpost.ini is not "
         "understood (the web address \"https://my ip.example/\" holds a blank or a control "
         "character): use host, stun:HOST[:PORT], cmd:COMMAND, web:URL or router."},
        {"\r\n[Address]\r\nFamily=ipv7\r\n",
         "Family=ipv7 in section [Address] of hailpost.ini is not understood: use ipv4, ipv6 or "
         "both."},
    };
    ScriptedFtpServer server(LoginSteps("jo") + UploadAndQuit());
    server.Start();
    for (const auto& row : rows) {
        for (const char* action : {"--publish", "--offline", "--check", "--watch"}) {
            SCOPED_TRACE(row.lines + action);
            QTemporaryDir folder;
            const std::string settings =
                PublishSettings(server, "Pass=" + ScramblePassword("tiger7") + "\r\n" + row.lines);
            WriteSettings(folder, settings);
            ::chmod(folder.filePath("hailpost.ini").toStdString().c_str(), 0600);
            const Outcome run = Hailpost(folder, {action}, /*withErrors=*/true);
            EXPECT_EQ(run.status, 2) << run.out;
            EXPECT_EQ(run.out, row.said + " Nothing is published until it is corrected.\n");
            EXPECT_EQ(ReadSettings(folder), settings);
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                      QStringList{"hailpost.ini"});
        }
    }
    // Where --set-password would put the password is not guessed either.
    {
        QTemporaryDir place;
        const std::string wallet =
            "[FTP]\r\nServer=ftp.example.com\r\nUser=jo\r\nPasswordStore=wallet\r\n";
        WriteSettings(place, wallet);
        const Outcome stored = Hailpost(place, {"--set-password"}, /*withErrors=*/true);
        EXPECT_EQ(stored.status, 2) << stored.out;
        EXPECT_EQ(stored.out, std::string(rows[2].said) +
                                  " Nothing is published until it is corrected. The password was "
                                  "not stored.\n");
        EXPECT_EQ(ReadSettings(place), wallet);
    }
    // The address the window would publish is not guessed either; the other keys do not matter
    // to it.
    QTemporaryDir folder;
    WriteSettings(folder, "[Address]\r\nSource=stnu:x\r\n");
    const Outcome address = Hailpost(folder, {"--address"}, /*withErrors=*/true);
    EXPECT_EQ(address.status, 2) << address.out;
    EXPECT_EQ(address.out,
              std::string(rows[3].said) + " Nothing is published until it is corrected.\n");
    WriteSettings(folder,
                  "[FTP]\r\nSecurity=tsl\r\n\r\n[Address]\r\nSource=cmd:printf 192.0.2.1\r\n");
    const Outcome printed = Hailpost(folder, {"--address"}, /*withErrors=*/true);
    EXPECT_EQ(printed.status, 0) << printed.out;
    EXPECT_EQ(printed.out, "192.0.2.1 (special-purpose)\n");
    server.Stop();
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_TRUE(server.Transcript().empty());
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

// What the user should know of a publish that worked is said after its date and time: a Remote
// Path without its trailing / sends the page to the name the two make together (said on standard
// error and in the history), and a background colour the page cannot state is said too.
TEST(CommandLine, APublishSaysWhereThePageWentAndWhatItsColourIs) {
    const struct {
        const char* page;  // the lines of section [Page] besides File
        const char* stored;
        std::string notes;  // what the last line ends with
        std::string history;
    } rows[] = {
        {"Path=www\r\nBackground=AC9F66\r\n", "wwwmyip.htm",
         "; the page went to wwwmyip.htm (Remote Path has no trailing /)",
         "published; the page went to wwwmyip.htm (Remote Path has no trailing /)"},
        {"Path=www/\r\nBackground=AC9F66\r\n", "www/myip.htm",
         "; special-purpose address: people on the Internet cannot reach it", "published"},
        {"Background=\r\n", "myip.htm", "; the page has no background colour", "published"},
        {"Background=zzz\r\n", "myip.htm",
         "; Background Colour \"zzz\" is not six hexadecimal digits", "published"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.page);
        ScriptedFtpServer server(
            LoginSteps("jo") +
            std::vector<Step>{S::On("PASV", "227 Passive ({PASV})\r\n"),
                              S::On(std::string("STOR ") + row.stored, "150 Go\r\n")
                                  .WithData(S::Receive(), "226 Stored\r\n"),
                              S::On("QUIT", "221 Bye\r\n")});
        server.Start();
        QTemporaryDir folder;
        WriteSettings(folder, std::string("[Page]\r\n") + row.page +
                                  "File=myip.htm\r\n\r\n[FTP]\r\nServer=" + server.Host() +
                                  "\r\nUser=jo\r\nPort=" + std::to_string(server.Port()) +
                                  "\r\nSecurity=plain\r\n\r\n[Address]\r\nSource=cmd:printf "
                                  "192.0.2.1\r\n");
        const Outcome run = Hailpost(folder, {"--publish"}, /*withErrors=*/true);
        EXPECT_EQ(run.status, 0) << run.out;
        const std::string last = LastLine(run.out);
        EXPECT_EQ(last.rfind("Updated: ", 0), 0u) << run.out;
        EXPECT_TRUE(last.size() > row.notes.size() &&
                    last.compare(last.size() - row.notes.size(), row.notes.size(), row.notes) == 0)
            << run.out;
        const Outcome history = Hailpost(folder, {"--history"});
        EXPECT_TRUE(history.out.size() > row.history.size() &&
                    history.out.compare(history.out.size() - row.history.size() - 1,
                                        std::string::npos, row.history + "\n") == 0)
            << history.out;
        ASSERT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
    }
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
        std::string lookedFor;  // as an absolute name
    } rows[] = {
        {"nothing anywhere",
         false,
         {"--publish"},
         missing + "It was looked for as " + here + "/hailpost.ini.\n",
         here + "/hailpost.ini"},
        {"one in the own folder",
         true,
         {"--watch"},
         missing + "It was looked for as " + here + "/hailpost.ini.\n" + suggestion,
         here + "/hailpost.ini"},
        {"an absolute name",
         true,
         {"--offline", "--config", here + "/other.ini"},
         "The settings file " + here + "/other.ini does not exist.\n" + suggestion,
         here + "/other.ini"},
        {"no history and no settings file",
         true,
         {"--history"},
         missing + "It was looked for as " + here + "/hailpost.ini.\n" + suggestion,
         here + "/hailpost.ini"},
        {"--user-dir looks in the own folder",
         false,
         {"--user-dir", "--publish"},
         missing + "It was looked for as " + own + ".\n",
         own},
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
        // Last, the example to copy, to the file looked for.
        EXPECT_EQ(result.output, row.said + "To start from the example: install -m 600 " +
                                     kExampleSettingsFile + " " + row.lookedFor + "\n");
    }
}

namespace {

// hailpost with arguments in folder, its standard input the bytes input (through a file, so that
// they never stand in a process's arguments), standard error in the output too.
Outcome HailpostFed(const QTemporaryDir& folder, std::vector<std::string> arguments,
                    const std::string& input) {
    std::ofstream(folder.filePath("input.bin").toStdString(), std::ios::binary) << input;
    std::vector<std::string> words = {"env",
                                      "-u",
                                      "DISPLAY",
                                      "-u",
                                      "WAYLAND_DISPLAY",
                                      "-u",
                                      "QT_QPA_PLATFORM",
                                      "-C",
                                      folder.path().toStdString(),
                                      "sh",
                                      "-c",
                                      "exec \"$0\" \"$@\" < input.bin",
                                      HAILPOST_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const CommandResult result = RunCommand(words, 20000, /*withErrors=*/true);
    EXPECT_TRUE(result.started) << result.error;
    EXPECT_FALSE(result.timedOut);
    return {result.exitCode, result.output};
}

// The value of Pass in settings, or "<none>".
std::string StoredPass(const std::string& settings) {
    const std::size_t at = settings.find("\r\nPass=");
    if (at == std::string::npos) return "<none>";
    const std::size_t start = at + 7;
    return settings.substr(start, settings.find("\r\n", start) - start);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

const char* const kFileBefore = "[FTP]\r\nServer=ftp.example.com\r\nUser=jo\r\n";

}  // namespace

// --set-password stores one line of standard input, scrambled, as Pass and nothing else; what
// cannot be a password is refused in words and changes nothing; the password is never printed.
TEST(CommandLine, SetPasswordStoresOneLineOfStandardInputScrambled) {
    const std::string stored = "The password is stored, scrambled, in hailpost.ini.";
    const std::string unchanged = "; nothing was changed.";
    const struct {
        const char* name;
        std::string input;
        int status;
        std::string password;  // stored; empty: the old one stays
        std::string said;      // a line of the output
    } rows[] = {
        {"LF", "tiger7\n", 0, "tiger7", stored},
        {"CR LF", "tiger7\r\n", 0, "tiger7", stored},
        {"no line end", "tiger7", 0, "tiger7", stored},
        {"blanks kept", "  two words \n", 0, "  two words ", stored},
        {"one line only", "first-line\nsecond-line\n", 0, "first-line", stored},
        {"nothing", "", 1, "", "No password came on standard input" + std::string(unchanged)},
        {"empty line", "\n", 1, "", "The password is empty" + std::string(unchanged)},
        {"CR inside", "tig\rer7\n", 1, "",
         "The password holds a line break or a zero byte, which no FTP login can send" +
             std::string(unchanged)},
        {"zero byte", std::string("tig\0er7\n", 8), 1, "",
         "The password holds a line break or a zero byte, which no FTP login can send" +
             std::string(unchanged)},
        {"scrambles to a blank at the end", "tiger7" + ScramblePassword("tiger7 ").substr(6) + "\n",
         1, "",
         "This password cannot be saved in the settings file: scrambled, it would begin or end "
         "with a blank or hold a line break or a zero byte. Please choose another password" +
             std::string(unchanged)},
        {"too long", std::string(5000, 'x') + "\n", 1, "",
         "The password is longer than 4096 bytes" + std::string(unchanged)},
    };
    const std::string oldPassword = "old-secret";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        const std::string before = std::string(kFileBefore) +
                                   "Pass=" + ScramblePassword(oldPassword) +
                                   "\r\n\r\n[Address]\r\nIP=\r\n";
        WriteSettings(folder, before);
        ::chmod(folder.filePath("hailpost.ini").toStdString().c_str(), 0600);
        const Outcome run = HailpostFed(folder, {"--set-password"}, row.input);
        EXPECT_EQ(run.status, row.status) << run.out;
        EXPECT_NE(run.out.find(row.said + "\n"), std::string::npos) << run.out;
        const std::string after = ReadSettings(folder);
        if (row.password.empty()) {
            EXPECT_EQ(after, before);
        } else {
            std::string expected = before;
            expected.replace(expected.find(ScramblePassword(oldPassword)), oldPassword.size(),
                             ScramblePassword(row.password));
            EXPECT_EQ(after, expected);
            EXPECT_EQ(after.find(row.password), std::string::npos) << "stored in clear";
            EXPECT_EQ(run.out.find(row.password), std::string::npos) << "the password was printed";
        }
        EXPECT_EQ(run.out.find("tiger7"), std::string::npos) << "the password was printed";
        EXPECT_EQ(run.out.find("first-line"), std::string::npos) << "the password was printed";
    }
}

// --set-password --target: a further target's password goes into its own section's Pass, and
// nothing else of the file changes; a name the file lacks changes nothing and names the targets.
TEST(CommandLine, SetPasswordForAFurtherTargetStoresItInItsSection) {
    const std::string mainPass = "Pass=" + ScramblePassword("main-secret") + "\r\n";
    const std::string before = std::string(kFileBefore) + mainPass +
                               "\r\n[Address]\r\nIP=\r\n\r\n[Target backup]\r\n"
                               "Protocol=sftp\r\nServer=backup.example.net\r\nUser=bo\r\nPass=" +
                               ScramblePassword("old-secret") + "\r\n";
    const struct {
        const char* target;
        int status;
        std::string after;  // the file afterwards
        std::string said;
    } rows[] = {
        {"BACKUP", 0,
         std::string(before).replace(before.rfind(ScramblePassword("old-secret")), 10,
                                     ScramblePassword("tiger7")),
         "The password is stored, scrambled, in hailpost.ini."},
        {"nowhere", 2, before,
         "The settings file hailpost.ini has no target named nowhere; its targets are main, "
         "backup."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        QTemporaryDir folder;
        WriteSettings(folder, before);
        ::chmod(folder.filePath("hailpost.ini").toStdString().c_str(), 0600);
        const Outcome run =
            HailpostFed(folder, {"--set-password", "--target", row.target}, "tiger7\n");
        EXPECT_EQ(run.status, row.status) << run.out;
        EXPECT_NE(run.out.find(row.said + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(ReadSettings(folder), row.after);
        EXPECT_EQ(run.out.find("tiger7"), std::string::npos) << "the password was printed";
    }
}

// A missing settings file is made for its owner alone (also in --user-dir's folder); a settings
// file others can read is warned of; one that cannot be written is status 2 and nothing changes.
TEST(CommandLine, SetPasswordMakesTheFileAndWarnsOfOneOthersCanRead) {
    QTemporaryDir folder;
    Outcome run = HailpostFed(folder, {"--set-password", "--config", "new.ini"}, "tiger7\n");
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string made = folder.filePath("new.ini").toStdString();
    std::ifstream in(made, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "\r\n[FTP]\r\nPass=" + ScramblePassword("tiger7") + "\r\n");
    EXPECT_EQ(ModeOf(made), 0600u);
    EXPECT_EQ(run.out, "The password is stored, scrambled, in new.ini.\n");

    WriteSettings(folder, kFileBefore);
    ::chmod(folder.filePath("hailpost.ini").toStdString().c_str(), 0644);
    run = HailpostFed(folder, {"--set-password"}, "tiger7\n");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("The settings file hailpost.ini can be read by other users, and the FTP "
                           "password in it is only scrambled, not encrypted: make it yours alone "
                           "with chmod 600 hailpost.ini.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(StoredPass(ReadSettings(folder)), ScramblePassword("tiger7"));

    run = HailpostFed(folder, {"--set-password", "--config", "missing/hailpost.ini"}, "tiger7\n");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.out, "Cannot create file missing/hailpost.ini. Nothing was changed.\n");

    QTemporaryDir home;
    std::ofstream(home.filePath("input.bin").toStdString(), std::ios::binary) << "tiger7\n";
    const CommandResult result = RunCommand(
        {"env", "-u", "DISPLAY", "HOME=" + home.path().toStdString(), "XDG_CONFIG_HOME=", "sh",
         "-c", "exec \"$0\" --set-password --user-dir < \"$1\"", HAILPOST_BINARY,
         home.filePath("input.bin").toStdString()},
        20000, true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string inUserDir = home.filePath(".config/hailpost/hailpost.ini").toStdString();
    EXPECT_EQ(ModeOf(inUserDir), 0600u);
    std::ifstream userFile(inUserDir, std::ios::binary);
    EXPECT_EQ(StoredPass(std::string(std::istreambuf_iterator<char>(userFile), {})),
              ScramblePassword("tiger7"));
}

namespace {

// hailpost --set-password run on a pseudo-terminal of its own in folder. Waits for the prompt,
// then types typed; returns everything the terminal showed, the exit status (or the signal as
// 128 + its number) and whether the terminal echoes again afterwards.
struct TerminalRun {
    std::string shown;
    int status = -1;
    bool echoesAfter = false;
};
TerminalRun OnATerminal(const QTemporaryDir& folder, const std::string& prompt,
                        const std::string& typed, const std::string& again = "") {
    TerminalRun run;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (::chdir(folder.path().toStdString().c_str()) != 0) ::_exit(126);
        ::execl(HAILPOST_BINARY, HAILPOST_BINARY, "--set-password", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    EXPECT_GT(pid, 0);
    if (pid <= 0) return run;
    auto readFor = [&](int ms, const std::function<bool()>& enough) {
        for (int waited = 0; waited < ms && !enough(); waited += 10) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            char chunk[256];
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n <= 0) return;  // the terminal's other end closed: the program ended
            run.shown.append(chunk, static_cast<std::size_t>(n));
        }
    };
    readFor(10000, [&] { return run.shown.find(prompt) != std::string::npos; });
    EXPECT_NE(run.shown.find(prompt), std::string::npos) << run.shown;
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // The second line is typed once it is asked for: what was typed ahead is dropped.
    if (!again.empty()) {
        const std::string asked = "The same password again: ";
        readFor(10000, [&] { return run.shown.find(asked) != std::string::npos; });
        EXPECT_NE(run.shown.find(asked), std::string::npos) << run.shown;
        EXPECT_EQ(::write(master, again.data(), again.size()), static_cast<ssize_t>(again.size()));
    }
    readFor(10000, [] { return false; });
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    termios modes{};
    run.echoesAfter = ::tcgetattr(master, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
    ::close(master);
    return run;
}

}  // namespace

// At a terminal, --set-password asks with a prompt, then again, and shows nothing of what is
// typed; two passwords that differ change nothing; Ctrl+C ends it with the terminal echoing again
// and nothing changed.
TEST(CommandLine, SetPasswordAtATerminalDoesNotEchoIt) {
    const std::string prompt = "FTP password for jo on ftp.example.com: ";
    QTemporaryDir folder;
    WriteSettings(folder, kFileBefore);
    TerminalRun run = OnATerminal(folder, prompt, "s3cret-at-a-tty\r", "s3cret-at-a-tty\r");
    EXPECT_EQ(run.status, 0) << run.shown;
    EXPECT_EQ(run.shown.find("s3cret"), std::string::npos) << "the password was echoed";
    EXPECT_NE(run.shown.find("The password is stored, scrambled, in hailpost.ini."),
              std::string::npos)
        << run.shown;
    EXPECT_TRUE(run.echoesAfter);
    EXPECT_EQ(StoredPass(ReadSettings(folder)), ScramblePassword("s3cret-at-a-tty"));

    const std::string before = ReadSettings(folder);
    run = OnATerminal(folder, prompt, "s3cret-one\r", "s3cret-two\r");
    EXPECT_EQ(run.status, 1) << run.shown;
    EXPECT_EQ(run.shown.find("s3cret"), std::string::npos) << "the password was echoed";
    EXPECT_NE(run.shown.find("The two passwords typed differ; nothing was changed."),
              std::string::npos)
        << run.shown;
    EXPECT_TRUE(run.echoesAfter);
    EXPECT_EQ(ReadSettings(folder), before);

    run = OnATerminal(folder, prompt, "half-typed\x03");
    EXPECT_EQ(run.status, 128 + SIGINT) << run.shown;
    EXPECT_EQ(run.shown.find("half-typed"), std::string::npos) << "the password was echoed";
    EXPECT_TRUE(run.echoesAfter) << "the terminal was left without echo";
    EXPECT_EQ(ReadSettings(folder), before);
}

namespace {

// A session as --check goes through it after the login, folder www/ found.
std::vector<Step> CheckSteps(const char* cwdReply) {
    return {S::On("PWD", "257 \"/home/jo\" is the current directory\r\n"),
            S::On("CWD www", cwdReply), S::On("CWD /home/jo", "250 Back\r\n"),
            S::On("QUIT", "221 Bye\r\n")};
}

}  // namespace

// --check logs in, enters the folder the page goes to and comes back, logs out and says what it
// found; it uploads nothing and writes nothing. A missing folder and a refused login are status 1
// with the words (the session then ends with QUIT as the program ends); with --verbose the
// dialogue is on standard error, the password never, not even where the server repeats it.
TEST(CommandLine, CheckLogsInAndEntersThePagesFolderWithoutPublishing) {
    const std::string password = "pw-Of-jo";
    const struct {
        const char* name;
        std::string path;  // [Page] Path
        std::vector<Step> script;
        bool verbose;
        int status;
        std::string said;  // the last line of the output
        std::vector<std::string> transcript;
    } rows[] = {
        {"the folder is there",
         "www/",
         LoginSteps("jo") + CheckSteps("250 Directory changed\r\n"),
         false,
         0,
         "Logged in to 127.0.0.1 port {PORT} as jo without encryption; the folder www/ exists; "
         "the page becomes www/myip.htm. Nothing was uploaded.",
         {"USER jo", "PASS " + password, "TYPE I", "PWD", "CWD www", "CWD /home/jo", "QUIT"}},
        {"capitals, as the page's name is lower-cased",
         "WWW/",
         LoginSteps("jo") + CheckSteps("250 Directory changed\r\n"),
         false,
         0,
         "Logged in to 127.0.0.1 port {PORT} as jo without encryption; the folder www/ exists; "
         "the page becomes www/myip.htm. Nothing was uploaded.",
         {"USER jo", "PASS " + password, "TYPE I", "PWD", "CWD www", "CWD /home/jo", "QUIT"}},
        {"no folder",
         "",
         LoginSteps("jo") + std::vector<Step>{S::On("QUIT", "221 Bye\r\n")},
         false,
         0,
         "Logged in to 127.0.0.1 port {PORT} as jo without encryption; the page goes to the "
         "folder the login starts in; the page becomes myip.htm. Nothing was uploaded.",
         {"USER jo", "PASS " + password, "TYPE I", "QUIT"}},
        {"a Remote Path without its trailing slash",
         "www",
         LoginSteps("jo") + std::vector<Step>{S::On("QUIT", "221 Bye\r\n")},
         false,
         0,
         "Logged in to 127.0.0.1 port {PORT} as jo without encryption; the page goes to the "
         "folder the login starts in; the page becomes wwwmyip.htm (Remote Path has no trailing "
         "/). Nothing was uploaded.",
         {"USER jo", "PASS " + password, "TYPE I", "QUIT"}},
        {"the folder is missing",
         "www/",
         LoginSteps("jo") +
             std::vector<Step>{CheckSteps("")[0], S::On("CWD www", "550 No such directory\r\n")},
         true,
         1,
         "The folder www/ cannot be entered on the FTP server 127.0.0.1: it answered CWD www with "
         "550 No such directory.",
         {"USER jo", "PASS " + password, "TYPE I", "PWD", "CWD www", "QUIT"}},
        {"a refused login, the password repeated",
         "www/",
         {S::Connect("220 Scripted server\r\n"), S::On("USER jo", "331 Password please\r\n"),
          S::On("PASS *", "530 Login incorrect for " + password + "\r\n")},
         true,
         1,
         "Login incorrect for ******.\nCheck User and Password: the FTP server 127.0.0.1 did not "
         "accept them.",
         {"USER jo", "PASS " + password, "QUIT"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedFtpServer server(row.script);
        server.Start();
        QTemporaryDir folder;
        const std::string settings = "[Page]\r\nPath=" + row.path +
                                     "\r\nFile=myip.htm\r\n\r\n[FTP]\r\nServer=" + server.Host() +
                                     ":" + std::to_string(server.Port()) +
                                     "\r\nUser=jo\r\nPass=" + ScramblePassword(password) +
                                     "\r\nSecurity=plain\r\n";
        WriteSettings(folder, settings);
        ::chmod(folder.filePath("hailpost.ini").toStdString().c_str(), 0600);
        std::vector<std::string> arguments = {"--check"};
        if (row.verbose) arguments.push_back("--verbose");
        const Outcome run = Hailpost(folder, arguments, /*withErrors=*/true);
        EXPECT_EQ(run.status, row.status) << run.out;
        std::string said = row.said;
        if (const auto at = said.find("{PORT}"); at != std::string::npos)
            said.replace(at, 6, std::to_string(server.Port()));
        // The last lines: what was found, or the failure and what to do about it.
        EXPECT_TRUE(
            run.out.size() >= said.size() + 1 &&
            run.out.compare(run.out.size() - said.size() - 1, std::string::npos, said + "\n") == 0)
            << run.out;
        EXPECT_NE(run.out.find("Logging in...\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(password), std::string::npos) << "the password was printed";
        if (row.verbose) {
            EXPECT_NE(run.out.find("\nPASS ******\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("\n220 Scripted server\n"), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out.find("USER jo"), std::string::npos) << run.out;
        }
        ASSERT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors()[0];
        EXPECT_EQ(server.Transcript(), row.transcript);
        EXPECT_TRUE(server.Received().empty());
        // Nothing written: no page file, the settings as they were.
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("myip.htm")));
        EXPECT_EQ(ReadSettings(folder), settings);
    }
}

// An FTP server text that names no usable server or port is a settings error for --publish,
// --offline and --check (status 2, the words, nothing sent), and --check refuses a page name as a
// publish does; --verbose goes only with the actions that talk to the server.
TEST(CommandLine, AnUnusableServerIsASettingsErrorAndVerboseNeedsADialogue) {
    ScriptedFtpServer server(LoginSteps("jo"));
    server.Start();
    const std::string port = std::to_string(server.Port());
    const struct {
        std::string server;
        std::string why;
    } rows[] = {
        {"127.0.0.1:0", "the port 0 is no number from 1 to 65535"},
        {"127.0.0.1:", "no port follows the colon"},
        {":" + port, "no host name or address comes before the colon"},
        {"127.0.0.1:" + port + ":1",
         "it holds more than one colon; an IPv6 address goes in brackets, as in [2001:db8::1]:21"},
    };
    for (const auto& row : rows) {
        for (const char* action : {"--publish", "--offline", "--check"}) {
            SCOPED_TRACE(row.server + " " + action);
            QTemporaryDir folder;
            WriteSettings(folder, "[Page]\r\nFile=myip.htm\r\n\r\n[FTP]\r\nServer=" + row.server +
                                      "\r\nUser=jo\r\n\r\n[Address]\r\nSource=cmd:printf "
                                      "192.0.2.1\r\n");
            const Outcome run = Hailpost(folder, {action}, /*withErrors=*/true);
            EXPECT_EQ(run.status, 2) << run.out;
            EXPECT_EQ(run.out, "The FTP server \"" + row.server + "\" cannot be used: " + row.why +
                                   " (Server in section [FTP] of hailpost.ini).\n");
        }
    }
    // The page's name is refused by --check as by a publish, before anything is sent.
    for (const char* page : {"../x.htm", "hailpost.ini"}) {
        SCOPED_TRACE(page);
        QTemporaryDir folder;
        WriteSettings(folder, std::string("[Page]\r\nFile=") + page +
                                  "\r\n\r\n[FTP]\r\nServer=127.0.0.1:" + port + "\r\nUser=jo\r\n");
        const Outcome run = Hailpost(folder, {"--check"}, /*withErrors=*/true);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(LastLine(run.out).rfind(std::string("The Web Page \"") + page + "\"", 0), 0u)
            << run.out;
    }
    server.Stop();
    EXPECT_EQ(server.Connections(), 0);

    QTemporaryDir folder;
    for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
             {"--verbose", "--address"}, {"--verbose", "--set-password"}, {"--verbose"}}) {
        SCOPED_TRACE(usage.back());
        const Outcome run = Hailpost(folder, usage, /*withErrors=*/true);
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_EQ(
            run.out.rfind("--verbose goes with --publish, --offline, --check or --watch\n", 0), 0u)
            << run.out;
    }
    const Outcome two = Hailpost(folder, {"--check", "--set-password"}, /*withErrors=*/true);
    EXPECT_EQ(two.status, 2);
    EXPECT_EQ(two.out.rfind("Give one of --address, --publish, --offline, --watch, --history, "
                            "--status, --check, --test-notify, --render or --set-password.\n",
                            0),
              0u)
        << two.out;
}

namespace {

// A settings file in the store's own form that holds every key an offline publish writes, so that
// the publish's save leaves it byte for byte as it was.
std::string StoreFormSettings(const ScriptedFtpServer& server, const std::string& webPage) {
    return "\r\n[Page]\r\nName=jo\r\nPath=\r\nFile=" + webPage +
           "\r\n\r\n[FTP]\r\nServer=" + server.Host() +
           "\r\nUser=jo\r\nPass=\r\nPort=" + std::to_string(server.Port()) +
           "\r\nSecurity=plain\r\n\r\n[Address]\r\nIP=\r\n";
}

}  // namespace

// The page never lands on the settings file, whatever links join the two: refused with words
// before any connection, the settings file's bytes and the links as they were. A page file that
// links into another folder is written there and uploaded.
TEST(CommandLine, ThePageIsNeverWrittenOverTheSettingsFileThroughALink) {
    const struct {
        const char* name;
        const char* config;                                      // --config, or "" for hailpost.ini
        const char* webPage;                                     // File in [Page]
        std::vector<std::pair<std::string, std::string>> links;  // (name, target)
        const char* settingsFile;  // the file the settings really live in
        bool publishes;
    } rows[] = {
        {"settings behind a link named as the page",
         "cfg.ini",
         "real.ini",
         {{"cfg.ini", "real.ini"}},
         "real.ini",
         false},
        {"the page file links to the settings file",
         "",
         "myip.htm",
         {{"myip.htm", "hailpost.ini"}},
         "hailpost.ini",
         false},
        {"the page file links into another folder",
         "",
         "myip.htm",
         {{"myip.htm", "www/index.htm"}},
         "hailpost.ini",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedFtpServer server(row.publishes ? LoginSteps("jo") + UploadAndQuit()
                                               : std::vector<Step>{});
        server.Start();
        QTemporaryDir folder;
        ASSERT_TRUE(QDir(folder.path()).mkdir("www"));
        const std::string settings = StoreFormSettings(server, row.webPage);
        const std::string settingsPath = folder.filePath(row.settingsFile).toStdString();
        std::ofstream(settingsPath, std::ios::binary) << settings;
        for (const auto& [name, target] : row.links)
            ASSERT_EQ(
                ::symlink(target.c_str(),
                          folder.filePath(QString::fromStdString(name)).toStdString().c_str()),
                0);
        std::vector<std::string> arguments = {"--offline"};
        if (*row.config) arguments.insert(arguments.end(), {"--config", row.config});
        const Outcome run = Hailpost(folder, arguments, /*withErrors=*/true);
        EXPECT_EQ(run.status, row.publishes ? 0 : 1) << run.out;
        if (!row.publishes) {
            const std::string config = *row.config ? row.config : "hailpost.ini";
            EXPECT_EQ(LastLine(run.out),
                      "The Web Page \"" + std::string(row.webPage) +
                          "\" is the same file as the settings file " + config +
                          " (through a link), so the page was not written; please choose "
                          "another name.")
                << run.out;
        }
        std::ifstream in(settingsPath, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), settings);
        for (const auto& [name, target] : row.links)
            EXPECT_EQ(QFileInfo(folder.filePath(QString::fromStdString(name))).symLinkTarget(),
                      folder.filePath(QString::fromStdString(target)));
        if (row.publishes) {
            ASSERT_TRUE(server.WaitUntilScriptDone());
            server.Stop();
            std::ifstream page(folder.filePath("www/index.htm").toStdString(), std::ios::binary);
            const std::string written(std::istreambuf_iterator<char>(page), {});
            EXPECT_NE(written.find("OFFLINE"), std::string::npos);
            EXPECT_EQ(server.Received(), (std::vector<std::string>{written}));
        } else {
            server.Stop();
            EXPECT_EQ(server.Connections(), 0);
        }
    }
}

// A byte 0 in the settings file: the command line says once where it stands, the publish goes
// on and saves the new address, and every byte after the byte 0 is still in the file afterwards.
TEST(CommandLine, AByte0InTheSettingsFileIsSaidOnceAndWhatFollowsItIsKept) {
    ScriptedFtpServer server(LoginSteps("jo") + UploadAndQuit());
    server.Start();
    QTemporaryDir folder;
    const std::string before = PublishSettings(server, "Security=plain\r\n") +
                               "\r\n[Address]\r\nSource=cmd:printf 192.168.7.7\r\n";
    const std::string tail = "\0\r\n[Publish]\r\nOnChange=1\r\nOfflineOnExit=1\r\n\xFF"s;
    WriteSettings(folder, before + tail);
    const Outcome run = Hailpost(folder, {"--publish"}, /*withErrors=*/true);
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string note = "The settings file hailpost.ini holds a byte 0 at offset " +
                             std::to_string(before.size()) +
                             ": the settings after it are not read, and are kept in the file as "
                             "they are.";
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), note) << run.out;
    EXPECT_EQ(run.out.find("byte 0", run.out.find('\n')), std::string::npos) << run.out;
    EXPECT_EQ(LastLine(run.out).rfind("Updated: ", 0), 0u) << run.out;
    const std::string after = ReadSettings(folder);
    ASSERT_GE(after.size(), tail.size());
    EXPECT_EQ(after.substr(after.size() - tail.size()), tail);
    EXPECT_NE(after.find("\r\nIP=192.168.7.7\r\n"), std::string::npos)
        << "the address was not saved";
    ASSERT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
}

// A named pipe nobody writes at the name of the settings file, its lock file or the history: each
// run ends at once and says which file it is and what stands there; where the history is the
// pipe, the page is published all the same and --history says the same words.
TEST(CommandLine, ANamedPipeAmongTheProgramsFilesIsRefusedAtOnce) {
    const struct {
        const char* pipe;
        const char* action;
        bool publishes;  // the scripted server takes the page
        int status;
        std::string said;
    } rows[] = {
        {"hailpost.ini", "--publish", false, 2,
         "The settings file hailpost.ini is a named pipe (FIFO), not a regular file; it was not "
         "opened.\nIn the folder "},
        {".hailpost.ini.lock", "--publish", false, 1,
         "The lock file .hailpost.ini.lock is a named pipe (FIFO), not a regular file; it was not "
         "opened.\nIn the folder "},
        {"history.log", "--publish", true, 0,
         "; the history could not be written: The history file history.log is a named pipe "
         "(FIFO), not a regular file; it was not opened"},
        {"history.log", "--history", false, 1,
         "The history file history.log is a named pipe (FIFO), not a regular file; it was not "
         "opened."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pipe) + " " + row.action);
        ScriptedFtpServer server(row.publishes ? LoginSteps("jo") + UploadAndQuit()
                                               : std::vector<Step>{});
        server.Start();
        QTemporaryDir folder;
        WriteSettings(folder, PublishSettings(server, "Security=plain\r\n") +
                                  "\r\n[Address]\r\nSource=cmd:printf 203.0.113.9\r\n");
        const std::string pipe = folder.filePath(row.pipe).toStdString();
        std::remove(pipe.c_str());
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        const auto start = std::chrono::steady_clock::now();
        const Outcome run = Hailpost(folder, {row.action}, /*withErrors=*/true);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(run.status, row.status) << run.out;
        EXPECT_NE(run.out.find(row.said), std::string::npos) << run.out;
        if (row.publishes) {
            EXPECT_TRUE(server.WaitUntilScriptDone());
        }
        server.Stop();
        if (!row.publishes) {
            EXPECT_EQ(server.Connections(), 0);
        }
    }
}
