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
#include "publish/History.h"
#include "publish/Messages.h"
#include "publish/ServerAddress.h"

namespace {

// The settings file's folder with a trailing "/", or "" for the working folder.
std::string FolderOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "" : file.substr(0, slash + 1);
}

// The page file is written in the settings file's folder and uploaded under the remote path. A
// Web Page that names another folder ("../x.htm", "www/x.htm") would write and upload outside
// both, and one named like the settings file or the history would replace it with the page: all
// are refused before anything is written. (An empty name goes on and fails where the page file
// is written.)
void RefuseUnsafePageName(const std::string& name, const std::string& settingsFile) {
    if (name == settingsFile.substr(FolderOf(settingsFile).size()))
        throw Exception("The Web Page \"" + name +
                        "\" would replace the settings file; please choose another name");
    if (name == kHistoryFileName)
        throw Exception("The Web Page \"" + name +
                        "\" would replace the history of publishes; please choose another name");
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
                     FtpProtection protection, StatusProc status, std::string origin)
    : ftp_(ftp),
      page_(page),
      settingsFile_(std::move(settingsFile)),
      protection_(std::move(protection)),
      status_(std::move(status)),
      origin_(std::move(origin)) {}

std::string Publisher::PasswordFor(const PageSettings& settings, const ServerAddress& target) {
    if (!keyring_ || !settings.password.empty()) return settings.password;
    stage_ = PublishStage::ReadingPassword;
    status_("Reading the password from the keyring...");
    return PasswordFromKeyring({settings.user, target.shownHost, target.PortOr(ftp_.Port)},
                               *keyring_);
}

std::string Publisher::Publish(const PageSettings& settings, bool online, PublishSaves saves) {
    SetContext(settings);
    HistoryEntry entry{
        online, origin_, settings.address, ServerText(), HistoryEntry::Result::Published, ""};
    try {
        Run(settings, online, saves);
    } catch (const std::exception& e) {
        if (dynamic_cast<const ECancelled*>(&e) != nullptr) {
            entry.result = HistoryEntry::Result::Cancelled;
        } else {
            entry.result = HistoryEntry::Result::Failed;
            entry.failure = Failure(e).text;
        }
        // The failure is what the user must hear of; one of the history would only hide it.
        RecordPublish(settingsFile_.Name(), entry, settings.password);
        throw;
    }
    const std::string unrecorded = RecordPublish(settingsFile_.Name(), entry, settings.password);
    if (!unrecorded.empty()) updated_.notes.push_back(unrecorded);
    return updated_.Text();
}

PublishFailure Publisher::Failure(const std::exception& e) const {
    FailureContext context = context_;
    context.stage = stage_;
    PublishFailure failure = DescribeFailure(e, context);
    // A server may repeat the password in its reply.
    failure.text = WithoutPassword(failure.text, ftp_.Password);
    return failure;
}

void Publisher::SetContext(const PageSettings& settings) {
    // The host and port the failure texts name; a server text that cannot be used is named as
    // written (the publish then stops before anything is sent, saying why).
    ServerAddress target;
    std::string why;
    const bool usable = ParseServerAddress(settings.server, target, why);
    context_ = FailureContext{PublishStage::SavingSettings, settingsFile_.Name(),
                              usable ? target.shownHost : settings.server,
                              usable ? target.PortOr(ftp_.Port) : ftp_.Port, settings.user.empty(),
                              // the keyring's password is read later; it is never empty
                              settings.password.empty() && !keyring_, settings.webPage,
                              LowerAscii(settings.remotePath + settings.webPage)};
    stage_ = PublishStage::SavingSettings;
}

std::string Publisher::ServerText() const {
    return context_.port == 21 || context_.server.empty()
               ? context_.server
               : context_.server + ":" + std::to_string(context_.port);
}

void Publisher::Run(const PageSettings& given, bool online, PublishSaves saves) {
    stage_ = PublishStage::SavingSettings;
    inClear_ = false;
    updated_ = UpdatedStatus();
    status_("Creating Web Page...");
    const std::string& settingsFile = settingsFile_.Name();
    RefuseUnsafePageName(given.webPage, settingsFile);
    const ServerAddress target = TargetOf(given.server);
    PageSettings settings = given;
    settings.password = PasswordFor(given, target);
    stage_ = PublishStage::SavingSettings;
    SettingsChange saved;
    if (saves == PublishSaves::Fields)
        saved = SettingsChange::PageFields(settings, online,
                                           keyring_ ? PasswordStore::Keyring : PasswordStore::File);
    if (saves == PublishSaves::Address) saved = SettingsChange::Address(settings.address);
    try {
        if (!saved.Empty()) settingsFile_.Save(saved);
    } catch (const EFCreateError& e) {
        // Started from a menu, the working folder is often / or a read-only one: the message
        // says where.
        const QString folder =
            QFileInfo(QString::fromLocal8Bit(settingsFile.c_str())).absolutePath();
        throw EFCreateError(e.FileName, " in the folder " + folder.toLocal8Bit().toStdString());
    }

    stage_ = PublishStage::WritingPage;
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

    stage_ = PublishStage::Uploading;
    status_("Uploading...");
    ftp_.Upload();
    stage_ = PublishStage::LoggingOut;
    ftp_.Logout();

    updated_.date = when.date;
    updated_.time = when.time;
    // A page that states an address nobody outside can reach is still published (a page for the
    // local network is a fair use), but the status line says so.
    const std::string note = online ? ReachNote(ClassifyAddress(settings.address)) : "";
    if (!note.empty()) updated_.notes.push_back(note);
    if (inClear_) updated_.notes.push_back(kInClearNote);
    // The page is up: a failure to record it must not turn the publish into a failure.
    try {
        settingsFile_.Save(
            SettingsChange::PageShows(online ? settings.address : kPageShowsOffline));
    } catch (const std::exception& e) {
        updated_.notes.push_back(std::string("the settings file could not record it: ") + e.what());
    }
}

void Publisher::LogIn(const PageSettings& settings, const ServerAddress& target) {
    stage_ = PublishStage::LoggingIn;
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
    SetContext(given);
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
        stage_ = PublishStage::EnteringFolder;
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
    stage_ = PublishStage::LoggingOut;
    ftp_.Logout();
    return "Logged in to " + target.shownHost +
           (ftp_.Port == 21 ? "" : " port " + std::to_string(ftp_.Port)) + " as " + settings.user +
           how + "; " + where + ". Nothing was uploaded.";
}
