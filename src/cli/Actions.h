// The command line's actions, each on the settings file it is given. They say what happens on the
// error stream as the window's status line and error box would (never the password) and return
// the exit status: 0 success, 1 the action failed, 2 the settings file is missing or unusable.
#pragma once

#include <cstdio>
#include <string>

#include "publish/AutoPublisher.h"
#include "publish/Settings.h"

// line and a line break to stream, flushed at once (a journal shows it as it happens).
void Say(std::FILE* stream, const std::string& line);

// The settings file's contents; false (with the reason said) when it is missing or unreadable: a
// missing one with where it was looked for, and --user-dir when the user's own folder holds one.
// Options it cannot use are said and replaced by their defaults.
bool LoadSettings(const std::string& file, StoredSettings& stored, std::FILE* err);
// As LoadSettings, also false when the file names no FTP server or no page.
bool LoadPublishSettings(const std::string& file, StoredSettings& stored, std::FILE* err);

// --address: prints the address the window would publish now to out, with why nobody outside can
// reach it when that is so. 1 when no address is found.
int PrintAddress(const std::string& file, std::FILE* out, std::FILE* err);

// --publish (online) and --offline: one publish from the settings file, by the window's road.
int PublishOnce(const std::string& file, bool online, std::FILE* err);

// --history: the history of publishes beside the settings file (publish/History.h), as it is, to
// out. A history that does not exist yet is said on err: status 0 when the settings file exists,
// else 2 with where it was looked for (as LoadSettings). 1 when it cannot be read.
int PrintHistory(const std::string& file, std::FILE* out, std::FILE* err);

// --watch: no window; the address is looked at every second and published when it changed
// (cli/Watch.h); SIGTERM or SIGINT ends the watch, with the OFFLINE page first when
// OfflineOnExit is set. One timestamped line per publish, failure or failed public lookup.
// automatic: the timing main read at start, the clock and the lookups.
int Watch(const std::string& file, std::FILE* err, const AutomaticSetup& automatic);
