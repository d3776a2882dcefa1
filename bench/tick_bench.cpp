// What the window's address refresh (Timer1's tick) costs the window's thread, measured in one run
// on Qt's offscreen platform, with an idle event loop (no window) as the reference:
//  - the thread's CPU time per tick (CLOCK_THREAD_CPUTIME_ID over the measured ticks, divided by
//    their number), in a pass without the probe below so that its wake-ups do not count; for the
//    ticking rows also less the CPU time of the same window at rest (Timer1 stopped; its text
//    cursor still blinks), which leaves the refresh's own cost, whatever the interval;
//  - the thread's longest stall per tick, in a second pass: a 1 ms precise timer (the probe) notes
//    how much later than its 1 ms each of its timeouts came, and each tick keeps the longest such
//    delay; printed as the median and the maximum over the ticks, both also less the time the
//    thread spent waiting for a CPU that other processes held (its run-queue wait), which on a
//    busy machine lengthens the gaps without the program doing anything.
// Rows: the idle loop; the window at rest; the machine's own address (source "host") with the
// system's resolver, whose answer stays the same, and with a resolver that answers a new address
// every tick (each answer rewrites the address field); a STUN source, "stun:127.0.0.1:21479"
// against coturn started here on loopback, with the steady own address (one public lookup, at the
// start) and with the changing one (a change of the own address starts a public lookup, so every
// tick runs a STUN query); the idle loop again, to show how far the machine's load moved. The last
// columns count the lookup answers the window's thread handled during the measured ticks. Prints
// figures and ratios; no pass or fail.
//
//   tick_bench [--ticks N] [--interval MS]
//
// Timer1 runs at --interval (100 ms unless given) instead of 1000 ms, so that the run stays short:
// a tick's work does not depend on the interval as long as every lookup answers within it (the
// answer counts show whether one did). Needs no root; the STUN server listens on 127.0.0.1 only
// and is stopped by its process id when the run ends, also when it fails or is interrupted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QList>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/winsock.h"
#include "ui/Form1.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kStunAddress = "127.0.0.1";
constexpr int kStunPort = 21479;
const std::string kState = "/tmp/hailpost-tick-bench";
const std::string kStunSource =
    "stun:" + std::string(kStunAddress) + ":" + std::to_string(kStunPort);

// Ticks run before each pass measures: the first ones lay out and paint the window, load fonts and
// start the first lookups.
constexpr int kWarmupTicks = 3;
// The probe's period; a timeout later than this is time the event loop was not available.
constexpr int kProbeMs = 1;

struct RunSettings {
    int ticks = 20;
    int intervalMs = 100;
};

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// ---- interruption ----

// The first SIGINT, SIGTERM or SIGHUP: the run ends by the usual way out, which stops the STUN
// server and removes its files. The handler may not touch Qt, so it writes a byte to a pipe whose
// notifier ends the event loops (WatchForInterruption), and ThrowIfInterrupted then ends the run.
// A second signal stops the server by its process id at once and exits.
volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t serverPid = 0;
int interruptionPipe[2] = {-1, -1};

void OnSignal(int number) {
    if (interrupted != 0) {
        if (serverPid > 0) ::kill(static_cast<pid_t>(serverPid), SIGTERM);
        _exit(128 + number);
    }
    interrupted = number;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(interruptionPipe[1], &byte, 1);
}

void ThrowIfInterrupted() {
    if (interrupted != 0) throw std::runtime_error("interrupted");
}

// Ends every event loop that runs once a signal came, and through the application's quit flag any
// that would start. Costs no wake-up until then, so the figures do not see it.
void WatchForInterruption(QObject& owner) {
    if (::pipe2(interruptionPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("no pipe for the signal handler");
    auto* notifier = new QSocketNotifier(interruptionPipe[0], QSocketNotifier::Read, &owner);
    QObject::connect(notifier, &QSocketNotifier::activated, [] { QCoreApplication::exit(1); });
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, OnSignal);
}

// Runs the event loop for ms milliseconds.
void RunEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    ThrowIfInterrupted();
}

// ---- the STUN server ----

// Whether nothing holds the UDP port on the STUN server's address, so that the server started
// below is the one that answers there.
bool PortFree() {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kStunPort);
    ::inet_pton(AF_INET, kStunAddress, &a.sin_addr);
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return free;
}

// coturn as a plain STUN server on kStunAddress:kStunPort (tests/servers/start_stun.sh), stopped
// by its process id (stop_server.sh) when this goes; its state folder goes with it.
class StunServer {
  public:
    StunServer() {
        if (!PortFree())
            throw std::runtime_error("UDP port " + std::to_string(kStunPort) + " on " +
                                     kStunAddress + " is in use");
        const std::string cmd = "sh " + Script("start_stun.sh") + " " + kState + " " +
                                kStunAddress + " " + std::to_string(kStunPort) + " >/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            Stop();  // whatever the script left behind
            throw std::runtime_error("coturn did not start");
        }
        std::ifstream in(kState + "/pid");
        int pid = 0;
        in >> pid;
        serverPid = pid;
    }
    ~StunServer() { Stop(); }
    StunServer(const StunServer&) = delete;
    StunServer& operator=(const StunServer&) = delete;

  private:
    static void Stop() {
        const std::string cmd = "sh " + Script("stop_server.sh") + " " + kState;
        [[maybe_unused]] const int rc = std::system(cmd.c_str());
        serverPid = 0;
        std::error_code ignored;
        std::filesystem::remove_all(kState, ignored);
    }
    static std::string Script(const char* name) {
        return std::string(HAILPOST_SOURCE_DIR) + "/tests/servers/" + name;
    }
};

// ---- what the window's thread handles ----

// Counts the lookup answers the window's thread handles. A BackgroundLookup posts each answer to a
// plain QObject of its own; the first receiver to get one after Reset belongs to the own-address
// lookup (the public lookup starts only from an own answer), any other to the public lookup.
// Installed on the application for every row, the idle one too, so its small cost per event is in
// the reference as well.
class AnswerCounter : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall &&
            watched->metaObject() == &QObject::staticMetaObject) {
            if (ownReceiver_ == nullptr) ownReceiver_ = watched;
            ++(watched == ownReceiver_ ? own : publicOnes);
        }
        return false;
    }
    // For a new window: its receivers may lie where the last window's did.
    void Forget() {
        ownReceiver_ = nullptr;
        Reset();
    }
    void Reset() { own = publicOnes = 0; }

    int own = 0;
    int publicOnes = 0;

  private:
    QObject* ownReceiver_ = nullptr;
};

// A resolver that answers every lookup with a new address (10.77.x.y, which stands as the own
// host name's answer since it lies outside 127/8), so that each tick sees the own address change.
// The counter is shared with lookup threads that may still be inside the hook after this goes.
class ChangingOwnAddress {
  public:
    ChangingOwnAddress() {
        winsock::SetResolverHook([count = count_](const std::string&) {
            const uint32_t n = ++*count;
            const uint32_t address = 0x0A4D0000u | ((n % 0xFFFEu) + 1);
            return std::optional<winsock::HostEntry>(winsock::HostEntry{4, {htonl(address)}});
        });
    }
    ~ChangingOwnAddress() { winsock::SetResolverHook(nullptr); }
    ChangingOwnAddress(const ChangingOwnAddress&) = delete;
    ChangingOwnAddress& operator=(const ChangingOwnAddress&) = delete;

  private:
    std::shared_ptr<std::atomic<uint32_t>> count_ = std::make_shared<std::atomic<uint32_t>>(0);
};

// ---- one pass over the ticks ----

// This thread's time spent runnable but waiting for a CPU that other work held, in microseconds
// (the second figure of /proc/thread-self/schedstat, in nanoseconds). On a loaded machine that
// wait lengthens the probe's gaps without the program doing anything; a probe gap less it is the
// time the thread was busy or blocked on its own account.
class RunQueueWait {
  public:
    RunQueueWait() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~RunQueueWait() {
        if (fd_ >= 0) ::close(fd_);
    }
    RunQueueWait(const RunQueueWait&) = delete;
    RunQueueWait& operator=(const RunQueueWait&) = delete;

    bool Available() const { return fd_ >= 0; }
    double Micros() const {
        char text[96] = {};
        if (fd_ < 0 || ::pread(fd_, text, sizeof text - 1, 0) <= 0) return 0;
        char* end = nullptr;
        std::strtoull(text, &end, 10);  // the time on a CPU, not wanted here
        return static_cast<double>(std::strtoull(end, nullptr, 10)) / 1000.0;
    }

  private:
    int fd_;
};

struct PassFigures {
    double cpuPerTickUs = 0;
    // One a measured tick: the longest probe delay, as the clock on the wall saw it and less the
    // run-queue wait within the same gap.
    std::vector<double> longestStallUs;
    std::vector<double> longestOwnStallUs;
    int ownAnswers = 0;
    int publicAnswers = 0;
};

// Runs the event loop for kWarmupTicks and then settings.ticks more timeouts of ticks, measuring
// the measured ones: CPU time of this thread, or (probe) the longest probe delays of each tick.
// A tick's work runs in the timeout's handlers before the counting one below (connected last),
// and its answer comes back before the next tick, so the measured span holds as many tick starts
// as answers.
PassFigures RunPass(QTimer& ticks, const RunSettings& settings, bool probe,
                    AnswerCounter& answers) {
    PassFigures figures;
    QEventLoop loop;
    QObject connections;  // this pass's connections end with it
    int seen = 0;
    double cpuAtStart = 0;
    bool timedOut = false;

    QTimer probeTimer;
    probeTimer.setTimerType(Qt::PreciseTimer);
    probeTimer.setInterval(kProbeMs);
    const RunQueueWait runQueue;
    Clock::time_point lastProbe = Clock::now();
    double lastWait = runQueue.Micros();
    double longest = 0;
    double longestOwn = 0;
    QObject::connect(&probeTimer, &QTimer::timeout, &connections, [&] {
        const Clock::time_point now = Clock::now();
        const double wait = runQueue.Micros();
        const double late = Micros(now - lastProbe) - kProbeMs * 1000.0;
        longest = std::max(longest, late);
        longestOwn = std::max(longestOwn, late - (wait - lastWait));
        lastProbe = now;
        lastWait = wait;
    });

    QObject::connect(&ticks, &QTimer::timeout, &connections, [&] {
        ++seen;
        if (seen == kWarmupTicks) {
            answers.Reset();
            longest = longestOwn = 0;
            cpuAtStart = ThreadCpuSeconds();
            return;
        }
        if (seen < kWarmupTicks) return;
        figures.longestStallUs.push_back(std::max(longest, 0.0));
        figures.longestOwnStallUs.push_back(std::max(longestOwn, 0.0));
        longest = longestOwn = 0;
        if (seen < kWarmupTicks + settings.ticks) return;
        figures.cpuPerTickUs = (ThreadCpuSeconds() - cpuAtStart) * 1e6 / settings.ticks;
        figures.ownAnswers = answers.own;
        figures.publicAnswers = answers.publicOnes;
        loop.quit();
    });
    // A tick source that stopped ticking ends the run instead of hanging it.
    QTimer::singleShot(3 * (kWarmupTicks + settings.ticks) * settings.intervalMs + 10000,
                       &connections, [&] {
                           timedOut = true;
                           loop.quit();
                       });

    if (probe) probeTimer.start();
    loop.exec();
    ThrowIfInterrupted();
    if (timedOut) throw std::runtime_error("the ticks stopped coming");
    return figures;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double Max(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

struct RowFigures {
    double cpuPerTickUs = 0;
    double medianStallUs = 0;
    double maxStallUs = 0;
    double medianOwnStallUs = 0;
    double maxOwnStallUs = 0;
    int ownAnswers = 0;
    int publicAnswers = 0;
    std::string shown;  // the address field at the end, for the window's rows
};

// Both passes on the same tick source: CPU first, then the stalls.
RowFigures MeasureRow(QTimer& ticks, const RunSettings& settings, AnswerCounter& answers) {
    const PassFigures cpu = RunPass(ticks, settings, false, answers);
    const PassFigures stalls = RunPass(ticks, settings, true, answers);
    RowFigures row;
    row.cpuPerTickUs = cpu.cpuPerTickUs;
    row.medianStallUs = Median(stalls.longestStallUs);
    row.maxStallUs = Max(stalls.longestStallUs);
    row.medianOwnStallUs = Median(stalls.longestOwnStallUs);
    row.maxOwnStallUs = Max(stalls.longestOwnStallUs);
    row.ownAnswers = cpu.ownAnswers;
    row.publicAnswers = cpu.publicAnswers;
    return row;
}

// The reference: an event loop with no window and a timer of the same interval whose timeouts do
// nothing.
RowFigures MeasureIdle(const RunSettings& settings, AnswerCounter& answers) {
    QTimer ticks;
    ticks.setInterval(settings.intervalMs);
    ticks.start();
    answers.Forget();
    return MeasureRow(ticks, settings, answers);
}

// Writes the settings file the window reads at its start: only the address source, or no file
// for the default ("host").
void WriteSettingsFile(const std::string& source) {
    std::filesystem::remove("hailpost.ini");
    if (source.empty()) return;
    std::ofstream out("hailpost.ini", std::ios::binary);
    out << "[Address]\r\nSource=" << source << "\r\n";
}

// The window's start-up leaves timers of its own running for a while (the search for the window
// manager's frame after the first show, up to 5 s where nothing frames the window); the passes
// start once Timer1 is the only one left, so that those do not count as the tick's cost.
void WaitForStartUpTimers(TForm1& window) {
    for (int waited = 0; waited < 8000; waited += 50) {
        const QList<QTimer*> timers = window.findChildren<QTimer*>();
        if (std::none_of(timers.begin(), timers.end(),
                         [&](QTimer* t) { return t != window.Timer1 && t->isActive(); }))
            return;
        RunEventsFor(50);
    }
}

// A window with source as its address source, shown offscreen, its Timer1 at the run's interval.
// Without ticking, Timer1 is stopped at once and a timer of the same interval that does nothing
// marks the ticks: what the window costs at rest (its text cursor's blinking among it), so that the
// difference to a ticking row is the refresh's own.
RowFigures MeasureWindow(const std::string& source, const RunSettings& settings,
                         AnswerCounter& answers, bool ticking = true) {
    WriteSettingsFile(source);
    answers.Forget();
    auto window = std::make_unique<TForm1>([](const MessageBoxContent& content) {
        std::fprintf(stderr, "tick_bench: the window's message box: %s\n",
                     content.text.toLocal8Bit().constData());
        return false;
    });
    QTimer restingTicks;
    restingTicks.setInterval(settings.intervalMs);
    if (ticking) {
        window->Timer1->setInterval(settings.intervalMs);
    } else {
        window->Timer1->stop();
        restingTicks.start();
    }
    window->show();
    WaitForStartUpTimers(*window);
    RowFigures row = MeasureRow(ticking ? *window->Timer1 : restingTicks, settings, answers);
    row.shown = window->Edit5->text().toStdString();
    // The lookups still out answer before the window goes (on loopback they take milliseconds).
    window->Timer1->stop();
    RunEventsFor(300);
    window.reset();
    RunEventsFor(50);
    return row;
}

constexpr int kLabelWidth = 40;

// A figure and its ratio to the reference's, 15 characters.
std::string WithRatio(double value, double reference) {
    char text[48];
    if (reference > 0)
        std::snprintf(text, sizeof text, "%8.1f %5.1fx", value, value / reference);
    else
        std::snprintf(text, sizeof text, "%8.1f      -", value);
    return text;
}

void PrintHeader() {
    std::printf("%-*s %-24s %-31s %-31s  %s\n", kLabelWidth, "", "CPU per tick, us",
                "longest stall per tick, us", "... less run-queue wait, us", "lookups answered");
    std::printf("%-*s %15s %8s %15s %15s %15s %15s  %5s %6s  %s\n", kLabelWidth, "", "time  ratio",
                "-at rest", "median  ratio", "max  ratio", "median  ratio", "max  ratio", "own",
                "public", "address field");
}

// A row's figures with their ratios to idle's; for a ticking window, also its CPU time per tick
// less that of the window at rest (the refresh's own), and the lookups it handled.
void PrintRow(const std::string& what, const RowFigures& row, const RowFigures& idle,
              const RowFigures* rest = nullptr, bool window = false) {
    char lessRest[16] = "";
    if (rest != nullptr)
        std::snprintf(lessRest, sizeof lessRest, "%8.1f", row.cpuPerTickUs - rest->cpuPerTickUs);
    std::printf("%-*s %s %8s %s %s %s %s", kLabelWidth, what.c_str(),
                WithRatio(row.cpuPerTickUs, idle.cpuPerTickUs).c_str(), lessRest,
                WithRatio(row.medianStallUs, idle.medianStallUs).c_str(),
                WithRatio(row.maxStallUs, idle.maxStallUs).c_str(),
                WithRatio(row.medianOwnStallUs, idle.medianOwnStallUs).c_str(),
                WithRatio(row.maxOwnStallUs, idle.maxOwnStallUs).c_str());
    if (window)
        std::printf("  %5d %6d  %s\n", row.ownAnswers, row.publicAnswers, row.shown.c_str());
    else
        std::printf("\n");
    std::fflush(stdout);
}

RunSettings ReadArguments(int argc, char** argv) {
    RunSettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int* target = arg == "--ticks"      ? &settings.ticks
                      : arg == "--interval" ? &settings.intervalMs
                                            : nullptr;
        if (target == nullptr || i + 1 >= argc)
            throw std::runtime_error("usage: tick_bench [--ticks N] [--interval MS]");
        *target = std::atoi(argv[++i]);
        if (*target < 1) throw std::runtime_error(arg + " takes a whole number from 1");
    }
    if (settings.intervalMs < 20)
        throw std::runtime_error("--interval below 20 ms would leave the lookups no time");
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    // No display is needed: the window is laid out and painted in memory.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    int status = 0;
    try {
        const RunSettings settings = ReadArguments(argc, argv);
        WatchForInterruption(app);
        // The window keeps its settings file in the working folder: a temporary one, so that no
        // hailpost.ini of the user's is read or touched.
        QTemporaryDir folder;
        if (!folder.isValid()) throw std::runtime_error("no temporary folder");
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path().toStdString());

        AnswerCounter answers;
        app.installEventFilter(&answers);

        std::printf(
            "Timer1 every %d ms (the window's runs every 1000 ms; --interval MS), %d measured "
            "ticks a pass after %d warm-up ticks\n(--ticks N), platform %s. CPU: the window's "
            "thread's per tick, measured without the probe; -at rest: less\nthe window's at "
            "rest, the refresh's own. Stall: the longest delay of a %d ms probe timer past its "
            "time\nwithin a tick; median and max over the ticks; also less the time the thread "
            "waited for a CPU held by\nother processes%s. Ratios against the first idle row. "
            "Lookups answered: own and public answers the\nwindow's thread handled in the "
            "measured ticks; address field: what it shows at the end.\n\n",
            settings.intervalMs, settings.ticks, kWarmupTicks,
            qgetenv("QT_QPA_PLATFORM").constData(), kProbeMs,
            RunQueueWait().Available() ? "" : " (not known here: no /proc/thread-self/schedstat)");
        PrintHeader();

        const RowFigures idle = MeasureIdle(settings, answers);
        PrintRow("idle event loop (no window)", idle, idle);
        const RowFigures rest = MeasureWindow("", settings, answers, false);
        PrintRow("window at rest (Timer1 stopped)", rest, idle, nullptr, true);
        PrintRow("host, own address steady", MeasureWindow("", settings, answers), idle, &rest,
                 true);
        {
            const ChangingOwnAddress changing;
            PrintRow("host, own address new each tick", MeasureWindow("", settings, answers), idle,
                     &rest, true);
        }

        std::optional<StunServer> server;
        try {
            server.emplace();
        } catch (const std::exception& e) {
            std::printf("%s rows skipped: %s\n", kStunSource.c_str(), e.what());
            status = 1;
        }
        if (server) {
            PrintRow(kStunSource + ", own steady", MeasureWindow(kStunSource, settings, answers),
                     idle, &rest, true);
            const ChangingOwnAddress changing;
            PrintRow(kStunSource + ", own new each tick",
                     MeasureWindow(kStunSource, settings, answers), idle, &rest, true);
        }
        server.reset();
        // The reference again, to show how much the machine's load moved during the run.
        PrintRow("idle event loop, again at the end", MeasureIdle(settings, answers), idle);

        std::printf(
            "\nOwn address new each tick: the resolver answers a new address every time, so each "
            "own answer is a change;\nfor host it rewrites the address field, for STUN it starts "
            "a STUN query whose answer the window's thread\nthen handles (public). The max "
            "columns take in pauses of the whole machine (in a virtual machine, its host\nholding "
            "the CPU, which the run-queue wait does not see): read them against the idle rows, and "
            "the medians\nfirst. A 1000 ms tick holds ten times as many probe timeouts as a "
            "100 ms one, so its longest stall from noise\nalone may come out a little longer.\n");
        std::filesystem::current_path(previous);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tick_bench: %s\n", e.what());
        status = interrupted != 0 ? 128 + interrupted : 1;
    }
    return status;
}
