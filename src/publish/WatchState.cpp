/*
 * Stores a watch's state as prefixed text lines next to the history file. Writing fills a
 * temporary file and renames it over the real one; reading parses the same prefixes, then asks the
 * system whether the process exists.
 */
#include "publish/WatchState.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "publish/History.h"

std::string WatchStateFileOf(const std::string& settingsFile) {
    const std::filesystem::path history(HistoryFileOf(settingsFile));
    return (history.parent_path() / kWatchStateFileName).string();
}

std::string WriteWatchState(const std::string& settingsFile, const WatchState& state) {
    const std::string file = WatchStateFileOf(settingsFile);
    const std::string temporary = file + ".new";
    {
        // Mask 077 turns the usual 0666 into 0600 for a newly created file; the mask is
        // process-wide, so it is put back right after the open.
        const mode_t before = ::umask(077);
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        ::umask(before);
        out << "pid=" << state.pid << "\nnext=" << state.nextCheck << "\n";
        if (!state.advice.empty()) out << "advice=" << state.advice << "\n";
        if (!out.flush()) return "the watch's state could not be written to " + temporary;
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    if (error) return "the watch's state could not be written to " + file + ": " + error.message();
    return "";
}

void RemoveWatchState(const std::string& settingsFile) {
    std::error_code error;
    std::filesystem::remove(WatchStateFileOf(settingsFile), error);
}

std::optional<WatchState> ReadWatchState(const std::string& settingsFile) {
    std::ifstream in(WatchStateFileOf(settingsFile), std::ios::binary);
    if (!in) return std::nullopt;
    WatchState state;
    std::string line;
    while (std::getline(in, line)) {
        // Text without a number gives 0, which the check below refuses like a missing pid line.
        if (line.rfind("pid=", 0) == 0) state.pid = std::strtol(line.c_str() + 4, nullptr, 10);
        if (line.rfind("next=", 0) == 0) state.nextCheck = line.substr(5);
        if (line.rfind("advice=", 0) == 0) state.advice = line.substr(7);
    }
    // A watch that was killed left its file: the process it names is gone.
    if (state.pid <= 0 || (::kill(static_cast<pid_t>(state.pid), 0) != 0 && errno == ESRCH))
        return std::nullopt;
    // Signal 0 only tests for the process; a failure with EPERM means it exists under another
    // user, so the state still counts.
    return state;
}
