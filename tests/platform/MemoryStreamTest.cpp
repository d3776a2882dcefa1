// MemoryStream: writes at the position, gaps, reuse after Clear, growth, copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/MemoryStream.h"

namespace {

// One step on a stream: "w:TEXT" writes TEXT, "s:N" seeks to N, "c" clears.
void Apply(MemoryStream& stream, const std::string& step) {
    if (step == "c") {
        stream.Clear();
    } else if (step.rfind("w:", 0) == 0) {
        // Everything after the two-character prefix is written as it stands, so the text may
        // itself contain a colon.
        stream.Write(step.substr(2));
    } else if (step.rfind("s:", 0) == 0) {
        stream.Seek(std::stoul(step.substr(2)));
    }
}

TEST(MemoryStreamTest, WritesAtThePositionAndZeroFillsGaps) {
    using namespace std::string_literals;
    // Position is listed apart from content because the two can differ: after "w:ab", "s:9" the
    // size is still 2 while the position is 9. Expected texts with zero bytes need the s suffix,
    // as a plain literal would end at the first zero.
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::string content;
        std::size_t position;
    } cases[] = {
        {"append", {"w:abc", "w:de"}, "abcde", 5},
        {"overwrite inside", {"w:abcdef", "s:2", "w:Z"}, "abZdef", 3},
        {"overwrite past the end", {"w:abc", "s:1", "w:XYZW"}, "aXYZW", 5},
        {"gap on an empty stream", {"s:3", "w:z"}, "\0\0\0z"s, 4},
        // The allocation is kept by Clear: its old bytes must not show through a gap.
        {"gap after clear", {"w:abcdef", "c", "s:2", "w:x"}, "\0\0x"s, 3},
        {"gap after the end", {"w:ab", "s:4", "w:c"}, "ab\0\0c"s, 5},
        {"seek alone changes nothing", {"w:ab", "s:9"}, "ab", 9},
    };
    for (const Case& c : cases) {
        MemoryStream stream;
        for (const std::string& step : c.steps) Apply(stream, step);
        // Compared as a std::string, so the length and any zero bytes inside a gap count too.
        EXPECT_EQ(std::string(stream.View()), c.content) << c.name;
        EXPECT_EQ(stream.Size(), c.content.size()) << c.name;
        EXPECT_EQ(stream.Position(), c.position) << c.name;
    }
}

TEST(MemoryStreamTest, KeepsEveryByteWhileGrowingBlockByBlock) {
    MemoryStream stream;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        // Block sizes jump about between 1 and 5000 (1, 2920, 839 for the first three), so growth
        // is met at many different fill levels; the changing letter makes a lost or misplaced
        // block show up.
        const std::string block(static_cast<std::size_t>(1 + (i * 7919) % 5000),
                                static_cast<char>('a' + i % 26));
        stream.Write(block);
        expected += block;
    }
    ASSERT_EQ(stream.View(), expected);
    stream.Seek(0);
    // Ten bytes more than the stream holds: Read must return the count it delivered, not the count
    // asked for.
    std::string back(expected.size() + 10, '?');
    EXPECT_EQ(stream.Read(back.data(), back.size()), expected.size());
    EXPECT_EQ(back.substr(0, expected.size()), expected);
    // The read above left the position at the end, where a further read gives 0.
    EXPECT_EQ(stream.Read(back.data(), 1), 0u);
}

TEST(MemoryStreamTest, CopiesAreIndependent) {
    MemoryStream a;
    a.Write("hello");
    MemoryStream b = a;
    b.Seek(0);
    b.Write("J");
    // The position of a is still 5, untouched by the seek in b, so this appends. With a shared
    // buffer, the J written through b would show up in a as well.
    a.Write("!");
    EXPECT_EQ(a.View(), "hello!");
    EXPECT_EQ(b.View(), "Jello");
    EXPECT_EQ(b.Position(), 1u);
    // Only c is checked from here on; nothing is expected of a after the move.
    MemoryStream c = std::move(a);
    EXPECT_EQ(c.View(), "hello!");
}

}  // namespace
