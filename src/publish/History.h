// The history of publishes: history.log beside the settings file, one line for each publish the
// program made or tried (by a button, by itself, from the command line, by --watch), so that a
// user can see when the address changed and whether a publish at night worked.
//
// A line says, separated by " | ": the time with its offset from UTC, what was published and by
// whom, the address, the FTP server, and how it ended (here each line is broken in two):
//
//   2025-01-31 03:00:12 +01:00 | online by hailpost --watch | 203.0.113.7 |
//     ftp.example.com | published
//   2025-01-31 03:04:40 +01:00 | offline by the FTP OFFLINE button | 203.0.113.7 |
//     ftp.example.com | failed: Login incorrect.
//
// It never holds the password. The file keeps the newest kHistoryLines lines. Appends and the
// trim run under the settings file's lock (platform/Files.h FileLock), the trim as one atomic
// rewrite, so programs sharing one settings file lose none of each other's lines.
#pragma once

#include <QDateTime>
#include <cstddef>
#include <string>

// The history file's name, in the settings file's folder.
inline constexpr const char* kHistoryFileName = "history.log";

// How many lines the history keeps: the newest.
inline constexpr std::size_t kHistoryLines = 1000;

// The history file that belongs to settingsFile: history.log in the same folder.
std::string HistoryFileOf(const std::string& settingsFile);

// What a history file holds now, for a reader that shows it (the window's History dialog,
// hailpost --history).
struct HistoryText {
    bool exists = false;  // the file is there (when not, no publish has been recorded yet)
    std::string lines;    // its bytes, as they are
    std::string error;    // why it could not be read ("Cannot open file <name>"); empty when read
};

// The history file historyFile (HistoryFileOf's answer, or its absolute name) as it is now. The
// error names the file as historyFile gives it. Never throws.
HistoryText ReadHistory(const std::string& historyFile);

// One publish, as the history tells it.
struct HistoryEntry {
    bool online = true;   // the page with the address, or the OFFLINE page
    std::string origin;   // who published ("the Hailpost button", "hailpost --watch")
    std::string address;  // the address the page states, or (offline) the one saved with it
    std::string server;   // the FTP server, with ":port" when not 21
    enum class Result {
        Published,
        Failed,
        Cancelled,
        NotOnline,      // uploaded, but the check URL showed another page
        NotChecked,     // uploaded, but the check URL could not be fetched
        CheckedOnline,  // a later check found the page uploaded before online
    } result = Result::Published;
    std::string failure;  // Failed, NotOnline, NotChecked: the failure's own words
    // Published: what the user should know of where the page went (RemoteNameNote,
    // publish/Publisher.h), after "published; "; empty: nothing.
    std::string note = {};
};

// when as a line of the history states it: "2025-01-31 03:00:12 +01:00".
std::string HistoryTimeText(const QDateTime& when);

// The line for entry at when (no line break): empty fields as "-"; line breaks and zero bytes
// within a field become blanks; each occurrence of password (when not empty) in the failure's
// words, which may quote a server, becomes "******" (kPasswordMask).
std::string HistoryLine(const HistoryEntry& entry, const QDateTime& when,
                        const std::string& password);

// Whether the newest publish the history of settingsFile tells of failed (its page not online);
// false without a history. Notification lines are no publish.
bool LastPublishFailed(const std::string& settingsFile);

// A notification that could not be sent, as the history tells it: "<time> | notification | - | - |
// failed: <text>". Never throws; gives why the line could not be written ("" when it was).
std::string RecordNotifyFailure(const std::string& settingsFile, const std::string& text);

// Appends line to the history of settingsFile and keeps its newest maxLines lines: under the
// settings file's lock, a plain append while the file holds fewer, otherwise one atomic rewrite
// of the newest lines. A file that does not end in a line break (cut short) gets one first. A
// new file is readable and writable by its owner only. Throws EFCreateError (the history or the
// lock file cannot be written), EFOpenError (the history cannot be read), ESpecialFile (the
// history or the lock file is a named pipe, a device or a socket: refused at once, never waited
// on) and Exception (the lock stays held by a program that does not finish, the settings file is
// itself named history.log, or the history is a symbolic link, which no line is written through);
// the history is then as it was.
void AppendHistory(const std::string& settingsFile, const std::string& line,
                   std::size_t maxLines = kHistoryLines);

// Appends the line for entry at the current time; a failure to do so is returned in words
// ("the history could not be written: ..."), empty when it was written. Never throws.
std::string RecordPublish(const std::string& settingsFile, const HistoryEntry& entry,
                          const std::string& password);
