// The CPU an idle hailpost --watch with Source=host costs, with the kernel's address announcements
// (the default) and with the one-second poll (HAILPOST_ADDRESS_POLL=1, the build to compare with).
// Each mode runs twice side by side, a short and a long run, each ended by SIGTERM and its whole
// CPU time (user and system, every thread's, from wait4) taken; the difference of the two runs
// over the difference of their lengths is the idle cost, the start's cost cancelled out. The
// settings file states the machine's own address already (the page is current), so no publish is
// tried and no server is needed. Prints both costs and their ratio; the target is below 0.5.
//
//   watch_idle_bench [--seconds N]   (the long run's extra length, 30 unless given)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// A watch in folder, with extra in its environment.
pid_t StartWatch(const std::string& folder, const std::vector<std::string>& extra) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (folder + "/watch.log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "HAILPOST_", 9) != 0)
            env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& one : env) envp.push_back(one.data());
    envp.push_back(nullptr);
    const char* argv[] = {HAILPOST_BINARY, "--watch", "--config", "hailpost.ini", nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, HAILPOST_BINARY, &actions, nullptr, const_cast<char**>(argv),
                      envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// SIGTERM, then the process's whole CPU time in seconds (-1 when it did not end).
double StopAndMeasure(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return -1;
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string OwnAddress(const std::string& folder) {
    const std::string command = std::string("cd '") + folder + "' && '" + HAILPOST_BINARY +
                                "' --address --config probe.ini 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return "";
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    ::pclose(out);
    std::string address = read ? line : "";
    address = address.substr(0, address.find_first_of(" \n"));
    return address;
}

}  // namespace

int main(int argc, char** argv) {
    int longer = 30;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds") longer = std::atoi(argv[i + 1]);
    if (longer < 5) longer = 5;
    char made[] = "/tmp/hailpost-watch-bench-XXXXXX";
    if (::mkdtemp(made) == nullptr) return 1;
    const std::string folder = made;
    std::ofstream(folder + "/probe.ini") << "[Address]\r\nSource=host\r\n";
    const std::string address = OwnAddress(folder);
    if (address.empty()) {
        std::fprintf(stderr, "the machine's own address could not be found\n");
        return 1;
    }
    // The page states the address: the watch waits quietly for a change. The server is never
    // contacted.
    std::ofstream(folder + "/hailpost.ini")
        << "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=idle.htm\r\n\r\n[FTP]\r\n"
           "Server=127.0.0.1\r\nUser=nobody\r\nPort=9\r\n\r\n[Address]\r\nIP="
        << address << "\r\nPageShows=" << address << "\r\nSource=host\r\n";
    const int shorter = 3;
    struct Mode {
        const char* name;
        std::vector<std::string> env;
        double perSecond = 0;
    } modes[] = {{"kernel events", {}}, {"one-second poll", {"HAILPOST_ADDRESS_POLL=1"}}};
    std::printf("idle --watch, Source=host, own address %s; %d s against %d s\n", address.c_str(),
                shorter + longer, shorter);
    for (Mode& mode : modes) {
        const pid_t brief = StartWatch(folder, mode.env);
        const pid_t whole = StartWatch(folder, mode.env);
        if (brief < 0 || whole < 0) return 1;
        std::this_thread::sleep_for(std::chrono::seconds(shorter));
        const double briefCpu = StopAndMeasure(brief);
        std::this_thread::sleep_for(std::chrono::seconds(longer));
        const double wholeCpu = StopAndMeasure(whole);
        mode.perSecond = (wholeCpu - briefCpu) / longer;
        std::printf("%-16s  %6.3f s CPU in %2d s, %6.3f s in %2d s: %8.1f us CPU per second\n",
                    mode.name, briefCpu, shorter, wholeCpu, shorter + longer, mode.perSecond * 1e6);
    }
    const double ratio = modes[1].perSecond > 0 ? modes[0].perSecond / modes[1].perSecond : 0;
    std::printf("ratio kernel events / poll: %.2f (target < 0.5)\n", ratio);
    std::remove((folder + "/probe.ini").c_str());
    std::remove((folder + "/hailpost.ini").c_str());
    std::remove((folder + "/watch.log").c_str());
    std::remove((folder + "/watch.state").c_str());
    ::rmdir(folder.c_str());
    return 0;
}
