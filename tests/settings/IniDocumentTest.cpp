// IniDocument in memory: what loading bytes gives and what saving gives back, and refused writes.
// The lookup and placement rules are covered through the file store in IniStoreTest.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/TextLines.h"
#include "settings/IniDocument.h"

namespace {

using namespace std::string_literals;

TEST(IniDocument, LoadedBytesSaveAsCrLfLinesThatLoadBackAlike) {
    const struct {
        const char* name;
        std::string bytes;
        TextLines lines;
        std::string saved;
        std::optional<std::size_t> zeroAt;
    } cases[] = {
        {"nothing", "", {}, "", std::nullopt},
        {"a final line break adds no line",
         "[A]\r\nk=1\r\n",
         {"[A]", "k=1"},
         "[A]\r\nk=1\r\n",
         std::nullopt},
        {"a last line without a break gets one",
         "[A]\nk=1",
         {"[A]", "k=1"},
         "[A]\r\nk=1\r\n",
         std::nullopt},
        {"empty lines are kept",
         "\r\n\r\na\r\n\r\n",
         {"", "", "a", ""},
         "\r\n\r\na\r\n\r\n",
         std::nullopt},
        {"LF CR gives an extra empty line",
         "a\n\rb",
         {"a", "", "b"},
         "a\r\n\r\nb\r\n",
         std::nullopt},
        {"CR CR LF gives an extra empty line",
         "a\r\r\nb",
         {"a", "", "b"},
         "a\r\n\r\nb\r\n",
         std::nullopt},
        {"lone CRs", "a\rb\r", {"a", "b"}, "a\r\nb\r\n", std::nullopt},
        // The lines end at a byte 0; everything from it on is kept and comes back after them.
        {"byte 0 ends the text", "a\r\nb\0c\r\nd"s, {"a", "b"}, "a\r\nb\r\n\0c\r\nd"s, 4},
        {"byte 0 after a line break", "a\r\n\0\0x"s, {"a"}, "a\r\n\0\0x"s, 3},
        {"byte 0 first leaves no lines", "\0[A]\r\n"s, {}, "\0[A]\r\n"s, 0},
        {"tabs and bytes above 127 stay",
         "\t[\xE9]\xFF\r\n",
         {"\t[\xE9]\xFF"},
         "\t[\xE9]\xFF\r\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const IniDocument document(c.bytes);
        EXPECT_EQ(document.Lines(), c.lines) << c.name;
        EXPECT_EQ(document.Bytes(), c.saved) << c.name;
        EXPECT_EQ(document.ZeroByteOffset(), c.zeroAt) << c.name;
        const IniDocument reloaded(document.Bytes());
        EXPECT_EQ(reloaded.Lines(), c.lines) << c.name << " (reloaded)";
        EXPECT_EQ(reloaded.Bytes(), c.saved) << c.name << " (reloaded)";
    }
}

// Writes change the lines only: the bytes from a byte 0 on follow them unchanged, also when a
// write adds a section at the end.
TEST(IniDocument, WritesKeepTheBytesAfterAByte0) {
    IniDocument document("[Page]\r\nName=jo\0\r\nPath=www/\r\n[Publish]\r\nOnChange=1\r\n"s);
    document.Write("Page", "Name", "ann");
    document.Write("FTP", "Server", "ftp.example.com");
    EXPECT_EQ(document.Bytes(),
              "[Page]\r\nName=ann\r\n\r\n[FTP]\r\nServer=ftp.example.com\r\n\0\r\nPath=www/\r\n"
              "[Publish]\r\nOnChange=1\r\n"s);
    EXPECT_EQ(document.Read("Publish", "OnChange", "<default>"), "<default>");
}

TEST(IniDocument, RefusedWriteChangesNothing) {
    const IniDocument before("\r\n[A]\r\nk=1\r\n");
    const struct {
        const char* name;
        std::string section, key, value;
    } cases[] = {
        {"CR in the value of an existing key", "A", "k", "a\rb"},
        {"LF in the key of a new key line", "A", "j\n", "v"},
        {"byte 0 in the value for a missing section", "B", "k", "a\0b"s},
        {"LF in the name of a missing section", "B\n", "k", "v"},
    };
    for (const auto& c : cases) {
        IniDocument document = before;
        EXPECT_THROW(document.Write(c.section, c.key, c.value), Exception) << c.name;
        EXPECT_EQ(document.Lines(), before.Lines()) << c.name;
    }
}

// Remove takes every line a Read of the key could return, so the Read gives its default after it;
// the other lines keep their order and bytes.
TEST(IniDocument, RemoveLeavesTheKeyToItsDefault) {
    const struct {
        const char* name;
        std::string before, section, key;
        bool removed;
        std::string after;
    } cases[] = {
        {"the key among others", "[A]\r\nx=1\r\nk=2\r\ny=3\r\n", "A", "k", true,
         "[A]\r\nx=1\r\ny=3\r\n"},
        {"blanks and case folded", "[ a ]\r\n K =2\r\n", "A", "k", true, "[ a ]\r\n"},
        {"a later one a Read would find next", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n", "A", "k", true,
         "[A]\r\n[B]\r\n"},
        {"one above the section stays", "k=0\r\n[A]\r\nk=1\r\n", "A", "k", true, "k=0\r\n[A]\r\n"},
        {"a missing key", "[A]\r\nx=1\r\n", "A", "k", false, "[A]\r\nx=1\r\n"},
        {"a missing section", "[B]\r\nk=1\r\n", "A", "k", false, "[B]\r\nk=1\r\n"},
        {"the bytes after a byte 0 kept", "[A]\r\nk=1\r\n\0k=2"s, "A", "k", true, "[A]\r\n\0k=2"s},
    };
    for (const auto& c : cases) {
        IniDocument document(c.before);
        EXPECT_EQ(document.Remove(c.section, c.key), c.removed) << c.name;
        EXPECT_EQ(document.Bytes(), c.after) << c.name;
        EXPECT_EQ(document.Read(c.section, c.key, "default"), "default") << c.name;
    }
}

// A target's section keeps its keys to itself: no other section's search goes past its header,
// and its own search ends at the next header; a file without one is searched as ever.
TEST(IniDocument, ATargetsSectionKeepsItsKeys) {
    const std::string file =
        "[Page]\r\nName=jo\r\n\r\n[FTP]\r\nServer=ftp.example.org\r\nPath=/a[1]/\r\n\r\n"
        "[Target backup]\r\nProtocol=sftp\r\nPath=/b[Target x]/\r\nTimeout=9\r\n\r\n"
        "[Target b2]\r\nUser=ann\r\n\r\n[Publish]\r\nOnChange=1\r\n";
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"FTP", "Protocol", "<default>"},       // below, in [Target backup] only
        {"Page", "Server", "ftp.example.org"},  // a later plain section, searched as ever
        {"FTP", "Path", "/a[1]/"},
        {"Target backup", "Protocol", "sftp"},
        {" target BACKUP ", "Timeout", "9"},
        {"Target backup", "Path", "/b[Target x]/"},  // a key line is no header that ends it
        {"Target backup", "User", "<default>"},      // [Target b2]'s
        {"Target backup", "Name", "<default>"},      // [Page]'s, above
        {"Target b2", "OnChange", "<default>"},      // [Publish]'s, below
        {"Publish", "OnChange", "1"},
        {"Page", "User", "<default>"},
    };
    const IniDocument document(file);
    for (const auto& c : cases)
        EXPECT_EQ(document.Read(c.section, c.key, "<default>"), c.value)
            << c.section << "/" << c.key;
    EXPECT_EQ(document.TargetSections(), (std::vector<std::string>{"Target backup", "Target b2"}));
    EXPECT_EQ(IniDocument("[Target]\r\n[Targets x]\r\nPath=[Target y]\r\n").TargetSections(),
              std::vector<std::string>());

    // A removal stays within the same bounds: [FTP]'s Path goes, the targets' stay.
    IniDocument removed = document;
    EXPECT_TRUE(removed.Remove("FTP", "Path"));
    EXPECT_EQ(removed.Read("Target backup", "Path", ""), "/b[Target x]/");
    EXPECT_FALSE(removed.Remove("Target b2", "Protocol"));
    EXPECT_EQ(removed.Read("Target backup", "Protocol", ""), "sftp");
}

// A section removed takes its lines; one added at the end and removed again gives the bytes back.
TEST(IniDocument, ASectionRemovedTakesItsLines) {
    const std::string before = "[FTP]\r\nServer=a\r\n\r\n[Target x]\r\nUser=u\r\n";
    IniDocument document(before);
    document.Write("Target y", "Server", "b");
    document.Write("Target y", "User", "v");
    EXPECT_EQ(document.Bytes(), before + "\r\n[Target y]\r\nServer=b\r\nUser=v\r\n");
    EXPECT_TRUE(document.RemoveSection("target Y"));
    EXPECT_EQ(document.Bytes(), before);
    EXPECT_TRUE(document.RemoveSection("Target x"));
    EXPECT_EQ(document.Bytes(), "[FTP]\r\nServer=a\r\n");
    EXPECT_FALSE(document.RemoveSection("Target x"));

    IniDocument middle("[Target x]\r\nUser=u\r\nPath=[1]\r\n\r\n[Publish]\r\nOnChange=1\r\n");
    EXPECT_TRUE(middle.RemoveSection("Target x"));
    EXPECT_EQ(middle.Bytes(), "[Publish]\r\nOnChange=1\r\n");
}

}  // namespace
