// IniDocument in memory: what loading bytes gives and what saving gives back, and refused writes.
// The lookup and placement rules are covered through the file store in IniStoreTest.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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

}  // namespace
