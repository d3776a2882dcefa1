// The command line's actions, each on the settings file it is given. They say what happens on the
// error stream as the window's status line and error box would (never the password) and return
// the exit status: 0 success, 1 the action failed, 2 the settings file is missing or unusable,
// kNotOnlineStatus the page went up (--publish, --offline) or the FTP server was fine (--check)
// but the check URL ([Publish] VerifyUrl) showed another page or could not be fetched.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "config/Settings.h"
#include "publish/AutoPublisher.h"

inline constexpr int kNotOnlineStatus = 3;

// line and a line break to stream, flushed at once (a journal shows it as it happens).
void Say(std::FILE* stream, const std::string& line);

// The settings file's contents; false (with the reason said) when it is missing or unreadable: a
// missing one with where it was looked for, and --user-dir when the user's own folder holds one.
// Options it cannot use are said and replaced by their defaults; a password the file's mode lets
// other users read is said too.
bool LoadSettings(const std::string& file, StoredSettings& stored, std::FILE* err);
// As LoadSettings, also false when a key's word is not understood (StoredSettings::Refusal, said
// first), when the file names no FTP server (or one ParseServerAddress refuses) or no page.
bool LoadPublishSettings(const std::string& file, StoredSettings& stored, std::FILE* err);
// As LoadPublishSettings, with the upload target the settings name, its server text read once for
// the whole action.
bool LoadPublishSettings(const std::string& file, StoredSettings& stored, UploadTarget& target,
                         std::FILE* err);

// --address: prints the address the window would publish now to out, with why nobody outside can
// reach it when that is so ("2001:db8:10::7 (documentation)"): one line per family the settings'
// [Address] Family wants, the IPv4 line first. A family without an address says why on err in one
// line naming the family ("No IPv6 address: ..."; with Family=ipv4 "No address: ..."). 0 when an
// address of a wanted family was found, 1 when none was, 2 for a settings file it cannot read or
// whose address source or family is not understood (said, nothing looked up).
int PrintAddress(const std::string& file, std::FILE* out, std::FILE* err);

// --publish (online) and --offline: one publish from the settings file, by the window's road, to
// every target at once (publish/TargetsRun.h), or to the one target named (main: target 1).
// verbose: the client's traces on err too. 0 when every target was published, 1 when any failed
// (each failure said on lines of its own, named by its target and host), kNotOnlineStatus when
// every upload went but a check online failed, 2 for a settings file that cannot be used or a
// target the file does not have (its targets named). One target says what today's single
// publish says. SIGTERM or SIGINT while it publishes cancels the publish, every target's within
// a second (which clears up what each began on its server), instead of ending the program at once.
int PublishOnce(const std::string& file, bool online, std::FILE* err, bool verbose = false,
                const std::string& target = "");

// --check: logs in with the settings file's server, user, password and protection, enters the
// folder the page would go to and leaves it, logs out, and prints what it found to out; nothing is
// written, locally or on the server. With a check URL, it is fetched too and what it shows said.
// 1 when any of the FTP part fails (said on err), kNotOnlineStatus when the check URL cannot be
// fetched, 2 for a settings file that cannot be used.
// Several targets are checked in turn, each said under its name; target: the one target named.
int CheckSettings(const std::string& file, std::FILE* out, std::FILE* err, bool verbose = false,
                  const std::string& target = "");

// --test-notify: one test message through each channel of the settings file's [Notify] (mail,
// webhook, command), all at once, each bounded by its time limit; one line per channel on out
// ("mail to jo@example.com through smtp://mail.example.com: sent", "webhook ...: failed: ...").
// 0 when every channel took it, 1 when any failed or none is set, 2 for a settings file that
// cannot be used.
int TestNotify(const std::string& file, std::FILE* out, std::FILE* err);

// --render (online) and --render --offline: prints to out exactly the bytes of the page a publish
// from the settings file would upload now (online with the address found now, as --publish finds
// it), uploading, writing and saving nothing. 1 when no address was found, 2 for a settings file,
// template or JSON name that cannot be used (said on err).
int RenderPage(const std::string& file, bool online, std::FILE* out, std::FILE* err);

// --set-password: reads one line from standard input (not echoed when it is a terminal, which is
// then asked with a prompt on err, and a second time to compare) and saves it, scrambled, as the
// password ([FTP] Pass) and nothing else, by the settings model's locked save; a missing file is
// made, readable and writable by its owner only. The password is never printed. 1 when no usable
// password came (none, an empty one, one the settings file cannot hold, one with a line break or a
// zero byte, two different ones at a terminal), 2 when the settings file cannot be read or written,
// its PasswordStore or Protocol is not understood (said before anything is read), or its
// PasswordStore is credential (the commands that store the credential are said instead); nothing
// is changed then. targetName (ASCII case not minded): a further target's password instead, stored
// as its own PasswordStore says (its section's Pass, or its keyring entry); a name the file lacks
// is 2, naming the targets there are.
int SetPassword(const std::string& file, std::FILE* err, const std::string& targetName = "");

// For --verbose: an uploader's trace lines (UploaderParts::trace, which never holds the password)
// to stream, each after prefix() (when set).
std::function<void(const std::string&)> TraceLines(std::FILE* stream,
                                                   std::function<std::string()> prefix = {});

// --history: the history of publishes beside the settings file (publish/History.h), as it is, to
// out. A history that does not exist yet is said on err: status 0 when the settings file exists,
// else 2 with where it was looked for (as LoadSettings). 1 when it cannot be read.
int PrintHistory(const std::string& file, std::FILE* out, std::FILE* err);

// --status: where the settings file's publishing stands, from the file, its record and its
// history, to out: what the page shows and since when, the address now (looked up as a publish
// would), the last attempt and how it ended, the last failure (with its advice when a watch
// noted it), and when a watch runs for the file, its next check (publish/WatchState.h). 0 when
// the page shows the address now and the last attempt did not fail, 1 otherwise (a monitoring
// check), 2 for a settings file it cannot read.
int PrintStatus(const std::string& file, std::FILE* out, std::FILE* err);

// --watch: no window; the address is looked at every second and published when it changed
// (cli/Watch.h); SIGTERM or SIGINT ends the watch, with the OFFLINE page first when
// OfflineOnExit is set. One timestamped line per publish, failure or failed public lookup.
// automatic: the timing main read at start, the clock and the lookups. verbose: the client's
// traces on err too, each with the time.
int Watch(const std::string& file, std::FILE* err, const AutomaticSetup& automatic,
          bool verbose = false);
