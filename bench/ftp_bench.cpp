// FTP client throughput and session time against libcurl, measured in one run against the same
// local vsftpd (started here from tests/servers/, loopback only), with raw loopback TCP as the
// ceiling. Prints the figures and the ratios; no pass or fail. Each throughput row also gives
// libcurl with 32512-byte buffers (T_FTP's fixed block size) and T_FTP's socket receive buffer,
// to tell what the block size costs from what the client does. A last group of rows runs both
// against a server that sends a download's or listing's final reply only once the client has
// closed its end of the data connection (the scripted server's serving mode, started and stopped
// here), and
// 64 MiB uploads to it. The FTPS rows run both over explicit TLS (AUTH TLS, data connections under
// PROT P) against a second vsftpd started with TLS, libcurl verifying the server's certificate
// against the same test CA. Throughput rows give the best run of each client (and the ratio of
// the bests) and the median run (and the ratio of the medians).
//
// The IPv6 rows run both against a third vsftpd on ::1 (EPSV on both sides): a 64 MiB download
// and upload, and the publish session.
//
//   ftp_bench [--quick] [--runs] [--ftps | --uploads | --downloads | --ipv6]
//       --quick: fewer repetitions and no 100 MiB transfers
//       --ftps: the FTPS rows only
//       --uploads: the plain 64 MiB upload rows only (vsftpd and the lingering server)
//       --downloads: the plain 64 MiB download rows only (vsftpd and the lingering server)
//       --ipv6: the IPv6 rows only
//       --runs: every run's throughput under its row, in the order the runs were made
//
// Needs root (vsftpd logs local users in through PAM).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "net/ip_misc.h"
#include "net/tcpip.h"
#include "support/ScriptedFtpServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Which plain transfer rows a run prints: all of them (with the sessions), or one direction's.
enum class Rows { All, Uploads, Downloads };

// --runs: each throughput row is followed by the figure of every run of both clients.
bool gPrintRuns = false;

constexpr const char* kHost = "127.0.0.1";

// Where one vsftpd of the bench runs: its state folder, control port, passive port range and
// account, and whether it speaks explicit TLS.
struct ServerSetup {
    std::string state;
    uint16_t port;
    int pasvMin, pasvMax;
    std::string user;
    bool tls;
    std::string host = kHost;  // the loopback address it listens on
};
const ServerSetup kPlainSetup{"/tmp/hailpost-ftp-bench", 21031, 21500, 21599, "hp_bench", false};
const ServerSetup kTlsSetup{
    "/tmp/hailpost-ftp-bench-tls", 21033, 21600, 21699, "hp_bench_tls", true};
const ServerSetup kIpv6Setup{
    "/tmp/hailpost-ftp-bench6", 21035, 21700, 21799, "hp_bench6", false, "::1"};

struct Server {
    std::string host = kHost;
    std::string user;
    std::string password;
    uint16_t port = 0;
    std::string ca;  // the CA file that the TLS server's certificate verifies against; empty: plain
};

void StopServer(const ServerSetup& setup) {
    const std::string cmd =
        "sh " + std::string(HAILPOST_SOURCE_DIR) + "/tests/servers/stop_server.sh " + setup.state;
    [[maybe_unused]] int rc = std::system(cmd.c_str());
}

Server StartServer(const ServerSetup& setup) {
    const std::string script = std::string(HAILPOST_SOURCE_DIR) + "/tests/servers/start_vsftpd.sh";
    // The server serves from memory, so that its disk is not what the upload rows measure.
    const std::string cmd = "HAILPOST_SERVE_DIR=/dev/shm sh " + script + " " + setup.state + " " +
                            setup.host + " " + std::to_string(setup.port) + " " +
                            std::to_string(setup.pasvMin) + " " + std::to_string(setup.pasvMax) +
                            " " + setup.user + (setup.tls ? " tls" : "") + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        StopServer(setup);  // whatever part of the start was done (the account) is undone
        throw std::runtime_error("vsftpd did not start on port " + std::to_string(setup.port));
    }
    Server s;
    s.host = setup.host;
    s.user = setup.user;
    s.port = setup.port;
    std::ifstream in(setup.state + "/password");
    std::getline(in, s.password);
    std::ifstream env(setup.state + "/server.env");
    for (std::string line; std::getline(env, line);)
        if (line.rfind("ca=", 0) == 0) s.ca = line.substr(3);
    if (setup.tls && s.ca.empty()) {
        StopServer(setup);
        throw std::runtime_error("the TLS vsftpd named no CA file");
    }
    return s;
}

// A server of the bench for as long as this lives: stopped (its account deleted) on every way
// out, an exception included.
class RunningServer {
  public:
    explicit RunningServer(const ServerSetup& setup) : setup_(setup), server_(StartServer(setup)) {}
    ~RunningServer() { StopServer(setup_); }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;
    const Server& Get() const { return server_; }

  private:
    ServerSetup setup_;
    Server server_;
};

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

double MedianOf(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// Every timed run of one client in one kind of transfer, in seconds.
struct Runs {
    std::vector<double> seconds;
    // CPU seconds of each run: the client's thread, and the server's processes (vsftpd's, when
    // known). Empty when not measured.
    std::vector<double> clientCpu, serverCpu;
    void Add(double s) { seconds.push_back(s); }
    double Least() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Median() const { return MedianOf(seconds); }
};

// CPU time used so far by the calling thread and by every process running as uid (vsftpd's
// session processes take the account's uid at login), in seconds.
struct CpuSample {
    double thread = 0, server = 0;
};

CpuSample SampleCpu(uid_t uid) {
    CpuSample sample;
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    sample.thread = ts.tv_sec + ts.tv_nsec * 1e-9;
    if (uid == 0) return sample;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return sample;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != uid) continue;
        // schedstat: nanoseconds on a CPU, then waiting, then time slices.
        std::ifstream in(dir + "/schedstat");
        double ns = 0;
        if (in >> ns) sample.server += ns * 1e-9;
    }
    ::closedir(proc);
    return sample;
}

std::string Payload(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 131 + (i >> 12));
    return s;
}

// ---- T_FTP ----

// A client of server: over explicit TLS, trusting the server's CA, when the server has one.
void Configure(T_FTP& ftp, const Server& server, bool async) {
    ftp.Hostname = server.host;
    ftp.Port = server.port;
    ftp.Username = server.user;
    ftp.Password = server.password;
    ftp.Async = async;
    if (!server.ca.empty()) {
        ftp.Security = FtpSecurity::Tls;
        ftp.CaFile = server.ca;
    }
}

struct Client {
    T_FTP ftp;
    Client(const Server& server, bool async, bool login = true) {
        Configure(ftp, server, async);
        if (login) ftp.Login();
    }
};

// One run into runs: its time (what run returns) and the CPU it took, the calling thread's and
// that of the processes running as serverUid (none when 0).
void AddRun(Runs& runs, uid_t serverUid, const std::function<double()>& run) {
    const CpuSample before = SampleCpu(serverUid);
    const double seconds = run();
    const CpuSample after = SampleCpu(serverUid);
    runs.Add(seconds);
    runs.clientCpu.push_back(after.thread - before.thread);
    if (serverUid != 0) runs.serverCpu.push_back(after.server - before.server);
}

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
    const bool ipv6 = server.host.find(':') != std::string::npos;
    const std::string url = "ftp://" + (ipv6 ? "[" + server.host + "]" : server.host) + ":" +
                            std::to_string(server.port) + "/" + name;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, server.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, server.password.c_str());
    // The data connection's command as the client under test sends it: PASV over IPv4, EPSV
    // over IPv6.
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, ipv6 ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (!server.ca.empty()) {
        // Explicit TLS on the control and every data connection, AUTH TLS as T_FTP sends it, the
        // certificate verified against the server's CA and its address.
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
        curl_easy_setopt(c, CURLOPT_CAINFO, server.ca.c_str());
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 1L);
    }
    return c;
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

// Owners of libcurl handles, so that a run that throws still closes its connections (a vsftpd
// session left waiting on one keeps its account from being deleted). A multi handle declared
// after its easy handles goes first, sending QUIT on the connections it holds.
struct CurlEasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlMultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiFree>;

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

// ours against libcurl as it comes, best against best and median against median; libcurl set up
// like ours (best, context only) when given. Ratios are throughput ratios: above 1, ours is faster.
void Row(const std::string& what, std::size_t bytes, const Runs& ours, const Runs& curl,
         const Runs* curlSame = nullptr, const char* target = "") {
    std::printf(
        "%-44s %7.1f MiB/s  libcurl %7.1f MiB/s  ratio %5.2fx%s   median %7.1f / %7.1f, "
        "ratio %5.2fx",
        what.c_str(), MiBps(bytes, ours.Least()), MiBps(bytes, curl.Least()),
        curl.Least() / ours.Least(), target, MiBps(bytes, ours.Median()),
        MiBps(bytes, curl.Median()), curl.Median() / ours.Median());
    if (curlSame != nullptr)
        std::printf("   (libcurl@32512 %7.1f, ratio %5.2fx)", MiBps(bytes, curlSame->Least()),
                    curlSame->Least() / ours.Least());
    std::printf("\n");
    if (gPrintRuns) {
        for (const auto& [who, runs] : {std::pair{"ours", &ours}, std::pair{"libcurl", &curl}}) {
            std::printf("%-44s runs %-7s", "", who);
            for (const double seconds : runs->seconds) std::printf(" %7.1f", MiBps(bytes, seconds));
            std::printf("\n");
        }
    }
    // CPU per MiB moved, median of the runs (a run on a fresh login includes the login): what
    // each client costs, and what the server spends on it (the same server work for the same
    // bytes, unless the client makes it read or write in smaller pieces).
    if (!ours.clientCpu.empty() && !curl.clientCpu.empty()) {
        const double mib = bytes / 1048576.0;
        auto ms = [mib](const std::vector<double>& cpu) { return MedianOf(cpu) * 1e3 / mib; };
        std::printf("%-44s CPU ms/MiB client %6.3f  libcurl %6.3f", "", ms(ours.clientCpu),
                    ms(curl.clientCpu));
        if (!ours.serverCpu.empty() && !curl.serverCpu.empty())
            std::printf("   server %6.3f  with libcurl %6.3f", ms(ours.serverCpu),
                        ms(curl.serverCpu));
        std::printf("\n");
    }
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

// A 64 MiB download, a 64 MiB upload and a listing session (login, LIST, logout), T_FTP in both
// modes and libcurl, against the same scripted server in serving mode. A client that reads a
// download's final reply before closing its end waits out the server's 10 s limit on every
// transfer. With rows Uploads or Downloads, those transfers alone.
void LingeringRows(bool quick, Rows rows) {
    const std::size_t size = std::size_t{64} << 20;
    const std::string data = Payload(size);
    const std::string listing = ListingText(200);
    const std::unique_ptr<ScriptedFtpServer> serving =
        ScriptedFtpServer::Serving({"big.bin", data, listing});
    ScriptedFtpServer& server = *serving;
    server.Start();
    Server at;
    at.user = "bench";
    at.password = "bench";
    at.port = server.Port();

    // The runs alternate, so that a change in the machine's load falls on all alike.
    const int reps = quick ? 5 : 7;
    const CurlMulti multi(curl_multi_init());
    if (rows != Rows::Uploads) {
        std::string sink;
        sink.reserve(size);
        const CurlEasy down(CurlHandle(at, "big.bin"));
        curl_easy_setopt(down.get(), CURLOPT_WRITEFUNCTION, WriteCallback);
        curl_easy_setopt(down.get(), CURLOPT_WRITEDATA, &sink);
        Runs curlDown, ourDown[2];
        Client blocking(at, false), async(at, true);
        for (int r = 0; r < reps; ++r) {
            curlDown.Add(Best(1, [&] {
                sink.clear();
                CurlTransfer(multi.get(), down.get());
            }));
            if (sink != data) throw std::runtime_error("libcurl download (lingering) differs");
            for (int m = 0; m < 2; ++m) {
                T_FTP& ftp = (m == 0 ? blocking : async).ftp;
                ftp.URI = "big.bin";
                ourDown[m].Add(Best(1, [&] {
                    ftp.DataStream.Clear();
                    ftp.Download();
                }));
                if (ftp.DataStream.View() != data)
                    throw std::runtime_error("T_FTP download (lingering) differs");
            }
        }
        blocking.ftp.Logout();
        async.ftp.Logout();
        for (int m = 0; m < 2; ++m)
            Row(m == 0 ? "lingering download 64 MiB, blocking"
                       : "lingering download 64 MiB, message-driven",
                size, ourDown[m], curlDown, nullptr, " (target >= 0.9x)");
    }

    // Uploads of the file the server serves: each run's stored bytes are checked against it.
    if (rows != Rows::Downloads) {
        CurlUpload source{&data};
        const CurlEasy up(CurlHandle(at, "curl.bin"));
        curl_easy_setopt(up.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(up.get(), CURLOPT_READFUNCTION, ReadCallback);
        curl_easy_setopt(up.get(), CURLOPT_READDATA, &source);
        curl_easy_setopt(up.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        Runs curlUp, ourUp[2];
        Client blocking(at, false), async(at, true);
        blocking.ftp.URI = "blocking.bin";
        async.ftp.URI = "async.bin";
        for (Client* c : {&blocking, &async}) c->ftp.DataStream.Write(data);
        // Each round starts with the next client (libcurl, T_FTP blocking, message-driven).
        for (int r = 0; r < reps; ++r) {
            for (int i = 0; i < 3; ++i) {
                const int c = (r + i) % 3;
                if (c == 0) {
                    source.at = 0;
                    AddRun(curlUp, 0,
                           [&] { return Best(1, [&] { CurlTransfer(multi.get(), up.get()); }); });
                    if (!server.StoredTheFile("curl.bin"))
                        throw std::runtime_error("libcurl upload (lingering) differs");
                    continue;
                }
                T_FTP& ftp = (c == 1 ? blocking : async).ftp;
                AddRun(ourUp[c - 1], 0, [&] { return Best(1, [&] { ftp.Upload(); }); });
                if (!server.StoredTheFile(ftp.URI))
                    throw std::runtime_error("T_FTP upload (lingering) differs");
            }
        }
        blocking.ftp.Logout();
        async.ftp.Logout();
        for (int m = 0; m < 2; ++m)
            Row(m == 0 ? "lingering upload 64 MiB, blocking"
                       : "lingering upload 64 MiB, message-driven",
                size, ourUp[m], curlUp, nullptr, " (target >= 1.0x)");
    }
    if (rows != Rows::All) {
        server.Stop();
        return;
    }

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
                server.LingerEnds().closedByClient, server.LingerEnds().limitReached);
}

// ---- transfers and publish sessions against a vsftpd ----

// The times of each client's uploads and downloads: libcurl as it comes [0] and like-for-like
// [1]; T_FTP blocking [0] and message-driven [1].
struct TransferTimes {
    Runs curlUp[2], curlDown[2];
    Runs ourUp[2], ourDown[2];
};

// How the transfers of MeasureTransfers use their control connections.
enum class Sessions {
    // Each client stays logged in from run to run; a run is the transfer alone.
    Kept,
    // Each run logs in anew and logs out after its transfer, both outside the timing. libcurl
    // 7.88 cannot run a second transfer on a kept FTPS connection to a server that requires
    // every data connection to resume the control connection's TLS 1.3 session and takes each
    // session only once (vsftpd's require_ssl_reuse): it offers again the session its first
    // data connection used (it never reads the one an upload's data connection brings), the
    // server makes a full handshake and refuses the transfer (522). A run is timed from its data
    // connection's request on, to the final reply: T_FTP's Upload or Download (PASV first, SIZE
    // before it for a download), libcurl from the opening of its data socket, right after its
    // PASV (TYPE I follows, then SIZE for a download). Both spans so hold the same number of
    // command exchanges, T_FTP's PASV where libcurl has its TYPE I.
    FreshLogin,
};

// libcurl's socket opening, noting when it opens the second socket of a session (the data
// connection's, the control connection being the first).
struct SocketOpenings {
    int count = 0;
    Clock::time_point data;
};

curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* openings = static_cast<SocketOpenings*>(user);
    if (++openings->count == 2) openings->data = Clock::now();
    return ::socket(address->family, address->socktype, address->protocol);
}

// reps uploads and (unless uploadsOnly) downloads of data by each client. Every download is
// checked against data; the T_FTP clients end holding the last one in their DataStream, which
// keeps its allocation from run to run as libcurl's sink does. For Kept they must be logged in;
// for FreshLogin they log in for each run. Every upload goes to a file that is not there: a
// client of its own deletes the last run's file before each upload, outside the timing, since
// the server's cutting of a 64 MiB file to nothing, which a STOR over it costs, took a varying
// part of each run.
TransferTimes MeasureTransfers(const Server& server, const std::string& data, int reps,
                               Sessions sessions, Client& blocking, Client& async,
                               bool uploadsOnly = false) {
    // Two kinds of handles: libcurl as it comes (a 64 KiB upload buffer, a 16 KiB download
    // buffer) and, as a like-for-like reference, libcurl with 32512-byte buffers (the block size
    // T_FTP is held to) and T_FTP's 1 MiB socket receive buffer.
    const std::size_t size = data.size();
    CurlUpload source{&data};
    std::string sink;
    sink.reserve(size);
    auto makeUp = [&](int k) {
        CurlEasy h(CurlHandle(server, "curl.bin"));
        curl_easy_setopt(h.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h.get(), CURLOPT_READFUNCTION, ReadCallback);
        curl_easy_setopt(h.get(), CURLOPT_READDATA, &source);
        curl_easy_setopt(h.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        if (k == 1) {
            curl_easy_setopt(h.get(), CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kBufferSize));
            curl_easy_setopt(h.get(), CURLOPT_SOCKOPTFUNCTION, SameReceiveBuffer);
        }
        return h;
    };
    auto makeDown = [&](int k) {
        CurlEasy h(CurlHandle(server, "curl.bin"));
        curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, WriteCallback);
        curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
        if (k == 1) {
            curl_easy_setopt(h.get(), CURLOPT_BUFFERSIZE, static_cast<long>(kBufferSize));
            curl_easy_setopt(h.get(), CURLOPT_SOCKOPTFUNCTION, SameReceiveBuffer);
        }
        return h;
    };
    const bool kept = sessions == Sessions::Kept;
    // Kept: one set of easy handles for all runs, and one multi handle (it holds the connection
    // cache). FreshLogin: new handles for each run (no TLS session carried over), with a multi
    // handle of their own whose cleanup sends QUIT.
    CurlEasy up[2], down[2];
    if (kept) {
        for (int k = 0; k < 2; ++k) {
            up[k] = makeUp(k);
            down[k] = makeDown(k);
        }
    }
    const CurlMulti multi(kept ? curl_multi_init() : nullptr);
    for (Client* c : {&blocking, &async}) {
        c->ftp.URI = c == &blocking ? "blocking.bin" : "async.bin";
        c->ftp.DataStream.Clear();
        c->ftp.DataStream.Write(data);
    }
    auto curlRun = [&](const CurlEasy& handle, const std::function<CurlEasy()>& make) {
        if (kept) return Best(1, [&] { CurlTransfer(multi.get(), handle.get()); });
        const CurlEasy h = make();
        SocketOpenings openings;
        curl_easy_setopt(h.get(), CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
        curl_easy_setopt(h.get(), CURLOPT_OPENSOCKETDATA, &openings);
        CurlMulti own(curl_multi_init());
        CurlTransfer(own.get(), h.get());
        const Clock::time_point end = Clock::now();
        own.reset();  // QUIT, and the connection closed
        if (openings.count != 2)
            throw std::runtime_error("libcurl did not make exactly one data connection");
        return Seconds(end - openings.data);
    };
    // The account's uid: vsftpd's session processes run as it once logged in. Only for kept
    // sessions: a session process that ends within its run (FreshLogin) takes its CPU time along.
    const passwd* account = kept ? ::getpwnam(server.user.c_str()) : nullptr;
    const uid_t serverUid = account != nullptr ? account->pw_uid : 0;
    auto withCpu = [serverUid](Runs& runs, const std::function<double()>& run) {
        AddRun(runs, serverUid, run);
    };
    Client tidy(server, false);
    auto removeFile = [&](const std::string& name) {
        try {
            tidy.ftp.RemoveFile(name);
        } catch (const EProtocolError&) {
            // not there (550): nothing to delete
        }
    };
    // A T_FTP run: the operation alone. An upload sends the stream as it stands (the data, or
    // the last download of the same data).
    auto ourRun = [&](int m, bool upload) {
        T_FTP& ftp = (m == 0 ? blocking : async).ftp;
        if (!kept) ftp.Login();
        const double t = Best(1, [&] {
            if (upload) {
                ftp.Upload();
            } else {
                ftp.DataStream.Clear();
                ftp.Download();
            }
        });
        if (!kept) ftp.Logout();
        return t;
    };

    // The runs of the clients alternate, so that a change in the machine's load falls on all of
    // them alike, and each round starts with the next client, so that none always runs right
    // after the same other one. Clients 0 and 1 are libcurl's handles, 2 and 3 T_FTP's.
    TransferTimes t;
    for (int r = 0; r < reps; ++r) {
        for (int i = 0; i < 4; ++i) {
            const int c = (r + i) % 4;
            removeFile(c < 2 ? "curl.bin" : (c == 2 ? blocking : async).ftp.URI);
            if (c < 2) {
                source.at = 0;
                withCpu(t.curlUp[c], [&] { return curlRun(up[c], [&] { return makeUp(c); }); });
            } else {
                withCpu(t.ourUp[c - 2], [&] { return ourRun(c - 2, true); });
            }
        }
        if (uploadsOnly) continue;
        // Each client downloads what it uploaded.
        for (int i = 0; i < 4; ++i) {
            const int c = (r + i) % 4;
            if (c < 2) {
                sink.clear();
                withCpu(t.curlDown[c],
                        [&] { return curlRun(down[c], [&] { return makeDown(c); }); });
                if (sink != data) throw std::runtime_error("libcurl download differs");
            } else {
                withCpu(t.ourDown[c - 2], [&] { return ourRun(c - 2, false); });
                const std::string_view got = (c == 2 ? blocking : async).ftp.DataStream.View();
                if (got != data) {
                    const auto at = std::mismatch(got.begin(), got.end(), data.begin(), data.end());
                    throw std::runtime_error(
                        std::string("T_FTP download differs (") +
                        (c == 2 ? "blocking" : "message-driven") + ", round " + std::to_string(r) +
                        "): " + std::to_string(got.size()) + " bytes of " +
                        std::to_string(data.size()) + ", the first difference at byte " +
                        std::to_string(at.first - got.begin()));
                }
            }
        }
    }
    tidy.ftp.Logout();
    return t;
}

// Times in seconds of whole publish sessions, each on a new control connection: connect, login
// (over TLS against a TLS server), PASV, STOR of page, QUIT. T_FTP blocking [0] (only when
// withBlocking) and message-driven [1], and libcurl; the runs alternate. libcurl runs through a
// multi handle of its own, driven as CurlTransfer drives it: through curl_easy_perform its FTPS
// sessions took about 200 ms instead of about 45 ms, the server getting one of its commands' TLS
// records in two parts some 100 to 200 ms apart, which that poll loop does not show.
struct SessionTimes {
    std::vector<double> ours[2], curl;
};

SessionTimes MeasurePublishSessions(const Server& server, const std::string& page, int sessions,
                                    bool withBlocking) {
    auto ourSessionRun = [&](bool async) {
        T_FTP ftp;
        Configure(ftp, server, async);
        ftp.Login();
        ftp.URI = "page.htm";
        ftp.DataStream.Write(page);
        ftp.Upload();
        ftp.Logout();
    };
    auto curlSessionRun = [&] {
        const CurlEasy c(CurlHandle(server, "page_curl.htm"));
        CurlUpload source{&page};
        curl_easy_setopt(c.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c.get(), CURLOPT_READFUNCTION, ReadCallback);
        curl_easy_setopt(c.get(), CURLOPT_READDATA, &source);
        curl_easy_setopt(c.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(page.size()));
        CurlMulti own(curl_multi_init());
        CurlTransfer(own.get(), c.get());
        own.reset();  // QUIT, and the connection closed
    };
    SessionTimes t;
    for (int r = 0; r < sessions; ++r) {
        if (withBlocking) t.ours[0].push_back(Best(1, [&] { ourSessionRun(false); }));
        t.ours[1].push_back(Best(1, [&] { ourSessionRun(true); }));
        t.curl.push_back(Best(1, curlSessionRun));
    }
    return t;
}

double BestOf(const std::vector<double>& runs) {
    return *std::min_element(runs.begin(), runs.end());
}

// ---- IPv6 ----

// A 64 MiB download and upload and the publish session over ::1, against the IPv6 vsftpd, both
// clients with EPSV: the same rows as over IPv4, so that what IPv6 costs shows against libcurl.
void Ipv6Rows(const Server& server, bool quick) {
    const std::size_t size = std::size_t{64} << 20;
    const std::string data = Payload(size);
    std::printf("IPv6: vsftpd on [%s]:%u, EPSV\n", server.host.c_str(),
                static_cast<unsigned>(server.port));
    Client blocking(server, false), async(server, true);
    const TransferTimes t =
        MeasureTransfers(server, data, quick ? 5 : 7, Sessions::Kept, blocking, async);
    for (int m = 0; m < 2; ++m) {
        const std::string mode = m == 0 ? "blocking" : "message-driven";
        Row("IPv6 download 64 MiB, " + mode, size, t.ourDown[m], t.curlDown[0], &t.curlDown[1],
            " (target >= 0.9x)");
        Row("IPv6 upload 64 MiB, " + mode, size, t.ourUp[m], t.curlUp[0], &t.curlUp[1],
            " (target >= 0.9x)");
    }
    blocking.ftp.Logout();
    async.ftp.Logout();
    const SessionTimes s = MeasurePublishSessions(server, Payload(1024), quick ? 10 : 40, true);
    const double curlMedian = MedianOf(s.curl);
    for (int m = 0; m < 2; ++m) {
        const double median = MedianOf(s.ours[m]);
        std::printf(
            "%-44s %7.2f ms     libcurl %7.2f ms     time ratio %5.2fx (target <= 1.2x)   "
            "(best %.2f ms, libcurl %.2f ms, ratio %.2fx)\n",
            m == 0 ? "IPv6 publish session (1 KiB), blocking"
                   : "IPv6 publish session (1 KiB), message-driven",
            median * 1e3, curlMedian * 1e3, median / curlMedian, BestOf(s.ours[m]) * 1e3,
            BestOf(s.curl) * 1e3, BestOf(s.ours[m]) / BestOf(s.curl));
    }
}

// ---- FTPS ----

// The same transfers and publish sessions over explicit TLS, against the TLS vsftpd: T_FTP with
// Security Tls and the server's CA, libcurl with CURLUSESSL_ALL verifying against the same CA.
// Both resume the control connection's TLS session on every data connection (the server
// requires it).
void FtpsRows(const Server& server, bool quick) {
    const std::size_t size = std::size_t{64} << 20;
    const std::string data = Payload(size);
    std::printf(
        "FTPS (AUTH TLS, PROT P) against vsftpd on %s:%u; each transfer on a new login, "
        "timed from its data connection's request on\n",
        kHost, static_cast<unsigned>(server.port));
    Client blocking(server, false, false), async(server, true, false);
    const TransferTimes t =
        MeasureTransfers(server, data, quick ? 3 : 7, Sessions::FreshLogin, blocking, async);
    for (int m = 0; m < 2; ++m) {
        const std::string mode = m == 0 ? "blocking" : "message-driven";
        Row("FTPS upload 64 MiB, " + mode, size, t.ourUp[m], t.curlUp[0], &t.curlUp[1],
            " (target >= 0.9x)");
        Row("FTPS download 64 MiB, " + mode, size, t.ourDown[m], t.curlDown[0], &t.curlDown[1],
            " (target >= 0.9x)");
    }

    // Most of a session is the server's: vsftpd starts a process for it and checks the password
    // through PAM. The two handshakes (the control connection's, and the data connection's
    // resumption of its session) cost each side about a millisecond. Median and best, as for
    // the lingering sessions.
    const std::string page = Payload(1024);
    const SessionTimes s = MeasurePublishSessions(server, page, quick ? 15 : 40, true);
    const double curlMedian = MedianOf(s.curl), curlBest = BestOf(s.curl);
    for (int m = 0; m < 2; ++m) {
        const double median = MedianOf(s.ours[m]), best = BestOf(s.ours[m]);
        std::printf(
            "%-44s %7.2f ms     libcurl %7.2f ms     time ratio %5.2fx (target <= 1.2x)   "
            "(best %.2f ms, libcurl %.2f ms, ratio %.2fx)\n",
            m == 0 ? "FTPS publish session (1 KiB), blocking"
                   : "FTPS publish session (1 KiB), message-driven",
            median * 1e3, curlMedian * 1e3, median / curlMedian, best * 1e3, curlBest * 1e3,
            best / curlBest);
    }
}

// ---- stopping the servers on a signal ----

// The stop commands of both servers, made before either starts: an interrupted run (Ctrl-C, a
// kill) must not leave a server running or its account behind, and a signal handler may only
// run prepared commands.
std::string gStopScript;
const char* gStopArgv[3][4];

extern "C" void StopServersAndExit(int signal) {
    // The connections go first: vsftpd's session processes run as the account, which cannot be
    // deleted while one of them still waits on a connection of ours.
    ::close_range(3, ~0U, 0);
    for (const char* const* argv : gStopArgv) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execv("/bin/sh", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        int status = 0;
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::_exit(128 + signal);
}

void StopServersOnSignals() {
    gStopScript = std::string(HAILPOST_SOURCE_DIR) + "/tests/servers/stop_server.sh";
    const ServerSetup* setups[3] = {&kPlainSetup, &kTlsSetup, &kIpv6Setup};
    for (int i = 0; i < 3; ++i) {
        gStopArgv[i][0] = "sh";
        gStopArgv[i][1] = gStopScript.c_str();
        gStopArgv[i][2] = setups[i]->state.c_str();
        gStopArgv[i][3] = nullptr;
    }
    struct sigaction action {};
    action.sa_handler = StopServersAndExit;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&action.sa_mask, signal);  // one cleanup, not one per signal
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool quick = false, ftpsOnly = false, ipv6Only = false;
    Rows rows = Rows::All;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool alone = !ftpsOnly && !ipv6Only && rows == Rows::All;
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--runs") {
            gPrintRuns = true;
        } else if (arg == "--ftps" && alone) {
            ftpsOnly = true;
        } else if (arg == "--uploads" && alone) {
            rows = Rows::Uploads;
        } else if (arg == "--downloads" && alone) {
            rows = Rows::Downloads;
        } else if (arg == "--ipv6" && alone) {
            ipv6Only = true;
        } else {
            std::fprintf(stderr,
                         "usage: ftp_bench [--quick] [--runs] [--ftps | --uploads | --downloads | "
                         "--ipv6]\n");
            return 2;
        }
    }
    const bool uploadsOnly = rows == Rows::Uploads, downloadsOnly = rows == Rows::Downloads;
    StopServersOnSignals();
    StartSockets();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status = 0;
    try {
        if (ipv6Only) {
            const RunningServer six(kIpv6Setup);
            Ipv6Rows(six.Get(), quick);
        }
        if (!ftpsOnly && !ipv6Only) {
            const RunningServer plain(kPlainSetup);
            const Server& server = plain.Get();
            const double raw = LoopbackSeconds(std::size_t{100} << 20);
            const double rawMiBps = MiBps(std::size_t{100} << 20, raw);
            std::printf("raw loopback TCP: %.1f MiB/s\n\n", rawMiBps);

            std::vector<std::size_t> sizes = {std::size_t{64} << 20};
            if (rows == Rows::All) sizes.insert(sizes.begin(), std::size_t{1} << 20);
            if (!quick && rows == Rows::All) sizes.push_back(std::size_t{100} << 20);
            double worstRatio = 1e9, worstOfRaw = 1e9;
            for (const std::size_t size : sizes) {
                const std::string data = Payload(size);
                // 64 MiB: seven rounds, the clients interleaved, best against best.
                const int reps = size < (std::size_t{10} << 20)    ? (quick ? 10 : 30)
                                 : size < (std::size_t{100} << 20) ? (quick ? 5 : 7)
                                                                   : 5;
                const std::string mib = std::to_string(size >> 20) + " MiB";
                Client blocking(server, false), async(server, true);
                // The downloads fetch what each client uploaded: with --downloads the uploads run
                // too, unprinted.
                const TransferTimes t = MeasureTransfers(server, data, reps, Sessions::Kept,
                                                         blocking, async, uploadsOnly);
                if (size >= (std::size_t{100} << 20))
                    std::printf("libcurl 100 MiB vs raw loopback: upload %.0f%%, download %.0f%%\n",
                                MiBps(size, t.curlUp[0].Least()) / rawMiBps * 100,
                                MiBps(size, t.curlDown[0].Least()) / rawMiBps * 100);

                for (int m = 0; m < 2; ++m) {
                    Client& c = m == 0 ? blocking : async;
                    const std::string mode = m == 1 ? "message-driven" : "blocking";
                    if (!downloadsOnly) {
                        Row("upload " + mib + ", " + mode, size, t.ourUp[m], t.curlUp[0],
                            &t.curlUp[1]);
                        worstRatio = std::min(worstRatio, t.curlUp[0].Least() / t.ourUp[m].Least());
                    }
                    if (!uploadsOnly) {
                        Row("download " + mib + ", " + mode, size, t.ourDown[m], t.curlDown[0],
                            &t.curlDown[1]);
                        worstRatio =
                            std::min(worstRatio, t.curlDown[0].Least() / t.ourDown[m].Least());
                    }
                    if (size >= (std::size_t{100} << 20)) {
                        worstOfRaw =
                            std::min({worstOfRaw, MiBps(size, t.ourUp[m].Least()) / rawMiBps,
                                      MiBps(size, t.ourDown[m].Least()) / rawMiBps});
                        c.ftp.DataStream.Seek(0);
                        const long growth = PeakGrowth([&] { c.ftp.Upload(); });
                        std::printf("  peak memory growth while uploading %s (%s): %.1f MiB\n",
                                    mib.c_str(), mode.c_str(), growth / 1048576.0);
                    }
                    c.ftp.Logout();
                }
                std::printf("\n");
            }

            if (rows == Rows::All) {
                // One whole publish session: login, PASV, STOR of 1 KiB, QUIT.
                const SessionTimes s =
                    MeasurePublishSessions(server, Payload(1024), quick ? 10 : 40, false);
                const double ourSession = MedianOf(s.ours[1]), curlSession = MedianOf(s.curl);
                std::printf(
                    "publish session (1 KiB): %.2f ms   libcurl %.2f ms   time ratio %.2fx\n",
                    ourSession * 1e3, curlSession * 1e3, ourSession / curlSession);
            }
            std::printf(
                "\nworst throughput ratio to libcurl (best against best): %.2fx "
                "(target >= 1.0x)\n",
                worstRatio);
            if (!quick && rows == Rows::All)
                std::printf("worst 100 MiB throughput vs raw loopback: %.0f%% (target >= 50%%)\n",
                            worstOfRaw * 100);
        }

        if (!ftpsOnly && !ipv6Only) {
            std::printf("\n");
            LingeringRows(quick, rows);
            std::printf("\n");
        }
        if (rows == Rows::All && !ipv6Only) {
            const RunningServer tls(kTlsSetup);
            FtpsRows(tls.Get(), quick);
        }
        if (!ftpsOnly && rows == Rows::All && !ipv6Only) {
            std::printf("\n");
            const RunningServer six(kIpv6Setup);
            Ipv6Rows(six.Get(), quick);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ftp_bench: %s\n", e.what());
        status = 1;
    }
    curl_global_cleanup();
    StopSockets();
    return status;
}
