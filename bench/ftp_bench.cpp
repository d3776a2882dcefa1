// FTP client throughput and session time against libcurl, measured in one run against the same
// local vsftpd (started here from tests/servers/, loopback only), with raw loopback TCP as the
// ceiling. Prints the figures and the ratios; no pass or fail. Each throughput row also gives
// libcurl with 32512-byte buffers (T_FTP's fixed block size) and T_FTP's socket receive buffer,
// to tell what the block size costs from what the client does. A last group of rows runs both
// against a server that sends a download's or listing's final reply only once the client has
// closed its end of the data connection (LingeringFtpServer, started and stopped here).
//
//   ftp_bench [--quick]      (--quick: fewer repetitions and no 100 MiB transfers)
//
// Needs root (vsftpd logs local users in through PAM).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LingeringFtpServer.h"
#include "net/ip_misc.h"
#include "net/tcpip.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHost = "127.0.0.1";
constexpr int kPort = 21031;
const std::string kState = "/tmp/hailpost-ftp-bench";

struct Server {
    std::string user = "hp_bench";
    std::string password;
    uint16_t port = kPort;
};

Server StartServer() {
    const std::string script = std::string(HAILPOST_SOURCE_DIR) + "/tests/servers/start_vsftpd.sh";
    const std::string cmd = "sh " + script + " " + kState + " " + kHost + " " +
                            std::to_string(kPort) + " 21500 21599 hp_bench >/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("vsftpd did not start");
    Server s;
    std::ifstream in(kState + "/password");
    std::getline(in, s.password);
    return s;
}

void StopServer() {
    const std::string cmd =
        "sh " + std::string(HAILPOST_SOURCE_DIR) + "/tests/servers/stop_server.sh " + kState;
    [[maybe_unused]] int rc = std::system(cmd.c_str());
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Best of n runs of f, in seconds: the least disturbed run on a shared machine.
double Best(int n, const std::function<void()>& f) {
    double best = 1e9;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, Seconds(Clock::now() - t0));
    }
    return best;
}

std::string Payload(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 131 + (i >> 12));
    return s;
}

// ---- T_FTP ----

struct Client {
    T_FTP ftp;
    Client(const Server& server, bool async) {
        ftp.Hostname = kHost;
        ftp.Port = server.port;
        ftp.Username = server.user;
        ftp.Password = server.password;
        ftp.Async = async;
        ftp.Login();
    }
};

// ---- libcurl ----

struct CurlUpload {
    const std::string* data;
    std::size_t at = 0;
};

size_t ReadCallback(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<CurlUpload*>(user);
    const std::size_t n = std::min(size * count, up->data->size() - up->at);
    std::memcpy(buffer, up->data->data() + up->at, n);
    up->at += n;
    return n;
}

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

CURL* CurlHandle(const Server& server, const std::string& name) {
    CURL* c = curl_easy_init();
    const std::string url =
        "ftp://" + std::string(kHost) + ":" + std::to_string(server.port) + "/" + name;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, server.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, server.password.c_str());
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L);  // PASV, as the client under test uses
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    return c;
}

void CurlPerform(CURL* c) {
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc));
}

// The receive buffer T_FTP gives its data sockets, for the like-for-like libcurl handles.
int SameReceiveBuffer(void*, curl_socket_t s, curlsocktype) {
    const int size = 1 << 20;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return CURL_SOCKOPT_OK;
}

// A transfer on a kept connection, driven through a multi handle (which holds the connection
// cache). curl_easy_perform is not used here: on a reused connection libcurl 7.88 starts the
// passive data connection of a download only when its internal wait of up to one second runs
// out, so every download after the first took a second longer and only the first (with its
// login) counted. The short poll bound removes that wait and costs nothing while data flows,
// since the data socket is then among the polled ones.
void CurlTransfer(CURLM* multi, CURL* c) {
    curl_multi_add_handle(multi, c);
    int running = 1;
    CURLcode rc = CURLE_OK;
    while (running) {
        curl_multi_perform(multi, &running);
        if (running) curl_multi_poll(multi, nullptr, 0, 1, nullptr);
    }
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &queued))
        if (m->msg == CURLMSG_DONE && m->easy_handle == c) rc = m->data.result;
    curl_multi_remove_handle(multi, c);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc));
}

// ---- raw loopback TCP ----

double LoopbackSeconds(std::size_t total) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread sender([&] {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        std::vector<char> block(65536, 'x');
        for (std::size_t sent = 0; sent < total;) {
            const ssize_t n = ::send(s, block.data(), std::min(block.size(), total - sent), 0);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(s);
    });
    const int r = ::accept(listener, nullptr, nullptr);
    std::vector<char> block(65536);
    const auto t0 = Clock::now();
    while (::recv(r, block.data(), block.size(), 0) > 0) {
    }
    const double t = Seconds(Clock::now() - t0);
    sender.join();
    ::close(r);
    ::close(listener);
    return t;
}

// ---- peak memory ----

long ResidentBytes() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Highest resident size seen while f runs, less the size before it.
long PeakGrowth(const std::function<void()>& f) {
    const long before = ResidentBytes();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), ResidentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    f();
    done = true;
    sampler.join();
    return peak - before;
}

double MiBps(std::size_t bytes, double seconds) {
    return bytes / 1048576.0 / seconds;
}

// ours, libcurl as it comes, and libcurl set up like ours (context only).
void Row(const char* what, std::size_t bytes, double ours, double curl, double curlSame) {
    std::printf(
        "%-32s %7.1f MiB/s  libcurl %7.1f MiB/s  ratio %5.2fx   (libcurl@32512 %7.1f, "
        "ratio %5.2fx)\n",
        what, MiBps(bytes, ours), MiBps(bytes, curl), curl / ours, MiBps(bytes, curlSame),
        curlSame / ours);
}

// ---- a server that waits for the client's close before its final reply ----

// A Unix listing of lines files, as LIST sends it.
std::string ListingText(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "-rw-r--r--   1 ftp      ftp      %9d Jan 15 12:34 file%04d.bin\r\n",
                      1000 + i * 37, i);
        text += line;
    }
    return text;
}

double MedianOf(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// A 64 MiB download and a listing session (login, LIST, logout), T_FTP in both modes and libcurl,
// against the same LingeringFtpServer. A client that reads the final reply before closing its end
// waits out the server's 10 s limit on every transfer.
void LingeringRows(bool quick) {
    const std::size_t size = std::size_t{64} << 20;
    const std::string data = Payload(size);
    const std::string listing = ListingText(200);
    LingeringFtpServer server("big.bin", data, listing);
    server.Start();
    Server at;
    at.user = "bench";
    at.password = "bench";
    at.port = server.Port();

    const int reps = quick ? 3 : 5;
    CURLM* multi = curl_multi_init();
    std::string sink;
    sink.reserve(size);
    CURL* down = CurlHandle(at, "big.bin");
    curl_easy_setopt(down, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(down, CURLOPT_WRITEDATA, &sink);
    double curlDown = 1e9, ourDown[2] = {1e9, 1e9};
    {
        Client blocking(at, false), async(at, true);
        for (int r = 0; r < reps; ++r) {
            curlDown = std::min(curlDown, Best(1, [&] {
                                    sink.clear();
                                    CurlTransfer(multi, down);
                                }));
            if (sink != data) throw std::runtime_error("libcurl download (lingering) differs");
            for (int m = 0; m < 2; ++m) {
                T_FTP& ftp = (m == 0 ? blocking : async).ftp;
                ftp.URI = "big.bin";
                ourDown[m] = std::min(ourDown[m], Best(1, [&] {
                                          ftp.DataStream.Clear();
                                          ftp.Download();
                                      }));
                if (ftp.DataStream.View() != data)
                    throw std::runtime_error("T_FTP download (lingering) differs");
            }
        }
        blocking.ftp.Logout();
        async.ftp.Logout();
    }
    curl_easy_cleanup(down);
    curl_multi_cleanup(multi);
    for (int m = 0; m < 2; ++m)
        std::printf("%-40s %7.1f MiB/s  libcurl %7.1f MiB/s  ratio %5.2fx (target >= 0.9x)\n",
                    m == 0 ? "lingering download 64 MiB, blocking"
                           : "lingering download 64 MiB, message-driven",
                    MiBps(size, ourDown[m]), MiBps(size, curlDown), curlDown / ourDown[m]);

    // Whole sessions, each on a new control connection: login, LIST, logout. libcurl runs
    // through a multi handle of its own (QUIT when that is cleaned up), driven as CurlTransfer
    // drives it: through curl_easy_perform its median session took about 200 ms instead of about
    // 2 ms in some runs, a wait inside libcurl that its poll loop with a 1 ms bound does not
    // show. The runs alternate, so that a change in the machine's load falls on all alike.
    const int sessions = quick ? 20 : 60;
    const std::size_t lines = std::count(listing.begin(), listing.end(), '\n');
    std::string listingLf = listing;
    listingLf.erase(std::remove(listingLf.begin(), listingLf.end(), '\r'), listingLf.end());
    auto ourSessionRun = [&](bool async) {
        T_FTP ftp;
        ftp.Hostname = kHost;
        ftp.Port = at.port;
        ftp.Username = at.user;
        ftp.Password = at.password;
        ftp.Async = async;
        ftp.Login();
        ftp.GetDirectory("/");
        if (ftp.Listing.size() != lines)
            throw std::runtime_error("T_FTP listing (lingering) differs");
        ftp.Logout();
    };
    auto curlSessionRun = [&] {
        std::string text;
        CURLM* own = curl_multi_init();
        CURL* c = CurlHandle(at, "");  // a URL ending in '/' lists the directory
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteCallback);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &text);
        CurlTransfer(own, c);
        curl_easy_cleanup(c);
        curl_multi_cleanup(own);  // QUIT, and the connection closed
        // An ASCII listing reaches libcurl's caller with LF line ends.
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        if (text != listingLf) throw std::runtime_error("libcurl listing (lingering) differs");
    };
    std::vector<double> ourRuns[2], curlRuns;
    for (int r = 0; r < sessions; ++r) {
        ourRuns[0].push_back(Best(1, [&] { ourSessionRun(false); }));
        ourRuns[1].push_back(Best(1, [&] { ourSessionRun(true); }));
        curlRuns.push_back(Best(1, curlSessionRun));
    }
    // Median and best of each: a session is a dozen round trips of well under a millisecond, so
    // a few milliseconds of scheduling delay on this shared machine (a thread woken late, on
    // either side) can shift the median of a whole run; the best run shows the clients alone.
    const double curlMedian = MedianOf(curlRuns);
    const double curlBest = *std::min_element(curlRuns.begin(), curlRuns.end());
    for (int m = 0; m < 2; ++m) {
        const double median = MedianOf(ourRuns[m]);
        const double best = *std::min_element(ourRuns[m].begin(), ourRuns[m].end());
        std::printf(
            "%-40s %7.2f ms     libcurl %7.2f ms     time ratio %5.2fx (target <= 1.2x)   "
            "(best %.2f ms, libcurl %.2f ms, ratio %.2fx)\n",
            m == 0 ? "lingering listing session, blocking"
                   : "lingering listing session, message-driven",
            median * 1e3, curlMedian * 1e3, median / curlMedian, best * 1e3, curlBest * 1e3,
            best / curlBest);
    }
    server.Stop();
    std::printf("lingering server's waits: %d ended by the client's close, %d by its 10 s limit\n",
                server.ClosedByClient(), server.LimitReached());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    StartSockets();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const Server server = StartServer();
    int status = 0;
    try {
        const double raw = LoopbackSeconds(std::size_t{100} << 20);
        const double rawMiBps = MiBps(std::size_t{100} << 20, raw);
        std::printf("raw loopback TCP: %.1f MiB/s\n\n", rawMiBps);

        std::vector<std::size_t> sizes = {std::size_t{1} << 20};
        if (!quick) sizes.push_back(std::size_t{100} << 20);
        double worstRatio = 1e9, worstOfRaw = 1e9;
        for (const std::size_t size : sizes) {
            const std::string data = Payload(size);
            const int reps = size < (std::size_t{10} << 20) ? (quick ? 10 : 30) : 5;
            const std::string mib = std::to_string(size >> 20) + " MiB";

            // libcurl keeps its control connection between transfers, as T_FTP stays logged in.
            // Two sets of handles: libcurl as it comes (a 64 KiB upload buffer, a 16 KiB
            // download buffer) and, as a like-for-like reference, libcurl with 32512-byte
            // buffers (the block size T_FTP is held to) and T_FTP's 1 MiB socket receive buffer.
            CURLM* multi = curl_multi_init();
            CurlUpload source{&data};
            std::string sink;
            sink.reserve(size);
            CURL* up[2];
            CURL* down[2];
            for (int k = 0; k < 2; ++k) {
                up[k] = CurlHandle(server, "curl.bin");
                curl_easy_setopt(up[k], CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(up[k], CURLOPT_READFUNCTION, ReadCallback);
                curl_easy_setopt(up[k], CURLOPT_READDATA, &source);
                curl_easy_setopt(up[k], CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
                down[k] = CurlHandle(server, "curl.bin");
                curl_easy_setopt(down[k], CURLOPT_WRITEFUNCTION, WriteCallback);
                curl_easy_setopt(down[k], CURLOPT_WRITEDATA, &sink);
            }
            curl_easy_setopt(up[1], CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kBufferSize));
            curl_easy_setopt(down[1], CURLOPT_BUFFERSIZE, static_cast<long>(kBufferSize));
            for (CURL* h : {up[1], down[1]})
                curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, SameReceiveBuffer);
            Client blocking(server, false), async(server, true);
            for (Client* c : {&blocking, &async}) {
                c->ftp.URI = c == &blocking ? "blocking.bin" : "async.bin";
                c->ftp.DataStream.Write(data);
            }

            // The runs of the clients alternate, so that a change in the machine's load falls on
            // all of them alike; the best run of each counts.
            double curlUp[2] = {1e9, 1e9}, curlDown[2] = {1e9, 1e9};
            double ourUp[2] = {1e9, 1e9}, ourDown[2] = {1e9, 1e9};
            for (int r = 0; r < reps; ++r) {
                for (int k = 0; k < 2; ++k)
                    curlUp[k] = std::min(curlUp[k], Best(1, [&] {
                                             source.at = 0;
                                             CurlTransfer(multi, up[k]);
                                         }));
                for (int m = 0; m < 2; ++m) {
                    T_FTP& ftp = (m == 0 ? blocking : async).ftp;
                    ourUp[m] = std::min(ourUp[m], Best(1, [&] { ftp.Upload(); }));
                }
                for (int k = 0; k < 2; ++k) {
                    curlDown[k] = std::min(curlDown[k], Best(1, [&] {
                                               sink.clear();
                                               CurlTransfer(multi, down[k]);
                                           }));
                    if (sink != data) throw std::runtime_error("libcurl download differs");
                }
                for (int m = 0; m < 2; ++m) {
                    T_FTP& ftp = (m == 0 ? blocking : async).ftp;
                    ourDown[m] = std::min(ourDown[m], Best(1, [&] {
                                              ftp.DataStream.Clear();
                                              ftp.Download();
                                          }));
                }
            }
            for (int k = 0; k < 2; ++k) {
                curl_easy_cleanup(up[k]);
                curl_easy_cleanup(down[k]);
            }
            curl_multi_cleanup(multi);
            if (size >= (std::size_t{100} << 20))
                std::printf("libcurl 100 MiB vs raw loopback: upload %.0f%%, download %.0f%%\n",
                            MiBps(size, curlUp[0]) / rawMiBps * 100,
                            MiBps(size, curlDown[0]) / rawMiBps * 100);

            for (int m = 0; m < 2; ++m) {
                Client& c = m == 0 ? blocking : async;
                if (c.ftp.DataStream.View() != data)
                    throw std::runtime_error("T_FTP download differs");
                const char* mode = m == 1 ? "message-driven" : "blocking";
                Row(("upload " + mib + ", " + mode).c_str(), size, ourUp[m], curlUp[0], curlUp[1]);
                Row(("download " + mib + ", " + mode).c_str(), size, ourDown[m], curlDown[0],
                    curlDown[1]);
                worstRatio = std::min({worstRatio, curlUp[0] / ourUp[m], curlDown[0] / ourDown[m]});
                if (size >= (std::size_t{100} << 20)) {
                    worstOfRaw = std::min({worstOfRaw, MiBps(size, ourUp[m]) / rawMiBps,
                                           MiBps(size, ourDown[m]) / rawMiBps});
                    c.ftp.DataStream.Seek(0);
                    const long growth = PeakGrowth([&] { c.ftp.Upload(); });
                    std::printf("  peak memory growth while uploading %s (%s): %.1f MiB\n",
                                mib.c_str(), mode, growth / 1048576.0);
                }
                c.ftp.Logout();
            }
            std::printf("\n");
        }

        // One whole publish session: login, PASV, STOR of 1 KiB, QUIT.
        const std::string page = Payload(1024);
        const int sessions = quick ? 10 : 40;
        auto ourSessionRun = [&] {
            T_FTP ftp;
            ftp.Hostname = kHost;
            ftp.Port = kPort;
            ftp.Username = server.user;
            ftp.Password = server.password;
            ftp.Async = true;
            ftp.Login();
            ftp.URI = "page.htm";
            ftp.DataStream.Write(page);
            ftp.Upload();
            ftp.Logout();
        };
        auto curlSessionRun = [&] {
            CURL* c = CurlHandle(server, "page_curl.htm");
            CurlUpload source{&page};
            curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadCallback);
            curl_easy_setopt(c, CURLOPT_READDATA, &source);
            curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(page.size()));
            CurlPerform(c);
            curl_easy_cleanup(c);  // sends QUIT and closes
        };
        std::vector<double> ours, theirs;
        for (int r = 0; r < sessions; ++r) {
            ours.push_back(Best(1, ourSessionRun));
            theirs.push_back(Best(1, curlSessionRun));
        }
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        const double ourSession = ours[ours.size() / 2], curlSession = theirs[theirs.size() / 2];
        std::printf("publish session (1 KiB): %.2f ms   libcurl %.2f ms   time ratio %.2fx\n",
                    ourSession * 1e3, curlSession * 1e3, ourSession / curlSession);
        std::printf("\nworst throughput ratio to libcurl: %.2fx (target >= 1.0x)\n", worstRatio);
        if (!quick)
            std::printf("worst 100 MiB throughput vs raw loopback: %.0f%% (target >= 50%%)\n",
                        worstOfRaw * 100);

        std::printf("\n");
        LingeringRows(quick);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ftp_bench: %s\n", e.what());
        status = 1;
    }
    StopServer();
    curl_global_cleanup();
    StopSockets();
    return status;
}
