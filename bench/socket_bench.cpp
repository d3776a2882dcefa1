// The socket layer's costs on this machine:
//  - GetCurrentAddress per call (the window runs it every second on its one thread);
//  - the CPU time a receive uses while it waits 2 s for a silent peer, in the message-driven
//    wait (AsyncWait) and in the retry on a non-blocking socket; reported as cpu_per_wall, the
//    ratio of process CPU time to wall time during the wait (target: below 0.02).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "net/tcpip.h"
#include "settings/Wmiscio.h"

namespace {

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A listening socket on 127.0.0.1 with a port the system picks, through the platform layer.
struct Listener {
    Listener() {
        s = winsock::socket(winsock::kAF_INET, winsock::kSOCK_STREAM, 0);
        winsock::SockAddrIn a;
        a.family = winsock::kAF_INET;
        a.addr = winsock::htonl(0x7F000001u);
        for (uint16_t p = 40000 + static_cast<uint16_t>(getpid() % 1000); p < 65000; p += 7) {
            a.port = winsock::htons(p);
            if (winsock::bind(s, &a, sizeof a) == 0) {
                port = p;
                break;
            }
        }
        winsock::listen(s, 2);
    }
    ~Listener() { winsock::closesocket(s); }
    SOCKET s = -1;
    uint16_t port = 0;
};

void BM_GetCurrentAddress(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(GetCurrentAddress());
}
BENCHMARK(BM_GetCurrentAddress)->Unit(benchmark::kMicrosecond);

// Arg 1: the message-driven wait (socket registered for reads, AsyncWait set);
// arg 0: a non-blocking socket without AsyncWait (the retry).
void BM_ReceiveWaitsForSilentPeer(benchmark::State& state) {
    const bool messageDriven = state.range(0) == 1;
    Listener listener;
    T_TcpIp tcp;
    tcp.Hostname = "127.0.0.1";
    tcp.RemotePort = listener.port;
    tcp.Login();
    // The IPv4 overload: the peer is on 127.0.0.1, and its address is not wanted.
    const SOCKET peer =
        winsock::accept(listener.s, static_cast<winsock::SockAddrIn*>(nullptr), nullptr);
    winsock::WSAAsyncSelect(tcp.Socket, tcp.WindowHandle, SocketMessage,
                            messageDriven ? winsock::kFD_READ : 0);
    tcp.AsyncWait = messageDriven;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        std::thread later([peer] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            winsock::send(peer, "x", 1, 0);
        });
        const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double wall0 = Seconds(CLOCK_MONOTONIC);
        int count = 0;
        tcp.ReceiveData(tcp.Socket, tcp.Buffer.data(), count, kBufferSize);
        cpu += Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        wall += Seconds(CLOCK_MONOTONIC) - wall0;
        later.join();
        if (count != 1) state.SkipWithError("the receive did not get the byte");
    }
    winsock::closesocket(peer);
    state.counters["cpu_per_wall"] = wall > 0 ? cpu / wall : 0;
    state.counters["cpu_ms"] = cpu * 1000;
}
BENCHMARK(BM_ReceiveWaitsForSilentPeer)
    ->ArgName("message_driven")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the event loop the message-driven wait dispatches
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
