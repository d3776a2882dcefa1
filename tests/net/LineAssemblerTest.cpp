// The line rules shared by T_TcpIp::ReadLine and the FTP reply reader, without a connection: the
// same bytes give the same lines whether they arrive at once, a byte at a time or in odd pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/LineAssembler.h"

namespace {

struct Outcome {
    std::vector<std::string> lines;
    bool overflowed = false;
    bool partial = false;
};

// Feeds bytes in pieces of piece bytes (0: all at once) and takes every complete line.
Outcome Assemble(const std::string& bytes, std::size_t piece) {
    LineAssembler assembler;
    Outcome out;
    const std::size_t step = piece == 0 ? bytes.size() : piece;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        assembler.Feed(std::string_view(bytes).substr(at, step));
        std::string line;
        while (assembler.TakeLine(line)) out.lines.push_back(line);
    }
    out.overflowed = assembler.Overflowed();
    out.partial = assembler.HasPartialLine();
    return out;
}

TEST(LineAssembler, SameLinesWhateverThePieces) {
    const std::string longest(LineAssembler::kMaxLineLength, 'x');
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
        bool overflowed;
        bool partial;
    } rows[] = {
        {"CR LF", "220 Hi\r\n", {"220 Hi"}, false, false},
        {"LF alone", "a\nb\n", {"a", "b"}, false, false},
        {"CR inside a line is dropped", "a\rb\n", {"ab"}, false, false},
        {"CR alone ends nothing", "a\r\rb\r\n", {"ab"}, false, false},
        {"empty lines", "\n\r\n", {"", ""}, false, false},
        {"a line without LF waits", "230-x\n230 y", {"230-x"}, false, true},
        {"a zero byte is text", std::string("a\0b\n", 4), {std::string("a\0b", 3)}, false, false},
        {"the longest line", longest + "\r\n", {longest}, false, false},
        {"one byte more overflows, earlier lines still come out",
         "ok\n" + longest + "yz\n",
         {"ok"},
         true,
         false},
    };
    for (const auto& row : rows) {
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
            const Outcome out = Assemble(row.bytes, piece);
            EXPECT_EQ(out.lines, row.lines) << row.name << ", pieces of " << piece;
            EXPECT_EQ(out.overflowed, row.overflowed) << row.name << ", pieces of " << piece;
            EXPECT_EQ(out.partial, row.partial) << row.name << ", pieces of " << piece;
        }
    }
}

TEST(LineAssembler, ClearDropsLinesPartsAndTheOverflow) {
    LineAssembler assembler;
    assembler.Feed("one\ntwo");
    assembler.Feed(std::string(LineAssembler::kMaxLineLength, 'x'));
    ASSERT_TRUE(assembler.Overflowed());
    assembler.Feed("ignored\n");  // nothing is taken in after an overflow
    std::string line = "kept";
    ASSERT_TRUE(assembler.TakeLine(line));
    EXPECT_EQ(line, "one");
    EXPECT_FALSE(assembler.TakeLine(line));
    EXPECT_EQ(line, "one");

    assembler.Feed("x\n");
    assembler.Clear();
    EXPECT_FALSE(assembler.Overflowed());
    EXPECT_FALSE(assembler.TakeLine(line));
    assembler.Feed("three\n");
    ASSERT_TRUE(assembler.TakeLine(line));
    EXPECT_EQ(line, "three");
}

}  // namespace
