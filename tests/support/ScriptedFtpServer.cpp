#include "support/ScriptedFtpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// A data connection that never comes must not hang a test.
constexpr int kDataTimeoutMs = 3000;
// A client that neither sends nor closes a data connection for this long has failed the test.
constexpr int kIdleTimeoutMs = 10000;

sockaddr_in MakeAddress(const std::string& host, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

int ListenOn(const std::string& host, uint16_t port, uint16_t& boundPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = MakeAddress(host, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    boundPort = ntohs(a.sin_port);
    return fd;
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Closes with a reset (RST) instead of an orderly end.
void ResetFd(int& fd) {
    if (fd < 0) return;
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    CloseFd(fd);
}

}  // namespace

ScriptedFtpServer::ScriptedFtpServer(std::vector<Step> script, std::string address)
    : script_(std::move(script)), address_(std::move(address)) {}

ScriptedFtpServer::~ScriptedFtpServer() {
    Stop();
}

void ScriptedFtpServer::Start() {
    listenFd_ = ListenOn(address_, 0, port_);
    if (listenFd_ < 0) throw std::runtime_error("ScriptedFtpServer: cannot listen on " + address_);
    if (pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("ScriptedFtpServer: pipe");
    thread_ = std::thread([this] { Run(); });
}

void ScriptedFtpServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    if (wakeFds_[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] auto n = ::write(wakeFds_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    CloseFd(controlFd_);
    CloseFd(dataListenFd_);
    CloseFd(listenFd_);
    CloseFd(wakeFds_[0]);
    CloseFd(wakeFds_[1]);
}

bool ScriptedFtpServer::WaitUntilScriptDone(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return scriptDoneCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return scriptDone_; });
}

void ScriptedFtpServer::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<std::string> ScriptedFtpServer::Transcript() const {
    std::lock_guard lock(mutex_);
    return transcript_;
}
std::vector<std::string> ScriptedFtpServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}
std::vector<std::string> ScriptedFtpServer::Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}
int ScriptedFtpServer::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}
ScriptedFtpServer::Lingers ScriptedFtpServer::LingerEnds() const {
    std::lock_guard lock(mutex_);
    return lingers_;
}

void ScriptedFtpServer::Fail(const std::string& what) {
    std::lock_guard lock(mutex_);
    errors_.push_back(what);
}

// Waits until fd is readable. False on Stop() or after timeoutMs (-1: no limit).
static bool WaitReadable(int fd, int wakeFd, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && !(fds[1].revents & POLLIN) && fds[0].revents != 0;
    }
}

void ScriptedFtpServer::Run() {
    bool played = true;
    for (const Step& step : script_) {
        if (!PlayStep(step)) {
            played = false;
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        scriptDone_ = played;
    }
    scriptDoneCv_.notify_all();
    if (!played) return;
    for (std::string line; controlFd_ >= 0 && ReadCommand(line);) {
        Responder responder;
        {
            std::lock_guard lock(mutex_);
            responder = responder_;
        }
        SendAll(controlFd_, responder ? responder(line) : "502 Unscripted command\r\n");
    }
}

bool ScriptedFtpServer::PlayStep(const Step& step) {
    if (step.expect == kConnect) {
        CloseFd(controlFd_);
        pending_.clear();
        if (!WaitReadable(listenFd_, wakeFds_[0], -1)) return false;
        controlFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (controlFd_ < 0) return false;
        {
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        SendAll(controlFd_, Expand(step.reply));
        if (step.holdAfter) HoldUntilClosed();
        if (step.closeAfter) CloseFd(controlFd_);
        return true;
    }
    for (;;) {
        std::string line;
        if (controlFd_ < 0 || !ReadCommand(line)) {
            Fail("connection ended while waiting for: " + step.expect);
            return false;
        }
        const bool prefix = !step.expect.empty() && step.expect.back() == '*';
        const bool match = prefix ? line.compare(0, step.expect.size() - 1, step.expect, 0,
                                                 step.expect.size() - 1) == 0
                                  : line == step.expect;
        if (!match) {
            Fail("expected '" + step.expect + "', got '" + line + "'");
            SendAll(controlFd_, "500 Unexpected command\r\n");
            continue;
        }
        break;
    }
    if (step.data.kind == DataKind::None) {
        SendAll(controlFd_, Expand(step.reply));
    } else {
        RunData(step.data, Expand(step.reply));
        if (step.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
    }
    if (!step.afterData.empty()) SendAll(controlFd_, step.afterData);
    if (step.holdAfter) HoldUntilClosed();
    if (step.closeAfter) CloseFd(controlFd_);
    return true;
}

void ScriptedFtpServer::HoldUntilClosed() {
    for (std::string ignored; ReadCommand(ignored);) {
    }
    CloseFd(controlFd_);
    CloseFd(dataListenFd_);
}

std::string ScriptedFtpServer::Expand(const std::string& reply) {
    std::string out = reply;
    for (const std::string key : {"{PASV}", "{PORT}"}) {
        const auto at = out.find(key);
        if (at == std::string::npos) continue;
        CloseFd(dataListenFd_);
        uint16_t port = 0;
        dataListenFd_ = ListenOn(address_, 0, port);
        activePort_ = 0;  // passive from now on
        std::string numbers = std::to_string(port / 256) + "," + std::to_string(port % 256);
        if (key == "{PASV}") {
            std::string host = address_;
            for (char& c : host)
                if (c == '.') c = ',';
            numbers = host + "," + numbers;
        }
        out.replace(at, key.size(), numbers);
    }
    return out;
}

void ScriptedFtpServer::RunData(const DataPlan& plan, const std::string& reply) {
    // Set up the connection first, as real servers do, then say so on the control connection.
    int fd = -1;
    int stranger = -1;
    if (activePort_ != 0) {
        const sockaddr_in to = MakeAddress(activeHost_, activePort_);
        auto connectFrom = [&](const std::string& from) {
            int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in local = MakeAddress(from, 0);
            if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
                CloseFd(s);
            return s;
        };
        if (!plan.strangerFrom.empty()) stranger = connectFrom(plan.strangerFrom);
        fd = connectFrom(address_);
        if (fd < 0) Fail("could not connect to the client's PORT address");
    } else if (dataListenFd_ >= 0 && WaitReadable(dataListenFd_, wakeFds_[0], kDataTimeoutMs)) {
        fd = ::accept4(dataListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        CloseFd(dataListenFd_);
    } else {
        Fail("no data connection came");
    }
    SendAll(controlFd_, reply);
    if (fd >= 0) {
        switch (plan.kind) {
            case DataKind::Send:
                SendAll(fd, plan.bytes);
                ::shutdown(fd, SHUT_WR);
                CloseFd(fd);
                break;
            case DataKind::SendThenReset:
                SendAll(fd, plan.bytes.substr(0, plan.resetAfter));
                ResetFd(fd);
                break;
            case DataKind::Receive:
            case DataKind::ReceiveThenReset: {
                const bool reset = plan.kind == DataKind::ReceiveThenReset;
                std::string got;
                char buf[65536];
                while (!reset || got.size() < plan.resetAfter) {
                    if (!WaitReadable(fd, wakeFds_[0], kIdleTimeoutMs)) {
                        Fail("data connection idle");
                        break;
                    }
                    std::size_t want = sizeof buf;
                    if (reset) want = std::min(want, plan.resetAfter - got.size());
                    const ssize_t n = ::recv(fd, buf, want, 0);
                    if (n <= 0) break;
                    got.append(buf, static_cast<std::size_t>(n));
                }
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back(got);
                }
                if (reset)
                    ResetFd(fd);
                else
                    CloseFd(fd);
                break;
            }
            case DataKind::SendThenLinger: {
                SendAll(fd, plan.bytes);
                ::shutdown(fd, SHUT_WR);
                // The client's end closing shows as the end of what it sends (or a reset);
                // anything it sends before that is dropped.
                const auto limit =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerLimitMs);
                bool closed = false;
                for (;;) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        limit - std::chrono::steady_clock::now());
                    if (left.count() <= 0 ||
                        !WaitReadable(fd, wakeFds_[0], static_cast<int>(left.count())))
                        break;
                    char buf[4096];
                    if (::recv(fd, buf, sizeof buf, 0) <= 0) {
                        closed = true;
                        break;
                    }
                }
                {
                    std::lock_guard lock(mutex_);
                    if (closed)
                        ++lingers_.closedByClient;
                    else if (!stopped_)
                        ++lingers_.limitReached;
                }
                CloseFd(fd);
                break;
            }
            case DataKind::CloseAtOnce:
            case DataKind::None:
                CloseFd(fd);
                break;
        }
    }
    CloseFd(stranger);
}

bool ScriptedFtpServer::ReadCommand(std::string& line) {
    for (;;) {
        const auto lf = pending_.find('\n');
        if (lf != std::string::npos) {
            line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            else
                Fail("line not ended by CR LF: '" + line + "'");
            {
                std::lock_guard lock(mutex_);
                transcript_.push_back(line);
            }
            // "PORT 127,0,0,1,82,9": remember where to connect for the next data plan.
            if (line.rfind("PORT ", 0) == 0) {
                unsigned h[6] = {};
                if (std::sscanf(line.c_str() + 5, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3],
                                &h[4], &h[5]) == 6) {
                    activeHost_ = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." +
                                  std::to_string(h[2]) + "." + std::to_string(h[3]);
                    activePort_ = static_cast<uint16_t>(h[4] * 256 + h[5]);
                    CloseFd(dataListenFd_);
                }
            }
            return true;
        }
        if (!WaitReadable(controlFd_, wakeFds_[0], -1)) return false;
        char buf[4096];
        const ssize_t n = ::recv(controlFd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

void ScriptedFtpServer::SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}
