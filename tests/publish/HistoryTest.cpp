// The history of publishes: the line a publish gets, the bound of kHistoryLines kept by a plain
// append or one atomic rewrite, and two processes appending at once through the trim.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "publish/History.h"
#include "support/TestFiles.h"

namespace {

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start != text.size()) lines.push_back(text.substr(start) + "<no line break>");
    return lines;
}

// n lines "<prefix> 0" .. "<prefix> n-1", each with its line break.
std::string Numbered(const std::string& prefix, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += prefix + " " + std::to_string(i) + "\n";
    return text;
}

}  // namespace

TEST(HistoryLine, SaysWhenWhatAddressServerAndResultWithoutThePassword) {
    using Result = HistoryEntry::Result;
    const QDate day(2025, 1, 31);
    const QTime time(3, 0, 12);
    struct Row {
        const char* name;
        HistoryEntry entry;
        int offsetSeconds;
        std::string password;
        std::string expected;
    };
    const Row rows[] = {
        {"published",
         {true, "hailpost --watch", "203.0.113.7", "ftp.example.com", Result::Published, ""},
         3600,
         "secret",
         "2025-01-31 03:00:12 +01:00 | online by hailpost --watch | 203.0.113.7 | "
         "ftp.example.com | published"},
        {"failed, west of UTC by a half hour",
         {false, "the FTP OFFLINE button", "203.0.113.7", "ftp.example.com:2121", Result::Failed,
          "Login incorrect."},
         -(5 * 3600 + 1800),
         "secret",
         "2025-01-31 03:00:12 -05:30 | offline by the FTP OFFLINE button | 203.0.113.7 | "
         "ftp.example.com:2121 | failed: Login incorrect."},
        {"empty fields, UTC",
         {true, "", "", "", Result::Cancelled, ""},
         0,
         "",
         "2025-01-31 03:00:12 +00:00 | online by - | - | - | cancelled"},
        {"a server's words that quote the password, with line breaks",
         {true, "the Hailpost button", "10.0.0.1", "h", Result::Failed,
          "530 secret\r\nis wrong: secretsecret"},
         0,
         "secret",
         "2025-01-31 03:00:12 +00:00 | online by the Hailpost button | 10.0.0.1 | h | failed: "
         "530 ******  is wrong: ************"},
        {"uploaded, but the check URL shows another page",
         {true, "hailpost --publish", "203.0.113.7", "h", Result::NotOnline,
          "The page was uploaded, but http://example.com/ip.htm shows another page."},
         0,
         "secret",
         "2025-01-31 03:00:12 +00:00 | online by hailpost --publish | 203.0.113.7 | h | "
         "uploaded, not online: The page was uploaded, but http://example.com/ip.htm shows "
         "another page."},
        {"uploaded, the check URL unreachable",
         {false, "hailpost --offline", "203.0.113.7", "h", Result::NotChecked,
          "The page was uploaded, but http://u:secret@example.com/ could not be fetched"},
         0,
         "secret",
         "2025-01-31 03:00:12 +00:00 | offline by hailpost --offline | 203.0.113.7 | h | "
         "uploaded, not checked online: The page was uploaded, but http://u:******@example.com/ "
         "could not be fetched"},
        {"a later check passed",
         {true, "hailpost --watch", "203.0.113.7", "h", Result::CheckedOnline, ""},
         0,
         "",
         "2025-01-31 03:00:12 +00:00 | online by hailpost --watch | 203.0.113.7 | h | checked "
         "online"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QDateTime when(day, time, Qt::OffsetFromUTC, row.offsetSeconds);
        EXPECT_EQ(HistoryLine(row.entry, when, row.password), row.expected);
    }
}

// The bound: fewer lines than it are appended to (the file stays the same file); at it, the
// oldest goes and the file is replaced whole; a file cut short in a line gets its line break
// first. A new history is its owner's alone.
TEST(History, KeepsTheNewestLinesAtItsBound) {
    ScratchDir dir;
    const std::string settings = dir.Path("hailpost.ini");
    const std::string history = dir.Path("history.log");
    EXPECT_EQ(HistoryFileOf(settings), history);
    EXPECT_EQ(HistoryFileOf("hailpost.ini"), "history.log");

    AppendHistory(settings, "first");
    EXPECT_EQ(ReadBytes(history), "first\n");
    EXPECT_EQ(PermissionBits(history), 0600u);

    WriteBytes(history, Numbered("old", kHistoryLines - 1));
    FileStamp before = StampOf(history);
    AppendHistory(settings, "new 1");
    std::vector<std::string> lines = LinesOf(ReadBytes(history));
    ASSERT_EQ(lines.size(), kHistoryLines);
    EXPECT_EQ(lines.front(), "old 0");
    EXPECT_EQ(lines.back(), "new 1");
    EXPECT_EQ(StampOf(history).inode, before.inode) << "appended, not rewritten";

    before = StampOf(history);
    AppendHistory(settings, "new 2");
    lines = LinesOf(ReadBytes(history));
    ASSERT_EQ(lines.size(), kHistoryLines);
    EXPECT_EQ(lines.front(), "old 1");
    EXPECT_EQ(lines[lines.size() - 2], "new 1");
    EXPECT_EQ(lines.back(), "new 2");
    EXPECT_NE(StampOf(history).inode, before.inode) << "trimmed in place, not replaced";

    WriteBytes(history, "cut sho");
    AppendHistory(settings, "after", 3);
    EXPECT_EQ(ReadBytes(history), "cut sho\nafter\n");
    WriteBytes(history, "one\ncut sho");
    AppendHistory(settings, "after", 2);
    EXPECT_EQ(ReadBytes(history), "cut sho\nafter\n");
}

// Two processes append at once, each its numbered lines; appends and trims take turns under the
// settings file's lock, so the history holds, for each of them, an unbroken run of its lines
// that ends with its last one, and as many lines as the bound allows.
TEST(History, TwoProcessesAppendingAtOnceLoseNothing) {
    const struct {
        const char* name;
        int before, each;
        std::size_t bound;
    } rows[] = {
        {"below the bound", 0, 300, 1000},
        {"through the trim", 100, 200, 250},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const std::string settings = dir.Path("hailpost.ini");
        WriteBytes(dir.Path("history.log"), Numbered("before", row.before));
        std::vector<pid_t> children;
        for (const char* name : {"a", "b"}) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int status = 0;
                for (int i = 0; i < row.each && status == 0; ++i) {
                    try {
                        AppendHistory(settings, std::string(name) + " " + std::to_string(i),
                                      row.bound);
                    } catch (const std::exception&) {
                        status = 1;
                    }
                }
                ::_exit(status);
            }
            children.push_back(child);
        }
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an append failed";
        }
        const std::vector<std::string> lines = LinesOf(ReadBytes(dir.Path("history.log")));
        const std::size_t all = static_cast<std::size_t>(row.before + 2 * row.each);
        ASSERT_EQ(lines.size(), std::min(all, row.bound));
        for (const std::string name : {"a", "b"}) {
            std::vector<int> numbers;
            for (const std::string& line : lines)
                if (line.rfind(name + " ", 0) == 0) numbers.push_back(std::stoi(line.substr(2)));
            ASSERT_FALSE(numbers.empty()) << name;
            EXPECT_EQ(numbers.back(), row.each - 1) << name;
            for (std::size_t i = 1; i < numbers.size(); ++i)
                EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << name << " lost a line";
        }
    }
}

// A settings file named like the history keeps no history beside it: it is never appended to.
TEST(History, ASettingsFileNamedLikeTheHistoryGetsNone) {
    ScratchDir dir;
    const std::string settings = dir.Path("history.log");
    WriteBytes(settings, "[Page]\r\nFile=x.htm\r\n");
    EXPECT_THROW(AppendHistory(settings, "line"), Exception);
    const std::string said = RecordPublish(settings, HistoryEntry{}, "");
    EXPECT_EQ(said.rfind("the history could not be written: The settings file ", 0), 0u) << said;
    EXPECT_EQ(ReadBytes(settings), "[Page]\r\nFile=x.htm\r\n");
}

// A named pipe or a socket as history.log is refused at once with words, and the settings lock
// it was read under is free right after; the publish's words say that its line was not written.
TEST(History, ANamedPipeOrSocketAsTheHistoryIsRefusedAtOnce) {
    ScratchDir dir;
    const std::string settings = dir.Path("hailpost.ini");
    const std::string history = dir.Path("history.log");
    const struct {
        const char* name;
        void (*make)(const std::string&);
        const char* kind;
    } rows[] = {
        {"a pipe", MakeNamedPipe, "a named pipe (FIFO)"},
        {"a socket", MakeSocket, "a socket"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(history.c_str());
        row.make(history);
        const std::string said = "the history could not be written: The history file " + history +
                                 " is " + row.kind + ", not a regular file; it was not opened";
        const std::string recorded =
            RunWithin(2000, [&] { return RecordPublish(settings, HistoryEntry{}, ""); });
        EXPECT_EQ(recorded, said);
        if (recorded != said) continue;  // one that waits is not made again in here
        EXPECT_EQ(RecordPublish(settings, HistoryEntry{}, ""), said);
        EXPECT_NO_THROW(FileLock(settings, 0));
    }
}

// A history that is a symbolic link is written through neither by an append nor by the trim:
// the file it leads to keeps its bytes, and the publish's words say why no line was written.
TEST(History, ALinkedHistoryLeavesTheFileItLeadsToUnchanged) {
    ScratchDir dir;
    const std::string settings = dir.Path("hailpost.ini");
    const std::string history = dir.Path("history.log");
    const std::string target = dir.Path("elsewhere.txt");
    ASSERT_EQ(::symlink(target.c_str(), history.c_str()), 0);
    const std::string said = "The history file " + history +
                             " is a symbolic link; no line is written through it, so that the "
                             "file it leads to stays as it is: replace the link with a file of "
                             "its own";
    for (const int held : {1, 5}) {  // below the bound (an append), at it (the trim)
        SCOPED_TRACE(held);
        const std::string bytes = Numbered("kept", held);
        WriteBytes(target, bytes);
        try {
            AppendHistory(settings, "new line", 5);
            ADD_FAILURE() << "written";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), said);
        }
        EXPECT_EQ(ReadBytes(target), bytes);
        EXPECT_TRUE(IsSymbolicLink(history));
    }
    EXPECT_EQ(RecordPublish(settings, HistoryEntry{}, ""),
              "the history could not be written: " + said);
}
