// hailpost --publish, --offline, --render and --check with a page template of the user's own and a
// JSON twin, through the test uploader behind the upload seam: the page against the golden pages
// of each address family and OFFLINE (the date, time and instant the run stated put in), the twin
// beside it, and the templates and names that are refused before anything is saved or sent.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <string>

#include "cli/Actions.h"
#include "settings/Wmiscio.h"
#include "support/TestFiles.h"
#include "support/TestUploader.h"

namespace {

// The name the golden pages show: markup and non-ASCII text, as typed (UTF-8).
const std::string kName = "Jo <&\"> Zo\xc3\xab \xe2\x98\x83";
// What the golden pages state as the date, the time and the instant.
const std::string kGoldenWhen = "4 Jan 2027 23:00:00 2027-01-04T23:00:00+01:00";

std::string Golden(const std::string& name) {
    return ReadBytes(std::string(HAILPOST_PAGE_GOLDEN_DIR) + "/" + name);
}

std::string Contents(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
    return text;
}

// The golden page with the instant a page states in place of the golden one: the line
// "<p>DATE TIME UPDATED</p>" of page.
std::string GoldenAsStated(const std::string& golden, const std::string& page) {
    const std::string before = "\r\n<p>";
    const std::size_t at = page.rfind(before);
    const std::size_t end = page.find("</p>", at);
    if (at == std::string::npos || end == std::string::npos) return "no instant in: " + page;
    std::string expected = Golden(golden);
    const std::string stated = page.substr(at + before.size(), end - at - before.size());
    expected.replace(expected.find(kGoldenWhen), kGoldenWhen.size(), stated);
    return expected;
}

QJsonObject JsonOf(const std::string& bytes) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(bytes)).object();
}

struct Said {
    int status = 0;
    std::string out, err;
};

class TemplatePage : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteBytes(dir_.Path("page.mustache"), Golden("template_every_key.mustache"));
    }
    // A settings file of the plain use with the template, the twin and a command as the source.
    std::string Settings(
        const std::string& source, const std::string& family,
        const std::string& pageLines = "Template=page.mustache\r\nJson=myip.json\r\n") {
        const std::string file = dir_.Path("hailpost.ini");
        WriteBytes(file, "[Page]\r\nName=" + kName +
                             "\r\nPath=www/\r\nFile=myip.htm\r\nBackground=ABCDEF\r\n" + pageLines +
                             "\r\n[FTP]\r\nServer=ftp.example.org\r\nUser=jo\r\nPass=" +
                             ScramblePassword("pw") +
                             "\r\n\r\n[Address]\r\nIP=\r\nSource=cmd:echo " + source +
                             "\r\nFamily=" + family + "\r\n");
        return file;
    }
    template <class Action>
    Said Capture(Action&& action) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        Said run;
        run.status = action(out, err);
        run.out = Contents(out);
        run.err = Contents(err);
        std::fclose(out);
        std::fclose(err);
        return run;
    }

    ScratchDir dir_;
    TestUploader::Script script_ = TestUploader::NewScript();
    std::unique_ptr<UploaderFactoryOverride> plugged_ = TestUploader::Plug(script_);
};

}  // namespace

TEST_F(TemplatePage, PublishAndRenderGiveTheGoldenPagesAndTheTwin) {
    const struct {
        const char* name;
        const char* source;  // what the command prints
        const char* family;
        bool online;
        const char* golden;
        const char* ipv4;  // the twin's, "" for null
        const char* ipv6;
    } rows[] = {
        {"IPv4", "198.51.100.7", "ipv4", true, "template_ipv4.htm", "198.51.100.7", ""},
        {"IPv6 alone", "2001:db8:10::7", "ipv6", true, "template_ipv6.htm", "", "2001:db8:10::7"},
        {"both", "\"192.0.2.7 2001:db8:10::7\"", "both", true, "template_both.htm", "192.0.2.7",
         "2001:db8:10::7"},
        {"OFFLINE", "198.51.100.7", "ipv4", false, "template_offline.htm", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = Settings(row.source, row.family);
        const std::size_t callsBefore = script_->Calls().size();
        const Said published =
            Capture([&](std::FILE*, std::FILE* err) { return PublishOnce(file, row.online, err); });
        ASSERT_EQ(published.status, 0) << published.err;
        const std::string page = ReadBytes(dir_.Path("myip.htm"));
        EXPECT_EQ(page, GoldenAsStated(row.golden, page));
        // The page went up first, then its twin, whole.
        const std::vector<std::string> calls = script_->Calls();
        ASSERT_GE(calls.size(), callsBefore + 4);
        EXPECT_EQ(calls[callsBefore + 1], "Store www/myip.htm");
        EXPECT_EQ(calls[callsBefore + 2], "Store www/myip.json");
        const std::string json = ReadBytes(dir_.Path("myip.json"));
        EXPECT_EQ(script_->Stored(), json);
        const QJsonObject twin = JsonOf(json);
        EXPECT_EQ(twin.value("state").toString(), row.online ? "online" : "offline");
        EXPECT_EQ(twin.value("name").toString(), QString::fromUtf8(kName));
        for (const auto& [key, want] : {std::pair{"ipv4", row.ipv4}, std::pair{"ipv6", row.ipv6}}) {
            if (*want)
                EXPECT_EQ(twin.value(key).toString().toStdString(), want) << key;
            else
                EXPECT_TRUE(twin.value(key).isNull()) << key;
        }
        // The instant the page states is the twin's.
        EXPECT_NE(page.find(twin.value("updated").toString().toStdString() + "</p>"),
                  std::string::npos);
        if (!row.online) {
            EXPECT_EQ(twin.value("address").toString(), "OFFLINE");
            EXPECT_TRUE(twin.value("reach").isNull());
        }

        // --render prints the same page and touches nothing.
        const std::string settingsBefore = ReadBytes(file);
        const std::size_t callsBeforeRender = script_->Calls().size();
        std::remove(dir_.Path("myip.htm").c_str());
        const Said rendered = Capture(
            [&](std::FILE* out, std::FILE* err) { return RenderPage(file, row.online, out, err); });
        ASSERT_EQ(rendered.status, 0) << rendered.err;
        EXPECT_EQ(rendered.out, GoldenAsStated(row.golden, rendered.out));
        EXPECT_EQ(ReadBytes(file), settingsBefore);
        EXPECT_EQ(script_->Calls().size(), callsBeforeRender);
        EXPECT_FALSE(FileExists(dir_.Path("myip.htm")));
    }
}

TEST_F(TemplatePage, AnUnusableTemplateOrNameIsRefusedBeforeAnythingIsSavedOrSent) {
    const struct {
        const char* name;
        std::string bytes;  // page.mustache's; "-": none
        std::string lines;  // the [Page] lines
        const char* said;
    } rows[] = {
        {"missing", "-", "Template=page.mustache\r\n", "does not exist"},
        {"not UTF-8", "<p>\xe9t\xe9 {{address}}</p>", "Template=page.mustache\r\n", "not UTF-8"},
        {"over 1 MiB", std::string(1024 * 1024 + 1, ' '), "Template=page.mustache\r\n",
         "larger than 1 MiB"},
        {"an unknown key", "{{adress}}", "Template=page.mustache\r\n",
         "names a key the page does not have: adress"},
        {"ipv4 unescaped", "{{{ipv4}}}", "Template=page.mustache\r\n",
         "puts ipv4 into the page unescaped"},
        {"a twin in a folder", "{{address}}", "Json=www/myip.json\r\n", "not a plain file name"},
        {"a twin named as the page", "{{address}}", "Json=MyIP.htm\r\n", "is the page's own"},
        {"a twin named as the settings file", "{{address}}", "Json=hailpost.ini\r\n",
         "would replace the settings file"},
        {"a twin named as the history", "{{address}}", "Json=history.log\r\n",
         "would replace the settings file, its lock file or the history"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(dir_.Path("page.mustache").c_str());
        if (row.bytes != "-") WriteBytes(dir_.Path("page.mustache"), row.bytes);
        const std::string file = Settings("198.51.100.7", "ipv4", row.lines);
        const std::string before = ReadBytes(file);
        for (const char* action : {"--publish", "--offline", "--check", "--render"}) {
            SCOPED_TRACE(action);
            const std::string doing = action;
            const Said run = Capture([&](std::FILE* out, std::FILE* err) {
                if (doing == "--publish") return PublishOnce(file, true, err);
                if (doing == "--offline") return PublishOnce(file, false, err);
                if (doing == "--check") return CheckSettings(file, out, err);
                return RenderPage(file, true, out, err);
            });
            EXPECT_EQ(run.status, 2);
            EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(ReadBytes(file), before);
            EXPECT_FALSE(FileExists(dir_.Path("myip.htm")));
            EXPECT_FALSE(FileExists(dir_.Path("myip.json")));
            EXPECT_TRUE(script_->Calls().empty()) << script_->Calls().front();
        }
    }
}

TEST_F(TemplatePage, WithoutTemplateRenderGivesTheBuiltInPageAndAnOptionsSaveKeepsTheFile) {
    const std::string file = Settings("192.0.2.7", "ipv4", "");
    const std::string before = ReadBytes(file);
    const Said rendered =
        Capture([&](std::FILE* out, std::FILE* err) { return RenderPage(file, true, out, err); });
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const Said published =
        Capture([&](std::FILE*, std::FILE* err) { return PublishOnce(file, true, err); });
    ASSERT_EQ(published.status, 0) << published.err;
    // The built-in page, as the publish wrote it, but for the time (a second may have passed).
    const std::string page = ReadBytes(dir_.Path("myip.htm"));
    const auto withoutTime = [](std::string text) {
        const std::size_t at = text.find("<br>Time: ");
        return at == std::string::npos ? text : text.erase(at, text.find('\r', at) - at);
    };
    EXPECT_EQ(withoutTime(rendered.out), withoutTime(page));
    EXPECT_NE(page.find("<br><b>Current IP: 192.0.2.7</b>"), std::string::npos);
    EXPECT_FALSE(FileExists(dir_.Path("myip.json")));
    // Only the address changed in the file; an options save that sets neither key writes none.
    std::string expected = before;
    expected.replace(expected.find("IP=\r\n"), 5, "IP=192.0.2.7\r\n");
    EXPECT_EQ(ReadBytes(file), expected);
    ProgramOptions options = SettingsFile(file).Load().options;
    SettingsFile(file).Save(SettingsChange::Options(options, options));
    EXPECT_EQ(ReadBytes(file), expected);
    ProgramOptions chosen = options;
    chosen.pageTemplate = "page.mustache";
    chosen.jsonPage = "myip.json";
    SettingsFile(file).Save(SettingsChange::Options(options, chosen));
    const StoredSettings read = SettingsFile(file).Load();
    EXPECT_EQ(read.options.pageTemplate, "page.mustache");
    EXPECT_EQ(read.options.jsonPage, "myip.json");
    EXPECT_NE(ReadBytes(file).find("[Page]\r\nName="), std::string::npos);
}
