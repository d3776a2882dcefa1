// A publish to several targets at once (publish/TargetsRun.h), against FTP servers of its own on
// loopback (the scripted FTP server's serving mode behind a front that holds each greeting back):
//
//   1. three targets whose servers each withhold their greeting for 1 s: the wall time of one
//      publish to all three, which runs them at once (about 1 s, not 3 s);
//   2. a publish to 10 targets against 10 single publishes to the same servers, in the same run:
//      the CPU time (user + system) and the growth of the peak resident memory of each, and
//      their ratios.
//
// Prints the figures; no pass or fail.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/Settings.h"
#include "publish/PageTemplate.h"
#include "publish/TargetsRun.h"
#include "support/LoopbackPeer.h"
#include "support/ScriptedFtpServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A port in front of a server: each connection is carried to the server after holdMs, so the
// server's greeting comes that much later. One thread per connection.
class HeldFront {
  public:
    HeldFront(uint16_t serverPort, int holdMs)
        : serverPort_(serverPort), holdMs_(holdMs), thread_([this] { Run(); }) {}
    ~HeldFront() {
        stop_ = true;
        thread_.join();
        for (std::thread& t : sessions_) t.join();
    }
    uint16_t Port() const { return listener_.Port(); }

  private:
    void Run() {
        while (!stop_) {
            LoopbackPeer client = listener_.Accept(50);
            if (!client.Connected()) continue;
            sessions_.emplace_back([this, client = std::move(client)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs_));
                LoopbackPeer server = LoopbackPeer::Connect("127.0.0.1", serverPort_);
                if (server.Connected()) RelayBetween(client.Fd(), server.Fd(), stop_, 50);
            });
        }
    }
    LoopbackListener listener_;
    uint16_t serverPort_;
    int holdMs_;
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> sessions_;
    std::thread thread_;
};

// One target of the benchmark: its own server, held back by front.
struct Place {
    std::unique_ptr<ScriptedFtpServer> server;
    std::unique_ptr<HeldFront> front;
};

std::vector<Place> Places(int count, int holdMs) {
    std::vector<Place> places;
    for (int i = 0; i < count; ++i) {
        Place place;
        place.server = ScriptedFtpServer::Serving({"myip.htm", "", ""});
        place.server->Start();
        place.front = std::make_unique<HeldFront>(place.server->Port(), holdMs);
        places.push_back(std::move(place));
    }
    return places;
}

TargetSettings TargetAt(const std::string& name, uint16_t port) {
    TargetSettings target;
    target.name = name;
    target.webPage = "myip.htm";
    target.server = "127.0.0.1:" + std::to_string(port);
    target.user = "jo";
    target.password = "bench";
    target.options.security = FtpSecurity::Plain;
    target.options.timeout = 10;
    return target;
}

std::vector<TargetSettings> TargetsOf(const std::vector<Place>& places) {
    std::vector<TargetSettings> targets;
    for (std::size_t i = 0; i < places.size(); ++i) {
        std::string name = kMainTargetName;
        if (i > 0) {
            name = "t";
            name += std::to_string(i);
        }
        targets.push_back(TargetAt(name, places[i].front->Port()));
    }
    return targets;
}

// One publish to targets; false when any failed (said).
bool PublishTo(const std::vector<TargetSettings>& targets, const std::string& settingsFile) {
    PageTemplate page;
    PublishRunSetup setup;
    setup.settingsFile = settingsFile;
    setup.origin = "targets_bench";
    TargetsRun run(targets, page, setup);
    PageSettings first;
    first.email = "jo@example.com";
    first.webPage = targets.front().webPage;
    first.server = targets.front().server;
    first.user = targets.front().user;
    first.password = targets.front().password;
    const TargetsOutcome outcome =
        run.Publish(first, true, PublishSaves::Nothing, PageAddress::FromText("203.0.113.9"));
    if (!outcome.AllPublished()) std::fprintf(stderr, "%s\n", outcome.Details().c_str());
    return outcome.AllPublished();
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The peak resident memory in KiB (VmHWM), and its reset to what is resident now.
long PeakKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}
long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Cost {
    double seconds = 0;
    double cpu = 0;
    long peakGrowthKiB = 0;
};

template <class Work>
Cost Measure(Work&& work) {
    ResetPeak();
    const long before = ResidentKiB();
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    work();
    Cost cost;
    cost.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cost.cpu = CpuSeconds() - cpu;
    cost.peakGrowthKiB = PeakKiB() - before;
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    const std::string settingsFile = work.filePath("hailpost.ini").toStdString();
    std::ofstream(settingsFile) << "[Page]\r\nFile=myip.htm\r\n";

    {
        const std::vector<Place> held = Places(3, 1000);
        bool ok = true;
        const Cost once = Measure([&] { ok = PublishTo(TargetsOf(held), settingsFile); });
        std::printf(
            "3 targets, each greeting held 1 s: one publish to all took %.2f s (%s 1.5 s)%s\n",
            once.seconds, once.seconds <= 1.5 ? "within" : "beyond", ok ? "" : "; a target failed");
    }

    const std::vector<Place> places = Places(10, 0);
    const std::vector<TargetSettings> targets = TargetsOf(places);
    PublishTo(targets, settingsFile);  // warm-up: the page template, the first connections
    bool ok = true;
    const Cost singles = Measure([&] {
        for (const TargetSettings& target : targets) ok = PublishTo({target}, settingsFile) && ok;
    });
    const Cost together = Measure([&] { ok = PublishTo(targets, settingsFile) && ok; });
    std::printf("10 single publishes: %.3f s, CPU %.3f s, peak memory +%ld KiB\n", singles.seconds,
                singles.cpu, singles.peakGrowthKiB);
    std::printf("1 publish to 10 targets: %.3f s, CPU %.3f s, peak memory +%ld KiB\n",
                together.seconds, together.cpu, together.peakGrowthKiB);
    std::printf("ratios (10 at once / 10 single): wall %.2f, CPU %.2f, peak memory %.2f%s\n",
                together.seconds / singles.seconds, together.cpu / singles.cpu,
                singles.peakGrowthKiB > 0 ? static_cast<double>(together.peakGrowthKiB) /
                                                static_cast<double>(singles.peakGrowthKiB)
                                          : 0.0,
                ok ? "" : " (a publish failed)");
    return 0;
}
