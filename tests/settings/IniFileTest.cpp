// A settings file changed by read-modify-writes under its lock: processes saving at once each keep
// what the others saved, a held lock makes a save wait and then give up with words, and a change
// that writes nothing leaves the file as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "settings/IniFile.h"
#include "support/TestFiles.h"

namespace {

class IniFileTest : public ::testing::Test {
  protected:
    ScratchDir dir;
    std::string ini = dir.Path("hailpost.ini");
};

// Eight processes save 40 times each, every save a key of its own and one they share, all
// starting together: with the lock no save is lost (each own key ends at its last value) and
// nothing but the file and its lock file is left in the folder.
TEST_F(IniFileTest, ParallelSavesKeepEveryKeysLastValue) {
    constexpr int kWriters = 8;
    constexpr int kSaves = 40;
    WriteBytes(ini, "\r\n[Page]\r\nName=kept\r\n");
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char byte = 0;
            const bool started = ::read(go[0], &byte, 1) == 0;  // closed: everyone starts
            int failures = started ? 0 : 1;
            for (int i = 0; i < kSaves; ++i) {
                try {
                    UpdateIniFile(ini, [&](IniDocument& document) {
                        document.Write("Writers", "W" + std::to_string(w), std::to_string(i));
                        document.Write("Writers", "Shared", std::to_string(w));
                        return true;
                    });
                } catch (...) {
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer's save failed";
    }

    const IniDocument document = LoadIniFile(ini);
    EXPECT_EQ(document.Read("Page", "Name", ""), "kept");
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(document.Read("Writers", "W" + std::to_string(w), "lost"),
                  std::to_string(kSaves - 1))
            << "writer " << w;
    const int shared = std::stoi(document.Read("Writers", "Shared", "-1"));
    EXPECT_TRUE(shared >= 0 && shared < kWriters);
    EXPECT_EQ(dir.Listing(), ".hailpost.ini.lock hailpost.ini");
}

// The lock is one per file, whatever name reaches it: while it is held, a save by the file's
// name or by a link to it waits its limit and gives up with words, and the file stays as it was.
TEST_F(IniFileTest, AHeldLockMakesASaveGiveUpAndChangeNothing) {
    WriteBytes(ini, "[Page]\r\nName=kept\r\n");
    ASSERT_EQ(::symlink(ini.c_str(), dir.Path("link.ini").c_str()), 0);
    for (const std::string& name : {ini, dir.Path("link.ini")}) {
        SCOPED_TRACE(name);
        const FileLock held(ini);
        try {
            const FileLock second(name, 50);
            ADD_FAILURE() << "a second lock was taken while the first was held";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The file " + name +
                          " is being saved by another program that does not finish; nothing was "
                          "saved");
        }
    }
    // Released, the next one is taken at once.
    EXPECT_NO_THROW(FileLock(dir.Path("link.ini"), 0));
    EXPECT_EQ(ReadBytes(ini), "[Page]\r\nName=kept\r\n");
}

// A change that writes nothing does not rewrite the file, not even to put its line ends right,
// and a change that throws leaves it whole.
TEST_F(IniFileTest, AChangeThatWritesNothingOrThrowsLeavesTheFileAlone) {
    const std::string bytes = "[Page]\nName=kept\n";
    WriteBytes(ini, bytes);
    const FileStamp before = StampOf(ini);
    const IniDocument read = UpdateIniFile(ini, [](IniDocument&) { return false; });
    EXPECT_EQ(read.Read("Page", "Name", ""), "kept");
    EXPECT_THROW(UpdateIniFile(ini,
                               [](IniDocument& document) -> bool {
                                   document.Write("Page", "Name", "half");
                                   throw Exception("stop");
                               }),
                 Exception);
    EXPECT_EQ(StampOf(ini), before);
    EXPECT_EQ(ReadBytes(ini), bytes);
    EXPECT_FALSE(StampOf(dir.Path("missing.ini")).exists);
    UpdateIniFile(dir.Path("missing.ini"), [](IniDocument&) { return false; });
    EXPECT_FALSE(StampOf(dir.Path("missing.ini")).exists) << "a change of nothing made a file";
}

// Where the lock file cannot be made, a save says it cannot create the settings file.
TEST_F(IniFileTest, AFolderThatIsNotThereCannotBeSavedIn) {
    const std::string name = dir.Path("no-such-folder/hailpost.ini");
    try {
        UpdateIniFile(name, [](IniDocument& document) {
            document.Write("Page", "Name", "x");
            return true;
        });
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + name);
    }
}

}  // namespace
