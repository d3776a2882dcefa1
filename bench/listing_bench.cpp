// Listing parser throughput, and how its cost grows with the length of one line.
//
// Lines per second for everyday Unix and DOS lines. Then one Unix-looking line of 64 KiB and one
// of 1 MiB whose name has no blank, so that finding the last blank dominates: the time ratio of
// the two is printed at the end. Linear growth gives about 16; a search over every suffix would
// give about 256.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "net/tcpip.h"

namespace {

void BM_UnixLine(benchmark::State& state) {
    const std::vector<std::string> lines = {
        "-rw-r--r--   1 user     group        1234 Jan 15 12:34 index.htm",
        "drwxr-xr-x   2 user     group         512 Dec  1  1998 public_html",
        "-rw-r--r--    1 0        0            4096 Jul 04 18:30 photos-2026-summer.tar.gz",
        "-rw-r--r--   1 root     root     3221225472 Feb 28  2001 big.iso",
    };
    t_filedata entry;
    std::size_t i = 0;
    for (auto _ : state) {
        ParseListLine(lines[i++ & 3], entry);
        benchmark::DoNotOptimize(entry);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnixLine);

void BM_DosLine(benchmark::State& state) {
    const std::vector<std::string> lines = {
        "01-15-99  03:45PM       <DIR>          public_html",
        "01-15-99  03:45PM                 1234 index.htm",
        "12-31-98  11:59AM              7340032 photos-2026-summer.zip",
        "02-28-2001  09:07AM                  5 readme.txt",
    };
    t_filedata entry;
    std::size_t i = 0;
    for (auto _ : state) {
        ParseListLine(lines[i++ & 3], entry);
        benchmark::DoNotOptimize(entry);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DosLine);

// A Unix line whose name fills it up to the given length without a blank.
std::string LongUnixLine(std::size_t length) {
    std::string line = "-rw-r--r--   1 user     group        1234 Jan 15 12:34 ";
    line.append(length - line.size(), 'x');
    return line;
}

void BM_LongLine(benchmark::State& state) {
    const std::string line = LongUnixLine(static_cast<std::size_t>(state.range(0)));
    t_filedata entry;
    for (auto _ : state) {
        ParseListLine(line, entry);
        benchmark::DoNotOptimize(entry);
    }
    if (entry.filetype != 2 || entry.size != 1234) state.SkipWithError("long line did not parse");
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LongLine)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The console report, keeping each run's CPU time per iteration (the median of the
// repetitions where there are several) for the ratio; the machine is shared, so wall time wanders.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Plain text: the report mostly lands in logs.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                nanoseconds_[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedCPUTime() * 1e9 /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    double Nanoseconds(const std::string& name) const {
        const auto it = nanoseconds_.find(name);
        return it == nanoseconds_.end() ? 0 : it->second;
    }

  private:
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double small = reporter.Nanoseconds("BM_LongLine/65536");
    const double large = reporter.Nanoseconds("BM_LongLine/1048576");
    if (small > 0 && large > 0)
        std::printf(
            "1 MiB line / 64 KiB line: %.1f times the time for 16 times the length "
            "(linear: ~16, quadratic: ~256)\n",
            large / small);
    benchmark::Shutdown();
    return 0;
}
