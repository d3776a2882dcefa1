// The page of the user's own template and its JSON twin, made from fixed facts: a template with
// every key against the golden pages for each address (IPv4, IPv6 alone, both) and OFFLINE, the
// name's markup escaped and its non-ASCII text as UTF-8; the twin's bytes and keys; the templates
// that are refused, each with its words.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <iterator>
#include <string>

#include "publish/PageRender.h"
#include "support/TestFiles.h"

namespace {

std::string Golden(const std::string& name) {
    return ReadBytes(std::string(HAILPOST_PAGE_GOLDEN_DIR) + "/" + name);
}

// The facts the golden pages state: the name with markup and non-ASCII text (UTF-8, as typed).
PageFacts Facts(bool online, const std::string& address) {
    PageFacts facts;
    facts.online = online;
    facts.address = PageAddress::FromText(address);
    facts.name = "Jo <&\"> Zo\xc3\xab \xe2\x98\x83";
    facts.background = " ABCDEF\t";
    facts.when = {"4 Jan 2027", "23:00:00"};
    facts.updated = "2027-01-04T23:00:00+01:00";
    return facts;
}

const struct {
    const char* name;
    bool online;
    const char* address;
    const char* golden;  // the page
    const char* json;    // the twin, as Qt's writer gives it
} kPages[] = {
    {"IPv4", true, "198.51.100.7", "template_ipv4.htm",
     R"({"address":"198.51.100.7","ipv4":"198.51.100.7","ipv6":null,"name":"Jo <&\"> Zoë ☃","reach":"special-purpose","state":"online","updated":"2027-01-04T23:00:00+01:00"})"},
    {"IPv6 alone", true, "2001:db8:10::7", "template_ipv6.htm",
     R"({"address":"2001:db8:10::7","ipv4":null,"ipv6":"2001:db8:10::7","name":"Jo <&\"> Zoë ☃","reach":"documentation","state":"online","updated":"2027-01-04T23:00:00+01:00"})"},
    {"both", true, "192.0.2.7 / 2001:db8:10::7", "template_both.htm",
     R"({"address":"192.0.2.7 / 2001:db8:10::7","ipv4":"192.0.2.7","ipv6":"2001:db8:10::7","name":"Jo <&\"> Zoë ☃","reach":"special-purpose","state":"online","updated":"2027-01-04T23:00:00+01:00"})"},
    {"OFFLINE", false, "198.51.100.7", "template_offline.htm",
     R"({"address":"OFFLINE","ipv4":null,"ipv6":null,"name":"Jo <&\"> Zoë ☃","reach":null,"state":"offline","updated":"2027-01-04T23:00:00+01:00"})"},
};

}  // namespace

TEST(PageRender, ATemplateWithEveryKeyGivesTheGoldenPages) {
    const UserPageTemplate page = UserPageTemplate::Load(std::string(HAILPOST_PAGE_GOLDEN_DIR) +
                                                         "/template_every_key.mustache");
    for (const auto& row : kPages) {
        SCOPED_TRACE(row.name);
        const std::string rendered = page.Render(Facts(row.online, row.address));
        EXPECT_EQ(rendered, Golden(row.golden));
        // Escaped where {{name}} stands, as typed where {{{name}}} does; UTF-8 either way.
        EXPECT_NE(rendered.find("Jo &lt;&amp;&quot;&gt; Zo\xc3\xab \xe2\x98\x83 / Jo <&\"> Zo"),
                  std::string::npos);
    }
}

TEST(PageRender, TheJsonTwinHoldsEveryKeyAndNullWhereThereIsNothing) {
    for (const auto& row : kPages) {
        SCOPED_TRACE(row.name);
        const std::string json = PageJson(Facts(row.online, row.address));
        EXPECT_EQ(json, row.json);
        const QJsonObject read = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
        for (const char* key : {"state", "address", "ipv4", "ipv6", "reach", "updated", "name"})
            EXPECT_TRUE(read.contains(key)) << key;
    }
    // A public address's reach is the word --address leaves out.
    const QJsonObject read =
        QJsonDocument::fromJson(QByteArray::fromStdString(PageJson(Facts(true, "9.9.9.9"))))
            .object();
    EXPECT_EQ(read.value("reach").toString(), "public");
}

TEST(PageRender, TemplatesThatCannotBeUsedAreRefusedInWords) {
    ScratchDir dir;
    const struct {
        const char* name;
        std::string text;  // the template's bytes; "-": no file at all
        const char* said;  // part of the refusal; empty: accepted
    } rows[] = {
        {"missing", "-", "does not exist"},
        {"not UTF-8", "<p>\xff{{address}}</p>", "is not UTF-8"},
        {"ending within a character", "<p>{{address}} Zo\xc3", "is not UTF-8"},
        {"Latin-1", "<p>\xe9t\xe9 {{address}}</p>", "is not UTF-8"},
        {"over 1 MiB", std::string(kMaxTemplateBytes + 1, 'a'), "is larger than 1 MiB"},
        {"exactly 1 MiB", std::string(kMaxTemplateBytes, 'a'), ""},
        {"an unknown key", "{{address}} {{ip}}", "names a key the page does not have: ip ("},
        {"an unknown section", "{{#online}}{{#up}}x{{/up}}{{/online}}", "does not have: up ("},
        {"an unknown key inside the OFFLINE part", "{{#offline}}{{when}}{{/offline}}",
         "does not have: when ("},
        {"an unknown key where there is no IPv6 address", "{{^ipv6}}{{v4only}}{{/ipv6}}",
         "does not have: v4only ("},
        {"a partial", "{{>header}}", "does not have: >header"},
        {"ipv4 unescaped", "{{{ipv4}}}", "puts ipv4 into the page unescaped"},
        {"ipv4 unescaped where there is no IPv6 address", "{{^ipv6}}{{{ipv4}}}{{/ipv6}}",
         "puts ipv4 into the page unescaped"},
        {"time unescaped where there is neither address",
         "{{^ipv6}}{{^ipv4}}{{{time}}}{{/ipv4}}{{/ipv6}}", "puts time into the page unescaped"},
        {"address unescaped with &", "{{& address}}", "puts address into the page unescaped"},
        {"an unclosed section", "{{#online}}", "is no Mustache template"},
        {"name unescaped", "{{{name}}} {{&name}}", ""},
        {"an empty template", "", ""},
        {"every key escaped",
         "{{address}}{{ipv4}}{{ipv6}}{{reach}}{{name}}{{background}}"
         "{{date}}{{time}}{{updated}}{{#online}}1{{/online}}{{^offline}}2{{/offline}}",
         ""},
    };
    const std::string file = dir.Path("page.mustache");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(file.c_str());
        if (row.text != "-") WriteBytes(file, row.text);
        std::string said;
        try {
            UserPageTemplate::Load(file);
        } catch (const std::exception& e) {
            said = e.what();
        }
        if (*row.said == '\0') {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(row.said), std::string::npos) << said;
            EXPECT_NE(said.find(file), std::string::npos) << said;
        }
    }
}

TEST(PageRender, ARelativeTemplateIsInTheSettingsFilesFolder) {
    EXPECT_EQ(TemplateFileOf("/home/jo/hailpost.ini", "page.mustache"), "/home/jo/page.mustache");
    EXPECT_EQ(TemplateFileOf("/home/jo/hailpost.ini", "/srv/t.mustache"), "/srv/t.mustache");
    EXPECT_EQ(TemplateFileOf("hailpost.ini", "t/page.mustache"), "t/page.mustache");
}

// The example template the package installs is one the program takes, and its page carries the
// address in the link it builds.
TEST(PageRender, TheExampleTemplateRenders) {
    const UserPageTemplate example =
        UserPageTemplate::Load(std::string(HAILPOST_SOURCE_DIR) + "/dist/examples/page.mustache");
    const std::string both = example.Render(Facts(true, "192.0.2.7 / 2001:db8:10::7"));
    EXPECT_NE(both.find(R"(<a href="http://192.0.2.7:8080/">)"), std::string::npos) << both;
    EXPECT_NE(both.find(R"(<a href="http://[2001:db8:10::7]:8080/">)"), std::string::npos);
    EXPECT_NE(both.find(R"(<meta http-equiv="refresh")"), std::string::npos);
    EXPECT_NE(both.find("id=\"copy\""), std::string::npos);
    const std::string offline = example.Render(Facts(false, ""));
    EXPECT_NE(offline.find("OFFLINE"), std::string::npos);
    EXPECT_EQ(offline.find("id=\"copy\""), std::string::npos);
}
