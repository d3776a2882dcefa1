#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Everything from fd until its end (or a failed read).
std::string ReadAll(int fd) {
    std::string bytes;
    char buffer[512];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

void WriteAll(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        at += static_cast<std::size_t>(written);
    }
}

// The child's part: the namespaces, loopback, then body; its verdict is the exit status.
NamespaceVerdict InTheChild(
    const std::function<NamespaceVerdict(const std::string& ip, std::string& report)>& body,
    const NamespaceOptions& options, const std::string& ip, std::string& report) {
    const int flags = CLONE_NEWNET | (options.hostName.empty() ? 0 : CLONE_NEWUTS);
    if (::unshare(flags) != 0) {
        report =
            std::string("cannot create a network namespace (needs root): ") + std::strerror(errno);
        return NamespaceVerdict::Skipped;
    }
    if (!options.hostName.empty() &&
        ::sethostname(options.hostName.data(), options.hostName.size()) != 0) {
        report =
            std::string("cannot set the host name in the new namespace: ") + std::strerror(errno);
        return NamespaceVerdict::Skipped;
    }
    if (!RunProgram({ip, "link", "set", "lo", "up"})) {
        report = "ip link set lo up failed in the new namespace";
        return NamespaceVerdict::Failed;
    }
    return body(ip, report);
}

}  // namespace

std::string FindIp() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

bool RunProgram(const std::vector<std::string>& args, std::string* output) {
    int pipeEnds[2] = {-1, -1};
    if (output && ::pipe(pipeEnds) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        if (output) {
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
        }
        return false;
    }
    if (child == 0) {
        if (output) {
            ::dup2(pipeEnds[1], 1);
            ::dup2(pipeEnds[1], 2);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (output) {
        ::close(pipeEnds[1]);
        *output = ReadAll(pipeEnds[0]);
        ::close(pipeEnds[0]);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ExpectInANetworkNamespace(
    const std::function<NamespaceVerdict(const std::string& ip, std::string& report)>& body,
    const NamespaceOptions& options) {
    const std::string ip = FindIp();
    ASSERT_FALSE(ip.empty())
        << "ip (Debian package iproute2) is not installed; make deps installs it";
    // Closed on exec: only the child holds the writing end, not the programs the body starts.
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string report;
        const NamespaceVerdict verdict = InTheChild(body, options, ip, report);
        WriteAll(pipeEnds[1], report);
        ::_exit(static_cast<int>(verdict));
    }
    ::close(pipeEnds[1]);
    // The report comes whole when the child ends (its end of the pipe closes with it).
    std::string report;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    bool timedOut = false;
    for (char buffer[512];;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{pipeEnds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            timedOut = true;
            break;
        }
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    if (timedOut) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        ASSERT_EQ(errno, EINTR) << "cannot wait for the namespace's child";
    ASSERT_FALSE(timedOut) << "the namespace's child took longer than " << options.timeoutMs
                           << " ms and was killed; it said: " << report;
    ASSERT_TRUE(WIFEXITED(status)) << "the namespace's child ended abnormally; it said: " << report;
    if (WEXITSTATUS(status) == static_cast<int>(NamespaceVerdict::Skipped)) GTEST_SKIP() << report;
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(NamespaceVerdict::Passed)) << report;
}
