#include "publish/History.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

// One field of a line: "-" when empty; nothing in it may end the line early.
std::string Field(std::string text) {
    if (text.empty()) return "-";
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
    return text;
}

// "+01:00", "-05:30", "+00:00": the offset of when from UTC.
std::string OffsetText(const QDateTime& when) {
    const int offset = when.offsetFromUtc();
    // The sign is taken off before dividing, or both parts would come out negative: -19800 seconds
    // is 330 minutes, printed as "-05:30".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60)
        .toStdString();
}

}  // namespace

std::string HistoryTimeText(const QDateTime& when) {
    return when.toString("yyyy-MM-dd hh:mm:ss").toStdString() + " " + OffsetText(when);
}

HistoryText ReadHistory(const std::string& historyFile) {
    HistoryText text;
    text.exists = FileExists(historyFile);
    if (!text.exists) return text;
    try {
        text.lines = ReadWholeFile(historyFile, "The history file");
    } catch (const std::exception& e) {
        text.error = e.what();
    }
    return text;
}

std::string HistoryFileOf(const std::string& settingsFile) {
    return FolderOf(settingsFile) + kHistoryFileName;
}

std::string HistoryLine(const HistoryEntry& entry, const QDateTime& when,
                        const std::string& password) {
    std::string result;
    switch (entry.result) {
        case HistoryEntry::Result::Published:
            result = entry.note.empty() ? "published" : "published; " + entry.note;
            break;
        case HistoryEntry::Result::Failed:
            result = "failed: " + WithoutPassword(entry.failure, password);
            break;
        case HistoryEntry::Result::Cancelled:
            result = "cancelled";
            break;
        case HistoryEntry::Result::NotOnline:
            result = "uploaded, not online: " + WithoutPassword(entry.failure, password);
            break;
        case HistoryEntry::Result::NotChecked:
            result = "uploaded, not checked online: " + WithoutPassword(entry.failure, password);
            break;
        case HistoryEntry::Result::CheckedOnline:
            result = "checked online";
            break;
    }
    const std::string what =
        std::string(entry.online ? "online" : "offline") + " by " + Field(entry.origin);
    return HistoryTimeText(when) + " | " + Field(what) + " | " + Field(entry.address) + " | " +
           Field(entry.server) + " | " + Field(result);
}

void AppendHistory(const std::string& settingsFile, const std::string& line, std::size_t maxLines) {
    const std::string history = HistoryFileOf(settingsFile);
    if (settingsFile.substr(FolderOf(settingsFile).size()) == kHistoryFileName)
        throw Exception("The settings file " + settingsFile +
                        " is named like the history file; no history is kept beside it");
    const FileLock lock(settingsFile);
    // The trim would replace the file a link leads to, and an append would write into it: a
    // linked history is refused before anything is read or written.
    if (IsSymbolicLink(history))
        throw Exception("The history file " + history +
                        " is a symbolic link; no line is written through it, so that the file it "
                        "leads to stays as it is: replace the link with a file of its own");
    const std::string held =
        FileExists(history) ? ReadWholeFile(history, "The history file") : std::string();
    const std::string added = (held.empty() || held.back() == '\n' ? "" : "\n") + line + "\n";
    // A last line cut short counts as one.
    const std::size_t lines = static_cast<std::size_t>(std::count(held.begin(), held.end(), '\n')) +
                              (held.empty() || held.back() == '\n' ? 0 : 1);
    if (lines < maxLines) {
        AppendToFile(history, added, kOwnerOnlyFileMode, "The history file", FileLinks::Refuse);
        return;
    }
    // The newest maxLines lines of what the file held and the new one, in one atomic rewrite.
    const std::string all = held + added;
    std::size_t start = all.size() - 1;  // the new line's line break
    for (std::size_t kept = 0; kept < maxLines && start != std::string::npos && start > 0;) {
        start = all.rfind('\n', start - 1);
        if (start != std::string::npos) ++kept;
    }
    const std::string newest = start == std::string::npos ? all : all.substr(start + 1);
    SaveFileAtomically(history, newest, kOwnerOnlyFileMode, {}, FileLinks::Refuse);
}

std::string RecordPublish(const std::string& settingsFile, const HistoryEntry& entry,
                          const std::string& password) {
    // The line is built inside the try too, so a failure while formatting it is also returned as
    // words.
    try {
        AppendHistory(settingsFile, HistoryLine(entry, QDateTime::currentDateTime(), password));
        return "";
    } catch (const std::exception& e) {
        return std::string("the history could not be written: ") + e.what();
    }
}

std::string RecordNotifyFailure(const std::string& settingsFile, const std::string& text) {
    try {
        AppendHistory(settingsFile, HistoryTimeText(QDateTime::currentDateTime()) +
                                        " | notification | - | - | failed: " + Field(text));
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

bool LastPublishFailed(const std::string& settingsFile) {
    const HistoryText text = ReadHistory(HistoryFileOf(settingsFile));
    bool failed = false;
    std::size_t start = 0;
    while (start < text.lines.size()) {
        std::size_t end = text.lines.find('\n', start);
        if (end == std::string::npos) end = text.lines.size();
        const std::string line = text.lines.substr(start, end - start);
        start = end + 1;
        // The fifth field, after four " | ", is how it ended.
        std::size_t bar = 0;
        int fields = 0;
        for (std::size_t at; fields < 4 && (at = line.find(" | ", bar)) != std::string::npos;)
            bar = at + 3, ++fields;
        if (fields != 4 || line.find(" | notification | ") != std::string::npos) continue;
        const std::string result = line.substr(bar);
        if (result.rfind("cancelled", 0) == 0) continue;
        failed = result.rfind("published", 0) != 0 && result.rfind("checked online", 0) != 0;
    }
    return failed;
}
