// Text helpers and the password scrambling.
#include <gtest/gtest.h>

#include <string>

#include "settings/Wmiscio.h"

namespace {

using namespace std::string_literals;

// A count past the length returns the whole text, and zero or a negative count returns an empty
// one, so callers need no range check of their own.
TEST(TextHelpers, CutAndTrim) {
    struct {
        std::string text;
        int count;
        std::string left, right;
    } cuts[] = {
        {"abcdef", 2, "ab", "ef"},    {"abc", 3, "abc", "abc"}, {"abc", 9, "abc", "abc"},
        {"abc", 0, "", ""},           {"abc", -1, "", ""},      {"", 2, "", ""},
        {"a\0b"s, 2, "a\0"s, "\0b"s},
    };
    for (const auto& c : cuts) {
        EXPECT_EQ(LeftStr(c.text, c.count), c.left) << c.text << " " << c.count;
        EXPECT_EQ(RightStr(c.text, c.count), c.right) << c.text << " " << c.count;
    }

    // Blanks go from both ends only: inner ones stay, and tabs and line ends count as text, so "
    // \r\n " keeps its "\r\n".
    struct {
        std::string text, trimmed;
    } trims[] = {
        {"", ""},         {"   ", ""}, {"  a b  ", "a b"}, {"\ta\t", "\ta\t"},
        {" \ta ", "\ta"}, {"x", "x"},  {" \r\n ", "\r\n"},
    };
    for (const auto& c : trims) EXPECT_EQ(TrimSpaces(c.text), c.trimmed) << "[" << c.text << "]";
}

TEST(Scramble, KnownAnswersForAGivenKey) {
    // Key bytes: '@' (64 -> adds 16), then 37 blanks (32 -> adds 8).
    const std::string key = "@" + std::string(37, ' ');
    // Worked through for "AA": 'A' is 0x41, its complement 0xBE; plus 16 gives 0xCE, plus 8 gives
    // 0xC6. For 0x00 the sum 0xFF + 16 is 0x10F, cut to 0x0F.
    struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"complement plus the key's quarter", "AA", "\xCE\xC6"},
        {"sum wraps modulo 256", "\0\xFF"s, "\x0F\x08"},
        {"key starts again after 38 bytes", std::string(39, 'A'),
         "\xCE" + std::string(37, '\xC6') + "\xCE"},
        {"empty text", "", ""},
    };
    for (const auto& c : cases) EXPECT_TRUE(ScrambleWithKey(c.text, key) == c.expected) << c.name;
}

// Scrambling gives 255 - b + q modulo 256, where q is the key byte's quarter; a second pass gives
// 255 - (255 - b + q) + q = b. One function therefore serves both directions.
TEST(Scramble, BuildKeyUndoesItselfForEveryByteAndLength) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // The lengths sit on both sides of the 38-byte key's end and just past its second round (77 =
    // 2 * 38 + 1).
    for (std::size_t length : {0u, 1u, 37u, 38u, 39u, 77u, 256u}) {
        const std::string text = all.substr(0, length);
        const std::string once = ScramblePassword(text);
        ASSERT_EQ(once.size(), text.size());
        EXPECT_TRUE(ScramblePassword(once) == text) << "length " << length;
    }
    // Every byte value at every key position.
    for (int shift = 0; shift < 38; ++shift) {
        // The padding moves byte b to key position (shift + b) % 38, so 38 shifts pair each value
        // with each position.
        const std::string text = std::string(static_cast<std::size_t>(shift), 'x') + all;
        EXPECT_TRUE(ScramblePassword(ScramblePassword(text)) == text) << "shift " << shift;
    }
}

TEST(Scramble, PrintablePasswordsGiveStorableBytes) {
    std::string printable;
    for (int b = 32; b <= 126; ++b) printable += static_cast<char>(b);
    printable += printable;  // 190 bytes: every key position several times
    const std::string out = ScramblePassword(printable);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Where char is signed, 137 would read as -119 and fail the range check.
        const auto b = static_cast<unsigned char>(out[i]);
        EXPECT_TRUE(b >= 137 && b <= 254) << "position " << i + 1 << " gave " << int(b);
    }
}

TEST(Scramble, EqualBytes38ApartScrambleAlike) {
    const std::string text(38 * 3, 'p');
    const std::string out = ScramblePassword(text);
    for (std::size_t i = 0; i + 38 < out.size(); ++i)
        EXPECT_EQ(out[i], out[i + 38]) << "position " << i + 1;
    // Without this check a key whose quarters are all equal would pass the loop above.
    EXPECT_NE(out.substr(0, 38), std::string(38, out[0]))
        << "the build key uses more than one byte";
}

}  // namespace
