// hailpost --publish under each address family, through the test uploader behind the upload seam:
// the page's bytes against the golden pages, the settings file after it, and what is said on
// standard error. Without Family, or with Family=ipv4, the page and the settings file are those of
// the plain use, byte for byte, and no IPv6 lookup is made.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/Actions.h"
#include "platform/winsock.h"
#include "settings/Wmiscio.h"
#include "support/TestFiles.h"
#include "support/TestUploader.h"

namespace {

const std::string kPassword = "s3cret pass";

std::string SettingsGolden(const std::string& name) {
    std::string text = ReadBytes(std::string(HAILPOST_SETTINGS_GOLDEN_DIR) + "/" + name);
    const auto at = text.find("@PASS@");
    if (at != std::string::npos) text.replace(at, 6, ScramblePassword(kPassword));
    return text;
}

// Everything a stream received, read back from its start.
std::string Contents(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
    return text;
}

// The golden page with the date and time the publish said ("Updated: <date> at <time>", maybe
// followed by "; " and notes) in place of @DATE@ and @TIME@.
std::string GoldenPage(const std::string& name, const std::string& said) {
    std::string page = ReadBytes(std::string(HAILPOST_PAGE_GOLDEN_DIR) + "/" + name);
    const std::string updated = "Updated: ";
    const auto from = said.find(updated);
    if (from == std::string::npos) return "no final status in: " + said;
    const std::string line =
        said.substr(from + updated.size(), said.find('\n', from) - from - updated.size());
    const auto at = line.find(" at ");
    const std::string date = line.substr(0, at);
    const std::string time = line.substr(at + 4, line.find("; ") - at - 4);
    page.replace(page.find("@DATE@"), 6, date);
    page.replace(page.find("@TIME@"), 6, time);
    return page;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class FamilyPublish : public ::testing::Test {
  protected:
    void SetUp() override {
        // The machine's own IPv4 address, as its host name's lookup gives it.
        winsock::SetResolverHook([](const std::string&) {
            return std::optional<winsock::HostEntry>(
                winsock::HostEntry{4, {winsock::inet_addr("192.0.2.7")}});
        });
    }
    void TearDown() override { winsock::SetResolverHook(nullptr); }

    ScratchDir dir_;
    TestUploader::Script script_ = TestUploader::NewScript();
    std::unique_ptr<UploaderFactoryOverride> plugged_ = TestUploader::Plug(script_);
};

}  // namespace

TEST_F(FamilyPublish, ThePageAndTheSettingsFileForEachFamily) {
    const std::string runs = dir_.Path("runs.txt");
    // A command that notes each run and prints what the router would.
    auto source = [&](const std::string& output) {
        return "Source=cmd:sh -c \"echo run >> " + runs + "; echo " + output + "\"\r\n";
    };
    const std::string both = "fe80::1 192.0.2.7 2001:db8:10::7";
    const struct {
        const char* name;
        std::string address;  // the lines of section Address after IP=192.0.2.7
        int status;
        const char* page;  // the golden page uploaded and written
        std::string ip;    // IP after the publish
        std::string said;  // a line said about a missing family; empty: none
        int runs;          // how often the command ran
        // The final status's note on the published address: the worse of two, by its word.
        const char* note = "special-purpose";
    } rows[] = {
        {"the plain use's file: the machine's own IPv4 address", "", 0, "page_ipv4.htm",
         "192.0.2.7", "", 0},
        {"Family=ipv4: one lookup, the IPv4 address", source(both) + "Family=ipv4\r\n", 0,
         "page_ipv4.htm", "192.0.2.7", "", 1},
        {"Family=ipv6: the IPv6 address", source(both) + "Family=ipv6\r\n", 0, "page_ipv6.htm",
         "2001:db8:10::7", "", 1, "documentation"},
        {"Family=both: IPv4 / IPv6 on one line", source(both) + "Family=both\r\n", 0,
         "page_both.htm", "192.0.2.7 / 2001:db8:10::7", "", 2},
        {"Family=both without an IPv6 address: IPv4 alone, and said",
         source("192.0.2.7") + "Family=both\r\n", 0, "page_ipv4.htm", "192.0.2.7",
         "No IPv6 address was found (the command sh printed no IPv6 address): the page carries "
         "the IPv4 address alone.\n",
         2},
        {"Family=both without an IPv4 address: IPv6 alone, and said",
         source("2001:db8:10::7") + "Family=both\r\n", 0, "page_ipv6.htm", "2001:db8:10::7",
         "No IPv4 address was found (the command sh printed no IPv4 address): the page carries "
         "the IPv6 address alone.\n",
         2, "documentation"},
        {"Family=ipv6 without an IPv6 address: nothing published",
         source("192.0.2.7") + "Family=ipv6\r\n", 1, "", "192.0.2.7",
         "No address to publish: the command sh printed no IPv6 address.\n", 1},
    };
    const std::string settings = dir_.Path("hailpost.ini");
    const std::string plain = SettingsGolden("online_first.ini");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(runs.c_str());
        std::remove(dir_.Path("myip.htm").c_str());
        const std::string before = plain + row.address;
        WriteBytes(settings, before);
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        const std::size_t storesBefore = script_->Calls().size();
        EXPECT_EQ(PublishOnce(settings, true, err), row.status);
        const std::string said = Contents(err);
        std::fclose(err);

        std::string after = before;
        after.replace(after.find("IP=192.0.2.7"), 12, "IP=" + row.ip);
        EXPECT_EQ(ReadBytes(settings), after);
        if (row.address.empty()) {
            EXPECT_EQ(ReadBytes(settings), plain);
        }
        if (*row.page) {
            EXPECT_EQ(script_->Stored(), GoldenPage(row.page, said)) << said;
            EXPECT_EQ(ReadBytes(dir_.Path("myip.htm")), script_->Stored());
        } else {
            EXPECT_EQ(script_->Calls().size(), storesBefore) << "something was sent";
        }
        if (row.status == 0) {
            EXPECT_NE(said.find(std::string("; ") + row.note +
                                " address: people on the Internet cannot reach it\n"),
                      std::string::npos)
                << said;
        }
        if (!row.said.empty()) {
            EXPECT_NE(said.find(row.said), std::string::npos) << said;
        }
        EXPECT_EQ(Count(said, "No "), row.said.empty() ? 0 : 1) << said;
        const std::string ran = row.runs > 0 ? ReadBytes(runs) : "";
        EXPECT_EQ(Count(ran, "run\n"), row.runs);
    }
}
