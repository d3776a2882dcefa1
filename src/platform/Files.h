// Whole-file access for the program's two files in the working directory, the settings file and
// the page file: the stand-in for the toolkit's file streams and file attributes.
//
// The read-only attribute is "no write permission bit in the file's mode" and is checked
// explicitly, so a read-only file is treated alike whether or not the process could write it
// anyway (root can).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// True when something (a file, a directory...) exists under name.
bool FileExists(const std::string& name);

// True when name itself is a symbolic link (whether or not its target exists).
bool IsSymbolicLink(const std::string& name);

// True when name exists and its mode has no write permission bit (owner, group or other).
bool IsReadOnlyFile(const std::string& name);

// True when name exists and its mode lets its group or everyone read it (of a symbolic link's
// target).
bool ReadableByOthers(const std::string& name);

// Permission bits for a new file: readable and writable by its owner only.
inline constexpr unsigned kOwnerOnlyFileMode = 0600;

// How OpenRegularFile opens a file.
enum class FileOpening : uint8_t {
    Read,       // for reading
    Append,     // for writing at its end, created when missing
    ReadWrite,  // for reading and writing (a lock file), created when missing
};

// Whether a file's name may be a symbolic link.
enum class FileLinks : uint8_t {
    Follow,  // the link's target is opened
    Refuse,  // a link at the name is refused as a special file
};

// Opens name as how says without ever waiting for what the name stands for, then makes sure it
// is a regular file before a byte is read or written: the open does not block (O_NONBLOCK: a
// named pipe with nobody at its other end, a device waiting for a line), and what it opened is
// looked at through the descriptor itself, so nothing swapped in meanwhile gets past the look.
// For every file of the program's own (the settings file and its lock file, the history, a
// template) and every file of the user's it reads (known_hosts, a key). A new file gets
// newFileMode. Returns the descriptor (close-on-exec, blocking again; the caller closes it), or -1
// with errno set when name cannot be opened at all (missing, not permitted, a folder). Throws
// ESpecialFile, what + " " + name + " is a named pipe (FIFO), not a regular file; it was not
// opened", when name is a named pipe, a device or a socket, or with FileLinks::Refuse a symbolic
// link; a descriptor it opened is closed then.
int OpenRegularFile(const std::string& name, FileOpening how, const std::string& what = "The file",
                    FileLinks links = FileLinks::Follow, unsigned newFileMode = kOwnerOnlyFileMode);

// Throws as OpenRegularFile does when name stands for a named pipe, a device or a socket; a name
// that cannot be opened (a missing file) passes. For a file another library opens by its name
// (libssh's known_hosts), which must not wait there for ever.
void RefuseSpecialFile(const std::string& name, const std::string& what);

// Every byte of the file (opened by OpenRegularFile, links followed). Throws EFOpenError ("Cannot
// open file <name>") when it cannot be opened or read (a directory of that name included), and
// ESpecialFile (what + " " + name + " is ...") when it is a named pipe, a device or a socket.
std::string ReadWholeFile(const std::string& name, const std::string& what = "The file");

// Replaces the file's content with bytes so that a failure at any point leaves the old content
// whole: the bytes go to a temporary file in the same directory, which then takes the name's place.
// An existing file keeps its permission bits (a symbolic link keeps pointing at its target, which
// is replaced); a new file gets newFileMode. Throws EFCreateError ("Cannot create file <name>")
// when the file is read-only or anything fails; nothing is left behind then.
//
// keep: files the save must never replace. Just before the temporary file takes its place, the
// file it would replace is compared with each of them as a file (device and inode, their links
// followed), and the save throws EFSameFileError naming that file when they are one, leaving
// everything as it was. There is no gap between that look and the replacement that another
// program could use: the folder is held open from the start, the look is at the very entry the
// replacement takes over, without following a link, and a replacement never writes into the file
// an entry names; whatever is swapped into that entry meanwhile is all that gets replaced.
//
// links: with FileLinks::Refuse a symbolic link at name is not followed but refused
// (EFCreateError), and only name's own entry is ever replaced.
void SaveFileAtomically(const std::string& name, std::string_view bytes, unsigned newFileMode,
                        const std::vector<std::string>& keep = {},
                        FileLinks links = FileLinks::Follow);

// Adds bytes at the end of the file name, creating it with newFileMode when it is missing. Each
// call is one write in append mode, so what another writer appended meanwhile is never
// overwritten; serialising writers that must see each other's lines is the caller's lock. Throws
// EFCreateError ("Cannot create file <name>") when the file cannot be opened or written, a
// read-only one included, and ESpecialFile (what + " " + name + " is ...") when it is a named
// pipe, a device or a socket, or with FileLinks::Refuse a symbolic link.
void AppendToFile(const std::string& name, std::string_view bytes, unsigned newFileMode,
                  const std::string& what = "The file", FileLinks links = FileLinks::Follow);

// What tells one state of a file from another without reading it: its device and inode (a save
// replaces the inode), size and modification time. A missing file has the stamp with exists false.
struct FileStamp {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;  // nanoseconds since the epoch

    bool operator==(const FileStamp&) const = default;
};

// The stamp of name now (of a symbolic link's target). Never throws.
FileStamp StampOf(const std::string& name);

// How long FileLock waits at most for another holder of the lock to let go. A holder keeps the
// lock for one read and one atomic write of a small file, so a longer wait means a holder that
// hangs; then nothing is saved rather than the window freezing.
inline constexpr int kFileLockWaitMs = 3000;

// The lock file FileLock takes for name: ".<base>.lock" beside name's final target.
std::string LockFileOf(const std::string& name);

// An exclusive advisory lock (flock) that serialises the read-modify-write saves of one file
// among processes and threads: held on ".<base>.lock" beside the file (beside a symbolic link's
// final target, so every name of one file shares the lock). The lock is not taken on the file
// itself because a save replaces the file's inode, and a lock on the old inode would guard
// nothing. The lock file stays (removing it would race with a process about to lock it); it is
// created readable and writable by its owner only, and opened as OpenRegularFile opens files.
// Readers need no lock: an atomic save never shows them a half-written file.
class FileLock {
  public:
    // Takes the lock on name's lock file (LockFileOf), waiting at most waitMs while another holds
    // it. Throws EFCreateError with name when the lock file cannot be created (a missing or
    // read-only folder), EFCreateError with the lock file's name ("Cannot create file
    // /d/.hailpost.ini.lock (the lock file of /d/hailpost.ini)") when a lock file there cannot be
    // opened, ESpecialFile ("The lock file ... is a named pipe (FIFO), ...") when it is a named
    // pipe, a device or a socket, and Exception saying so when the lock is still held after waitMs
    // or the file system takes no locks. A caller refuses a name that is itself a special file
    // first (RefuseSpecialFile), so that no lock file is made beside a device.
    explicit FileLock(const std::string& name, int waitMs = kFileLockWaitMs);
    // Releases the lock.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};
