// The state file of a running hailpost --watch: watch.state beside the settings file, holding the
// watch's process id and when it checks next, so that hailpost --status (and a person) can tell
// whether a watch runs for that file and what it is waiting for. The watch writes it at start and
// after each publish, and removes it at its end; one left by a watch that was killed names a
// process that no longer runs, which ReadWatchState sees.
#pragma once

#include <optional>
#include <string>

// The state file's name, in the settings file's folder.
inline constexpr const char* kWatchStateFileName = "watch.state";

// What a watch says of itself.
struct WatchState {
    long pid = 0;
    std::string nextCheck;  // when it looks next, as "yyyy-MM-dd hh:mm:ss" in local time
    // The last failure's advice, when its last publish failed (the history keeps only the words).
    std::string advice;
};

// The state file that belongs to settingsFile: watch.state in the same folder.
std::string WatchStateFileOf(const std::string& settingsFile);
// Writes state for settingsFile in one atomic replace, readable by its owner only. A failure is
// returned in words, empty when written. Never throws.
std::string WriteWatchState(const std::string& settingsFile, const WatchState& state);
// Removes the state file of settingsFile (nothing when there is none).
void RemoveWatchState(const std::string& settingsFile);
// The state of the watch on settingsFile, when its file is there and names a process that runs.
std::optional<WatchState> ReadWatchState(const std::string& settingsFile);
