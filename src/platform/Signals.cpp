/*
 * A signal handler writes one byte to a process-wide pipe, and ordinary code learns of the signal
 * by reading it. TerminationWatch polls that pipe beside a stop pipe of its own. Whoever drains
 * the shared pipe takes the signals from every other reader.
 */
#include "platform/Signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

int pipeFds[2] = {-1, -1};

void OnSignal(int) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    // Nothing to do when the pipe is full: a signal is already waiting to be seen.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

int TerminationSignalDescriptor() {
    if (pipeFds[0] >= 0) return pipeFds[0];
    // O_NONBLOCK keeps the handler from blocking on a full pipe and lets the draining loop in
    // TakeTerminationSignals end once the pipe is empty.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return pipeFds[0];
}

int TakeTerminationSignals() {
    if (pipeFds[0] < 0) return 0;
    int count = 0;
    char bytes[64];
    for (ssize_t n; (n = ::read(pipeFds[0], bytes, sizeof bytes)) > 0;)
        count += static_cast<int>(n);
    return count;
}

TerminationWatch::TerminationWatch(std::function<void()> onSignal)
    : onSignal_(std::move(onSignal)) {
    const int signals = TerminationSignalDescriptor();
    if (signals < 0 || ::pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    thread_ = std::thread([this, signals] {
        for (;;) {
            pollfd waits[2] = {{signals, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waits[1].revents != 0) return;
            // Signals drained together give a single call: three waiting bytes, one onSignal_.
            if ((waits[0].revents & POLLIN) != 0 && TakeTerminationSignals() > 0) onSignal_();
        }
    });
}

TerminationWatch::~TerminationWatch() {
    if (thread_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_[1], &byte, 1);
        // Joining comes before closing, because the thread still polls stop_[0].
        thread_.join();
    }
    for (const int fd : stop_)
        if (fd >= 0) ::close(fd);
}
