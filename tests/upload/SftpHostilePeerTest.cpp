// SFTP against peers that misbehave where a real server cannot be made to: an SSH agent that
// takes the connection and never answers (against the fixture's real sshd), and a scripted SFTP
// server (tests/upload/sftp_peer.py) run as the sftp subsystem of an sshd of the test's own, so
// that the SSH layer stays real: one without posix-rename that refuses RENAME, one that drips its
// VERSION or a STATUS, one that drops the connection in the middle of a WRITE, one that refuses
// the exclusive OPEN.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/Actions.h"
#include "settings/Wmiscio.h"
#include "support/LoopbackPeer.h"
#include "support/RealFtpServer.h"
#include "support/TestFiles.h"
#include "upload/SftpUploader.h"
#include "upload/Uploaders.h"

#ifndef HAILPOST_SFTP_PEER
#error "HAILPOST_SFTP_PEER names tests/upload/sftp_peer.py"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string RandomTag() {
    std::random_device device;
    std::string tag;
    for (int i = 0; i < 8; ++i) tag += "abcdefghijklmnopqrstuvwxyz0123456789"[device() % 36];
    return tag;
}

// The temporary files and moved-aside copies in folder: every ".*.hailpost-*" name.
std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind('.', 0) == 0 && name.find(".hailpost-") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// An SSH agent that takes every connection and never says a word, as one waiting for a
// confirmation or a PIN entry: a Unix socket whose connections are held until it is destroyed.
class SilentAgent {
  public:
    explicit SilentAgent(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        thread_ = std::thread([this] {
            for (;;) {
                const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer < 0 || stop_) {
                    if (peer >= 0) ::close(peer);
                    return;
                }
                held_.push_back(peer);
                ++taken_;
            }
        });
    }
    ~SilentAgent() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        for (const int peer : held_) ::close(peer);
        ::unlink(path_.c_str());
    }
    SilentAgent(const SilentAgent&) = delete;
    SilentAgent& operator=(const SilentAgent&) = delete;
    // Connections taken so far.
    int Taken() const { return taken_; }

  private:
    std::string path_;
    int fd_ = -1;
    std::atomic<bool> stop_ = false;
    std::vector<int> held_;  // the accepting thread's
    std::atomic<int> taken_ = 0;
    std::thread thread_;
};

// An sshd of the test's own on 127.0.0.1, with the fixture's host key, account and config but
// sftp_peer.py as its sftp subsystem; modes: the peer's words for each session in turn. Its state
// folder (modes, the peer's log) and the process go when it is destroyed.
class ScriptedSftpServer {
  public:
    ScriptedSftpServer(const RealFtpServer& fixture, const std::vector<std::string>& modes) {
        char folder[] = "/tmp/hailpost-sftp-peer.XXXXXX";
        state_ = ::mkdtemp(folder);
        const passwd* account = getpwnam(fixture.user.c_str());
        EXPECT_NE(account, nullptr);
        std::string lines;
        for (const std::string& mode : modes) lines += mode + "\n";
        WriteBytes(state_ + "/modes", lines);
        WriteBytes(state_ + "/log", "");
        for (const char* name : {"", "/modes", "/log"})
            EXPECT_EQ(::chown((state_ + name).c_str(), account->pw_uid, account->pw_gid), 0);
        chmod(state_.c_str(), 0700);

        const std::string keys = fs::path(fixture.clientKey).parent_path().string();
        port_ = UnusedLoopbackPort();
        std::string config;
        for (const QString& line : QString::fromStdString(ReadBytes(keys + "/sshd_config"))
                                       .split('\n', Qt::SkipEmptyParts)) {
            const std::string text = line.toStdString();
            if (text.rfind("ListenAddress", 0) == 0 || text.rfind("Subsystem", 0) == 0 ||
                text.rfind("ForceCommand", 0) == 0)
                continue;
            config += text + "\n";
        }
        config += "ListenAddress 127.0.0.1:" + std::to_string(port_) + "\n";
        config += std::string("Subsystem sftp /usr/bin/python3 ") + HAILPOST_SFTP_PEER + " " +
                  state_ + "\n";
        WriteBytes(state_ + "/sshd_config", config);
        chmod((state_ + "/sshd_config").c_str(), 0600);

        sshd_.setProgram("/usr/sbin/sshd");
        sshd_.setArguments({"-D", "-f", QString::fromStdString(state_ + "/sshd_config"), "-E",
                            QString::fromStdString(state_ + "/sshd.log")});
        sshd_.setStandardInputFile(QProcess::nullDevice());
        sshd_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        sshd_.start();
        started_ = sshd_.waitForStarted(5000);
        // Until it takes connections.
        for (int i = 0; i < 250 && started_; ++i) {
            LoopbackPeer probe = LoopbackPeer::Connect("127.0.0.1", port_);
            if (probe.Connected()) {
                listening_ = true;
                break;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    ~ScriptedSftpServer() {
        if (started_) {
            sshd_.terminate();
            if (!sshd_.waitForFinished(5000)) {
                sshd_.kill();
                sshd_.waitForFinished(5000);
            }
        }
        std::error_code ignored;
        fs::remove_all(state_, ignored);
    }
    ScriptedSftpServer(const ScriptedSftpServer&) = delete;
    ScriptedSftpServer& operator=(const ScriptedSftpServer&) = delete;

    bool Listening() const { return listening_; }
    uint16_t Port() const { return port_; }
    // The requests the peer was sent, a line each ("OPEN path flags", "REMOVE path", ...).
    std::string Log() const { return ReadBytes(state_ + "/log"); }
    std::string SshdLog() const { return ReadBytes(state_ + "/sshd.log"); }

  private:
    std::string state_;
    uint16_t port_ = 0;
    QProcess sshd_;
    bool started_ = false;
    bool listening_ = false;
};

class SftpHostilePeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_REAL_FTP_SERVER("sshd");
        server_ = LoadRealFtpServer("sshd");
        // No agent and no keys of the user's own unless a test makes them.
        UseSshUserPlaces({home_.Path(""), ""});
        options_.protocol = UploadProtocol::Sftp;
        options_.port = server_.port;
        options_.timeout = 2;
        options_.hostKey = server_.hostKey;
        tag_ = RandomTag();
        folder_ = "hostile_" + tag_;
        const std::string path = server_.root + "/" + folder_;
        fs::create_directories(path);
        const passwd* account = getpwnam(server_.user.c_str());
        ASSERT_NE(account, nullptr);
        ASSERT_EQ(chown(path.c_str(), account->pw_uid, account->pw_gid), 0);
    }
    void TearDown() override {
        const char* home = std::getenv("HOME");
        const char* agent = std::getenv("SSH_AUTH_SOCK");
        UseSshUserPlaces({home != nullptr ? home : "", agent != nullptr ? agent : ""});
        if (!folder_.empty()) {
            std::error_code ignored;
            fs::remove_all(server_.root + "/" + folder_, ignored);
        }
    }

    UploadAccount Account() const { return {server_.host, 0, server_.user, server_.password}; }
    // One upload through the factory; the traces go to traced_.
    void Upload(const UploadTarget& options, const UploadAccount& account, const std::string& name,
                const std::string& bytes) {
        UploaderParts parts;
        parts.trace = [this](const std::string& line) { traced_ += line + "\n"; };
        const std::unique_ptr<Uploader> uploader = MakeUploader(options, parts);
        uploader->Connect(account);
        uploader->Store(name, bytes);
        uploader->Disconnect();
    }
    UploadTarget At(uint16_t port) const {
        UploadTarget options = options_;
        options.port = port;
        return options;
    }
    std::string Page() const { return folder_ + "/myip.htm"; }
    std::string PagePath() const { return server_.root + "/" + Page(); }
    std::string FolderPath() const { return server_.root + "/" + folder_; }

    RealFtpServer server_;
    ScratchDir home_;
    UploadTarget options_;
    std::string tag_;
    std::string folder_;  // this test's own under the served folder
    std::string traced_;
};

// An agent that never answers is given up at the time limit with words, and the key file logs in
// instead (or, with no key, the failure says why); a cancel ends the wait for it within a second.
// No descriptor is left open by the rounds.
TEST_F(SftpHostilePeerTest, ASilentAgentIsGivenUpAtTheLimitAndTheOtherLoginUsed) {
    const std::string socket = home_.Path("silent.sock");
    SilentAgent agent(socket);
    UseSshUserPlaces({home_.Path(""), socket});
    const std::string words = "The SSH agent at " + socket + " did not answer within 2 seconds";
    const struct {
        const char* name;
        std::string keyFile;
        bool cancel;
        std::string failure;  // "" for a stored page
    } rows[] = {
        {"key file", server_.clientKey, false, ""},
        {"no key", "", false, words + ", and neither KeyFile nor"},
        {"cancel", server_.clientKey, true, "cancelled"},
    };
    // Counted once the first round made whatever the libraries keep open for good; the agent
    // holds each connection it took.
    std::size_t descriptors = 0;
    int taken = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        traced_.clear();
        UploadTarget options = options_;
        options.keyFile = row.keyFile;
        if (row.cancel) options.timeout = 30;
        const std::string name = folder_ + "/agent_" + std::to_string(&row - rows) + ".htm";
        UploaderParts parts;
        parts.trace = [this](const std::string& line) { traced_ += line + "\n"; };
        const std::unique_ptr<Uploader> uploader = MakeUploader(options, parts);
        std::atomic<Clock::time_point> cancelledAt{Clock::now()};
        std::thread canceller;
        const Clock::time_point start = Clock::now();
        if (row.cancel)
            canceller = std::thread([&] {
                // Once the agent was asked, and a moment into its silence.
                const Clock::time_point giveUp = Clock::now() + seconds(10);
                while (agent.Taken() < 3 && Clock::now() < giveUp)
                    std::this_thread::sleep_for(milliseconds(5));
                std::this_thread::sleep_for(milliseconds(300));
                cancelledAt = Clock::now();
                uploader->Cancel();
            });
        try {
            uploader->Connect({server_.host, 0, server_.user, ""});
            uploader->Store(name, "<html>agent</html>\r\n");
            uploader->Disconnect();
            EXPECT_TRUE(row.failure.empty()) << "stored";
            EXPECT_EQ(ReadBytes(server_.root + "/" + name), "<html>agent</html>\r\n");
            EXPECT_TRUE(Contains(traced_, words + ": the other logins are tried")) << traced_;
            EXPECT_TRUE(Contains(traced_, "Logged in as " + server_.user)) << traced_;
        } catch (const ECancelled& e) {
            EXPECT_TRUE(row.cancel) << e.what();
            EXPECT_LT(Clock::now() - cancelledAt.load(), seconds(1));
            uploader->Disconnect();
        } catch (const ETcpIpError& e) {
            EXPECT_FALSE(row.failure.empty()) << e.what();
            EXPECT_TRUE(Contains(e.what(), row.failure)) << e.what();
            uploader->Disconnect();
        }
        if (canceller.joinable()) canceller.join();
        if (&row == rows) {
            descriptors = OpenDescriptors();
            taken = agent.Taken();
        }
        if (!row.cancel) {
            EXPECT_LT(Clock::now() - start, seconds(options.timeout + 1));
        }
    }
    EXPECT_EQ(agent.Taken(), 3);
    EXPECT_EQ(OpenDescriptors(), descriptors + static_cast<std::size_t>(agent.Taken() - taken));
}

// A server without posix-rename: the old page is never missing. Where RENAME works, the old page
// is moved aside and the new one renamed into place; where the server refuses RENAME, the page is
// written in place once the whole of it arrived, or, refused that too, the old page stays and the
// failure says what was refused; where only the new page's rename is refused, the old page goes
// back. Never a temporary file or an old copy left, never a REMOVE of the page itself.
TEST_F(SftpHostilePeerTest, WithoutPosixRenameTheOldPageIsNeverMissing) {
    const struct {
        const char* name;
        std::string mode;
        bool stored;
        std::string traced;  // a line the trace (or for a failure, the message) holds
    } rows[] = {
        {"RENAME works", "", true, "is moved aside to"},
        {"RENAME refused, writing in place allowed", "refuse-rename", true,
         "is written in place, now that the whole page arrived as"},
        {"RENAME refused, writing in place refused", "refuse-rename refuse-inplace", false,
         "and to write " + Page() + " in place: permission denied"},
        {"only the new page's rename refused", "refuse-rename-temp", false,
         "the old page is back in its place"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        traced_.clear();
        ScriptedSftpServer peer(server_, {row.mode});
        ASSERT_TRUE(peer.Listening());
        WriteBytes(PagePath(), "the old page\r\n");
        const std::string page(100000, 'n');  // several WRITEs
        try {
            Upload(At(peer.Port()), Account(), Page(), page);
            EXPECT_TRUE(row.stored);
            EXPECT_TRUE(Contains(traced_, row.traced)) << traced_;
        } catch (const ESftpReplaceRefused& e) {
            EXPECT_FALSE(row.stored) << e.what();
            EXPECT_TRUE(Contains(e.what(), row.traced)) << e.what();
        }
        EXPECT_EQ(ReadBytes(PagePath()), row.stored ? page : "the old page\r\n");
        EXPECT_EQ(Leftovers(FolderPath()), std::vector<std::string>()) << peer.Log();
        EXPECT_FALSE(Contains(peer.Log(), "REMOVE " + Page() + "\n")) << peer.Log();
    }
}

// The command line's advice for a server that refuses RENAME and writing in place names what it
// refused, and not Remote Path; the old page is still there.
TEST_F(SftpHostilePeerTest, TheAdviceNamesWhatTheServerRefused) {
    ScriptedSftpServer peer(server_, {"refuse-rename refuse-inplace"});
    ASSERT_TRUE(peer.Listening());
    WriteBytes(PagePath(), "the old page\r\n");
    ScratchDir work;
    const std::string settings = work.Path("hailpost.ini");
    WriteBytes(settings, "[Page]\r\nName=jo@example.com\r\nPath=" + folder_ +
                             "/\r\nFile=myip.htm\r\n\r\n[FTP]\r\nServer=127.0.0.1:" +
                             std::to_string(peer.Port()) + "\r\nUser=" + server_.user +
                             "\r\nPass=" + ScramblePassword(server_.password) +
                             "\r\nProtocol=sftp\r\nHostKey=" + server_.hostKey +
                             "\r\n\r\n[Address]\r\nIP=192.0.2.7\r\n");
    chmod(settings.c_str(), 0600);
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(err);
    EXPECT_EQ(PublishOnce(settings, true, err), 1);
    std::fflush(err);
    std::rewind(err);
    std::string said;
    for (int c; (c = std::fgetc(err)) != EOF;) said += static_cast<char>(c);
    std::fclose(err);
    EXPECT_TRUE(Contains(said, "refused renaming files (RENAME) and writing the page in place"))
        << said;
    EXPECT_FALSE(Contains(said, "Check Remote Path")) << said;
    EXPECT_FALSE(Contains(said, server_.password));
    EXPECT_EQ(ReadBytes(PagePath()), "the old page\r\n");
}

// A VERSION or a STATUS dripped a byte at a time is given up at the time limit counted from the
// request, not restarted by every byte; the temporary file that the time-out left is removed at
// the next upload to that folder, which stores the page.
TEST_F(SftpHostilePeerTest, ADrippedVersionOrStatusEndsAtTheLimit) {
    for (const bool version : {true, false}) {
        SCOPED_TRACE(version ? "VERSION" : "STATUS");
        traced_.clear();
        ScriptedSftpServer peer(server_,
                                {version ? "drip-version posix" : "drip-status posix", "posix"});
        ASSERT_TRUE(peer.Listening());
        WriteBytes(PagePath(), "the old page\r\n");
        const std::unique_ptr<Uploader> uploader = MakeUploader(At(peer.Port()), {});
        const Clock::time_point start = Clock::now();
        try {
            uploader->Connect(Account());
            EXPECT_FALSE(version) << "connected";
            const Clock::time_point stored = Clock::now();
            try {
                uploader->Store(Page(), "<html>dripped</html>\r\n");
                ADD_FAILURE() << "stored";
            } catch (const ETimedOut& e) {
                EXPECT_LT(Clock::now() - stored, seconds(options_.timeout + 1)) << e.what();
                EXPECT_TRUE(Contains(e.what(), "2 seconds")) << e.what();
            }
            // The time-out left the temporary file, with the server having all of it.
            EXPECT_EQ(Leftovers(FolderPath()).size(), 1u);
        } catch (const ETimedOut& e) {
            EXPECT_TRUE(version) << e.what();
            EXPECT_TRUE(Contains(e.what(), "did not answer within 2 seconds while starting SFTP"))
                << e.what();
            EXPECT_LT(Clock::now() - start, seconds(options_.timeout + 1));
        }
        uploader->Disconnect();
        EXPECT_EQ(ReadBytes(PagePath()), "the old page\r\n");
        ASSERT_NO_THROW(Upload(At(peer.Port()), Account(), Page(), "<html>new</html>\r\n"))
            << traced_;
        EXPECT_EQ(ReadBytes(PagePath()), "<html>new</html>\r\n");
        EXPECT_EQ(Leftovers(FolderPath()), std::vector<std::string>()) << peer.Log();
    }
}

// A server that takes the page slowly but above the pace's floor (1 KiB in every stretch of the
// time limit) gets the time it needs, well beyond the limit: the WRITEs stay small enough for
// each to be answered within it.
TEST_F(SftpHostilePeerTest, ASlowButSteadyServerGetsTheTimeItNeeds) {
    ScriptedSftpServer peer(server_, {"slow-ack posix"});
    ASSERT_TRUE(peer.Listening());
    const std::string page(6 * 1024, 's');
    const Clock::time_point start = Clock::now();
    ASSERT_NO_THROW(Upload(At(peer.Port()), Account(), Page(), page)) << traced_;
    EXPECT_GT(Clock::now() - start, seconds(options_.timeout + 1));
    EXPECT_EQ(ReadBytes(PagePath()), page);
    EXPECT_EQ(Leftovers(FolderPath()), std::vector<std::string>());
}

// A connection dropped in the middle of a WRITE leaves a temporary file, which the next upload to
// that folder removes by its name; a file of that form that another writer has there is left
// alone.
TEST_F(SftpHostilePeerTest, TheNextUploadRemovesWhatADroppedConnectionLeft) {
    ScriptedSftpServer peer(server_, {"drop-write posix", "posix"});
    ASSERT_TRUE(peer.Listening());
    const std::string others = ".myip.htm.hailpost-other1";
    WriteBytes(FolderPath() + "/" + others, "another writer's");
    const std::string big(200000, 'b');
    EXPECT_THROW(Upload(At(peer.Port()), Account(), Page(), big), ETcpIpError);
    std::vector<std::string> left = Leftovers(FolderPath());
    ASSERT_EQ(left.size(), 2u) << peer.Log();
    const std::string dropped = left[0] == others ? left[1] : left[0];
    EXPECT_FALSE(fs::exists(PagePath()));

    ASSERT_NO_THROW(Upload(At(peer.Port()), Account(), Page(), big)) << traced_;
    EXPECT_EQ(ReadBytes(PagePath()), big);
    EXPECT_EQ(Leftovers(FolderPath()), std::vector<std::string>{others});
    EXPECT_TRUE(Contains(peer.Log(), "REMOVE " + folder_ + "/" + dropped + "\n")) << peer.Log();
    EXPECT_TRUE(Contains(traced_, "which an earlier upload left behind")) << traced_;
}

// A connection dropped between the two renames of a server without posix-rename, the old page
// moved aside and the answer lost: the next upload puts the old page back first, then replaces
// it, and leaves no copy behind.
TEST_F(SftpHostilePeerTest, TheNextUploadPutsBackAPageADroppedConnectionLeftAside) {
    ScriptedSftpServer peer(server_, {"drop-aside", ""});
    ASSERT_TRUE(peer.Listening());
    WriteBytes(PagePath(), "the old page\r\n");
    EXPECT_THROW(Upload(At(peer.Port()), Account(), Page(), "<html>new</html>\r\n"), ETcpIpError);
    EXPECT_FALSE(fs::exists(PagePath())) << peer.Log();
    ASSERT_NO_THROW(Upload(At(peer.Port()), Account(), Page(), "<html>new</html>\r\n")) << traced_;
    EXPECT_EQ(ReadBytes(PagePath()), "<html>new</html>\r\n");
    EXPECT_EQ(Leftovers(FolderPath()), std::vector<std::string>()) << peer.Log();
    EXPECT_TRUE(Contains(traced_, "back as " + Page() + ", which an earlier upload left behind"))
        << traced_;
}

// An exclusive OPEN the server refuses (the name is taken) fails the upload without any REMOVE:
// the name is not this program's.
TEST_F(SftpHostilePeerTest, ARefusedExclusiveOpenRemovesNothing) {
    ScriptedSftpServer peer(server_, {"refuse-exclusive posix"});
    ASSERT_TRUE(peer.Listening());
    WriteBytes(PagePath(), "the old page\r\n");
    EXPECT_THROW(Upload(At(peer.Port()), Account(), Page(), "new"), ESftpRefused);
    EXPECT_TRUE(Contains(peer.Log(), "OPEN " + folder_ + "/.myip.htm.hailpost-")) << peer.Log();
    EXPECT_FALSE(Contains(peer.Log(), "REMOVE")) << peer.Log();
    EXPECT_EQ(ReadBytes(PagePath()), "the old page\r\n");
}

}  // namespace
