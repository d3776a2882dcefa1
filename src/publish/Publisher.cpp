#include "publish/Publisher.h"

#include <QFileInfo>
#include <QString>
#include <iterator>

#include "net/AddressReach.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/TextLines.h"
#include "publish/Charset.h"
#include "publish/DateTimeText.h"
#include "publish/Messages.h"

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
// before anything is written. (An empty name goes on and fails where the page file is written.)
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

// A settings file that cannot be created where the program runs (started from a menu, the working
// folder is often / or a read-only one): the message says where, and where the program could work.
[[noreturn]] void ThrowWhereAndWhatToDo(const EFCreateError& e, const std::string& file) {
    const QString folder = QFileInfo(QString::fromLocal8Bit(file.c_str())).absolutePath();
    throw Exception(std::string(e.what()) + " in the folder " + folder.toLocal8Bit().toStdString() +
                    ". Start the program with --user-dir to keep its files in your own folder (" +
                    kUserFolderText + ")");
}

}  // namespace

Publisher::Publisher(Uploader& uploader, PageTemplate& page, std::string settingsFile,
                     StatusProc status)
    : uploader_(uploader),
      page_(page),
      settingsFile_(std::move(settingsFile)),
      status_(std::move(status)) {}

void Publisher::Cancel() {
    cancelled_ = true;
    uploader_.Cancel();
}

std::string Publisher::Publish(const PageSettings& settings, bool online, PublishSaves saves) {
    cancelled_ = false;
    doing_ = "creating the web page";
    inClear_ = false;
    status_("Creating Web Page...");
    const std::string& settingsFile = settingsFile_.Name();
    RefuseUnsafePageName(settings.webPage, settingsFile);
    SettingsChange saved;
    if (saves == PublishSaves::Fields) saved = SettingsChange::PageFields(settings, online);
    if (saves == PublishSaves::Address) saved = SettingsChange::Address(settings.address);
    try {
        if (!saved.Empty()) settingsFile_.Save(saved);
    } catch (const EFCreateError& e) {
        ThrowWhereAndWhatToDo(e, settingsFile);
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
    const std::string pageFile = FolderOf(settingsFile) + settings.webPage;
    // Names apart, the page may still lead to the settings file through a link: the file it
    // would replace is compared with the settings file itself.
    try {
        page_.WritePageFile(pageFile, {settingsFile});
    } catch (const EFSameFileError&) {
        throw Exception("The Web Page \"" + settings.webPage +
                        "\" is the same file as the settings file " + settingsFile +
                        " (through a link), so the page was not written; please choose another "
                        "name");
    }

    try {
        doing_ = "logging in";
        status_("Logging in...");
        uploader_.Connect({settings.server, settings.user, settings.password});
        inClear_ = uploader_.Protection() == UploadProtection::RefusedByPeer;

        doing_ = "uploading the page";
        status_("Uploading...");
        // What is uploaded is the page file on disk, byte for byte.
        uploader_.Store(LowerAscii(settings.remotePath + settings.webPage),
                        ReadWholeFile(pageFile));
        doing_ = "logging out";
        uploader_.Disconnect();
    } catch (...) {
        // The session was dropped in the wait the cancel ended; what is left goes now, without a
        // word to the server.
        if (cancelled_) {
            try {
                uploader_.Disconnect();
            } catch (const std::exception&) {
            }
        }
        throw;
    }

    // The page is up: a failure to record it must not turn the publish into a failure.
    std::string unrecorded;
    try {
        settingsFile_.Save(
            SettingsChange::PageShows(online ? settings.address : kPageShowsOffline));
    } catch (const std::exception& e) {
        unrecorded = std::string("; the settings file could not record it: ") + e.what();
    }

    // A page that states an address nobody outside can reach is still published (a page for the
    // local network is a fair use), but the status line says so.
    const std::string note = online ? ReachNote(ClassifyAddress(settings.address)) : "";
    return "Updated: " + when.date + " at " + when.time + (note.empty() ? "" : "; " + note) +
           (inClear_ ? std::string("; ") + kInClearNote : "") + unrecorded;
}
