#include "app/Publisher.h"

#include <QFileInfo>
#include <QString>
#include <iterator>
#include <optional>

#include "app/DateTimeText.h"
#include "app/LocalEncoding.h"
#include "net/AddressReach.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/TextLines.h"
#include "settings/Wmiscio.h"
#include "settings/myInifiles.h"

namespace {

const char* const kUserFolderText = "$XDG_CONFIG_HOME/hailpost, ~/.config/hailpost by default";

// The settings file's folder with a trailing "/", or "" for the working folder.
std::string FolderOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "" : file.substr(0, slash + 1);
}

// The page file is written in the settings file's folder and uploaded under the remote path. A
// Web Page that names another folder ("../x.htm", "www/x.htm") would write and upload outside
// both, and one named like the settings file would replace it with the page: both are refused
// before anything is written. (An empty name goes on and fails at the page file, as it always
// has.)
void RefuseUnsafePageName(const std::string& name, const std::string& settingsFile) {
    if (name == settingsFile.substr(FolderOf(settingsFile).size()))
        throw Exception("The Web Page \"" + name +
                        "\" would replace the settings file; please choose another name");
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        throw Exception("The Web Page \"" + name +
                        "\" is not a plain file name in the working folder; please give a name "
                        "without \"/\"");
}

// ASCII A-Z to a-z; every other byte unchanged (no locale rules).
std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The settings store strips blanks from both ends of a value and cannot hold CR, LF or byte 0,
// so a scrambled password with any of them would not read back as typed.
bool StoresUnchanged(const std::string& scrambled) {
    if (HasLineBreakOrZero(scrambled)) return false;
    return scrambled.empty() || (scrambled.front() != ' ' && scrambled.back() != ' ');
}

// Writes settings to the settings file; the background colour only for the online page. A
// password that would not read back as typed is refused before the file is opened.
void SaveSettings(const PageSettings& settings, bool online, const std::string& settingsFile) {
    std::string values[std::size(kStoredSettings)];
    for (std::size_t i = 0; i < std::size(kStoredSettings); ++i) {
        const StoredSetting& setting = kStoredSettings[i];
        values[i] = ThroughScramble(setting, settings.*setting.text);
        if (setting.scrambled && !StoresUnchanged(values[i])) {
            throw Exception(
                "This password cannot be saved in the settings file: scrambled, it would begin or "
                "end with a blank or hold a line break or a zero byte. Please choose another "
                "password");
        }
    }
    IniOpen(settingsFile);
    for (std::size_t i = 0; i < std::size(kStoredSettings); ++i) {
        const StoredSetting& setting = kStoredSettings[i];
        if (online || !setting.onlineOnly) IniWrite(setting.section, setting.key, values[i]);
    }
    IniClose();
}

// A settings file that cannot be created where the program runs (started from a menu, the working
// folder is often / or a read-only one): the message says where, and where the program could work.
[[noreturn]] void ThrowWhereAndWhatToDo(const EFCreateError& e, const std::string& file) {
    const QString folder = QFileInfo(QString::fromLocal8Bit(file.c_str())).absolutePath();
    throw Exception(std::string(e.what()) + " in the folder " + folder.toLocal8Bit().toStdString() +
                    ". Start the program with --user-dir to keep its files in your own folder (" +
                    kUserFolderText + ")");
}

}  // namespace

std::string ThroughScramble(const StoredSetting& setting, const std::string& text) {
    return setting.scrambled ? ScramblePassword(text) : text;
}

std::string ZeroByteNote(const std::string& settingsFile) {
    const std::optional<std::size_t> at = IniZeroByteOffset();
    if (!at) return "";
    return "The settings file " + settingsFile + " holds a byte 0 at offset " +
           std::to_string(*at) +
           ": the settings after it are not read, and are kept in the file as they are.";
}

PageSettings ReadPageSettings() {
    PageSettings settings;
    for (const StoredSetting& setting : kStoredSettings)
        settings.*setting.text =
            ThroughScramble(setting, IniRead(setting.section, setting.key, ""));
    return settings;
}

Publisher::Publisher(T_FTP& ftp, PageTemplate& page, std::string settingsFile,
                     FtpProtection protection, StatusProc status)
    : ftp_(ftp),
      page_(page),
      settingsFile_(std::move(settingsFile)),
      protection_(std::move(protection)),
      status_(std::move(status)) {}

std::string Publisher::Publish(const PageSettings& settings, bool online) {
    doing_ = "creating the web page";
    inClear_ = false;
    status_("Creating Web Page...");
    RefuseUnsafePageName(settings.webPage, settingsFile_);
    try {
        SaveSettings(settings, online, settingsFile_);
    } catch (const EFCreateError& e) {
        ThrowWhereAndWhatToDo(e, settingsFile_);
    }

    // The page and the final status text state the same instant.
    const DateTimeTexts when = CurrentDateTimeTexts();
    // The settings keep the bytes as typed; the page gets them in its own character set.
    const DateTimeTexts stated{ToPageBytes(when.date), ToPageBytes(when.time)};
    if (online) {
        page_.FillOnlinePage(ToPageBytes(settings.background), ToPageBytes(settings.email),
                             ToPageBytes(settings.address), stated);
    } else {
        page_.FillOfflinePage(ToPageBytes(settings.email), stated);
    }
    const std::string pageFile = FolderOf(settingsFile_) + settings.webPage;
    // Names apart, the page may still lead to the settings file through a link: the file it
    // would replace is compared with the settings file itself.
    try {
        page_.WritePageFile(pageFile, {settingsFile_});
    } catch (const EFSameFileError&) {
        throw Exception("The Web Page \"" + settings.webPage +
                        "\" is the same file as the settings file " + settingsFile_ +
                        " (through a link), so the page was not written; please choose another "
                        "name");
    }

    doing_ = "logging in";
    status_("Logging in...");
    ftp_.Hostname = settings.server;
    ftp_.Username = settings.user;
    ftp_.Password = settings.password;
    ftp_.Security = protection_.security;
    ftp_.Fingerprint = protection_.fingerprint;
    ftp_.Login();
    // Read at once: what the session was is the login's, whatever the logout does to it.
    inClear_ = ftp_.FellBackToPlain();

    ftp_.URI = LowerAscii(settings.remotePath + settings.webPage);
    ftp_.DataStream.Clear();
    // What is uploaded is the page file on disk, byte for byte.
    ftp_.DataStream.Write(ReadWholeFile(pageFile));

    doing_ = "uploading the page";
    status_("Uploading...");
    ftp_.Upload();
    doing_ = "logging out";
    ftp_.Logout();

    // A page that states an address nobody outside can reach is still published (a page for the
    // local network is a fair use), but the status line says so.
    const std::string note = online ? ReachNote(ClassifyAddress(settings.address)) : "";
    return "Updated: " + when.date + " at " + when.time + (note.empty() ? "" : "; " + note) +
           (inClear_ ? std::string("; ") + kInClearNote : "");
}
