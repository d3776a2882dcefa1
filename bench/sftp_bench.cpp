// An SFTP publish session (the SFTP uploader: connect, host key, login by key, the page through a
// temporary name and posix-rename, logout) next to OpenSSH's own sftp doing the same upload in
// batch mode (sftp -b: put to a temporary name, chmod 644, rename over the page), against the
// same local sshd (started here from tests/servers/, loopback only), in the same run, taking
// turns. Prints the median and best session time of each and their ratios; no pass or fail.
//
//   sftp_bench [--quick]      --quick: fewer sessions
//
// Needs root (sshd switches to its test account) and OpenSSH's sftp.
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "upload/UploadTarget.h"
#include "upload/Uploaders.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kState = "/tmp/hailpost-sftp-bench";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int Run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Server {
    std::string host, user, root, hostKey, clientKey, knownHosts;
    uint16_t port = 0;
};

Server Start() {
    const std::string scripts = std::string(HAILPOST_SOURCE_DIR) + "/tests/servers/";
    if (Run("sh " + scripts + "start_sshd.sh " + kState + " 127.0.0.1 0 'hp_bench_*' >/dev/null") !=
        0) {
        std::fprintf(stderr, "sshd did not start (root and openssh-server are needed)\n");
        std::exit(1);
    }
    Server server;
    std::istringstream lines(ReadAll(kState + "/server.env"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "host") server.host = value;
        if (key == "port") server.port = static_cast<uint16_t>(std::stoi(value));
        if (key == "user") server.user = value;
        if (key == "root") server.root = value;
        if (key == "hostkey") server.hostKey = value;
        if (key == "client_key") server.clientKey = value;
        if (key == "known_hosts") server.knownHosts = value;
    }
    return server;
}

void Stop() {
    Run("sh " + std::string(HAILPOST_SOURCE_DIR) + "/tests/servers/stop_server.sh " + kState);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int sessions = quick ? 5 : 25;
    if (Run("command -v sftp >/dev/null") != 0) {
        std::fprintf(stderr, "OpenSSH's sftp is not installed (openssh-client)\n");
        return 1;
    }
    const Server server = Start();

    // The page as a publish writes it: about a kilobyte.
    std::string page;
    for (int i = 0; i < 18; ++i)
        page += "<p>line " + std::to_string(i) + " of the page, 203.0.113.7</p>\r\n";
    const std::string pageFile = kState + "/page.htm";
    std::ofstream(pageFile, std::ios::binary) << page;
    const std::string batch = kState + "/batch";
    std::ofstream(batch) << "put " << pageFile << " .ref.htm.tmp\nchmod 644 .ref.htm.tmp\n"
                         << "rename .ref.htm.tmp ref.htm\n";
    const std::string reference = "sftp -q -b " + batch + " -i " + server.clientKey +
                                  " -o BatchMode=yes -o UserKnownHostsFile=" + server.knownHosts +
                                  " -o GlobalKnownHostsFile=/dev/null -F /dev/null -P " +
                                  std::to_string(server.port) + " " + server.user + "@" +
                                  server.host + " >/dev/null";

    // The server's host and port are given to Connect; the target says how to log in.
    UploadTarget target;
    target.protocol = UploadProtocol::Sftp;
    target.port = server.port;
    target.hostKey = server.hostKey;
    target.keyFile = server.clientKey;
    unsetenv("SSH_AUTH_SOCK");

    std::vector<double> ours, theirs;
    bool failed = false;
    for (int i = 0; i < sessions + 1 && !failed; ++i) {
        Clock::time_point start = Clock::now();
        try {
            const std::unique_ptr<Uploader> uploader = MakeUploader(target, {});
            uploader->Connect({server.host, 0, server.user, ""});
            uploader->Store("myip.htm", page);
            uploader->Disconnect();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "SFTP uploader failed: %s\n", e.what());
            failed = true;
            break;
        }
        const double mine = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        start = Clock::now();
        if (Run(reference) != 0) {
            std::fprintf(stderr, "sftp -b failed\n");
            failed = true;
            break;
        }
        const double sftp = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (i == 0) continue;  // the first of each warms the caches
        ours.push_back(mine);
        theirs.push_back(sftp);
    }
    const bool same = !failed && ReadAll(server.root + "/myip.htm") == page &&
                      ReadAll(server.root + "/ref.htm") == page;
    Stop();
    if (failed || !same) {
        std::fprintf(stderr, "the uploads did not both store the page\n");
        return 1;
    }
    const double oursMedian = Median(ours), theirsMedian = Median(theirs);
    const double oursBest = *std::min_element(ours.begin(), ours.end());
    const double theirsBest = *std::min_element(theirs.begin(), theirs.end());
    std::printf("SFTP publish session, %d each, same sshd on loopback\n", sessions);
    std::printf("  %-28s median %8.2f ms   best %8.2f ms\n", "SftpUploader", oursMedian, oursBest);
    std::printf("  %-28s median %8.2f ms   best %8.2f ms\n", "sftp -b (OpenSSH)", theirsMedian,
                theirsBest);
    std::printf("  ratio (uploader / sftp -b)   median %8.2f      best %8.2f\n",
                oursMedian / theirsMedian, oursBest / theirsBest);
    return 0;
}
