#include "platform/Terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <optional>

#include "platform/SystemCalls.h"

namespace {

// The terminal whose echo is off, and how it was: what a signal handler puts back.
int echoFd = -1;
struct termios echoSaved {};

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[4];

void RestoreEcho() {
    if (echoFd >= 0) ::tcsetattr(echoFd, TCSAFLUSH, &echoSaved);
}

// A signal that ends the program while the echo is off: the terminal is put back first, then the
// signal is raised again with what it did before.
void OnEndingSignal(int signal) {
    const int saved = errno;
    RestoreEcho();
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        if (kEndingSignals[i] == signal) ::sigaction(signal, &previousActions[i], nullptr);
    ::raise(signal);
    errno = saved;
}

// Echo off on a terminal for its lifetime, the terminal and the signals' handling put back after.
class EchoOff {
  public:
    explicit EchoOff(int fd) {
        struct termios now {};
        if (::tcgetattr(fd, &now) != 0) return;
        echoSaved = now;
        echoFd = fd;
        struct sigaction action {};
        action.sa_handler = OnEndingSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
            ::sigaction(kEndingSignals[i], &action, &previousActions[i]);
            // A signal the program ignores (started under nohup, say) stays ignored.
            if (previousActions[i].sa_handler == SIG_IGN)
                ::sigaction(kEndingSignals[i], &previousActions[i], nullptr);
        }
        now.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        ::tcsetattr(fd, TCSAFLUSH, &now);
        active_ = true;
    }
    ~EchoOff() {
        if (!active_) return;
        RestoreEcho();
        echoFd = -1;
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    bool active_ = false;
};

}  // namespace

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

LineRead ReadLineUnechoed(int fd, std::string& line, std::size_t maxBytes,
                          const std::function<void()>& ready) {
    line.clear();
    std::optional<EchoOff> echoOff;
    if (IsTerminal(fd)) echoOff.emplace(fd);
    if (ready) ready();
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = platform::RetryOnInterrupt([&] { return ::read(fd, &c, 1); });
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        line += c;
        // One byte more than the most: the CR of a CR LF line end.
        if (line.size() > maxBytes + 1) return LineRead::TooLong;
    }
    if (!any) return LineRead::Nothing;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.size() > maxBytes ? LineRead::TooLong : LineRead::Read;
}
