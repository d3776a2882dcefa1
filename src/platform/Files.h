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

// True when name exists and its mode has no write permission bit (owner, group or other).
bool IsReadOnlyFile(const std::string& name);

// True when name exists and its mode lets its group or everyone read it (of a symbolic link's
// target).
bool ReadableByOthers(const std::string& name);

// Every byte of the file. Throws EFOpenError ("Cannot open file <name>") when it cannot be opened
// or read (a directory of that name included).
std::string ReadWholeFile(const std::string& name);

// Permission bits for a new file: readable and writable by its owner only.
inline constexpr unsigned kOwnerOnlyFileMode = 0600;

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
void SaveFileAtomically(const std::string& name, std::string_view bytes, unsigned newFileMode,
                        const std::vector<std::string>& keep = {});

// Adds bytes at the end of the file name, creating it with newFileMode when it is missing. Each
// call is one write in append mode, so what another writer appended meanwhile is never
// overwritten; serialising writers that must see each other's lines is the caller's lock. Throws
// EFCreateError ("Cannot create file <name>") when the file cannot be opened or written, a
// read-only one included.
void AppendToFile(const std::string& name, std::string_view bytes, unsigned newFileMode);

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

// An exclusive advisory lock (flock) that serialises the read-modify-write saves of one file
// among processes and threads: held on ".<base>.lock" beside the file (beside a symbolic link's
// final target, so every name of one file shares the lock). The lock is not taken on the file
// itself because a save replaces the file's inode, and a lock on the old inode would guard
// nothing. The lock file stays (removing it would race with a process about to lock it); it is
// created readable and writable by its owner only. Readers need no lock: an atomic save never
// shows them a half-written file.
class FileLock {
  public:
    // Takes the lock on name's lock file, waiting at most waitMs while another holds it. Throws
    // EFCreateError (with name) when the lock file cannot be opened or created (a missing or
    // read-only folder), and Exception saying so when the lock is still held after waitMs or the
    // file system takes no locks.
    explicit FileLock(const std::string& name, int waitMs = kFileLockWaitMs);
    // Releases the lock.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};
