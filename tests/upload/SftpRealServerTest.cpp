// SFTP against a real OpenSSH server (the "sftp_server" fixture, tests/servers/start_sshd.sh),
// through the factory the window and the command line use: the logins (password, key file, the
// user's own key, the agent), the page stored through a temporary name, the host key refused
// before any authentication (the server's log shows none), the limits and the cancel, and the
// connection of either family (a server on ::1 alone, a name with a dead IPv6 address).
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/Actions.h"
#include "net/ip_misc.h"
#include "platform/winsock.h"
#include "publish/PageTemplate.h"
#include "publish/Publisher.h"
#include "settings/Wmiscio.h"
#include "support/FakeNameServer.h"
#include "support/LoopbackPeer.h"
#include "support/RealFtpServer.h"
#include "support/TestFiles.h"
#include "upload/SftpUploader.h"
#include "upload/TrustOffer.h"
#include "upload/Uploaders.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Another valid fingerprint: no server here has this key.
const std::string kOtherKey = "SHA256:uZ0v3qL9c1OtherKeyOfNoServerAtAllHereXyz012";

std::string RandomTag() {
    std::random_device device;
    std::string tag;
    for (int i = 0; i < 8; ++i) tag += "abcdefghijklmnopqrstuvwxyz0123456789"[device() % 36];
    return tag;
}

// The names in folder (of the served tree) that a temporary upload of a page whose name begins
// with prefix would have (tests running beside this one have pages of their own there).
std::vector<std::string> TemporaryFiles(const std::string& folder, const std::string& prefix = "") {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("." + prefix, 0) == 0 && name.find(".hailpost-") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

// The program hands its SSH places over once, at start; a test that changes HOME or SSH_AUTH_SOCK
// for its in-process uploads hands them over again, as the program's start would.
void HandOverSshPlaces() {
    const char* home = std::getenv("HOME");
    const char* agent = std::getenv("SSH_AUTH_SOCK");
    UseSshUserPlaces({home != nullptr ? home : "", agent != nullptr ? agent : ""});
}

// An ssh-agent of the test's own, stopped by its process id; keys added with ssh-add, a
// passphrase through SSH_ASKPASS from a file (never on a command line or in output).
class Agent {
  public:
    explicit Agent(const std::string& socket) : socket_(socket) {
        agent_.setProgram("ssh-agent");
        agent_.setArguments({"-D", "-a", QString::fromStdString(socket)});
        agent_.setStandardOutputFile(QProcess::nullDevice());
        // Should this test die before its destructor runs, the agent goes with it.
        agent_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        agent_.start();
        started_ = agent_.waitForStarted(5000);
        for (int i = 0; i < 100 && started_ && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Agent() {
        if (!started_) return;
        agent_.kill();
        agent_.waitForFinished(5000);
    }
    bool Running() const { return started_ && fs::exists(socket_); }
    // Adds key; its passphrase (when it has one) comes from passphraseFile.
    bool Add(const std::string& key, const std::string& passphraseFile, const std::string& dir) {
        const std::string askpass = dir + "/askpass.sh";
        WriteBytes(askpass, "#!/bin/sh\ncat '" + passphraseFile + "'\n");
        chmod(askpass.c_str(), 0700);
        QProcess add;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SSH_AUTH_SOCK", QString::fromStdString(socket_));
        env.insert("SSH_ASKPASS", QString::fromStdString(askpass));
        env.insert("SSH_ASKPASS_REQUIRE", "force");
        add.setProcessEnvironment(env);
        add.setStandardInputFile(QProcess::nullDevice());
        add.start("ssh-add", {"-q", QString::fromStdString(key)});
        return add.waitForFinished(10000) && add.exitStatus() == QProcess::NormalExit &&
               add.exitCode() == 0;
    }

  private:
    std::string socket_;
    QProcess agent_;
    bool started_ = false;
};

// Everything written to file so far.
std::string ReadBack(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

class SftpRealServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_REAL_FTP_SERVER("sshd");
        server_ = LoadRealFtpServer("sshd");
        if (const char* home = std::getenv("HOME")) savedHome_ = home;
        if (const char* agent = std::getenv("SSH_AUTH_SOCK")) savedAgent_ = agent;
        // A home of the test's own: no known_hosts, no keys, no agent unless a test makes them.
        setenv("HOME", home_.Path("").c_str(), 1);
        unsetenv("SSH_AUTH_SOCK");
        HandOverSshPlaces();
        fs::create_directories(home_.Path(".ssh"));
        options_.protocol = UploadProtocol::Sftp;
        options_.port = server_.port;
        options_.timeout = 10;
        options_.hostKey = server_.hostKey;
        tag_ = RandomTag();
    }
    void TearDown() override {
        if (savedHome_) setenv("HOME", savedHome_->c_str(), 1);
        if (savedAgent_) setenv("SSH_AUTH_SOCK", savedAgent_->c_str(), 1);
        HandOverSshPlaces();
    }

    UploadAccount Account(bool withPassword = true) const {
        return {server_.host, 0, server_.user, withPassword ? server_.password : ""};
    }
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
    std::string Served(const std::string& name) const {
        std::string bytes;
        EXPECT_TRUE(ReadServerFile(server_, name, bytes)) << name;
        return bytes;
    }
    unsigned ServedMode(const std::string& name) const {
        return PermissionBits(server_.root + "/" + name);
    }
    // The account's own folder under the served one.
    void MakeServedFolder(const std::string& name) const {
        const std::string path = server_.root + "/" + name;
        fs::create_directories(path);
        const passwd* account = getpwnam(server_.user.c_str());
        ASSERT_NE(account, nullptr);
        ASSERT_EQ(chown(path.c_str(), account->pw_uid, account->pw_gid), 0);
    }
    std::string ServerLog() const { return ReadBytes(server_.log); }

    RealFtpServer server_;
    ScratchDir home_;
    UploadTarget options_;
    std::string tag_;  // this test's own, in its file names and probe user names
    std::string traced_;
    std::optional<std::string> savedHome_;
    std::optional<std::string> savedAgent_;
};

// Every way to log in stores the page whole, with mode 0644 and no temporary file left, and the
// traces never hold the password; the ways that cannot work say why in their own words.
TEST_F(SftpRealServerTest, EachLoginStoresThePageOrSaysWhyNot) {
    Agent agent(home_.Path("agent.sock"));
    ASSERT_TRUE(agent.Running());
    const struct {
        const char* name;
        bool password;         // log in with the account's password
        std::string keyFile;   // KeyFile
        std::string ownKey;    // copied to ~/.ssh/id_ed25519
        bool agentWithLocked;  // the agent runs, holding the key with a passphrase
        bool knownHosts;       // ~/.ssh/known_hosts names the server, and HostKey is not set
        std::string failure;   // "" for a stored page, else a part of the failure's message
    } rows[] = {
        {"password", true, "", "", false, false, ""},
        {"key file", false, server_.clientKey, "", false, false, ""},
        {"own key, known_hosts", false, "", server_.clientKey, false, true, ""},
        {"agent with a locked key", false, "", "", true, false, ""},
        {"locked key without agent", false, server_.lockedKey, "", false, false,
         "The key " + server_.lockedKey +
             " has a passphrase, and the program asks for none: start an SSH agent and add the "
             "key to it (ssh-add " +
             server_.lockedKey + ")"},
        {"no key at all", false, "", "", false, false, "No key to log in to the SFTP server"},
        {"wrong password", false, "", "", false, false, "refused the password for"},
        {"missing key file", false, home_.Path("none"), "", false, false,
         "The key " + home_.Path("none") + " cannot be read: there is no such file"},
    };
    bool agentLoaded = false;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        traced_.clear();
        UploadTarget options = options_;
        options.keyFile = row.keyFile;
        const std::string own = home_.Path(".ssh/id_ed25519");
        fs::remove(own);
        if (!row.ownKey.empty()) fs::copy_file(row.ownKey, own);
        fs::remove(home_.Path(".ssh/known_hosts"));
        if (row.knownHosts) {
            fs::copy_file(server_.knownHosts, home_.Path(".ssh/known_hosts"));
            options.hostKey.clear();
        }
        if (row.agentWithLocked) {
            if (!agentLoaded) {
                ASSERT_TRUE(
                    agent.Add(server_.lockedKey, server_.lockedPassphraseFile, home_.Path("")));
            }
            agentLoaded = true;
            setenv("SSH_AUTH_SOCK", home_.Path("agent.sock").c_str(), 1);
        } else {
            unsetenv("SSH_AUTH_SOCK");
        }
        HandOverSshPlaces();
        UploadAccount account = Account(row.password);
        if (std::string(row.name) == "wrong password") account.password = "not" + server_.password;

        const std::string name = "login_" + tag_ + "_" + std::to_string(&row - rows) + ".htm";
        const std::string page = std::string("<html>") + row.name + "</html>\r\n";
        if (row.failure.empty()) {
            ASSERT_NO_THROW(Upload(options, account, name, page)) << traced_;
            EXPECT_EQ(Served(name), page);
            EXPECT_EQ(ServedMode(name), 0644u);
        } else {
            try {
                Upload(options, account, name, page);
                ADD_FAILURE() << "logged in";
            } catch (const ETcpIpError& e) {
                EXPECT_NE(std::string(e.what()).find(row.failure), std::string::npos) << e.what();
            }
            EXPECT_FALSE(fs::exists(server_.root + "/" + name));
        }
        EXPECT_EQ(traced_.find(server_.password), std::string::npos);
        EXPECT_EQ(TemporaryFiles(server_.root, "login_" + tag_), std::vector<std::string>());
    }
}

// A named pipe as known_hosts or as the key file (nobody at its other end: an open or a read of
// it would wait for ever) is refused at once with words, and nothing is stored.
TEST_F(SftpRealServerTest, ANamedPipeAsKnownHostsOrKeyFileIsRefusedAtOnce) {
    const std::string knownHosts = home_.Path(".ssh/known_hosts");
    const std::string pipe = home_.Path("key.fifo");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        const char* name;
        bool knownHostsPipe;  // ~/.ssh/known_hosts is a named pipe, HostKey not set
        std::string keyFile;  // KeyFile (logging in without the password)
        std::string said;
    } rows[] = {
        // Named as the home folder gives it.
        {"known_hosts", true, "",
         "The known_hosts file " + std::string(std::getenv("HOME")) + "/.ssh/known_hosts" +
             " is a named pipe (FIFO), not a regular file; it was not opened"},
        {"KeyFile", false, pipe,
         "The key file " + pipe + " is a named pipe (FIFO), not a regular file; it was not opened"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(knownHosts);
        UploadTarget options = options_;
        if (row.knownHostsPipe) {
            ASSERT_EQ(::mkfifo(knownHosts.c_str(), 0600), 0);
            options.hostKey.clear();
        }
        options.keyFile = row.keyFile;
        const std::string name = "pipe_" + tag_ + "_" + std::to_string(&row - rows) + ".htm";
        const auto start = Clock::now();
        try {
            Upload(options, Account(row.keyFile.empty()), name, "x");
            ADD_FAILURE() << "stored";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), row.said);
        }
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(fs::exists(server_.root + "/" + name));
    }
    fs::remove(knownHosts);
}

// A page already there is replaced (its old mode too), in a subfolder as in the login folder, and
// the trace says that the server replaced it in one step.
TEST_F(SftpRealServerTest, ReplacesAPageInASubfolder) {
    const std::string folder = "www_" + tag_;
    MakeServedFolder(folder);
    const std::string name = folder + "/myip.htm";
    WriteBytes(server_.root + "/" + name, "old page, longer than the new one\r\n");
    chmod((server_.root + "/" + name).c_str(), 0600);
    ASSERT_NO_THROW(Upload(options_, Account(), name, "new\r\n")) << traced_;
    EXPECT_EQ(Served(name), "new\r\n");
    EXPECT_EQ(ServedMode(name), 0644u);
    EXPECT_EQ(TemporaryFiles(server_.root + "/" + folder), std::vector<std::string>());
    EXPECT_NE(traced_.find("replacing files in one step"), std::string::npos) << traced_;
    // A folder that does not exist: the server's refusal, and nothing left behind.
    try {
        Upload(options_, Account(), "missing_" + tag_ + "/myip.htm", "x");
        ADD_FAILURE() << "stored into a missing folder";
    } catch (const ESftpRefused& e) {
        EXPECT_EQ(e.ErrorCode, 2) << e.what();
    }
}

// A host key nothing vouches for stops the session before the user name goes anywhere: the
// server's log holds no authentication request for the probe's user name, while the same probe
// with the right key does reach the login (so the log would show one).
TEST_F(SftpRealServerTest, AnUntrustedHostKeyIsRefusedBeforeAnyAuthentication) {
    const std::string changedHosts = home_.Path("changed_known_hosts");
    {
        // known_hosts naming this server with another key of the same type (the client's).
        const std::string line = ReadBytes(server_.knownHosts);
        WriteBytes(changedHosts, line.substr(0, line.find("ssh-ed25519")) +
                                     ReadBytes(server_.clientKey + ".pub"));
    }
    const struct {
        const char* name;
        std::string hostKey;     // HostKey
        std::string knownHosts;  // copied to ~/.ssh/known_hosts
        bool home;               // HOME set
        std::string why;         // a part of the reason
    } rows[] = {
        {"unknown", "", "", true, "neither known_hosts nor HostKey in the settings knows it"},
        {"wrong pin", kOtherKey, server_.knownHosts, true,
         "HostKey in the settings names another key"},
        {"changed in known_hosts", "", changedHosts, true, "known_hosts holds another key"},
        {"no home", "", "", false, "no home folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        UploadTarget options = options_;
        options.hostKey = row.hostKey;
        fs::remove(home_.Path(".ssh/known_hosts"));
        if (!row.knownHosts.empty()) fs::copy_file(row.knownHosts, home_.Path(".ssh/known_hosts"));
        if (row.home)
            setenv("HOME", home_.Path("").c_str(), 1);
        else
            unsetenv("HOME");
        HandOverSshPlaces();
        const std::string probe = "hp_probe_" + tag_ + std::to_string(&row - rows);
        try {
            Upload(options, {server_.host, 0, probe, server_.password}, "never.htm", "x");
            ADD_FAILURE() << "the key was accepted";
        } catch (const EUntrustedServer& e) {
            EXPECT_EQ(e.Fingerprint, server_.hostKey);
            EXPECT_TRUE(e.CanTrust());
            EXPECT_NE(e.Reason.find(row.why), std::string::npos) << e.Reason;
            EXPECT_NE(std::string(e.what()).find(server_.hostKey), std::string::npos) << e.what();
            EXPECT_EQ(SettingsChange::Trust(e).Empty(), false);
            EXPECT_EQ(e.OfferText(), "Trust this key");
        }
        setenv("HOME", home_.Path("").c_str(), 1);
        EXPECT_EQ(ServerLog().find(probe), std::string::npos) << "the server saw " << probe;
    }
    // The control: with the right key the probe gets as far as the login.
    const std::string probe = "hp_probe_" + tag_ + "ok";
    EXPECT_THROW(Upload(options_, {server_.host, 0, probe, "wrong"}, "never.htm", "x"),
                 ELoginRefused);
    EXPECT_NE(ServerLog().find("userauth-request for user " + probe), std::string::npos);
}

// A server that takes the connection and says nothing is given up at the time limit; a cancel
// ends the same wait within a second.
TEST_F(SftpRealServerTest, ASilentServerEndsAtTheLimitOrAtACancel) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "limit");
        LoopbackListener silent;
        UploadTarget options = options_;
        options.timeout = cancel ? 30 : 1;
        options.port = silent.Port();
        const std::unique_ptr<Uploader> uploader = MakeUploader(options, {});
        std::thread canceller;
        const Clock::time_point start = Clock::now();
        std::atomic<Clock::time_point> cancelledAt{start};
        if (cancel)
            canceller = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                cancelledAt = Clock::now();
                uploader->Cancel();
            });
        LoopbackPeer peer;
        std::thread acceptor([&] { peer = silent.Accept(5000); });
        try {
            uploader->Connect(Account());
            ADD_FAILURE() << "connected to a silent server";
        } catch (const ECancelled&) {
            EXPECT_TRUE(cancel);
            EXPECT_LT(Clock::now() - cancelledAt.load(), std::chrono::seconds(1));
        } catch (const ETimedOut& e) {
            EXPECT_FALSE(cancel) << e.what();
            EXPECT_NE(std::string(e.what()).find("within 1 seconds"), std::string::npos)
                << e.what();
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
        }
        uploader->Disconnect();
        acceptor.join();
        if (canceller.joinable()) canceller.join();
    }
}

// The connect is bounded and cancellable as FTP's: a name whose one address is dead (its connects
// never answered, as by a host that is down), or a name server that never answers, ends at the
// time limit with what did not come, or within a second of a cancel.
TEST_F(SftpRealServerTest, ADeadAddressOrASilentNameServerEndsTheConnectAtTheLimitOrAtACancel) {
    const LoopbackListener dead(LoopbackListener::Ipv6::Silent, 0);
    const FakeNameServer names({{"dead.example", {"::1"}}}, true);
    const std::string port = std::to_string(dead.Port());
    const struct {
        const char* name;
        std::string host;
        bool cancel;
        std::string limited;  // the time-out's message
    } rows[] = {
        {"dead address, limit", "dead.example", false,
         "No connection to dead.example port " + port + " within 1 second"},
        {"dead address, cancel", "dead.example", true, ""},
        {"silent name server, limit", "silent.example", false,
         "No address for silent.example within 1 second: the name server did not answer"},
        {"silent name server, cancel", "silent.example", true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        UploadTarget options = options_;
        options.port = dead.Port();
        options.timeout = row.cancel ? 30 : 1;
        const std::unique_ptr<Uploader> uploader = MakeUploader(options, {});
        const Clock::time_point start = Clock::now();
        std::atomic<Clock::time_point> cancelledAt{start};
        std::thread canceller;
        if (row.cancel)
            canceller = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                cancelledAt = Clock::now();
                uploader->Cancel();
            });
        try {
            uploader->Connect({row.host, 0, server_.user, server_.password});
            ADD_FAILURE() << "connected";
        } catch (const ECancelled&) {
            EXPECT_TRUE(row.cancel);
            EXPECT_LT(Clock::now() - cancelledAt.load(), std::chrono::seconds(1));
        } catch (const ETimedOut& e) {
            EXPECT_FALSE(row.cancel) << e.what();
            EXPECT_STREQ(e.what(), row.limited.c_str());
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
        }
        uploader->Disconnect();
        if (canceller.joinable()) canceller.join();
    }
}

// A name whose first address is a dead IPv6 one and whose second is the server's IPv4 address:
// the publish gets through well within the time limit, the dead try costing the live one only its
// head start, and closed unfinished once the live one connected.
TEST_F(SftpRealServerTest, ANameWithADeadIpv6AddressConnectsOverIpv4WithinTheLimit) {
    // Connects to ::1 at the server's port are never answered.
    const LoopbackListener dead(LoopbackListener::Ipv6::Silent, server_.port);
    const FakeNameServer names({{"both.example", {"::1", "127.0.0.1"}}}, false);
    UploadTarget options = options_;
    options.timeout = 3;
    const std::string name = "both_" + tag_ + ".htm";
    const Clock::time_point start = Clock::now();
    ASSERT_NO_THROW(Upload(options, {"both.example", 0, server_.user, server_.password}, name,
                           "<html>both</html>\r\n"))
        << traced_;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(options.timeout));
    EXPECT_EQ(Served(name), "<html>both</html>\r\n");
    const std::size_t opened = traced_.find("Opened output socket " + std::to_string(server_.port) +
                                            " to host 127.0.0.1 successfully");
    ASSERT_NE(opened, std::string::npos) << traced_;
    // The try on ::1 neither connected nor failed: it was still waiting when it was closed.
    EXPECT_NE(traced_.rfind("Closed socket ID ", opened), std::string::npos) << traced_;
    EXPECT_EQ(traced_.find("Failed to open output socket"), std::string::npos) << traced_;
}

// A cancel in the middle of a transfer ends it within a second and leaves neither the temporary
// file nor a changed page.
TEST_F(SftpRealServerTest, ACancelDuringTheTransferLeavesNoTemporaryFile) {
    const std::string name = "cancelled_" + tag_ + ".htm";
    WriteBytes(server_.root + "/" + name, "the old page\r\n");
    const std::unique_ptr<Uploader> uploader = MakeUploader(options_, {});
    uploader->Connect(Account());
    std::atomic<bool> seen = false;
    Clock::time_point cancelledAt;
    std::thread canceller([&] {
        const Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < give_up && TemporaryFiles(server_.root, name).empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        seen = !TemporaryFiles(server_.root, name).empty();
        cancelledAt = Clock::now();
        uploader->Cancel();
    });
    // Big enough to be under way when the temporary file shows.
    const std::string big(64 * 1024 * 1024, 'x');
    EXPECT_THROW(uploader->Store(name, big), ECancelled);
    const Clock::time_point ended = Clock::now();
    canceller.join();
    ASSERT_TRUE(seen) << "the temporary file never showed";
    EXPECT_LT(ended - cancelledAt, std::chrono::seconds(1));
    uploader->Disconnect();
    EXPECT_EQ(TemporaryFiles(server_.root, name), std::vector<std::string>());
    EXPECT_EQ(Served(name), "the old page\r\n");
}

// The command line's --publish and --check on a settings file that chooses SFTP.
TEST_F(SftpRealServerTest, TheCommandLinePublishesAndChecks) {
    const std::string folder = "cli_" + tag_;
    MakeServedFolder(folder);
    ScratchDir work;
    const std::string settings = work.Path("hailpost.ini");
    WriteBytes(settings, "[Page]\r\nName=jo@example.com\r\nPath=" + folder +
                             "/\r\nFile=MyIP.HTM\r\nBackground=FF0000\r\n\r\n[FTP]\r\nServer=" +
                             server_.host + ":" + std::to_string(server_.port) + "\r\nUser=" +
                             server_.user + "\r\nPass=" + ScramblePassword(server_.password) +
                             "\r\nProtocol=sftp\r\nHostKey=" + server_.hostKey +
                             "\r\n\r\n[Address]\r\nIP=192.0.2.7\r\n");
    std::FILE* err = std::tmpfile();
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(err && out);
    EXPECT_EQ(PublishOnce(settings, true, err, true), 0);
    EXPECT_EQ(Served(folder + "/myip.htm"), ReadBytes(work.Path("MyIP.HTM")));
    EXPECT_EQ(CheckSettings(settings, out, err, false), 0);
    std::fflush(err);
    std::fflush(out);
    std::rewind(err);
    std::rewind(out);
    std::string said, printed;
    for (int c; (c = std::fgetc(err)) != EOF;) said += static_cast<char>(c);
    for (int c; (c = std::fgetc(out)) != EOF;) printed += static_cast<char>(c);
    std::fclose(err);
    std::fclose(out);
    EXPECT_EQ(said.find(server_.password), std::string::npos);
    EXPECT_NE(said.find("Host key: the one HostKey names"), std::string::npos) << said;
    EXPECT_NE(printed.find("as " + server_.user + " over SSH"), std::string::npos) << printed;
    EXPECT_NE(printed.find("the folder " + folder + "/ exists"), std::string::npos) << printed;
}

// What --publish says of SFTP's failures: the failure's own words, then the advice for its kind,
// naming SFTP where FTP would be named.
TEST_F(SftpRealServerTest, TheCommandLineGivesSftpFailuresTheirAdvice) {
    LoopbackListener closed;  // a port nothing will accept on once closed
    const uint16_t nothing = closed.Port();
    closed.Close();
    const std::string server = server_.host + ":" + std::to_string(server_.port);
    const struct {
        const char* name;
        std::string ftp;   // [FTP] lines besides Protocol and HostKey
        std::string path;  // [Page] Path
        std::string advice;
    } rows[] = {
        {"a wrong password",
         "Server=" + server + "\r\nUser=" + server_.user + "\r\nPass=" + ScramblePassword("nope"),
         "", "Check User and Password: the SFTP server 127.0.0.1 did not accept them."},
        {"no key at all", "Server=" + server + "\r\nUser=" + server_.user, "",
         "Give the Password, or a key without a passphrase as the Options dialog's SFTP key file "
         "(KeyFile in section [FTP]), or run an SSH agent that holds your key."},
        {"a folder that does not exist",
         "Server=" + server + "\r\nUser=" + server_.user +
             "\r\nPass=" + ScramblePassword(server_.password),
         "nowhere_" + tag_ + "/",
         "Check Remote Path (Path in section [Page]): the server was to store the page as \"" +
             ("nowhere_" + tag_ + "/myip.htm") + "\", so that folder must exist on the server"},
        {"nothing listens",
         "Server=127.0.0.1:" + std::to_string(nothing) + "\r\nUser=" + server_.user +
             "\r\nPass=" + ScramblePassword(server_.password),
         "",
         "Nothing takes connections on port " + std::to_string(nothing) +
             " of \"127.0.0.1\": is the server running, is it the right port?"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir work;
        const std::string settings = work.Path("hailpost.ini");
        WriteBytes(settings, "[Page]\r\nName=jo@example.com\r\nPath=" + row.path +
                                 "\r\nFile=myip.htm\r\n\r\n[FTP]\r\n" + row.ftp +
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
        EXPECT_NE(said.find(row.advice), std::string::npos) << said;
        EXPECT_EQ(said.find(server_.password), std::string::npos);
    }
}

// The fixture's second SFTP server, which listens on ::1 alone (tests/servers/CMakeLists.txt).
class SftpIpv6ServerTest : public SftpRealServerTest {
  protected:
    void SetUp() override {
        SftpRealServerTest::SetUp();
        if (IsSkipped()) return;
        SKIP_WITHOUT_REAL_FTP_SERVER("sshd6");
        server6_ = LoadRealFtpServer("sshd6");
    }

    RealFtpServer server6_;
};

// The command line publishes to the server text "[::1]:PORT" of a server that only IPv6 reaches:
// with the key HostKey names, and with the user's known_hosts naming the server as "[::1]:PORT".
TEST_F(SftpIpv6ServerTest, APublishReachesAServerOnIpv6Alone) {
    ASSERT_EQ(server6_.host, "::1");
    const std::string port = std::to_string(server6_.port);
    for (const bool pinned : {true, false}) {
        SCOPED_TRACE(pinned ? "HostKey" : "known_hosts");
        fs::remove(home_.Path(".ssh/known_hosts"));
        if (!pinned) fs::copy_file(server6_.knownHosts, home_.Path(".ssh/known_hosts"));
        ScratchDir work;
        const std::string settings = work.Path("hailpost.ini");
        const std::string page = "v6_" + tag_ + (pinned ? "_pinned" : "_known") + ".htm";
        WriteBytes(settings,
                   "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=" + page +
                       "\r\n\r\n[FTP]\r\nServer=[::1]:" + port + "\r\nUser=" + server6_.user +
                       "\r\nPass=" + ScramblePassword(server6_.password) + "\r\nProtocol=sftp\r\n" +
                       (pinned ? "HostKey=" + server6_.hostKey + "\r\n" : "") +
                       "\r\n[Address]\r\nIP=192.0.2.7\r\n");
        chmod(settings.c_str(), 0600);
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(err);
        const int status = PublishOnce(settings, true, err, true);
        const std::string said = ReadBack(err);
        std::fclose(err);
        EXPECT_EQ(status, 0) << said;
        std::string served;
        EXPECT_TRUE(ReadServerFile(server6_, page, served)) << page;
        EXPECT_EQ(served, ReadBytes(work.Path(page)));
        EXPECT_NE(said.find("Opened output socket " + port + " to host ::1 successfully"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find(pinned ? "Host key: the one HostKey names"
                                   : "Host key: known_hosts knows it"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find(server6_.password), std::string::npos);
    }
}

}  // namespace
