#include "publish/Publisher.h"

#include <QFileInfo>
#include <QString>
#include <iterator>

#include "net/AddressReach.h"
#include "net/TcpIpErrors.h"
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
    if (target.ipv6)
        throw Exception("The FTP server " + target.shownHost +
                        " is an IPv6 address, and FTP servers are reached over IPv4 only; please "
                        "give its name or its IPv4 address");
    return target;
}

// The client's Port for one session: the port the server text names, else the one the owner keeps
// in the client ([FTP] Port), which is put back on every way out.
class SessionPort {
  public:
    SessionPort(T_FTP& ftp, const ServerAddress& target) : ftp_(ftp), configured_(ftp.Port) {
        ftp_.Port = target.PortOr(configured_);
    }
    ~SessionPort() { ftp_.Port = configured_; }
    SessionPort(const SessionPort&) = delete;
    SessionPort& operator=(const SessionPort&) = delete;

  private:
    T_FTP& ftp_;
    uint16_t configured_;
};

// "TLSv1.3" as people write it: "TLS 1.3".
std::string ProtocolWords(const std::string& protocol) {
    return protocol.rfind("TLSv", 0) == 0 ? "TLS " + protocol.substr(4) : protocol;
}

}  // namespace

Publisher::Publisher(T_FTP& ftp, PageTemplate& page, std::string settingsFile,
                     FtpProtection protection, StatusProc status)
    : ftp_(ftp),
      page_(page),
      settingsFile_(std::move(settingsFile)),
      protection_(std::move(protection)),
      status_(std::move(status)) {}

std::string Publisher::PasswordFor(const PageSettings& settings, const ServerAddress& target) {
    if (!keyring_ || !settings.password.empty()) return settings.password;
    doing_ = "reading the password from the keyring";
    status_("Reading the password from the keyring...");
    return PasswordFromKeyring({settings.user, target.shownHost, target.PortOr(ftp_.Port)},
                               *keyring_);
}

std::string Publisher::Publish(const PageSettings& given, bool online, PublishSaves saves) {
    doing_ = "creating the web page";
    inClear_ = false;
    status_("Creating Web Page...");
    const std::string& settingsFile = settingsFile_.Name();
    RefuseUnsafePageName(given.webPage, settingsFile);
    const ServerAddress target = TargetOf(given.server);
    PageSettings settings = given;
    settings.password = PasswordFor(given, target);
    doing_ = "creating the web page";
    SettingsChange saved;
    if (saves == PublishSaves::Fields)
        saved = SettingsChange::PageFields(settings, online,
                                           keyring_ ? PasswordStore::Keyring : PasswordStore::File);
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

    const SessionPort port(ftp_, target);
    LogIn(settings, target);

    ftp_.URI = LowerAscii(settings.remotePath + settings.webPage);
    ftp_.DataStream.Clear();
    // What is uploaded is the page file on disk, byte for byte.
    ftp_.DataStream.Write(ReadWholeFile(pageFile));

    doing_ = "uploading the page";
    status_("Uploading...");
    ftp_.Upload();
    doing_ = "logging out";
    ftp_.Logout();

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
    ftp_.Hostname = target.host;
    ftp_.Username = settings.user;
    ftp_.Password = settings.password;
    ftp_.Security = protection_.security;
    ftp_.Fingerprint = protection_.fingerprint;
    ftp_.Login();
    // Read at once: what the session was is the login's, whatever the logout does to it.
    inClear_ = ftp_.FellBackToPlain();
}

std::string Publisher::Check(const PageSettings& given) {
    doing_ = "logging in";
    inClear_ = false;
    RefuseUnsafePageName(given.webPage, settingsFile_.Name());
    const ServerAddress target = TargetOf(given.server);
    PageSettings settings = given;
    settings.password = PasswordFor(given, target);
    const SessionPort port(ftp_, target);
    LogIn(settings, target);
    const std::string protocol = ftp_.TlsProtocol();
    const std::string how = !protocol.empty() ? " over " + ProtocolWords(protocol)
                            : inClear_ ? std::string(" without encryption (") + kInClearNote + ")"
                                       : std::string(" without encryption");

    // "www/myip.htm": the folder www/, entered as "www"; "/myip.htm": the root, "/".
    const std::string uri = LowerAscii(settings.remotePath + settings.webPage);
    const std::size_t slash = uri.rfind('/');
    std::string where = "the page goes to the folder the login starts in";
    if (slash != std::string::npos) {
        const std::string folder = uri.substr(0, slash + 1);
        const std::string path = slash == 0 ? "/" : uri.substr(0, slash);
        doing_ = "changing to the folder";
        status_("Changing to the folder " + folder + "...");
        const std::string start = ftp_.CurrentDirectory();
        try {
            ftp_.ChangeDirectory(path);
        } catch (const EProtocolError& e) {
            throw Exception("The folder " + folder + " cannot be entered on the FTP server " +
                            target.shownHost + ": it answered CWD " + path + " with " +
                            std::to_string(e.ErrorCode) + " " + e.what());
        }
        // Back where the login started, as a publish finds the session.
        if (!start.empty()) ftp_.ChangeDirectory(start);
        where = "the folder " + folder + " exists";
    }
    doing_ = "logging out";
    ftp_.Logout();
    return "Logged in to " + target.shownHost +
           (ftp_.Port == 21 ? "" : " port " + std::to_string(ftp_.Port)) + " as " + settings.user +
           how + "; " + where + ". Nothing was uploaded.";
}
