// The page template: its lines, the two fills and the page file's bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "publish/PageTemplate.h"
#include "support/TestFiles.h"

namespace {

const std::string kCredits[] = {
    R"(   <meta name="Author" content=")",
    R"(   <meta name="GENERATOR" content="Hailpost )",
    "<center>Page Created by Hailpost ",
};

// The template's fixed lines; the credit lines 4, 5 and 9 are checked by their shape.
const std::string kTemplate[PageTemplate::kLineCount] = {
    R"(<!doctype html public "-//w3c//dtd html 4.0 transitional//en">)",
    "<html>",
    "<head>",
    R"(   <meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1">)",
    "",
    "",
    "   <title>Current IP Address - myip.htm</title>",
    "</head>",
    R"(<body text="#000000" bgcolor="#AC9F66"> )",
    "",
    "<p>email: *******",
    "<br>Date: *******",
    "<br>Time: *******",
    "<br><b>Current IP: 123.123.12.12</b>",
    "</center>",
    R"(<hr WIDTH="100%">)",
    "</body>",
    "</html>",
};

// A text shorter than the prefix compares unequal, so it gives false and does not throw.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(PageTemplate, StartsWithTheTemplate) {
    const PageTemplate page;
    // The zeros at 4, 5 and 9 stand beside empty entries of kTemplate and are skipped in the loop.
    // The 40 at index 8 counts the blank after the closing bracket: 39 characters of tag and one
    // blank.
    const std::size_t lengths[] = {62, 6, 6, 75, 0, 0, 47, 7, 40, 0, 17, 17, 17, 36, 9, 17, 7, 7};
    for (int i = 0; i < PageTemplate::kLineCount; ++i) {
        if (kTemplate[i].empty()) continue;
        EXPECT_EQ(page.Line(i), kTemplate[i]) << "line " << i;
        EXPECT_EQ(page.Line(i).size(), lengths[i]) << "line " << i;
    }

    const std::string& author = page.Line(4);
    // An assertion that ends the test, because the substr calls below count back from the end of a
    // line that must hold at least the prefix.
    ASSERT_TRUE(StartsWith(author, kCredits[0])) << author;
    // The prefix is 32 characters and the closing quote and bracket are 2, so a length above 34
    // means that at least one character stands between them.
    EXPECT_GT(author.size(), 32u + 2u) << "an author name";
    EXPECT_EQ(author.substr(author.size() - 2), "\">");

    const std::string& generator = page.Line(5);
    ASSERT_TRUE(StartsWith(generator, kCredits[1])) << generator;
    EXPECT_EQ(generator.substr(generator.size() - 2), "\">");
    const std::string credit =
        generator.substr(kCredits[1].size(), generator.size() - kCredits[1].size() - 2);
    EXPECT_FALSE(credit.empty());
    EXPECT_EQ(page.Line(9), kCredits[2] + credit) << "the same credit text ends line 9";
}

TEST(PageTemplate, OnlineFillTrimsOnlyTheBackground) {
    struct {
        const char* name;
        // The background as handed to the fill. The last case gives its length, 7, and splits the
        // literal after \xA0, since the letters A and B are hex digits and would otherwise be read
        // as part of that escape.
        std::string background;
        std::string line8;
    } cases[] = {
        {"plain colour", "FF0000", R"(<body text="#000000" bgcolor="#FF0000">)"},
        {"empty colour", "", R"(<body text="#000000" bgcolor="#">)"},
        {"blanks and tabs around", " \t FF0000\t ", R"(<body text="#000000" bgcolor="#FF0000">)"},
        {"inner blank stays", " FF 00 ", R"(<body text="#000000" bgcolor="#FF 00">)"},
        {"control bytes go, high bytes stay",
         std::string("\x01\x1f\xA0"
                     "AB\r\n",
                     7),
         "<body text=\"#000000\" bgcolor=\"#\xA0"
         "AB\">"},
    };
    for (const auto& c : cases) {
        // A new page for each case, so no colour left by the case before can make a comparison
        // pass.
        PageTemplate page;
        page.FillOnlinePage(c.background, " me ", "");
        EXPECT_EQ(page.Line(8), c.line8) << c.name;
    }
    PageTemplate page;
    page.FillOnlinePage("", "", "");
    // The filled tag is 39 characters with a six-digit colour, so an empty colour leaves 33, with
    // no trailing blank.
    EXPECT_EQ(page.Line(8).size(), 33u);
    EXPECT_EQ(page.Line(10), "<p>email: ");
    EXPECT_EQ(page.Line(13), "<br><b>Current IP: </b>");

    page.FillOnlinePage("x", R"( <a href="x">&amp; )", R"( 1.2.3.4<" )");
    EXPECT_EQ(page.Line(10), R"(<p>email:  <a href="x">&amp; )") << "untrimmed and unescaped";
    EXPECT_EQ(page.Line(13), R"(<br><b>Current IP:  1.2.3.4<" </b>)");
}

TEST(PageTemplate, OfflineFillKeepsLineEightAsItIs) {
    PageTemplate page;
    page.FillOfflinePage("me@example.org");
    EXPECT_EQ(page.Line(8), kTemplate[8]) << "offline first: the template's line, trailing blank";
    EXPECT_EQ(page.Line(10), "<p>email: me@example.org");
    EXPECT_EQ(page.Line(13), "<br><b>Current IP: OFFLINE</b>");

    page.FillOnlinePage("FF0000", "me@example.org", "192.0.2.7");
    page.FillOfflinePage("other@example.org");
    EXPECT_EQ(page.Line(8), R"(<body text="#000000" bgcolor="#FF0000">)");
    EXPECT_EQ(page.Line(10), "<p>email: other@example.org");
    EXPECT_EQ(page.Line(13), "<br><b>Current IP: OFFLINE</b>");
}

TEST(PageTemplate, FillsWithAGivenInstantStateItAndSetTheOtherLinesAlike) {
    const DateTimeTexts when{"12/31/99", "11:59:59 PM"};
    // Both pages go through the rows in turn and keep their state, so the offline row compares
    // pages that already carry the online row's colour.
    PageTemplate onClock, given;
    struct Row {
        const char* name;
        // Run inside the loop, not when the table is built. The lambdas hold the two pages by
        // reference, so each call changes the pages compared right after it.
        std::function<void()> fill;
    };
    const Row rows[] = {
        {"online",
         [&] {
             onClock.FillOnlinePage(" FF0000 ", "me@example.org", "192.0.2.7");
             given.FillOnlinePage(" FF0000 ", "me@example.org", "192.0.2.7", when);
         }},
        {"offline",
         [&] {
             onClock.FillOfflinePage("other@example.org");
             given.FillOfflinePage("other@example.org", when);
         }},
    };
    for (const Row& row : rows) {
        row.fill();
        for (int i = 0; i < PageTemplate::kLineCount; ++i) {
            // The date and time lines differ by design: one page shows the running clock, the
            // other the instant it was given.
            if (i == 11 || i == 12) continue;
            EXPECT_EQ(given.Line(i), onClock.Line(i)) << row.name << ", line " << i;
        }
        EXPECT_EQ(given.Line(11), "<br>Date: 12/31/99") << row.name;
        EXPECT_EQ(given.Line(12), "<br>Time: 11:59:59 PM") << row.name;
    }
}

using Lines = std::array<std::string, PageTemplate::kLineCount>;

// The clock's date and time texts at one moment.
struct Reading {
    // The initialisers read the clock when a Reading is declared, so the place of the declaration
    // in a test decides which moment it holds.
    std::string date = PageTemplate::DateText();
    std::string time = PageTemplate::TimeText();
};

class PageFile : public ::testing::Test {
  protected:
    ScratchDir dir;
    // Declared after dir because its initialiser calls dir.Path, and members are initialised in
    // the order of their declaration.
    std::string file = dir.Path("myip.htm");

    // The file must hold the expected lines, each ended by CR LF; its date and time lines must
    // show the clock as read before or after the fill.
    void ExpectFile(const PageTemplate& page, Lines expected, const Reading& before,
                    const Reading& after) {
        // Date and time are checked apart, each against both readings, so a second or a midnight
        // passing during the fill does not fail the test. The accepted line is then copied into
        // expected, which is the function's own copy.
        for (const auto& [index, label, first, last] :
             {std::tuple{11, "<br>Date: ", before.date, after.date},
              std::tuple{12, "<br>Time: ", before.time, after.time}}) {
            const std::string& line = page.Line(index);
            EXPECT_TRUE(line == label + first || line == label + last) << line;
            expected[static_cast<std::size_t>(index)] = line;
        }
        // The credit lines are taken from the page itself, so here they show that the file holds
        // what the page holds; their form is checked in StartsWithTheTemplate.
        for (int i : {4, 5, 9}) expected[static_cast<std::size_t>(i)] = page.Line(i);
        std::string bytes;
        // The last line gets its CR LF too, so a file without a final line end fails the
        // comparison.
        for (const auto& line : expected) bytes += line + "\r\n";
        EXPECT_EQ(ReadBytes(file), bytes);
    }

    static Lines Template() {
        Lines lines;
        std::copy(std::begin(kTemplate), std::end(kTemplate), lines.begin());
        return lines;
    }
};

TEST_F(PageFile, OnlinePageIsEighteenCrLfLines) {
    WriteBytes(file, std::string(5000, 'x'));  // an old, longer page
    PageTemplate page;
    // Must stand before the fill, as the second reading must stand after it: the two enclose the
    // moment at which the page took its date and time.
    const Reading before;
    page.FillOnlinePage(" FF0000 ", "me@example.org", "192.0.2.7");
    const Reading after;
    page.WritePageFile(file);

    Lines expected = Template();
    expected[8] = R"(<body text="#000000" bgcolor="#FF0000">)";
    expected[10] = "<p>email: me@example.org";
    expected[13] = "<br><b>Current IP: 192.0.2.7</b>";
    ExpectFile(page, expected, before, after);
}

TEST_F(PageFile, OfflinePageIsEighteenCrLfLines) {
    PageTemplate page;
    const Reading before;
    page.FillOfflinePage("me@example.org");
    const Reading after;
    page.WritePageFile(file);

    Lines expected = Template();
    expected[10] = "<p>email: me@example.org";
    expected[13] = "<br><b>Current IP: OFFLINE</b>";
    ExpectFile(page, expected, before, after);
}

TEST_F(PageFile, ReadOnlyPageIsNeitherDeletedNorOverwritten) {
    WriteBytes(file, "old page");
    // On POSIX, renaming over a file asks for write permission on the folder, not on the file. The
    // mode alone would therefore not protect the old page from a writer that swaps in a new file.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    PageTemplate page;
    page.FillOfflinePage("me");
    try {
        page.WritePageFile(file);
        FAIL() << "a read-only page was overwritten";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + file);
    }
    EXPECT_EQ(ReadBytes(file), "old page");
    EXPECT_EQ(page.Line(10), "<p>email: me") << "the fill stays";
}

TEST_F(PageFile, UncreatableNamesFail) {
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(dir.Path("folder"))));
    // Three ways to fail: no name at all, a folder that does not exist, and a name already taken
    // by a folder.
    const std::string names[] = {"", dir.Path("missing/myip.htm"), dir.Path("folder")};
    const PageTemplate page;
    for (const auto& name : names) {
        try {
            page.WritePageFile(name);
            ADD_FAILURE() << "wrote [" << name << "]";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message(), "Cannot create file " + name);
        }
    }
}

TEST_F(PageFile, FullDiskIsAFailureThatLeavesTheOldPageWhole) {
    // The old page's 50 bytes fit under the limit of 100 set below, while the template's fixed
    // lines alone come to 370, so the new page must run into it.
    const std::string old = std::string(50, 'o');
    WriteBytes(file, old);
    const PageTemplate page;
    // The outcome is kept in a flag and checked after the inner block, when the limit object is
    // gone and a failure can be reported.
    bool failed = false;
    {
        FileSizeLimit full(100);  // the page is longer; nothing is reported meanwhile
        try {
            page.WritePageFile(file);
        } catch (const EFCreateError&) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed) << "a write on a full disk reported success";
    EXPECT_EQ(ReadBytes(file), old) << "the old page was cut short";
    EXPECT_EQ(dir.Listing(), "myip.htm") << "a temporary file was left behind";
}

// The page never lands on a file it must keep (the settings file), whatever links lead there:
// refused with both names, the kept file's bytes and the links as they were. A page that links
// anywhere else is written through its link.
TEST_F(PageFile, APageNeverReplacesAKeptFileWhateverLinksLeadThere) {
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(dir.Path("www"))));
    const struct {
        const char* name;
        const char* page;  // the page file's name in the folder
        // Links and files made first: (name, target); a target of "=" + name makes a hard link
        // to that file.
        std::vector<std::pair<std::string, std::string>> links;
        const char* kept;     // the file to keep, in the folder
        const char* written;  // where the page lands, or "" when refused
    } rows[] = {
        {"page links to the kept file",
         "myip.htm",
         {{"myip.htm", "hailpost.ini"}},
         "hailpost.ini",
         ""},
        {"kept file links to the page's name",
         "real.ini",
         {{"cfg.ini", "real.ini"}},
         "cfg.ini",
         ""},
        {"page is a hard link of the kept file",
         "myip.htm",
         {{"myip.htm", "=hailpost.ini"}},
         "hailpost.ini",
         ""},
        {"page links to a link to the kept file",
         "myip.htm",
         {{"step.htm", "hailpost.ini"}, {"myip.htm", "step.htm"}},
         "hailpost.ini",
         ""},
        {"page links into another folder",
         "myip.htm",
         {{"myip.htm", "www/index.htm"}},
         "hailpost.ini",
         "www/index.htm"},
        {"no link", "myip.htm", {}, "hailpost.ini", "myip.htm"},
    };
    const std::string settings = "[Page]\r\nFile=myip.htm\r\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one folder, and link and symlink fail on a name that exists. Removing a
        // symbolic link takes away the link and not its target, so each name is listed itself.
        for (const char* name :
             {"myip.htm", "real.ini", "cfg.ini", "hailpost.ini", "step.htm", "www/index.htm"})
            std::remove(dir.Path(name).c_str());
        // Where the kept name is a link, the settings go into the file it leads to. They are
        // written before the links are made, since a hard link needs an existing file.
        const std::string keptFile = std::string(row.kept) == "cfg.ini" ? "real.ini" : row.kept;
        WriteBytes(dir.Path(keptFile), settings);
        for (const auto& [name, target] : row.links) {
            if (target[0] == '=') {
                ASSERT_EQ(::link(dir.Path(target.substr(1)).c_str(), dir.Path(name).c_str()), 0);
            } else {
                // The target is passed as a bare relative name, which the system resolves from the
                // link's own folder. It may not exist yet: www/index.htm is first created by the
                // page written through its link.
                ASSERT_EQ(::symlink(target.c_str(), dir.Path(name).c_str()), 0);
            }
        }
        const std::string before = dir.Listing();
        PageTemplate page;
        page.FillOfflinePage("me");
        try {
            page.WritePageFile(dir.Path(row.page), {dir.Path(row.kept)});
            EXPECT_STRNE(row.written, "") << "the kept file was replaced";
        } catch (const EFSameFileError& e) {
            EXPECT_STREQ(row.written, "") << e.what();
            // The message states both names as the caller passed them, not the files they resolve
            // to.
            EXPECT_EQ(e.Message(),
                      dir.Path(row.page) + " is the same file as " + dir.Path(row.kept));
        } catch (const Exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(ReadBytes(dir.Path(keptFile)), settings);
        if (*row.written) {
            EXPECT_NE(ReadBytes(dir.Path(row.written)).find("OFFLINE"), std::string::npos);
        }
        for (const auto& [name, target] : row.links) {
            if (target[0] == '=') continue;
            // Compares one step of each link, so in the chained row myip.htm must still point to
            // step.htm and not straight to the settings file. Hard links are skipped because they
            // have no target to read.
            EXPECT_EQ(QFileInfo(QString::fromStdString(dir.Path(name))).symLinkTarget(),
                      QFileInfo(QString::fromStdString(dir.Path(target))).absoluteFilePath())
                << name;
        }
        // No temporary file left behind, and no new name beside the links.
        const std::string after = dir.Listing();
        EXPECT_EQ(after.find(" ."), std::string::npos) << after;
        // Without a link the page itself is a new name in the folder, so the listing rightly grows
        // in that row.
        if (std::string(row.name) != "no link") {
            EXPECT_EQ(after, before);
        }
    }
}

}  // namespace
