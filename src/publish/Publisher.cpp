#include "publish/Publisher.h"

#include <QFileInfo>
#include <QString>
#include <cctype>
#include <iterator>
#include <string_view>

#include "address/AddressReach.h"
#include "config/PasswordPlace.h"
#include "net/ServerAddress.h"
#include "net/ShownUrl.h"
#include "net/TcpIpErrors.h"
#include "net/WebFetch.h"
#include "platform/Charset.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/TextLines.h"
#include "publish/DateTimeText.h"
#include "publish/History.h"
#include "publish/Messages.h"
#include "publish/OnlineCheck.h"
#include "publish/PageRender.h"
#include "upload/Protocols.h"
#include "upload/WorkerCall.h"

namespace {

// The page file is written in the settings file's folder and uploaded under the remote path. A
// Web Page that names another folder ("../x.htm", "www/x.htm") would write and upload outside
// both, and one named like the settings file, its lock file or the history would replace it
// with the page: all are refused before anything is written. (An empty name goes on and fails
// where the page file is written.)
void RefuseUnsafePageName(const std::string& name, const std::string& settingsFile) {
    const std::string settingsName = settingsFile.substr(FolderOf(settingsFile).size());
    if (name == settingsName)
        throw Exception("The Web Page \"" + name +
                        "\" would replace the settings file; please choose another name");
    if (name == "." + settingsName + ".lock")
        throw Exception("The Web Page \"" + name +
                        "\" would replace the lock file of the settings file; please choose "
                        "another name");
    if (name == kHistoryFileName)
        throw Exception("The Web Page \"" + name +
                        "\" would replace the history of publishes; please choose another name");
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        throw Exception("The Web Page \"" + name +
                        "\" is not a plain file name in the working folder; please give a name "
                        "without \"/\"");
}

// Whether text (trimmed as the page trims it) is a colour the page can state: six hexadecimal
// digits.
bool IsSixHexDigits(std::string_view text) {
    text = TrimBlanks(text);
    if (text.size() != 6) return false;
    for (const char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

// A template that cannot be used or a JSON name that is no plain file name is refused in words
// before anything is saved, written or sent.
void RefuseUnusablePageFiles(const std::string& settingsFile, const UploadTarget& target) {
    const std::string problem = PageFilesProblem(settingsFile, target);
    if (!problem.empty()) throw Exception(problem);
}

// A new page file or twin: the owner writes it, anyone may read it (it is published anyway).
constexpr unsigned kPageFileMode = 0644;

}  // namespace

std::string RemoteNameNote(const std::string& remotePath, const std::string& webPage) {
    if (remotePath.empty() || remotePath.back() == '/') return "";
    return "the page went to " + AsciiLower(remotePath + webPage) +
           " (Remote Path has no trailing /)";
}

std::string BackgroundNote(const std::string& background) {
    if (TrimBlanks(background).empty()) return "the page has no background colour";
    if (!IsSixHexDigits(background))
        return "Background Colour \"" + background + "\" is not six hexadecimal digits";
    return "";
}

Publisher::Publisher(Uploader& uploader, const UploadTarget& target, PageTemplate& page,
                     std::string settingsFile, StatusProc status, std::string origin)
    : uploader_(uploader),
      target_(target),
      page_(page),
      settingsFile_(std::move(settingsFile)),
      status_(std::move(status)),
      origin_(std::move(origin)) {}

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

std::string Publisher::PasswordFor(const PageSettings& settings, const ServerAddress& target) {
    if (target_.passwordFromCredential) {
        stage_ = PublishStage::ReadingPassword;
        password_ = PasswordFromCredential();
        return password_;
    }
    if (!keyring_ || !settings.password.empty()) return settings.password;
    stage_ = PublishStage::ReadingPassword;
    status_("Reading the password from the keyring...");
    password_ = PasswordFromKeyring(
        KeyringAccountFor(settings.user, target.shownHost, target.PortOr(uploader_.DefaultPort()),
                          target_.protocol),
        *keyring_, keyringTimeout_);
    return password_;
}

std::string Publisher::Publish(const PageSettings& given, bool online, PublishSaves saves,
                               const PageAddress& address) {
    Begin(given, online, saves, address);
    return Finish();
}

void Publisher::Begin(const PageSettings& given, bool online, PublishSaves saves,
                      const PageAddress& address, SharedPage* shared) {
    cancelled_ = false;
    // Online, the page states the address as it was found: its text, made once. Taken now: the
    // owner's address may change while the publish dispatches events.
    pending_ = Pending();
    pending_.online = online;
    pending_.address = address;
    pending_.settings = given;
    if (online) pending_.settings.address = address.Text();
    SetContext(pending_.settings);
    pending_.entry = HistoryEntry{online,
                                  origin_,
                                  pending_.settings.address,
                                  HistoryServer(),
                                  HistoryEntry::Result::Published,
                                  ""};
    try {
        Prepare(saves, shared);
    } catch (const std::exception& e) {
        Record(e);
        throw;
    }
}

std::string Publisher::Finish() {
    try {
        // A cancel that came between the halves ends the publish before it connects.
        if (cancelled_) throw ECancelled("Cancelled");
        Upload();
    } catch (const std::exception& e) {
        Record(e);
        throw;
    }
    HistoryEntry& entry = pending_.entry;
    entry.note = RemoteNameNote(pending_.settings.remotePath, pending_.settings.webPage);
    const std::string unrecorded =
        RecordPublish(settingsFile_.Name(), entry, pending_.settings.password);
    if (!unrecorded.empty()) updated_.notes.push_back(unrecorded);
    return updated_.Text();
}

void Publisher::Record(const std::exception& e) {
    HistoryEntry& entry = pending_.entry;
    if (dynamic_cast<const ECancelled*>(&e) != nullptr) {
        entry.result = HistoryEntry::Result::Cancelled;
    } else if (const auto* notOnline = dynamic_cast<const ENotOnline*>(&e)) {
        entry.result =
            notOnline->Reached ? HistoryEntry::Result::NotOnline : HistoryEntry::Result::NotChecked;
        entry.failure = Failure(e).text;
    } else {
        entry.result = HistoryEntry::Result::Failed;
        entry.failure = Failure(e).text;
    }
    // The failure is what the user must hear of; one of the history would only hide it.
    RecordPublish(settingsFile_.Name(), entry, pending_.settings.password);
}

std::string Publisher::HistoryServer() const {
    if (targetName_.empty()) return ServerText();
    return targetName_ + " (" + ServerText() + ")";
}

PublishFailure Publisher::Failure(const std::exception& e) const {
    FailureContext context = context_;
    context.stage = stage_;
    PublishFailure failure = DescribeFailure(e, context);
    // A server may repeat the password in its reply.
    failure.text = WithoutPassword(failure.text, password_);
    return failure;
}

void Publisher::SetContext(const PageSettings& settings) {
    // The host and port the failure texts name; a server text that cannot be used is named as
    // written (the publish then stops before anything is sent, saying why).
    const ServerAddress& target = target_.server;
    const bool usable = target_.serverProblem.empty();
    context_ = FailureContext{
        PublishStage::SavingSettings, settingsFile_.Name(),
        usable ? target.shownHost : settings.server,
        usable ? target.PortOr(uploader_.DefaultPort()) : uploader_.DefaultPort(),
        settings.user.empty(),
        // the keyring's or the credential's password is read later; it is never empty
        settings.password.empty() && !keyring_ && !target_.passwordFromCredential, settings.webPage,
        AsciiLower(settings.remotePath + settings.webPage), uploader_.ProtocolName()};
    password_ = settings.password;
    stage_ = PublishStage::SavingSettings;
}

std::string Publisher::ServerText() const {
    const ProtocolInfo* protocol = ProtocolNamed(context_.protocol);
    const uint16_t usual =
        (protocol != nullptr ? *protocol : ProtocolOf(kDefaultProtocol)).usualPort;
    return context_.port == usual || context_.server.empty()
               ? context_.server
               : context_.server + ":" + std::to_string(context_.port);
}

void Publisher::Prepare(PublishSaves saves, SharedPage* shared) {
    const PageSettings& given = pending_.settings;
    const bool online = pending_.online;
    const PageAddress& address = pending_.address;
    stage_ = PublishStage::SavingSettings;
    inClear_ = false;
    updated_ = UpdatedStatus();
    uploaded_.clear();
    RefuseUnusableSettings();
    status_("Creating Web Page...");
    const std::string& settingsFile = settingsFile_.Name();
    RefuseUnsafePageName(given.webPage, settingsFile);
    RefuseUnusablePageFiles(settingsFile, target_);
    const ServerAddress& target = Server();
    PageSettings settings = given;
    settings.password = PasswordFor(given, target);
    stage_ = PublishStage::SavingSettings;
    SettingsChange saved;
    if (saves == PublishSaves::Fields)
        saved =
            SettingsChange::PageFields(settings, online,
                                       keyring_                         ? PasswordStore::Keyring
                                       : target_.passwordFromCredential ? PasswordStore::Credential
                                                                        : PasswordStore::File);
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
    // The page, its JSON twin and the final status text state the same instant; a publish to
    // several targets states the one instant its first target's page took.
    std::optional<PageFacts> own;
    std::optional<PageFacts>& made = shared != nullptr ? shared->facts : own;
    if (!made) made = PageFactsNow(settings, online, address);
    const PageFacts& facts = *made;
    pending_.when = facts.when;
    const std::string pageFile = FolderOf(settingsFile) + settings.webPage;
    pending_.pageFile = pageFile;
    pending_.settings = settings;
    // Names apart, the page may still lead to the settings file through a link: the file it
    // would replace is compared with the settings file itself.
    try {
        if (target_.pageTemplate.empty()) {
            PageBytes(settingsFile, target_, facts, page_);
            page_.WritePageFile(pageFile, {settingsFile});
        } else {
            SaveFileAtomically(pageFile, PageBytes(settingsFile, target_, facts, page_),
                               kPageFileMode, {settingsFile});
        }
        if (!target_.jsonPage.empty())
            SaveFileAtomically(FolderOf(settingsFile) + target_.jsonPage, PageJson(facts),
                               kPageFileMode, {settingsFile});
    } catch (const EFSameFileError&) {
        throw Exception("The Web Page \"" + settings.webPage +
                        "\" is the same file as the settings file " + settingsFile +
                        " (through a link), so the page was not written; please choose another "
                        "name");
    }
}

void Publisher::Upload() {
    const PageSettings& settings = pending_.settings;
    const bool online = pending_.online;
    const PageAddress& address = pending_.address;
    const DateTimeTexts& when = pending_.when;
    const std::string& pageFile = pending_.pageFile;
    const std::string& settingsFile = settingsFile_.Name();
    const ServerAddress& target = target_.server;
    Session([&] {
        LogIn(settings, target);
        stage_ = PublishStage::Uploading;
        status_("Uploading...");
        // What is uploaded is the page file on disk, byte for byte.
        std::string bytes = ReadWholeFile(pageFile);
        uploader_.Store(AsciiLower(settings.remotePath + settings.webPage), bytes);
        uploaded_ = std::move(bytes);
        // The twin beside it, replaced whole: programs poll it.
        if (!target_.jsonPage.empty())
            uploader_.StoreWhole(AsciiLower(settings.remotePath + target_.jsonPage),
                                 ReadWholeFile(FolderOf(settingsFile) + target_.jsonPage));
        stage_ = PublishStage::LoggingOut;
        uploader_.Disconnect();
    });

    updated_.date = when.date;
    updated_.time = when.time;
    updated_.offline = !online;
    // The password in clear matters most, so it is said first. A page that states an address
    // nobody outside can reach is still published (a page for the local network is a fair use),
    // but the status line says so; so does a page that went where the user may not expect it,
    // and one whose colour is not what the page can state (it keeps what was typed).
    if (inClear_) updated_.notes.push_back(kInClearNote);
    for (const std::string& note : {online ? ReachNote(address.Reach()) : std::string(),
                                    RemoteNameNote(settings.remotePath, settings.webPage),
                                    online ? BackgroundNote(settings.background) : std::string()})
        if (!note.empty()) updated_.notes.push_back(note);
    // The page is up: a failure to record it must not turn the publish into a failure.
    try {
        settingsFile_.Save(SettingsChange::PageShows(
            online ? settings.address : kPageShowsOffline,
            targetName_.empty() ? std::string(kMainTargetName) : targetName_));
    } catch (const std::exception& e) {
        updated_.notes.push_back(std::string("the settings file could not record it: ") + e.what());
    }
    if (!verifyUrl_.empty()) {
        stage_ = PublishStage::CheckingOnline;
        status_(kCheckingOnlineText);
        CheckPageOnline(verifyUrl_, uploaded_, verifyTimeout_, &cancelled_);
        updated_.notes.push_back(kCheckedOnlineNote);
    }
}

void Publisher::RefuseUnusableSettings() const {
    if (!target_.settingsProblem.empty()) throw Exception(target_.settingsProblem);
}

const ServerAddress& Publisher::Server() const {
    if (!target_.serverProblem.empty()) throw Exception(UnusableServerText(target_));
    return target_.server;
}

void Publisher::LogIn(const PageSettings& settings, const ServerAddress& target) {
    stage_ = PublishStage::LoggingIn;
    status_("Logging in...");
    uploader_.Connect({target.host, target.port, settings.user, settings.password});
    inClear_ = uploader_.Session().protection == UploadProtection::RefusedByPeer;
}

std::string Publisher::CheckUrlText(const PageSettings& settings) {
    stage_ = PublishStage::CheckingOnline;
    // Every text of the check names the URL without its password.
    const std::string shown = ShownUrl(verifyUrl_);
    status_("Fetching " + shown + "...");
    WebAnswer answer;
    RunOffThread([&] {
        answer = FetchWebPage({verifyUrl_, verifyTimeout_, WebFamily::Any, true, &cancelled_});
    });
    if (answer.cancelled) throw ECancelled("Cancelled");
    if (!answer.ok)
        throw ENotOnline("The page's URL " + shown + " could not be fetched: " + answer.error,
                         shown, false);
    // The page file written beside the settings file by the last publish from here.
    const std::string pageFile = FolderOf(settingsFile_.Name()) + settings.webPage;
    std::string written;
    try {
        if (FileExists(pageFile)) written = ReadWholeFile(pageFile);
    } catch (const std::exception&) {
    }
    const std::string shows = written.empty()
                                  ? "a page of " + std::to_string(answer.body.size()) + " bytes"
                              : answer.body == written ? "the page last published from here"
                                                       : "another page than the one last "
                                                         "published from here (" +
                                                             pageFile + ")";
    return shown + " shows " + shows + ".";
}

std::string Publisher::Check(const PageSettings& given) {
    cancelled_ = false;
    SetContext(given);
    inClear_ = false;
    RefuseUnusableSettings();
    RefuseUnsafePageName(given.webPage, settingsFile_.Name());
    RefuseUnusablePageFiles(settingsFile_.Name(), target_);
    const ServerAddress& target = Server();
    PageSettings settings = given;
    settings.password = PasswordFor(given, target);
    const std::string remoteName = AsciiLower(given.remotePath + given.webPage);
    std::string where = "the page goes to the folder the login starts in";
    UploadSession session;
    Session([&] {
        LogIn(settings, target);
        session = uploader_.Session();
        // "www/myip.htm": the folder www/, entered as "www"; "/myip.htm": the root, "/".
        const std::string uri = AsciiLower(settings.remotePath + settings.webPage);
        const std::size_t slash = uri.rfind('/');
        if (slash != std::string::npos) {
            const std::string folder = uri.substr(0, slash + 1);
            const std::string path = slash == 0 ? "/" : uri.substr(0, slash);
            stage_ = PublishStage::EnteringFolder;
            status_("Changing to the folder " + folder + "...");
            try {
                uploader_.CheckFolder(path);
            } catch (const EFolderRefused& e) {
                throw Exception("The folder " + folder + " cannot be entered on the " +
                                uploader_.ProtocolName() + " server " + target.shownHost + ": " +
                                e.what());
            }
            where = "the folder " + folder + " exists";
        }
        // The remote file is named in every case; a Remote Path without its "/" says so.
        where += "; the page becomes " + remoteName +
                 (RemoteNameNote(given.remotePath, given.webPage).empty()
                      ? ""
                      : " (Remote Path has no trailing /)");
        stage_ = PublishStage::LoggingOut;
        uploader_.Disconnect();
    });
    const std::string how = !session.encryption.empty() ? " over " + session.encryption
                            : inClear_ ? std::string(" without encryption (") + kInClearNote + ")"
                                       : std::string(" without encryption");
    std::string found = "Logged in to " + target.shownHost +
                        (session.usualPort ? "" : " port " + std::to_string(session.port)) +
                        " as " + settings.user + how + "; " + where + ". Nothing was uploaded.";
    if (verifyUrl_.empty()) return found;
    try {
        return found + " " + CheckUrlText(settings);
    } catch (const ENotOnline& e) {
        // What the FTP server showed is said with it.
        throw ENotOnline(found + " " + e.what(), e.Url, e.Reached);
    }
}
