// The settings store through its four operations on real files in a scratch directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <string>

#include "platform/Exceptions.h"
#include "settings/myInifiles.h"
#include "support/TestFiles.h"

namespace {

using namespace std::string_literals;

// Gives every test a scratch directory of its own and the path of a settings file in it, which
// does not exist until the test or the store makes it. The store is reached through free functions
// without a handle, so a list left open by one test is still there in the next one of the same
// process. That does no harm as long as a test calls IniOpen before it relies on the list, because
// IniOpen drops the previous one.
class IniStore : public ::testing::Test {
  protected:
    ScratchDir dir;
    // Built from dir, so dir has to stay declared above it: members are initialised in the order
    // of their declaration.
    std::string ini = dir.Path("hailpost.ini");
};

// One file and one lookup in it. The texts are std::string because some files hold a byte 0 in the
// middle; their literals need the s suffix, or the text would end there.
struct ReadCase {
    const char* name;
    std::string file;
    std::string section, key;
    std::string expected;  // the default is "<default>"
};

// A lookup finds the first header that matches and then takes the first matching key line below
// it, running on through later headers: in [A], x=1, [B], Name=v the key Name of section A gives
// v. A line can count twice: Path=/a[1]/ is a key line of A and also a header named 1, so a k=v
// below it is found under section 1.
TEST_F(IniStore, ReadFollowsTheLineRules) {
    const ReadCase cases[] = {
        {"empty file gives the default", "", "Page", "Name", "<default>"},
        {"blanks around names, key and value", "[ page ]\r\n NAME = x \r\n", "Page", "Name", "x"},
        {"caller's names are trimmed and folded too", "[PAGE]\r\nNAME=x\r\n", " page ", " name ",
         "x"},
        {"a tab around a key prevents the match", "[Page]\r\n\tName=x\r\n", "Page", "Name",
         "<default>"},
        {"a tab around a section prevents the match", "[\tPage]\r\nName=x\r\n", "Page", "Name",
         "<default>"},
        {"letters beyond a-z compare case-sensitively", "[S]\r\n\xE9t\xE9=1\r\n", "S", "\xC9T\xC9",
         "<default>"},
        {"letters beyond a-z match themselves", "[S]\r\n\xE9t\xE9=1\r\n", "s", "\xE9T\xE9", "1"},
        {"empty value is not the default", "[Page]\r\nName=\r\n", "Page", "Name", ""},
        {"value keeps inner blanks and tabs, loses end blanks", "[A]\r\nk= \tv w \r\n", "A", "k",
         "\tv w"},
        {"value after the first '='", "[A]\r\nk=b=c\r\n", "A", "k", "b=c"},
        {"key found in a later section", "[A]\r\nx=1\r\n[B]\r\nName=v\r\n", "A", "Name", "v"},
        {"the search starts behind the first header", "[A]\r\n[A]\r\nk=2\r\n", "A", "k", "2"},
        {"first duplicate key wins", "[A]\r\nk=1\r\nk=2\r\n", "A", "k", "1"},
        {"key lines before the first header are never found", "k=0\r\n[A]\r\nx=1\r\n", "A", "k",
         "<default>"},
        {"text before '[' is ignored", "x[A]y\r\nk=1\r\n", "A", "k", "1"},
        {"name runs to the first ']' after the first '['", "[A]B]\r\nk=1\r\n", "A", "k", "1"},
        {"brackets in any order make a header", "]x[A\r\nk=1\r\n", "A", "k", "1"},
        {"'[' without ']' is no header", "[A\r\nk=1\r\n", "A", "k", "<default>"},
        {"a value with both brackets is a header", "[A]\r\nPath=/a[1]/\r\nk=v\r\n", "1", "k", "v"},
        {"...and still a key line", "[A]\r\nPath=/a[1]/\r\n", "A", "Path", "/a[1]/"},
        {"no comment syntax", "[A]\r\n;k=1\r\n", "A", ";k", "1"},
        {"LF line ends", "[A]\nx=0\nk=1\n", "A", "k", "1"},
        {"lone CR line ends", "[A]\rx=0\rk=1", "A", "k", "1"},
        {"CR CR LF", "[A]\r\r\nk=1\r\r\n", "A", "k", "1"},
        {"byte 0 ends the text", "[A]\r\nk=1\0\r\nj=2\r\n"s, "A", "j", "<default>"},
        {"text up to byte 0 is kept", "[A]\r\nk=1\0\r\nj=2\r\n"s, "A", "k", "1"},
    };
    for (const auto& c : cases) {
        WriteBytes(ini, c.file);
        // Opened after the bytes are in place, since the lookups work on the list that IniOpen
        // loads.
        IniOpen(ini);
        EXPECT_EQ(IniRead(c.section, c.key, "<default>"), c.expected) << c.name;
        IniClose();
    }
}

// One write and the whole file expected after it, byte for byte, so a line moved or changed
// elsewhere fails the case too.
struct WriteCase {
    const char* name;
    std::string before;  // "<missing>" for no file
    std::string section, key, value;
    std::string after;
};

// A write looks for the key only down to the next line holding a '['. A match is replaced there
// and keeps the file's spelling of the key, trimmed. Otherwise the new line goes one above the
// line that stopped the search, where a blank separator is expected: with a=1, b=2, [B] the new
// c=3 lands between a=1 and b=2. Right behind the header is the highest it can go, and with no '['
// below it is appended. New names and values are written with their blanks.
TEST_F(IniStore, WritePlacesAndRewritesKeyLines) {
    const WriteCase cases[] = {
        {"first write into a missing file", "<missing>", "Page", "Name", "x",
         "\r\n[Page]\r\nName=x\r\n"},
        {"first write into an empty file", "", "My Sec", " Key ", " v ",
         "\r\n[My Sec]\r\n Key = v \r\n"},
        {"rewrite keeps the file's key, trimmed", "[ page ]\r\n NAME = x \r\n", "Page", "name", "y",
         "[ page ]\r\nNAME=y\r\n"},
        {"new section goes at the end", "[A]\r\nk=1\r\n", "B", "k", "2",
         "[A]\r\nk=1\r\n\r\n[B]\r\nk=2\r\n"},
        {"new key before the blank separator", "\r\n[A]\r\na=1\r\n\r\n[B]\r\nk=2\r\n", "A", "k",
         "3", "\r\n[A]\r\na=1\r\nk=3\r\n\r\n[B]\r\nk=2\r\n"},
        {"no separator: in front of the section's last line", "[A]\r\na=1\r\nb=2\r\n[B]\r\n", "A",
         "c", "3", "[A]\r\na=1\r\nc=3\r\nb=2\r\n[B]\r\n"},
        {"a '[' in a value stops the search", "[A]\r\nx=1\r\np=[\r\nk=old\r\n", "A", "k", "new",
         "[A]\r\nk=new\r\nx=1\r\np=[\r\nk=old\r\n"},
        {"a matching key holding '[' is replaced", "[A]\r\nk=[x]\r\n", "A", "k", "y",
         "[A]\r\nk=y\r\n"},
        {"header followed by a header: key right behind it", "[A]\r\n[B]\r\n", "A", "k", "v",
         "[A]\r\nk=v\r\n[B]\r\n"},
        {"header followed by a '[' line: key right behind it", "[A]\r\nx=[\r\n", "A", "k", "v",
         "[A]\r\nk=v\r\nx=[\r\n"},
        {"last section without '[' below: appended", "[A]\r\nx=1", "A", "k", "v",
         "[A]\r\nx=1\r\nk=v\r\n"},
        {"header is the last line: appended", "x=1\r\n[A]", "A", "k", "v", "x=1\r\n[A]\r\nk=v\r\n"},
        {"duplicate sections: the first one is written", "[A]\r\n\r\n[A]\r\nk=1\r\n", "A", "k", "2",
         "[A]\r\nk=2\r\n\r\n[A]\r\nk=1\r\n"},
        {"duplicate keys: the first one is replaced", "[A]\r\nk=1\r\nk=2\r\n", "A", "K", "3",
         "[A]\r\nk=3\r\nk=2\r\n"},
        {"key lines before the first header stay", "k=0\r\n[A]\r\n", "A", "k", "1",
         "k=0\r\n[A]\r\nk=1\r\n"},
        {"mixed line ends come out as CR LF", "[A]\nx=1\ry=2\r\n", "A", "x", "9",
         "[A]\r\nx=9\r\ny=2\r\n"},
        {"CR CR LF keeps its empty line", "[A]\r\r\nx=1", "A", "x", "2", "[A]\r\n\r\nx=2\r\n"},
        {"text after byte 0 is kept", "[A]\r\nk=1\0junk\r\n[B]\r\n"s, "A", "k", "2",
         "[A]\r\nk=2\r\n\0junk\r\n[B]\r\n"s},
    };
    for (const auto& c : cases) {
        // Removes the file of the case before, so that a "<missing>" case really starts without
        // one wherever it stands in the table.
        std::remove(ini.c_str());
        if (c.before != "<missing>") WriteBytes(ini, c.before);
        IniOpen(ini);
        IniWrite(c.section, c.key, c.value);
        // Read while the store is still open: IniWrite itself has to save, and IniClose must then
        // leave the same bytes.
        EXPECT_EQ(ReadBytes(ini), c.after) << c.name << " (after IniWrite)";
        IniClose();
        EXPECT_EQ(ReadBytes(ini), c.after) << c.name << " (after IniClose)";
    }
}

// Reading and writing search different ranges. The read of A runs on into B and finds "later", but
// the write stops at the [B] line, so it adds k=own to A instead of overwriting B's key. From then
// on the read of A meets its own line first.
TEST_F(IniStore, WrittenKeyIsReadBackWhereItWasMissing) {
    WriteBytes(ini, "\r\n[A]\r\na=1\r\n\r\n[B]\r\nk=later\r\n");
    IniOpen(ini);
    EXPECT_EQ(IniRead("A", "k", ""), "later");
    IniWrite("A", "k", "own");
    EXPECT_EQ(IniRead("A", "k", ""), "own");
    EXPECT_EQ(IniRead("B", "k", ""), "later");
    IniClose();
}

// A missing file opens as an empty list without an error. The empty listing also rules out a lock
// or temporary file left behind.
TEST_F(IniStore, ReadsAloneLeaveAMissingFileMissing) {
    IniOpen(ini);
    EXPECT_EQ(IniRead("Page", "Name", "d"), "d");
    IniClose();
    EXPECT_EQ(dir.Listing(), "");
}

// The second IniOpen comes without an IniClose in between. Nothing is lost by that, as IniWrite
// has already saved the first file. The key must not show up under the new name, nor may closing
// create that file.
TEST_F(IniStore, OpenStartsFromAnEmptyList) {
    IniOpen(ini);
    IniWrite("A", "k", "1");
    IniOpen(dir.Path("other.ini"));
    EXPECT_EQ(IniRead("A", "k", "none"), "none");
    IniClose();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.Path("other.ini"))));
}

// Without an open list a read quietly gives the caller's default, while a write throws, so a lost
// change cannot go unnoticed.
TEST_F(IniStore, ClosedStoreReadsDefaultsAndRefusesWrites) {
    IniOpen(ini);
    IniWrite("A", "k", "1");
    IniClose();
    EXPECT_EQ(IniRead("A", "k", "closed"), "closed");
    // A write without an open list must not replace the file with that one key.
    EXPECT_THROW(IniWrite("B", "j", "2"), Exception);
    EXPECT_EQ(ReadBytes(ini), "\r\n[A]\r\nk=1\r\n");
}

// A directory stands in for a file that exists but cannot be read, which is an error, unlike a
// missing file. The key written just before must be gone afterwards, or values of one file would
// be taken for those of another.
TEST_F(IniStore, UnreadableFileFailsToOpenAndDropsThePreviousList) {
    const std::string folder = dir.Path("folder.ini");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
    IniOpen(ini);
    IniWrite("A", "k", "1");
    try {
        IniOpen(folder);
        FAIL() << "IniOpen of a directory succeeded";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + folder);
    }
    EXPECT_EQ(IniRead("A", "k", "empty"), "empty");
}

TEST_F(IniStore, FailedOpenLeavesTheStoreClosed) {
    const std::string folder = dir.Path("folder.ini");
    const QString qFolder = QString::fromStdString(folder);
    ASSERT_TRUE(QDir().mkdir(qFolder));
    IniOpen(ini);
    IniWrite("A", "k", "1");
    ASSERT_THROW(IniOpen(folder), EFOpenError);
    // Any Exception will do except EFCreateError, which would mean that the write got as far as
    // saving. That handler has to come first, as the one for Exception would catch it too.
    try {
        IniWrite("B", "j", "2");
        ADD_FAILURE() << "IniWrite after a failed IniOpen succeeded";
    } catch (const EFCreateError& e) {
        ADD_FAILURE() << "IniWrite tried to save after a failed IniOpen: " << e.Message();
    } catch (const Exception&) {
    }
    EXPECT_TRUE(QFileInfo(qFolder).isDir() && QDir(qFolder).isEmpty());
    EXPECT_EQ(dir.Listing(), "folder.ini hailpost.ini");

    // Once the name holds a readable file again, a store whose load failed still saves nothing.
    ASSERT_TRUE(QDir().rmdir(qFolder));
    // The variable folder now names an ordinary file. The store must go by the failed load and not
    // by what the name holds now: saving its empty list plus one key would wipe out k=keep.
    WriteBytes(folder, "[A]\r\nk=keep\r\n");
    EXPECT_THROW(IniWrite("B", "j", "2"), Exception);
    EXPECT_NO_THROW(IniClose());
    EXPECT_EQ(ReadBytes(folder), "[A]\r\nk=keep\r\n");
    EXPECT_EQ(ReadBytes(ini), "\r\n[A]\r\nk=1\r\n");
}

// Permission to write in the directory is enough to rename a new file over a read-only one, so the
// refusal is checked by content and mode as well as by the exception.
TEST_F(IniStore, ReadOnlyFileRefusesWritesAndIsNotSavedOnClose) {
    const std::string content = "[A]\nk=1\n";
    WriteBytes(ini, content);
    ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
    IniOpen(ini);
    try {
        IniWrite("A", "k", "2");
        FAIL() << "IniWrite into a read-only file succeeded";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + ini);
    }
    // The refused save does not undo the change in memory, so until the close the list and the
    // file differ: 2 here, 1 on disk.
    EXPECT_EQ(IniRead("A", "k", ""), "2") << "the list keeps the change";
    EXPECT_NO_THROW(IniClose());
    EXPECT_EQ(ReadBytes(ini), content);
    EXPECT_EQ(PermissionBits(ini), 0444u);
    EXPECT_EQ(dir.Listing(), "hailpost.ini");
}

// A line break inside a text would come back as another line: the value a, CR, b would load as k=a
// followed by a line b. Such a write is refused before it touches the list or the file.
TEST_F(IniStore, RefusesTextsThatCannotStayOnOneLine) {
    const std::string content = "\r\n[A]\r\nk=1\r\n";
    struct {
        const char* name;
        std::string section, key, value;
    } cases[] = {
        {"CR in the value", "A", "k", "a\rb"},      {"LF in the value", "A", "k", "a\nb"},
        {"byte 0 in the value", "A", "k", "a\0b"s}, {"LF in the key", "A", "k\n", "v"},
        {"CR in the section", "A\r", "k", "v"},     {"byte 0 in the section", "\0"s, "k", "v"},
    };
    for (const auto& c : cases) {
        WriteBytes(ini, content);
        IniOpen(ini);
        try {
            IniWrite(c.section, c.key, c.value);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const EFCreateError&) {
            // The text is at fault here and not the file, so the error must be of another type
            // than the one for a failed save, though its message still names the file.
            ADD_FAILURE() << c.name << ": reported as a file failure";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find(ini), std::string::npos) << c.name << ": " << e.Message();
        }
        // Unlike a save refused by a read-only file, a refused text leaves the list unchanged too.
        EXPECT_EQ(IniRead("A", "k", ""), "1") << c.name;
        IniClose();
        EXPECT_EQ(ReadBytes(ini), content) << c.name;
    }
}

TEST_F(IniStore, SaveKeepsPermissionsAndCreatesPrivateFiles) {
    IniOpen(ini);
    IniWrite("FTP", "Pass", "x");
    EXPECT_EQ(PermissionBits(ini), 0600u) << "new file";
    IniClose();

    // 0640 differs from the 0600 of a new file, so the check below can tell a mode carried over
    // from one set afresh.
    ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
    IniOpen(ini);
    IniWrite("FTP", "Pass", "y");
    IniClose();
    EXPECT_EQ(PermissionBits(ini), 0640u) << "existing file";
    EXPECT_EQ(dir.Listing(), "hailpost.ini") << "no temporary file left";
}

TEST_F(IniStore, SaveThroughASymbolicLinkUpdatesItsTarget) {
    const std::string target = dir.Path("real.ini");
    WriteBytes(target, "[A]\r\nk=1\r\n");
    // The link's target is relative and resolves against the link's own directory. A save that
    // renamed a new file over the link would turn it into a regular file and leave real.ini at
    // k=1; the two checks at the end catch one each.
    ASSERT_EQ(::symlink("real.ini", ini.c_str()), 0);
    IniOpen(ini);
    IniWrite("A", "k", "2");
    IniClose();
    EXPECT_TRUE(QFileInfo(QString::fromStdString(ini)).isSymLink());
    EXPECT_EQ(ReadBytes(target), "[A]\r\nk=2\r\n");
}

TEST_F(IniStore, FailedSaveLeavesTheOldFileWhole) {
    // 211 bytes, written before the limit is set. The new value would make it 311, and the limit
    // is 64, so the save breaks off partway.
    const std::string content = "\r\n[A]\r\nk=" + std::string(200, 'a') + "\r\n";
    WriteBytes(ini, content);
    IniOpen(ini);
    std::string writeError = "none";
    bool closeFailed = false;
    {
        // The new content no longer fits. Nothing is reported inside: the limit covers output too.
        FileSizeLimit full(64);
        try {
            IniWrite("A", "k", std::string(300, 'b'));
        } catch (const EFCreateError& e) {
            writeError = e.Message();
        }
        // The change is still unsaved, so closing must report the failure again. This differs from
        // the read-only file, where IniClose stays silent.
        try {
            IniClose();
        } catch (const EFCreateError&) {
            closeFailed = true;
        }
    }
    EXPECT_EQ(writeError, "Cannot create file " + ini);
    EXPECT_TRUE(closeFailed);
    // Compared whole: a save written straight into the file would leave it cut short.
    EXPECT_EQ(ReadBytes(ini), content);
    EXPECT_EQ(dir.Listing(), "hailpost.ini") << "no temporary file left";
}

// Opening and closing without a write never rewrites the file: the line rules would drop what
// follows a byte 0, turn lone LFs into CR LF and lose a missing last line end.
TEST_F(IniStore, ASessionThatWritesNothingLeavesTheFileAsItIs) {
    // Saving would alter all of these: the third, for one, would grow from 15 to 17 bytes by its
    // two CRs.
    const std::string files[] = {
        "\0garbage"s,
        "[Page]\r\nName=jo\0\r\nPath=www/\r\n[FTP]\r\nServer=ftp.example.com\r\n"s,
        "[Page]\nName=jo\n",
        "[Page]\r\nName=jo",
    };
    for (const std::string& bytes : files) {
        WriteBytes(ini, bytes);
        // The read in between shows that a lookup does not mark the list as changed, even where it
        // finds nothing, as in the first file.
        IniOpen(ini);
        (void)IniRead("Page", "Name", "");
        IniClose();
        EXPECT_EQ(ReadBytes(ini), bytes);
    }
}

// A write saves the whole document at once, in the store's own line form, with the bytes from a
// byte 0 on after it as they were.
TEST_F(IniStore, AWriteSavesTheWholeDocumentWithCrLfAndKeepsWhatFollowsAByte0) {
    // In the first case no line stands before the byte 0, so the new section goes in front of it.
    // In the second the text ends within the line x=1, which gets a CR LF, while the LFs and the
    // second byte 0 behind it stay as they are.
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"\0garbage"s, "\r\n[A]\r\nk=1\r\n\0garbage"s},
        {"[A]\nk=0\nx=1\0\n[B]\nk=2\0\xFF"s, "[A]\r\nk=1\r\nx=1\r\n\0\n[B]\nk=2\0\xFF"s},
        {"[A]\nk=0\n", "[A]\r\nk=1\r\n"},
    };
    for (const auto& c : cases) {
        WriteBytes(ini, c.before);
        IniOpen(ini);
        IniWrite("A", "k", "1");
        // PrintToString shows the input with its byte 0 and other unprintable bytes escaped, so a
        // failure tells which case it was.
        EXPECT_EQ(ReadBytes(ini), c.after) << testing::PrintToString(c.before);
        IniClose();
        EXPECT_EQ(ReadBytes(ini), c.after) << testing::PrintToString(c.before);
    }
}

}  // namespace
