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
#include "publish/ServerAddress.h"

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

// The server the settings name, read before anything is written or sent: a text that names no
// usable server or port is refused in words.
ServerAddress TargetOf(const std::string& server) {
    ServerAddress target;
    std::string why;
    if (!ParseServerAddress(server, target, why)) throw Exception(UnusableServerText(server, why));
    return target;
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

template <class Work>
void Publisher::Session(Work&& work) {
    try {
        work();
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
}

std::string Publisher::Publish(const PageSettings& settings, bool online, PublishSaves saves) {
    cancelled_ = false;
    doing_ = "creating the web page";
    inClear_ = false;
    status_("Creating Web Page...");
    const std::string& settingsFile = settingsFile_.Name();
    RefuseUnsafePageName(settings.webPage, settingsFile);
    const ServerAddress target = TargetOf(settings.server);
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

    Session([&] {
        LogIn(settings, target);
        doing_ = "uploading the page";
        status_("Uploading...");
        // What is uploaded is the page file on disk, byte for byte.
        uploader_.Store(LowerAscii(settings.remotePath + settings.webPage),
                        ReadWholeFile(pageFile));
        doing_ = "logging out";
        uploader_.Disconnect();
    });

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

void Publisher::LogIn(const PageSettings& settings, const ServerAddress& target) {
    doing_ = "logging in";
    status_("Logging in...");
    uploader_.Connect({target.host, target.port, settings.user, settings.password});
    inClear_ = uploader_.Session().protection == UploadProtection::RefusedByPeer;
}

std::string Publisher::Check(const PageSettings& settings) {
    cancelled_ = false;
    doing_ = "logging in";
    inClear_ = false;
    RefuseUnsafePageName(settings.webPage, settingsFile_.Name());
    const ServerAddress target = TargetOf(settings.server);
    std::string where = "the page goes to the folder the login starts in";
    UploadSession session;
    Session([&] {
        LogIn(settings, target);
        session = uploader_.Session();
        // "www/myip.htm": the folder www/, entered as "www"; "/myip.htm": the root, "/".
        const std::string uri = LowerAscii(settings.remotePath + settings.webPage);
        const std::size_t slash = uri.rfind('/');
        if (slash != std::string::npos) {
            const std::string folder = uri.substr(0, slash + 1);
            const std::string path = slash == 0 ? "/" : uri.substr(0, slash);
            doing_ = "changing to the folder";
            status_("Changing to the folder " + folder + "...");
            try {
                uploader_.CheckFolder(path);
            } catch (const EFolderRefused& e) {
                throw Exception("The folder " + folder + " cannot be entered on the FTP server " +
                                target.shownHost + ": " + e.what());
            }
            where = "the folder " + folder + " exists";
        }
        doing_ = "logging out";
        uploader_.Disconnect();
    });
    const std::string how = !session.encryption.empty() ? " over " + session.encryption
                            : inClear_ ? std::string(" without encryption (") + kInClearNote + ")"
                                       : std::string(" without encryption");
    return "Logged in to " + target.shownHost +
           (session.usualPort ? "" : " port " + std::to_string(session.port)) + " as " +
           settings.user + how + "; " + where + ". Nothing was uploaded.";
}
