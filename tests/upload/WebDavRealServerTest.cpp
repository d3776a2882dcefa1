// WebDAV against a real Apache httpd with mod_dav (the "webdav_server" fixture,
// tests/servers/start_webdav.sh), through the factory and the command line's publish: basic and
// digest logins over HTTPS with the test CA, plain http only where Security=plain allows it, a
// folder without MOVE and one that forbids it, a missing folder, a wrong password, a certificate
// nobody vouches for and its trust, and cancels that leave no temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Actions.h"
#include "config/Settings.h"
#include "net/WebFetch.h"
#include "settings/Wmiscio.h"
#include "support/LoopbackPeer.h"
#include "support/RealFtpServer.h"
#include "support/TestFiles.h"
#include "upload/TrustOffer.h"
#include "upload/Uploaders.h"
#include "upload/WebDavUploader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string RandomTag() {
    std::random_device device;
    std::string tag;
    for (int i = 0; i < 8; ++i) tag += "abcdefghijklmnopqrstuvwxyz0123456789"[device() % 36];
    return tag;
}

// What a file of the served tree holds; "" when there is none.
std::string ReadOrEmpty(const std::string& path) {
    return fs::exists(path) ? ReadBytes(path) : std::string();
}

// The names in folder that are left of an upload: this program's temporary files and the ones
// the server writes a PUT into before it is whole.
std::vector<std::string> LeftOvers(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".hailpost-") != std::string::npos || name.rfind(".davfs.tmp", 0) == 0)
            names.push_back(name);
    }
    return names;
}

// Everything written to file so far; the file is closed.
std::string ReadAndClose(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

class WebDavRealServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_REAL_FTP_SERVER("apache_dav");
        server_ = LoadRealFtpServer("apache_dav");
        std::istringstream lines(ReadBytes(Env()));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos) env_[line.substr(0, equals)] = line.substr(equals + 1);
        }
        // As main hands SSL_CERT_FILE over: the test CA alone.
        UseWebTrust(WebTrustFrom(server_.caFile.c_str(), "/nonexistent"));
        tag_ = RandomTag();
        // A folder of this test's own under each served one, the server's to write.
        for (const char* area : {"dav", "digest", "nomove", "refused"}) {
            const std::string folder = Folder(area);
            fs::create_directories(folder);
            struct stat owner {};
            ASSERT_EQ(stat((server_.root + "/" + area).c_str(), &owner), 0);
            ASSERT_EQ(chown(folder.c_str(), owner.st_uid, owner.st_gid), 0);
        }
    }
    void TearDown() override { UseWebTrust(WebTrustFrom(nullptr, nullptr)); }

    std::string Env() const {
        return fs::path(server_.root).parent_path().string() + "/server.env";
    }
    std::string Access() const {
        return ReadOrEmpty(fs::path(server_.root).parent_path().string() + "/access");
    }
    // The test's own folder under area, on disk.
    std::string Folder(const std::string& area) const {
        return server_.root + "/" + area + "/" + tag_;
    }
    // The URL of the test's folder under area: https at the port of the test CA's certificate,
    // or at the port named by portKey.
    std::string Url(const std::string& area, const std::string& portKey = "port",
                    const std::string& scheme = "https") const {
        return scheme + "://127.0.0.1:" + env_.at(portKey) + "/" + area + "/" + tag_ + "/";
    }
    UploadTarget Target(const std::string& url) const {
        UploadTarget target;
        target.protocol = UploadProtocol::WebDav;
        target.serverText = url;
        std::string why;
        EXPECT_TRUE(ReadServerText(target.protocol, url, target.server, why)) << why;
        target.port = 443;
        target.timeout = 10;
        target.user = server_.user;
        target.password = server_.password;
        return target;
    }
    UploadAccount Account(const UploadTarget& target, const std::string& password) const {
        return {target.server.host, target.server.port, server_.user, password};
    }
    // A settings file publishing file to url by WebDAV, with further [FTP] lines.
    std::string SettingsFor(const ScratchDir& work, const std::string& url,
                            const std::string& password, const std::string& ftp = "") const {
        const std::string settings = work.Path("hailpost.ini");
        WriteBytes(settings,
                   "[Page]\r\nName=jo@example.com\r\nFile=myip.htm\r\n\r\n[FTP]\r\nServer=" + url +
                       "\r\nUser=" + server_.user + "\r\nPass=" + ScramblePassword(password) +
                       "\r\nProtocol=webdav\r\n" + ftp + "\r\n[Address]\r\nIP=192.0.2.7\r\n");
        chmod(settings.c_str(), 0600);
        return settings;
    }

    RealFtpServer server_;
    std::map<std::string, std::string> env_;
    std::string tag_;
};

// Every login stores the page whole under its name, through a temporary name moved into its
// place (or, where MOVE is not a method, written in place, which the trace says), and neither a
// temporary file nor the password is left anywhere.
TEST_F(WebDavRealServerTest, EachWayStoresThePageWholeAndLeavesNoTemporaryFile) {
    const struct {
        const char* name;
        std::string area;
        std::string url;
        FtpSecurity security;
        const char* said;  // a line of the trace that tells which way was taken
    } rows[] = {
        {"basic over https", "dav", Url("dav"), FtpSecurity::Auto, "MOVE "},
        {"digest over https", "digest", Url("digest"), FtpSecurity::Tls, "MOVE "},
        {"digest over http with Security=plain", "digest", Url("digest", "plain", "http"),
         FtpSecurity::Plain, "MOVE "},
        {"a folder without MOVE", "nomove", Url("nomove"), FtpSecurity::Auto,
         "the page is written in place with PUT"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        UploadTarget target = Target(row.url);
        target.security = row.security;
        const std::string page = "<html>" + std::string(row.name) + " " + tag_ + "</html>\r\n";
        WriteBytes(Folder(row.area) + "/myip.htm", "the old page\r\n");
        std::string traced;
        UploaderParts parts;
        parts.trace = [&](const std::string& line) { traced += line + "\n"; };
        const std::unique_ptr<Uploader> uploader = MakeUploader(target, parts);
        EXPECT_STREQ(uploader->ProtocolName(), "WebDAV");
        uploader->Connect(Account(target, server_.password));
        uploader->Store("myip.htm", page);
        uploader->StoreWhole("twin.json", "{\"ip\": \"192.0.2.7\"}\n");
        uploader->Disconnect();
        EXPECT_EQ(ReadOrEmpty(Folder(row.area) + "/myip.htm"), page);
        EXPECT_EQ(ReadOrEmpty(Folder(row.area) + "/twin.json"), "{\"ip\": \"192.0.2.7\"}\n");
        EXPECT_EQ(LeftOvers(Folder(row.area)), std::vector<std::string>());
        EXPECT_NE(traced.find(row.said), std::string::npos) << traced;
        EXPECT_NE(traced.find("PUT https://127.0.0.1"), row.security == FtpSecurity::Plain)
            << traced;
        EXPECT_EQ(traced.find(server_.password), std::string::npos);
        EXPECT_EQ(uploader->Session().protection, row.security == FtpSecurity::Plain
                                                      ? UploadProtection::Clear
                                                      : UploadProtection::Encrypted);
    }
}

// The command line's publish and check: the page on the server is the page file beside the
// settings, byte for byte; the check logs in over TLS and finds the folder.
TEST_F(WebDavRealServerTest, TheCommandLinePublishesAndChecks) {
    ScratchDir work;
    const std::string settings = SettingsFor(work, Url("dav"), server_.password);
    std::FILE* err = std::tmpfile();
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(err && out);
    EXPECT_EQ(PublishOnce(settings, true, err, true), 0);
    EXPECT_EQ(CheckSettings(settings, out, err, false), 0);
    const std::string said = ReadAndClose(err);
    const std::string printed = ReadAndClose(out);
    EXPECT_EQ(ReadOrEmpty(Folder("dav") + "/myip.htm"), ReadBytes(work.Path("myip.htm")));
    EXPECT_EQ(LeftOvers(Folder("dav")), std::vector<std::string>());
    EXPECT_EQ(said.find(server_.password), std::string::npos);
    EXPECT_NE(printed.find("as " + server_.user + " over TLS 1."), std::string::npos) << printed;

    // A folder the page would go to that is not there.
    std::string missing = ReadBytes(settings);
    missing.replace(missing.find("File=myip.htm"), 13, "Path=nowhere/\r\nFile=myip.htm");
    WriteBytes(settings, missing);
    std::FILE* checkErr = std::tmpfile();
    std::FILE* checkOut = std::tmpfile();
    ASSERT_TRUE(checkErr && checkOut);
    EXPECT_EQ(CheckSettings(settings, checkOut, checkErr, false), 1);
    ReadAndClose(checkOut);
    const std::string refused = ReadAndClose(checkErr);
    EXPECT_NE(refused.find("The folder nowhere/ cannot be entered on the WebDAV server 127.0.0.1: "
                           "it answered PROPFIND "),
              std::string::npos)
        << refused;
}

// What --publish says of WebDAV's failures: the failure's own words, then the advice for its
// kind; a refused MOVE leaves the old page and no temporary file; an http:// address without
// Security=plain is refused before any request goes out.
TEST_F(WebDavRealServerTest, TheCommandLineGivesWebDavFailuresTheirAdvice) {
    const std::string missing = Url("dav") + "nowhere/";
    const struct {
        const char* name;
        std::string url;
        std::string password;
        std::string ftp;     // further [FTP] lines
        std::string area;    // where the old page must stay as it was ("" none)
        std::string words;   // in the failure's own words
        std::string advice;  // the advice after it
        bool requestSent;    // whether the server saw a request for the folder
    } rows[] = {
        {"a wrong password", Url("dav"), "not-the-password", "", "dav", "with 401",
         "Check User and Password: the WebDAV server 127.0.0.1 did not accept them.", true},
        {"a wrong password for digest", Url("digest"), "not-the-password", "", "digest", "with 401",
         "Check User and Password: the WebDAV server 127.0.0.1 did not accept them.", true},
        {"a missing folder", missing, server_.password, "", "",
         "with 409 Conflict: the folder it would go to does not exist",
         "Check Remote Path (Path in section [Page]): the server was to store the page as "
         "\"myip.htm\", so that folder must exist on the server",
         true},
        {"a refused MOVE", Url("refused"), server_.password, "", "refused", "answered MOVE",
         "so that folder must exist on the server", true},
        {"a redirect", Url("moved"), server_.password, "", "dav",
         "with 301 Moved Permanently (to https://127.0.0.1:" + env_.at("port") + "/dav/" + tag_ +
             "/), a redirect, which an upload does not follow",
         "", true},
        {"http without Security=plain", Url("dav", "plain", "http"), server_.password, "", "dav",
         "is a plain http:// address, which would send the password and the page unencrypted", "",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir work;
        const std::string settings = SettingsFor(work, row.url, row.password, row.ftp);
        if (!row.area.empty()) WriteBytes(Folder(row.area) + "/myip.htm", "the old page\r\n");
        const std::string before = Access();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(err);
        EXPECT_EQ(PublishOnce(settings, true, err), 1);
        const std::string said = ReadAndClose(err);
        EXPECT_NE(said.find(row.words), std::string::npos) << said;
        EXPECT_NE(said.find(row.advice), std::string::npos) << said;
        EXPECT_EQ(said.find(server_.password), std::string::npos);
        if (!row.area.empty()) {
            EXPECT_EQ(ReadOrEmpty(Folder(row.area) + "/myip.htm"), "the old page\r\n");
            EXPECT_EQ(LeftOvers(Folder(row.area)), std::vector<std::string>());
        }
        const std::string seen = Access().substr(before.size());
        EXPECT_EQ(seen.find("/" + tag_ + "/") != std::string::npos, row.requestSent) << seen;
    }
}

// A certificate nobody vouches for is refused with its fingerprint before the login goes out;
// trusting it writes that Fingerprint and nothing else into the settings file, after which the
// publish goes through.
TEST_F(WebDavRealServerTest, AnUntrustedCertificateIsRefusedAndItsTrustWritesOnlyItsFingerprint) {
    ScratchDir work;
    const std::string settings = SettingsFor(work, Url("dav", "other"), server_.password);
    const std::string before = Access();
    const UploadTarget target =
        UploadTargetOf(SettingsFile(settings).Load().page, SettingsFile(settings).Load().options);
    const std::unique_ptr<Uploader> uploader = MakeUploader(target, {});
    std::string fingerprint;
    try {
        uploader->Connect(Account(target, server_.password));
        FAIL() << "the self-signed certificate was trusted";
    } catch (const EUntrustedServer& e) {
        EXPECT_TRUE(e.CanTrust());
        fingerprint = e.Fingerprint;
        EXPECT_NE(std::string(e.what()).find("Its SHA-256 fingerprint is " + fingerprint),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("self-signed"), std::string::npos) << e.what();
        EXPECT_EQ(e.OfferText(), "Trust this certificate");
        const std::string held = ReadBytes(settings);
        SettingsFile(settings).Save(SettingsChange::Trust(e));
        const std::string now = ReadBytes(settings);
        const std::string line = "Fingerprint=" + fingerprint + "\r\n";
        ASSERT_NE(now.find(line), std::string::npos) << now;
        std::string without = now;
        without.erase(now.find(line), line.size());
        EXPECT_EQ(without, held);
    }
    ASSERT_EQ(fingerprint.size(), 95u);
    uploader->Disconnect();
    // Nothing reached the server's HTTP: the TLS handshake ended it.
    EXPECT_EQ(Access().substr(before.size()).find(tag_), std::string::npos);
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(err);
    EXPECT_EQ(PublishOnce(settings, true, err), 0);
    const std::string said = ReadAndClose(err);
    EXPECT_EQ(ReadOrEmpty(Folder("dav") + "/myip.htm"), ReadBytes(work.Path("myip.htm"))) << said;
}

// A cancel leaves no temporary file and the old page as it was: one that comes while the page
// goes up, and one that comes once it is up under its temporary name, before the MOVE.
TEST_F(WebDavRealServerTest, ACancelLeavesNoTemporaryFileBehind) {
    const std::string folder = Folder("dav");
    {
        SCOPED_TRACE("before the MOVE");
        WriteBytes(folder + "/myip.htm", "the old page\r\n");
        std::unique_ptr<Uploader> uploader;
        bool temporaryWasThere = false;
        UploaderParts parts;
        parts.trace = [&](const std::string& line) {
            // The answer to the temporary file's PUT: it is on the server now.
            if (line.rfind("201", 0) == 0 && !temporaryWasThere) {
                temporaryWasThere = LeftOvers(folder).size() == 1;
                uploader->Cancel();
            }
        };
        const UploadTarget target = Target(Url("dav"));
        uploader = MakeUploader(target, parts);
        uploader->Connect(Account(target, server_.password));
        EXPECT_THROW(uploader->Store("myip.htm", "the new page\r\n"), ECancelled);
        uploader->Disconnect();
        EXPECT_TRUE(temporaryWasThere);
        EXPECT_EQ(LeftOvers(folder), std::vector<std::string>());
        EXPECT_EQ(ReadOrEmpty(folder + "/myip.htm"), "the old page\r\n");
    }
    {
        SCOPED_TRACE("during the transfer");
        const UploadTarget target = Target(Url("dav"));
        const std::unique_ptr<Uploader> uploader = MakeUploader(target, {});
        uploader->Connect(Account(target, server_.password));
        std::atomic<bool> seen = false;
        Clock::time_point cancelledAt;
        std::thread canceller([&] {
            const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(20);
            while (Clock::now() < giveUp && LeftOvers(folder).empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seen = !LeftOvers(folder).empty();
            cancelledAt = Clock::now();
            uploader->Cancel();
        });
        // Big enough to be under way when the server's file shows.
        const std::string big(256 * 1024 * 1024, 'x');
        EXPECT_THROW(uploader->Store("myip.htm", big), ECancelled);
        const Clock::time_point ended = Clock::now();
        canceller.join();
        ASSERT_TRUE(seen) << "the upload never showed on the server";
        // Within a second, and the moment given to the removal of the temporary file.
        EXPECT_LT(ended - cancelledAt, std::chrono::seconds(2));
        uploader->Disconnect();
        // The server removes its part of an aborted PUT once it sees the connection gone.
        for (int i = 0; i < 100 && !LeftOvers(folder).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(LeftOvers(folder), std::vector<std::string>());
        EXPECT_EQ(ReadOrEmpty(folder + "/myip.htm"), "the old page\r\n");
    }
}

// A server that takes the connection and then says nothing, over https (no TLS handshake) and
// over http (no answer to the request): the wait ends at the time limit, or within a second of a
// cancel.
TEST(WebDavSilentServer, EndsAtTheLimitOrAtACancel) {
    for (const char* scheme : {"https", "http"}) {
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(std::string(scheme) + (cancel ? ", cancelled" : ", at the limit"));
            LoopbackListener listener;
            std::thread accepter([&] {
                LoopbackPeer peer = listener.Accept(5000);
                // Reads what comes and answers nothing, until the client gives up.
                peer.ReceiveUntilClosed(5000);
            });
            UploadTarget target;
            target.protocol = UploadProtocol::WebDav;
            target.serverText =
                std::string(scheme) + "://127.0.0.1:" + std::to_string(listener.Port()) + "/dav/";
            std::string why;
            ASSERT_TRUE(ReadServerText(target.protocol, target.serverText, target.server, why));
            target.security = FtpSecurity::Plain;
            target.timeout = 2;
            const std::unique_ptr<Uploader> uploader = MakeUploader(target, {});
            std::thread canceller;
            const Clock::time_point start = Clock::now();
            if (cancel) {
                canceller = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    uploader->Cancel();
                });
                EXPECT_THROW(uploader->Connect({"127.0.0.1", target.server.port, "jo", "pw"}),
                             ECancelled);
                canceller.join();
            } else {
                EXPECT_THROW(uploader->Connect({"127.0.0.1", target.server.port, "jo", "pw"}),
                             ETimedOut);
            }
            const auto took = Clock::now() - start;
            uploader->Disconnect();
            if (cancel) {
                EXPECT_LT(took, std::chrono::milliseconds(1500));
            } else {
                EXPECT_GE(took, std::chrono::milliseconds(1900));
                EXPECT_LT(took, std::chrono::seconds(4));
            }
            listener.Close();
            accepter.join();
        }
    }
}

// SIGTERM to --publish and to --watch while the page waits under its temporary name for its
// MOVE (held by a relay to the server's plain port): the program ends and the temporary file is
// gone, the old page untouched.
TEST_F(WebDavRealServerTest, SigtermWhileTheMoveWaitsLeavesNoTemporaryFile) {
    for (const char* action : {"--publish", "--watch"}) {
        SCOPED_TRACE(action);
        QProcess relay;
        relay.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        relay.start("python3", {HAILPOST_DAV_HOLD, QString::fromStdString(env_.at("plain"))});
        ASSERT_TRUE(relay.waitForStarted(5000));
        ASSERT_TRUE(relay.waitForReadyRead(5000));
        const std::string port = relay.readLine().trimmed().toStdString();
        ScratchDir work;
        const std::string url = "http://127.0.0.1:" + port + "/dav/" + tag_ + "/";
        SettingsFor(work, url, server_.password, "Security=plain\r\n");
        std::string settings = ReadBytes(work.Path("hailpost.ini"));
        settings.replace(settings.find("IP=192.0.2.7"), 12, "IP=\r\nSource=cmd:cat address.txt");
        WriteBytes(work.Path("hailpost.ini"), settings);
        WriteBytes(work.Path("address.txt"), "203.0.113.6\n");
        WriteBytes(Folder("dav") + "/myip.htm", "the old page\r\n");
        QProcess program;
        program.setWorkingDirectory(QString::fromStdString(work.Path("")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("HAILPOST_AUTO_PUBLISH_TIMING", "0,1000,4000,300");
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        program.start(HAILPOST_BINARY, {action, "--config", "hailpost.ini", "--verbose"});
        ASSERT_TRUE(program.waitForStarted(5000));
        std::string relayed;
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(20);
        while (relayed.find("held") == std::string::npos && Clock::now() < giveUp &&
               program.state() == QProcess::Running) {
            relay.waitForReadyRead(100);
            relayed += relay.readAll().toStdString();
        }
        ASSERT_NE(relayed.find("held"), std::string::npos) << program.readAll().toStdString();
        EXPECT_EQ(LeftOvers(Folder("dav")).size(), 1u);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        EXPECT_TRUE(program.waitForFinished(5000));
        const std::string said = program.readAll().toStdString();
        EXPECT_EQ(LeftOvers(Folder("dav")), std::vector<std::string>()) << said;
        EXPECT_EQ(ReadOrEmpty(Folder("dav") + "/myip.htm"), "the old page\r\n");
        EXPECT_NE(said.find("DELETE http://127.0.0.1:" + port), std::string::npos) << said;
        EXPECT_EQ(said.find(server_.password), std::string::npos);
        relay.kill();
        relay.waitForFinished(5000);
    }
}

}  // namespace
