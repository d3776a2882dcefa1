// Running a user's program without a shell: the command line's words, what it prints, and the
// programs that are missing, silent, slow or leave others behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/Command.h"

// Each row pairs a command line with the expected return value and words. The words of a row that
// must fail are never compared, since a failed split has to leave the caller's vector alone.
TEST(Command, SplitCommandLine) {
    const struct {
        const char* line;
        bool ok;
        std::vector<std::string> words;
    } rows[] = {
        {"upnpc -s", true, {"upnpc", "-s"}},
        {"  a   b\tc  ", true, {"a", "b", "c"}},
        {"", true, {}},
        {"say \"two words\" 'and $(more)'", true, {"say", "two words", "and $(more)"}},
        {"a\\ b c", true, {"a b", "c"}},
        {"x;rm -rf /", true, {"x;rm", "-rf", "/"}},  // no shell: ';' is only a character
        {"a \"\" b", true, {"a", "", "b"}},
        {"open \"quote", false, {}},
        {"open 'quote", false, {}},
    };
    for (const auto& row : rows) {
        // The old entry serves both outcomes: a successful split must replace it rather than
        // append, so the empty line ends with no words, and an unclosed quote must leave it in
        // place.
        std::vector<std::string> words = {"unchanged"};
        EXPECT_EQ(SplitCommandLine(row.line, words), row.ok) << row.line;
        if (row.ok)
            EXPECT_EQ(words, row.words) << row.line;
        else
            EXPECT_EQ(words, std::vector<std::string>{"unchanged"}) << row.line;
    }
}

TEST(Command, RunsProgramsAndKeepsEveryWaitBounded) {
    using Clock = std::chrono::steady_clock;
    const struct {
        const char* name;
        std::vector<std::string> words;
        bool started;
        bool timedOut;
        // -1 stands both for a program that never started and for one that ran out of time;
        // started and timedOut tell the two apart.
        int exitCode;
        std::string output;
    } rows[] = {
        {"prints", {"printf", "WAN %s\\n", "198.51.100.23"}, true, false, 0, "WAN 198.51.100.23\n"},
        {"prints nothing", {"true"}, true, false, 0, ""},
        {"fails", {"sh", "-c", "echo partial; exit 3"}, true, false, 3, "partial\n"},
        {"missing", {"/nonexistent/hailpost-lookup"}, false, false, -1, ""},
        {"not in PATH", {"hailpost-no-such-program"}, false, false, -1, ""},
        {"too slow", {"sh", "-c", "echo early; sleep 30"}, true, true, -1, "early\n"},
        // The program ends but leaves a child holding its output open: its own end counts.
        {"leaves a child",
         {"sh", "-c", "sleep 30 & echo 203.0.113.9"},
         true,
         false,
         0,
         "203.0.113.9\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Clock::time_point start = Clock::now();
        // The limit is in milliseconds, so the "too slow" row is cut off after about one second
        // and still has to return the "early" line printed before that.
        const CommandResult result = RunCommand(row.words, 1000);
        // Nothing here may wait for the 30 s sleeps.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(result.started, row.started) << result.error;
        EXPECT_EQ(result.timedOut, row.timedOut);
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_EQ(result.output, row.output);
        // The error text is only for a failed start: a program that exits with 3 or times out did
        // start, so its error stays empty.
        EXPECT_EQ(result.error.empty(), row.started) << result.error;
    }
    // An empty list names no program, which must come back as not started.
    EXPECT_FALSE(RunCommand({}, 1000).started);
}

TEST(Command, OutputIsBounded) {
    // Exit code 0 shows that head could write all its bytes although only the first
    // kMaxCommandOutput are kept. The size check needs that limit to be no more than 1000000.
    const CommandResult result = RunCommand({"head", "-c", "1000000", "/dev/zero"}, 5000);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.size(), kMaxCommandOutput);
}

TEST(Command, CommandExists) {
    EXPECT_TRUE(CommandExists("sh"));
    EXPECT_TRUE(CommandExists("/bin/sh"));
    EXPECT_FALSE(CommandExists("hailpost-no-such-program"));
    // A writable array, because mkstemp replaces the X characters in place and the checks below
    // need the resulting path.
    char plain[] = "/tmp/hailpost-command-XXXXXX";
    const int fd = ::mkstemp(plain);  // mode 0600: a file, not a program
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Must run before unlink, or the answer would be false merely because the file is gone.
    EXPECT_FALSE(CommandExists(plain));
    ::unlink(plain);
    // Folders usually carry execute permission too, so a test of that bit alone would accept this
    // one.
    EXPECT_FALSE(CommandExists("/tmp"));  // a folder
    EXPECT_FALSE(CommandExists(""));
}
