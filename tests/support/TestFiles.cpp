/*
 * Helpers that put files, pipes and sockets on disk for tests, read them back, and create two hard
 * conditions: a write that fails for size and a call that may hang. Most report trouble as a test
 * failure at the spot and carry on, so a caller still gets a value. The size limit and its signal
 * handling belong to the whole process and last as long as the object. The time limit works
 * through a forked child whose text comes back over a pipe, where end of file marks completion.
 */
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

ScratchDir::ScratchDir() {
    EXPECT_TRUE(dir_.isValid());
}

std::string ScratchDir::Path(const std::string& name) const {
    return dir_.path().toStdString() + "/" + name;
}

std::string ScratchDir::Listing() const {
    // Hidden and System bring in dotfiles, pipes, sockets and dangling links, so a leftover of any
    // such kind shows up too.
    const auto names =
        QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    return names.join(' ').toStdString();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    EXPECT_TRUE(out.good()) << path;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned PermissionBits(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type and keeps setuid, setgid and sticky: 0100600 gives 0600.
    return st.st_mode & 07777;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    previous_ = limit.rlim_cur;
    // Only the soft limit moves; the hard one stays, so the destructor can raise it again without
    // privileges.
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // By default this signal kills the process; ignored, it lets the write fail with EFBIG.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previous_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousHandler_);
}

std::string RunWithin(int limitMs, const std::function<std::string()>& work) {
    int channel[2];
    if (::pipe(channel) != 0) {
        ADD_FAILURE() << "no pipe";
        return "";
    }
    const pid_t child = ::fork();
    // The child leaves by _exit, so it neither runs the parent's exit handlers nor flushes its
    // copied stdio buffers.
    if (child == 0) {
        ::close(channel[0]);
        std::string text;
        try {
            text = work();
        } catch (const std::exception& e) {
            text = std::string("threw: ") + e.what();
        }
        // A pipe may take only part of a long text, so the rest is sent from where the last write
        // stopped.
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(channel[1], text.data() + at, text.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    // One deadline for the whole run: chunks that trickle in don't extend it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool ended = false;
    while (child > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              giveUp - std::chrono::steady_clock::now())
                              .count();
        pollfd wait{channel[0], POLLIN, 0};
        // The test for left comes first because poll takes a negative timeout as no limit.
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) break;
        char chunk[4096];
        const ssize_t n = ::read(channel[0], chunk, sizeof chunk);
        // Zero means every write end is closed, which is why the parent closed its own before
        // reading.
        if (n <= 0) {
            ended = true;
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    if (child > 0) {
        if (!ended) ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    if (child < 0) ADD_FAILURE() << "no child process";
    return ended ? text : "did not end within " + std::to_string(limitMs) + " ms";
}

void MakeNamedPipe(const std::string& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path << ": " << std::strerror(errno);
}

void MakeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, to leave room for the final null that the copy below includes.
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << path << ": " << std::strerror(errno);
    ::close(fd);
}
