// RunCommand over posix_spawn, a pipe and poll.
#include "platform/Command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string_view>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/SystemCalls.h"

// Splits a command line into words, tells whether a program can be found, and runs one while
// collecting its output under a time limit. The three public functions share no state and none
// calls another: a caller passes the words from SplitCommandLine to RunCommand, which leaves the
// PATH search to posix_spawnp instead of asking CommandExists. RunCommand goes through fixed
// stages: pipe, spawn, poll loop, killing the group, reaping the child. Failures come back in the
// result or as false.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The regular-file test is needed because a directory with search permission passes access(X_OK)
// too.
bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Closes the descriptor when it goes.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        // With -1 stored, a second Close does nothing, so an end closed early is not closed again
        // by the destructor.
        fd_ = -1;
    }

  private:
    int fd_;
};

}  // namespace

bool SplitCommandLine(const std::string& line, std::vector<std::string>& words) {
    std::vector<std::string> out;
    std::string word;
    // Tells an empty quoted word from no word at all: a "" b gives three words, the middle one
    // empty.
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word += c;
            continue;
        }
        // Tested after the single-quote case, so a backslash stays literal there, and before the
        // double-quote case, so "a\"b" gives a"b. A lone backslash at the end of the line has
        // nothing to protect and is kept as a character.
        if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
            continue;
        }
        if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                word += c;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inWord) out.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        word += c;
        inWord = true;
    }
    if (quote != 0) return false;
    if (inWord) out.push_back(word);
    words = std::move(out);
    return true;
}

bool CommandExists(const std::string& program) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return IsExecutableFile(program);
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        // An empty PATH entry means the current directory: in "/bin::/opt" the second search
        // starts at 5 and finds the colon at 5, so dir is empty.
        if (dir.empty()) dir = ".";
        if (IsExecutableFile(dir + "/" + program)) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

CommandResult RunCommand(const std::vector<std::string>& words, int timeoutMs, bool withErrors,
                         const std::vector<std::string>& extraEnvironment) {
    CommandResult result;
    if (words.empty() || words[0].empty()) {
        result.error = "no command given";
        return result;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = std::string("no pipe: ") + std::strerror(errno);
        return result;
    }
    Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    if (withErrors)
        posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that a program that outlives its time is killed with its children.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    // The caller's environment, less the names extraEnvironment sets, then those.
    std::vector<char*> envp;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view own(*entry);
        const std::string_view name = own.substr(0, own.find('='));
        bool replaced = false;
        for (const std::string& extra : extraEnvironment)
            replaced = replaced || std::string_view(extra).substr(0, extra.find('=')) == name;
        if (!replaced) envp.push_back(*entry);
    }
    for (const std::string& extra : extraEnvironment)
        envp.push_back(const_cast<char*>(extra.c_str()));
    envp.push_back(nullptr);
    pid_t child = -1;
    const int spawned =
        ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    writeEnd.Close();
    if (spawned != 0) {
        result.error = "cannot start " + words[0] + ": " + std::strerror(spawned);
        return result;
    }
    result.started = true;

    // The program's end shows as its process descriptor turning readable, its output's end as the
    // pipe's; both are awaited in one poll, within the time limit.
    Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[4096];
    bool ended = false;
    while (!ended || readEnd.Get() >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timedOut = !ended;
            break;
        }
        pollfd p[2] = {{readEnd.Get(), POLLIN, 0}, {exited.Get(), POLLIN, 0}};
        // Once the program has ended, only what is already in the pipe is taken: a process it
        // left behind may hold the pipe open.
        const int wait = ended ? 0 : static_cast<int>(left.count()) + 1;
        const int ready = platform::RetryOnInterrupt([&] { return ::poll(p, 2, wait); });
        if (ready < 0) break;
        if (ready == 0 && ended) break;
        if (p[1].revents != 0 || exited.Get() < 0) ended = ended || p[1].revents != 0;
        if (p[0].revents != 0) {
            const ssize_t n = platform::RetryOnInterrupt(
                [&] { return ::read(readEnd.Get(), chunk, sizeof chunk); });
            if (n <= 0) {
                readEnd.Close();
                continue;
            }
            const std::size_t room = kMaxCommandOutput - result.output.size();
            result.output.append(chunk, std::min(static_cast<std::size_t>(n), room));
        }
    }
    // Whatever the program left running in its group goes with it (or, when it overstayed, it
    // goes now with its group).
    ::kill(-child, SIGKILL);
    int status = 0;
    // Ended, or killed just now: this wait is short.
    if (platform::RetryOnInterrupt([&] { return ::waitpid(child, &status, 0); }) != child)
        return result;
    if (WIFEXITED(status) && !result.timedOut) result.exitCode = WEXITSTATUS(status);
    return result;
}
