// A settings file changed by read-modify-writes under its lock: processes saving at once each keep
// what the others saved, a held lock makes a save wait and then give up with words, a change
// that writes nothing leaves the file as it was, and something that is no file at the settings
// file's or the lock file's name is refused without a wait.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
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

namespace {

// Something that is no file, at the settings file's name or at its lock file's: a named pipe
// nobody writes, a socket, a link to a device whose reads never end. A load and a save are
// refused at once, in words that name the file and what it is; the settings lock is free right
// after (a save that waited would hold it).
TEST_F(IniFileTest, ANamedPipeSocketOrDeviceIsRefusedAtOnceAndTheLockStaysFree) {
    const std::string lock = dir.Path(".hailpost.ini.lock");
    const auto linkToZero = [](const std::string& path) {
        ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
    };
    const struct {
        const char* name;
        std::string path;
        std::function<void(const std::string&)> make;
        std::string said;
    } rows[] = {
        {"the settings file a pipe", ini, MakeNamedPipe,
         "The settings file " + ini +
             " is a named pipe (FIFO), not a regular file; it was not "
             "opened"},
        {"the settings file a socket", ini, MakeSocket,
         "The settings file " + ini + " is a socket, not a regular file; it was not opened"},
        {"the settings file a link to a device", ini, linkToZero,
         "The settings file " + ini +
             " is a character device, not a regular file; it was not opened"},
        {"the lock file a pipe", lock, MakeNamedPipe,
         "The lock file " + lock +
             " is a named pipe (FIFO), not a regular file; it was not opened"},
        {"the lock file a socket", lock, MakeSocket,
         "The lock file " + lock + " is a socket, not a regular file; it was not opened"},
    };
    const auto save = [&] {
        try {
            UpdateIniFile(ini, [](IniDocument& document) {
                document.Write("Page", "Name", "x");
                return true;
            });
            return std::string("saved");
        } catch (const ESpecialFile& e) {
            return std::string(e.what());
        }
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(ini.c_str());
        ::unlink(lock.c_str());
        row.make(row.path);
        const std::string refused = RunWithin(2000, save);
        EXPECT_EQ(refused, row.said);
        if (refused != row.said) continue;  // a save that waits is not made again in here
        if (row.path == ini) {
            // Refused before its lock file is made (beside a device, that would be in /dev).
            struct stat made {};
            EXPECT_NE(::lstat(LockFileOf(ini).c_str(), &made), 0) << LockFileOf(ini);
            EXPECT_EQ(RunWithin(2000,
                                [&] {
                                    try {
                                        LoadIniFile(ini);
                                        return std::string("loaded");
                                    } catch (const ESpecialFile& e) {
                                        return std::string(e.what());
                                    }
                                }),
                      row.said);
            // Here, in this process: refused again, and still no lock taken or made.
            EXPECT_EQ(save(), row.said);
            EXPECT_NE(::lstat(LockFileOf(ini).c_str(), &made), 0) << LockFileOf(ini);
        }
    }
}

// A lock file that is there but cannot be opened (a folder in its place) is named as the lock
// file, not as the settings file.
TEST_F(IniFileTest, ALockFileThatCannotBeOpenedIsNamed) {
    const std::string lock = dir.Path(".hailpost.ini.lock");
    ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
    try {
        const FileLock held(ini);
        ADD_FAILURE() << "locked";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file " + lock + " (the lock file of " + ini + ")");
        EXPECT_EQ(e.FileName, lock);
    }
}

}  // namespace
