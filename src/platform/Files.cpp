#include "platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/SystemCalls.h"

namespace {

using platform::RetryOnInterrupt;

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// Writes every byte, retrying short writes and interruptions. False on any failure.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = RetryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The name the save really replaces: a symbolic link's final target (also one that does not exist
// yet), else the name itself.
std::string ResolvedTarget(const std::string& name) {
    std::string path = name;
    // As many links as the system itself follows in one name.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
        // "myip.htm -> www/index.htm" with no www/index.htm yet: one link at a time.
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0) return path;
        const std::string next(target, static_cast<std::size_t>(length));
        path = next.front() == '/' ? next : DirectoryOf(path) + "/" + next;
    }
    return path;
}

std::string BaseNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file prefix + six random letters and digits in folder, open for writing; -1 when none
// could be made. name receives its name.
int CreateTemporaryIn(int folder, const std::string& prefix, std::string& name) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
        const int fd = RetryOnInterrupt([&] {
            return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        });
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// What mode stands for when it is no regular file or folder, in words; nullptr otherwise.
const char* SpecialKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return nullptr;
}

[[noreturn]] void ThrowSpecial(const std::string& name, const std::string& what, const char* kind) {
    throw ESpecialFile(name, kind, what);
}

}  // namespace

int OpenRegularFile(const std::string& name, FileOpening how, const std::string& what,
                    FileLinks links, unsigned newFileMode) {
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (how) {
        case FileOpening::Read:
            flags |= O_RDONLY;
            break;
        case FileOpening::Append:
            flags |= O_WRONLY | O_APPEND | O_CREAT;
            break;
        case FileOpening::ReadWrite:
            flags |= O_RDWR | O_CREAT;
            break;
    }
    if (links == FileLinks::Refuse) flags |= O_NOFOLLOW;
    const int fd = RetryOnInterrupt(
        [&] { return ::open(name.c_str(), flags, static_cast<mode_t>(newFileMode & 07777)); });
    if (fd < 0) {
        // A named pipe opened for writing with nobody reading, a socket, a link refused: the
        // open fails, and what stands there is said.
        const int error = errno;
        struct stat st {};
        const int looked =
            links == FileLinks::Refuse ? ::lstat(name.c_str(), &st) : ::stat(name.c_str(), &st);
        if (looked == 0)
            if (const char* kind = SpecialKind(st.st_mode)) ThrowSpecial(name, what, kind);
        errno = error;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (const char* kind = SpecialKind(st.st_mode)) ThrowSpecial(name, what, kind);
        errno = EISDIR;
        return -1;
    }
    // A regular file never waits; the descriptor is handed on as an ordinary one.
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

void RefuseSpecialFile(const std::string& name, const std::string& what) {
    const int fd = OpenRegularFile(name, FileOpening::Read, what);
    if (fd >= 0) ::close(fd);
}

bool FileExists(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0;
}

bool IsSymbolicLink(const std::string& name) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsReadOnlyFile(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && (st.st_mode & kAnyWriteBit) == 0;
}

bool ReadableByOthers(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::string ReadWholeFile(const std::string& name, const std::string& what) {
    const int fd = OpenRegularFile(name, FileOpening::Read, what);
    if (fd < 0) throw EFOpenError(name);
    std::string bytes;
    std::vector<char> chunk(65536);
    for (;;) {
        const ssize_t n = RetryOnInterrupt([&] { return ::read(fd, chunk.data(), chunk.size()); });
        if (n < 0) {
            ::close(fd);
            throw EFOpenError(name);
        }
        if (n == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void SaveFileAtomically(const std::string& name, std::string_view bytes, unsigned newFileMode,
                        const std::vector<std::string>& keep, FileLinks links) {
    if (name.empty() || IsReadOnlyFile(name)) throw EFCreateError(name);
    const std::string target = links == FileLinks::Follow ? ResolvedTarget(name) : name;
    const std::string base = BaseNameOf(target);
    // The folder is held from here on: what the names below refer to is decided in it alone,
    // whatever happens to the path that led to it.
    const int folder = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) throw EFCreateError(name);
    auto mode = static_cast<mode_t>(newFileMode & 07777);
    struct stat st {};
    if (::fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A link here was no link when the name was resolved: something is changing the folder.
        if (!S_ISREG(st.st_mode)) {
            ::close(folder);
            throw EFCreateError(name);
        }
        mode = st.st_mode & 07777;
    }

    std::string temp;
    const int fd = CreateTemporaryIn(folder, "." + base + ".", temp);
    if (fd < 0) {
        ::close(folder);
        throw EFCreateError(name);
    }
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    // The entry the rename takes over, looked at without following a link, against each file
    // that must stay: the rename replaces that entry and nothing it points to.
    std::string kept;
    if (ok && ::fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        for (const std::string& file : keep) {
            struct stat other {};
            if (::stat(file.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
                other.st_ino == st.st_ino) {
                kept = file;
                break;
            }
        }
    }
    ok = ok && kept.empty() && ::renameat(folder, temp.c_str(), folder, base.c_str()) == 0;
    if (!ok) ::unlinkat(folder, temp.c_str(), 0);
    ::close(folder);
    if (!kept.empty()) throw EFSameFileError(name, kept);
    if (!ok) throw EFCreateError(name);
}

void AppendToFile(const std::string& name, std::string_view bytes, unsigned newFileMode,
                  const std::string& what, FileLinks links) {
    if (name.empty() || IsReadOnlyFile(name)) throw EFCreateError(name);
    const int fd = OpenRegularFile(name, FileOpening::Append, what, links, newFileMode);
    if (fd < 0) throw EFCreateError(name);
    const bool ok = WriteAll(fd, bytes);
    if (::close(fd) != 0 || !ok) throw EFCreateError(name);
}

FileStamp StampOf(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return {};
    return {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string LockFileOf(const std::string& name) {
    const std::string target = ResolvedTarget(name);
    const auto slash = target.rfind('/');
    return (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + "." +
           BaseNameOf(target) + ".lock";
}

FileLock::FileLock(const std::string& name, int waitMs) {
    const std::string lockName = LockFileOf(name);
    fd_ = OpenRegularFile(lockName, FileOpening::ReadWrite, "The lock file");
    if (fd_ < 0) {
        // A lock file that is there but cannot be opened is named; where none could be made,
        // the file itself cannot be saved in its folder.
        struct stat st {};
        if (::lstat(lockName.c_str(), &st) == 0)
            throw EFCreateError(lockName, " (the lock file of " + name + ")");
        throw EFCreateError(name);
    }
    // flock has no notification of a release, so a held lock is tried again every few
    // milliseconds until the limit: a holder keeps it only for one small file's save.
    constexpr auto kRetry = std::chrono::milliseconds(2);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (RetryOnInterrupt([&] { return ::flock(fd_, LOCK_EX | LOCK_NB); }) != 0) {
        const bool held = errno == EWOULDBLOCK;
        if (!held || std::chrono::steady_clock::now() >= giveUp) {
            ::close(fd_);
            fd_ = -1;
            if (!held) throw Exception("Cannot lock file " + name + "; nothing was saved");
            throw Exception("The file " + name +
                            " is being saved by another program that does not finish; nothing "
                            "was saved");
        }
        std::this_thread::sleep_for(kRetry);
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}
