// The router's change on the page: how long from the router's outside address changing to the
// new page on the FTP server, with the router's announcements and with only the five-minute
// check (shortened to 5 s for the comparison), each a few times against Debian's miniupnpd in
// network namespaces (bench/router_latency.sh). Prints each run, the medians and their ratio;
// asserts nothing about the numbers. Needs root; says so and ends without it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#ifndef HAILPOST_SOURCE_DIR
#error "HAILPOST_SOURCE_DIR names the source tree"
#endif
#ifndef HAILPOST_BINARY
#error "HAILPOST_BINARY names the hailpost program"
#endif

namespace {

constexpr int kRuns = 3;

// One run of the script in mode: its latency in milliseconds, or -1 (said).
long Measure(const std::string& mode) {
    const std::string command = std::string("bash ") + HAILPOST_SOURCE_DIR +
                                "/bench/router_latency.sh " + HAILPOST_BINARY + " " + mode;
    std::FILE* run = popen(command.c_str(), "r");
    if (run == nullptr) return -1;
    long latency = -1;
    char line[256];
    while (std::fgets(line, sizeof line, run) != nullptr) {
        long value = 0;
        if (std::sscanf(line, "LATENCY_MS %ld", &value) == 1) latency = value;
    }
    const int status = pclose(run);
    if (status != 0) std::printf("%s: the run failed (status %d)\n", mode.c_str(), status);
    return latency;
}

long Median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main() {
    if (geteuid() != 0) {
        std::printf("router_bench: skipped, it needs root (network namespaces)\n");
        return 0;
    }
    std::vector<long> announced;
    std::vector<long> fallback;
    for (int i = 0; i < kRuns; ++i) {
        for (auto [mode, into] : {std::pair{"announce", &announced}, {"fallback", &fallback}}) {
            const long ms = Measure(mode);
            std::printf("%-8s run %d: %ld ms\n", mode, i + 1, ms);
            std::fflush(stdout);
            if (ms >= 0) into->push_back(ms);
        }
    }
    const long a = Median(announced);
    const long f = Median(fallback);
    std::printf("median with announcements: %ld ms; with the 5 s check alone: %ld ms", a, f);
    if (a > 0 && f > 0)
        std::printf("; ratio %.1f", static_cast<double>(f) / static_cast<double>(a));
    std::printf("\n");
    return 0;
}
