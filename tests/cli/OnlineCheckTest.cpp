// The check that an uploaded page is online ([Publish] VerifyUrl): hailpost --publish and --check
// against the real vsftpd server, whose served folder the real web server (nginx) serves under
// /site/ (tests/servers/start_web.sh); and the automatic publisher, in-process on a clock the test
// moves, checking again without uploading again.
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "net/WebFetch.h"
#include "platform/Command.h"
#include "publish/AutoPublisher.h"
#include "settings/Wmiscio.h"
#include "support/ProgramRun.h"
#include "support/RealFtpServer.h"

namespace {

using namespace std::chrono_literals;

using Outcome = ProgramOutcome;

Outcome Hailpost(const std::vector<std::string>& arguments) {
    return RunWithoutDisplay(HAILPOST_BINARY, arguments);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A web server that is down: nothing listens on port 1 of 127.0.0.1 (a privileged port no test
// server takes).
std::string ClosedPortUrl() {
    return "http://127.0.0.1:1/myip.htm";
}

class OnlineCheck : public testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_REAL_FTP_SERVER("vsftpd");
        server_ = LoadRealFtpServer("vsftpd");
        web_ = TestWebServerUrl();
        ASSERT_FALSE(web_.empty()) << "the test web server is not running";
        config_ = work_.filePath("hailpost.ini").toStdString();
    }

    // A folder in the FTP server's served root, empty, which the account may write.
    void Folder(const std::string& name) {
        const std::string path = server_.root + "/" + name;
        std::filesystem::remove_all(path);
        ASSERT_TRUE(std::filesystem::create_directory(path));
        std::filesystem::permissions(path, std::filesystem::perms::all);
    }

    void WriteSettings(const std::string& path, const std::string& verifyUrl,
                       const std::string& extra = "") {
        std::ofstream(config_, std::ios::binary | std::ios::trunc)
            << "[Page]\r\nName=jo@example.com\r\nPath=" << path
            << "\r\nFile=myip.htm\r\nBackground=ABCDEF\r\n\r\n[FTP]\r\nServer=" << server_.host
            << "\r\nUser=" << server_.user << "\r\nPass=" << ScramblePassword(server_.password)
            << "\r\nPort=" << server_.port
            << "\r\n\r\n[Address]\r\nIP=\r\nSource=cmd:printf 203.0.113.9\r\n\r\n[Publish]\r\n"
            << extra << "VerifyUrl=" << verifyUrl << "\r\n";
    }

    std::string History() const { return ReadBytes(work_.filePath("history.log").toStdString()); }

    RealFtpServer server_;
    std::string web_;
    QTemporaryDir work_;
    std::string config_;
};

}  // namespace

// --publish with a check URL: the page the site serves is the one uploaded (checked online,
// exit 0); the site serves another folder than Remote Path, or an old copy of the page (another
// page: failed with the advice, exit 3, the history says so); the web server is not there
// (said as such, exit 3). In each case the FTP server has the page.
TEST_F(OnlineCheck, PublishSaysWhetherTheSiteShowsThePage) {
    Folder("check_same");
    Folder("check_wrong");
    Folder("check_served");
    // The folder the site serves holds an older page of the same name.
    std::ofstream(server_.root + "/check_served/myip.htm") << "<html>an older page</html>\r\n";
    const struct {
        const char* name;
        std::string path;
        std::string url;
        int status;
        std::vector<std::string> said;  // parts of the output, in any order
        const char* history;            // how the history's line ends (before any words)
    } rows[] = {
        {"the same page",
         "check_same/",
         web_ + "/site/check_same/myip.htm",
         0,
         {"Checking the page online...", "; checked online"},
         "| published"},
        {"the wrong folder",
         "check_wrong/",
         web_ + "/site/check_served/myip.htm",
         3,
         {"The page was uploaded, but " + web_ + "/site/check_served/myip.htm shows another page.",
          "The server took the file, but " + web_ +
              "/site/check_served/myip.htm shows another page: is Remote Path the folder your "
              "site serves? a cache?"},
         "| uploaded, not online: The page was uploaded, but"},
        {"a stale copy",
         "check_same/",
         web_ + "/stale/check_same/myip.htm",
         3,
         {"shows another page: is Remote Path the folder your site serves? a cache?"},
         "| uploaded, not online:"},
        {"the web server down",
         "check_same/",
         ClosedPortUrl(),
         3,
         {"The page was uploaded, but " + ClosedPortUrl() + " could not be fetched to check it: ",
          "VerifyUrl in section [Publish]"},
         "| uploaded, not checked online:"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(work_.filePath("history.log").toStdString());
        std::filesystem::remove(server_.root + "/" + row.path + "myip.htm");
        WriteSettings(row.path, row.url);
        const Outcome run = Hailpost({"--publish", "--config", config_});
        EXPECT_EQ(run.status, row.status) << run.output;
        for (const std::string& part : row.said)
            EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
        EXPECT_EQ(run.output.find("; checked online") != std::string::npos, row.status == 0)
            << run.output;
        // Whatever the check found, the server took the page written here.
        std::string uploaded;
        EXPECT_TRUE(ReadServerFile(server_, row.path + "myip.htm", uploaded));
        EXPECT_EQ(uploaded, ReadBytes(work_.filePath("myip.htm").toStdString()));
        const std::string history = History();
        EXPECT_NE(history.find(row.history), std::string::npos) << history;
        EXPECT_EQ(history.find(server_.password), std::string::npos);
    }
    // The served folder's own page is untouched.
    EXPECT_EQ(ReadBytes(server_.root + "/check_served/myip.htm"), "<html>an older page</html>\r\n");
}

// --check fetches the check URL too: what it shows, compared with the page last published from
// here; a URL that cannot be fetched is a failed check of its own status, the FTP part said fine.
TEST_F(OnlineCheck, CheckFetchesTheUrlToo) {
    Folder("check_cli");
    WriteSettings("check_cli/", web_ + "/site/check_cli/myip.htm");
    ASSERT_EQ(Hailpost({"--publish", "--config", config_}).status, 0);
    const struct {
        std::string url;
        int status;
        std::string said;
    } rows[] = {
        {web_ + "/site/check_cli/myip.htm", 0,
         web_ + "/site/check_cli/myip.htm shows the page last published from here."},
        {web_ + "/stale/check_cli/myip.htm", 0,
         web_ + "/stale/check_cli/myip.htm shows another page than the one last published from "
                "here"},
        {web_ + "/site/check_cli/none.htm", 3, "answered with status 404"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        WriteSettings("check_cli/", row.url);
        const Outcome run = Hailpost({"--check", "--config", config_});
        EXPECT_EQ(run.status, row.status) << run.output;
        EXPECT_NE(run.output.find("the folder check_cli/ exists; the page becomes "
                                  "check_cli/myip.htm. Nothing was uploaded."),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find(row.said), std::string::npos) << run.output;
    }
}

// Publishing by itself: the upload went through but the page is not online yet (the site serves
// it under another name, which appears later, as a site that syncs from the upload folder
// would). The check alone is repeated on the pauses after a failure, never the upload: the page on
// the server keeps its bytes and time, and the history shows one upload, then the check passing.
TEST_F(OnlineCheck, TheAutomaticPublisherChecksAgainWithoutUploadingAgain) {
    Folder("check_auto");
    const std::string shown = server_.root + "/check_auto/shown.htm";
    WriteSettings("check_auto/", web_ + "/site/check_auto/shown.htm", "OnChange=1\r\n");
    const StoredSettings loaded = SettingsFile(config_).Load();
    AutoPublish::Clock::time_point now = AutoPublish::Clock::time_point{} + 1000s;
    AutoPublish::Timing timing;  // the program's own: settle 10 s, pauses 30 s .. 600 s
    std::vector<AutoPublisher::Outcome> outcomes;
    AutoPublisher::Hooks hooks;
    hooks.byItself = "the test";
    hooks.done = [&](const AutoPublisher::Outcome& outcome) { outcomes.push_back(outcome); };
    PageTemplate page;
    AutoPublisher publisher(
        SettingsFile(config_), UploaderParts{}, page, loaded, timing, [&] { return now; }, hooks);
    publisher.PublishOnChange(true);
    // The address as the watch finds it.
    const PageAddress found = PageAddress::Of({AddressFamily::Ipv4, {"203.0.113.9", ""}, {}});

    publisher.Check(found);
    now += 11s;
    publisher.Check(found);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].published);
    EXPECT_TRUE(outcomes[0].uploaded);
    EXPECT_EQ(outcomes[0].failure.kind, FailureKind::Unchecked);
    EXPECT_EQ(outcomes[0].nextTry, " Next try in 30 s.");
    const std::string uploadedPath = server_.root + "/check_auto/myip.htm";
    const std::string uploaded = ReadBytes(uploadedPath);
    ASSERT_FALSE(uploaded.empty());
    const auto uploadedAt = std::filesystem::last_write_time(uploadedPath);

    // Within the pause: nothing. After it, still not served: checked again, the pause doubled.
    now += 29s;
    publisher.Check(found);
    EXPECT_EQ(outcomes.size(), 1u);
    now += 1s;
    publisher.Check(found);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[1].recheck);
    EXPECT_FALSE(outcomes[1].published);
    EXPECT_EQ(outcomes[1].nextTry, " Next try in 60 s.");

    // The site now serves the page: the next check passes, and nothing more follows.
    std::filesystem::copy_file(uploadedPath, shown);
    now += 60s;
    publisher.Check(found);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[2].recheck);
    EXPECT_TRUE(outcomes[2].published) << outcomes[2].failure.OneLine();
    EXPECT_EQ(outcomes[2].updated.notes.back(), "checked online");
    now += 700s;
    publisher.Check(found);
    EXPECT_EQ(outcomes.size(), 3u);

    EXPECT_EQ(ReadBytes(uploadedPath), uploaded);
    EXPECT_EQ(std::filesystem::last_write_time(uploadedPath), uploadedAt);
    const std::string history = History();
    const std::vector<std::string> ends = {
        "| uploaded, not checked online:", "| uploaded, not checked online:", "| checked online\n"};
    std::size_t at = 0;
    for (const std::string& end : ends) {
        at = history.find(end, at);
        EXPECT_NE(at, std::string::npos) << end << "\n" << history;
        if (at == std::string::npos) break;
        at += end.size();
    }
    EXPECT_EQ(history.find("| published"), std::string::npos) << history;
}

namespace {

// A value of the test web server's server.env ("user"); "" when it has none.
std::string WebServerValue(const std::string& key) {
    const char* base = std::getenv("HAILPOST_TEST_SERVERS");
    if (base == nullptr) return "";
    std::ifstream in(std::string(base) + "/nginx/server.env");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// The password of the test web server's /private/ login, kept in a file of its own; "" when
// there is none.
std::string WebServerPassword() {
    const char* base = std::getenv("HAILPOST_TEST_SERVERS");
    if (base == nullptr) return "";
    std::ifstream in(std::string(base) + "/nginx/password");
    std::string password;
    std::getline(in, password);
    return password;
}

}  // namespace

// A login written into the URLs (user:password@, as a router's status page takes it), for the
// web address source and for the check URL: the /private/ pages answer only to it, so the
// address published and the check passing show it was sent; yet no output (standard error, the
// --verbose traces, the status texts) and no history line holds the password, and where a URL is
// named it is user:***@. Each run also fails once where the URL's words are said.
TEST_F(OnlineCheck, APasswordInAUrlIsSentButShownNowhere) {
    Folder("check_login");
    const std::string user = WebServerValue("user");
    const std::string password = WebServerPassword();
    ASSERT_FALSE(user.empty() || password.empty()) << "the test web server has no login";
    const std::string host = web_.substr(std::string("http://").size());
    const auto login = [&](const std::string& where, const std::string& path) {
        return "http://" + user + ":" + password + "@" + where + path;
    };
    const auto shown = [&](const std::string& where, const std::string& path) {
        return "http://" + user + ":***@" + where + path;
    };
    const std::string page = "/private/site/check_login/myip.htm";
    const struct {
        const char* name;
        std::string source;  // [Address] Source
        std::string verify;  // [Publish] VerifyUrl
        const char* action;
        int status;
        std::vector<std::string> said;  // parts of the output
    } rows[] = {
        {"both used",
         "web:" + login(host, "/private/ip.txt"),
         login(host, page),
         "--publish",
         0,
         {"; checked online"}},
        {"--check",
         "web:" + login(host, "/private/ip.txt"),
         login(host, page),
         "--check",
         0,
         {"Fetching " + shown(host, page) + "...",
          shown(host, page) + " shows the page last published from here."}},
        {"the check's page missing",
         "web:" + login(host, "/private/ip.txt"),
         login(host, "/private/site/check_login/none.htm"),
         "--publish",
         3,
         {"The page was uploaded, but " + shown(host, "/private/site/check_login/none.htm") +
          " could not be fetched to check it: " +
          shown(host, "/private/site/check_login/none.htm") + " answered with status 404"}},
        {"the check shows another page",
         "web:" + login(host, "/private/ip.txt"),
         login(host, "/stale/check_login/myip.htm"),
         "--publish",
         3,
         {"The page was uploaded, but " + shown(host, "/stale/check_login/myip.htm") +
              " shows another page.",
          "The server took the file, but " + shown(host, "/stale/check_login/myip.htm") +
              " shows another page: is Remote Path the folder your site serves?"}},
        {"the source down",
         "web:" + login("127.0.0.1:1", "/ip.txt"),
         login(host, page),
         "--publish",
         1,
         {shown("127.0.0.1:1", "/ip.txt") + " could not be reached"}},
        {"the source unusable",
         "web:" + login("my router", "/ip.txt"),
         login(host, page),
         "--publish",
         -1,
         {"\"" + shown("my router", "/ip.txt") + "\" holds a blank or a control character"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(work_.filePath("history.log").toStdString());
        std::ofstream(config_, std::ios::binary | std::ios::trunc)
            << "[Page]\r\nName=jo@example.com\r\nPath=check_login/\r\nFile=myip.htm\r\n\r\n[FTP]"
            << "\r\nServer=" << server_.host << "\r\nUser=" << server_.user
            << "\r\nPass=" << ScramblePassword(server_.password) << "\r\nPort=" << server_.port
            << "\r\n\r\n[Address]\r\nIP=\r\nSource=" << row.source
            << "\r\n\r\n[Publish]\r\nVerifyUrl=" << row.verify << "\r\n";
        const Outcome run = Hailpost({row.action, "--verbose", "--config", config_});
        if (row.status >= 0) {
            EXPECT_EQ(run.status, row.status) << run.output;
        }
        for (const std::string& part : row.said)
            EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
        EXPECT_EQ(run.output.find(password), std::string::npos) << run.output;
        EXPECT_EQ(History().find(password), std::string::npos) << History();
        if (row.status == 0) {
            EXPECT_NE(ReadBytes(work_.filePath("myip.htm").toStdString()).find("203.0.113.45"),
                      std::string::npos)
                << "the address of the login's page was not published";
        }
    }
    // Without the login the private pages are refused: the check above passed through it.
    const WebAnswer refused = FetchWebPage({web_ + page, 5});
    EXPECT_EQ(refused.status, 401) << refused.error;
}
