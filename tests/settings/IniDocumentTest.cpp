// IniDocument in memory: what loading bytes gives and what saving gives back, and refused writes.
// The lookup and placement rules are covered through the file store in IniStoreTest.
#include <gtest/gtest.h>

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
    } cases[] = {
        {"nothing", "", {}, ""},
        {"a final line break adds no line", "[A]\r\nk=1\r\n", {"[A]", "k=1"}, "[A]\r\nk=1\r\n"},
        {"a last line without a break gets one", "[A]\nk=1", {"[A]", "k=1"}, "[A]\r\nk=1\r\n"},
        {"empty lines are kept", "\r\n\r\na\r\n\r\n", {"", "", "a", ""}, "\r\n\r\na\r\n\r\n"},
        {"LF CR gives an extra empty line", "a\n\rb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
        {"CR CR LF gives an extra empty line", "a\r\r\nb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
        {"lone CRs", "a\rb\r", {"a", "b"}, "a\r\nb\r\n"},
        {"byte 0 ends the text", "a\r\nb\0c\r\nd"s, {"a", "b"}, "a\r\nb\r\n"},
        {"byte 0 first leaves nothing", "\0[A]\r\n"s, {}, ""},
        {"tabs and bytes above 127 stay", "\t[\xE9]\xFF\r\n", {"\t[\xE9]\xFF"}, "\t[\xE9]\xFF\r\n"},
    };
    for (const auto& c : cases) {
        const IniDocument document(c.bytes);
        EXPECT_EQ(document.Lines(), c.lines) << c.name;
        EXPECT_EQ(document.Bytes(), c.saved) << c.name;
        EXPECT_EQ(IniDocument(document.Bytes()).Lines(), c.lines) << c.name << " (reloaded)";
    }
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

}  // namespace
