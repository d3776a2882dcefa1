// The one publish road, for the window and the command line alike: the eight settings saved, the
// page written beside the settings file, then logged in, uploaded and logged out, each stage
// announced as it begins.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "address/FamilyAddresses.h"
#include "config/Keyring.h"
#include "config/Settings.h"
#include "net/ServerAddress.h"
#include "publish/DateTimeText.h"
#include "publish/History.h"
#include "publish/Messages.h"
#include "publish/PageRender.h"
#include "publish/PageTemplate.h"
#include "upload/UploadTarget.h"
#include "upload/Uploader.h"

// Which settings a publish saves before it builds the page (in one atomic write; see
// config/Settings.h).
enum class PublishSaves {
    Fields,   // the eight as given (seven for the OFFLINE page): the window's buttons
    Address,  // IP alone: a publish of what the settings file holds, at a new address
    Nothing,  // none: the OFFLINE page from what the settings file holds
};

// The note of a publish whose Remote Path is not empty and does not end in "/": the page went to
// the name the two make together ("the page went to wwwmyip.htm (Remote Path has no trailing
// /)"); "" for any other Remote Path.
std::string RemoteNameNote(const std::string& remotePath, const std::string& webPage);
// The note of the page with the address whose Background Colour it cannot state as a colour:
// "the page has no background colour" for an empty one, "Background Colour "zzz" is not six
// hexadecimal digits" for one that is not six hexadecimal digits (the page keeps what was
// typed); "" for a colour.
std::string BackgroundNote(const std::string& background);

class Publisher {
  public:
    using StatusProc = std::function<void(const std::string& text)>;

    // uploader: what uploads the page (the owner's, used on the owner's thread; see
    // upload/Uploader.h). settingsFile: where the settings are saved; the page file is written in
    // its folder, and each publish is recorded in the history beside it (publish/History.h).
    // origin: who publishes, as the history names it ("the Hailpost button", "hailpost --watch").
    // The server is settings' FTP server, which may name its port ("ftp.example.com:2121"); a
    // server that names none is reached at the uploader's port from the settings ([FTP] Port).
    // target: what the settings of every Publish and Check name (UploadTargetOf), its server text
    // read once; it must outlive the publisher. A run is made by MakePublishRun
    // (publish/PublishRun.h).
    Publisher(Uploader& uploader, const UploadTarget& target, PageTemplate& page,
              std::string settingsFile, StatusProc status, std::string origin);

    // Publishes settings (online: with the address; else the OFFLINE page): "Creating Web
    // Page..." (saves says which settings are saved first; the page written), "Logging in...",
    // "Uploading...", then logout. Once the server has the page, what it states (the address or
    // OFFLINE) is recorded as PageShows in the settings file where that record is kept
    // (SettingsChange::PageShows). Every publish, whatever its end, adds a line to the history.
    // Returns the final status text, "Updated: <date> at <time>" with the date and time the page
    // states, followed by why when the published address is one people on the Internet cannot
    // reach, by kInClearNote when the server refused TLS and the password went in clear, by why
    // the record could not be saved when it could not, and by why the history could not be
    // written when it could not (Updated() has these parts). Throws on any failure
    // (EUntrustedServer for a server identity nothing vouches for, ECancelled after Cancel, the
    // session then dropped without a word); Stage() then names the stage and Failure() says it in
    // words.
    // Settings with a key whose word is not understood (the target's settingsProblem) are refused
    // in those words first, then a server text that names no usable server or port
    // (ServerAddress.h), before anything is saved, written or sent; an IPv6 address in brackets
    // is a server like any other. The final status's notes come in this order: kInClearNote, the
    // address's reach, RemoteNameNote, BackgroundNote.
    // address: online, the address the page states as it was found or typed (each address with
    // its reach, address/FamilyAddresses.h): its text goes on the page and, as settings' IP, into
    // the settings file, and its reach decides the final status's note. Not used for the OFFLINE
    // page, whose IP is settings' own.
    std::string Publish(const PageSettings& settings, bool online, PublishSaves saves,
                        const PageAddress& address);

    // What the publishes of one publish to several targets share: the facts of the page (one
    // reading of the clock), made by the first Begin and used by the others, so that every place
    // gets the same bytes.
    struct SharedPage {
        std::optional<PageFacts> facts;
    };
    // Publish in two halves, for a publish to several targets at once (publish/TargetsRun.h):
    // Begin does everything before the connection (the refusals, the password, the saves, the
    // page file written, from shared's facts when given) on the owner's thread; Finish the rest
    // (login, upload, logout, the record, the check online, the history's line), on the thread
    // the uploader works on. Publish is Begin then Finish. Each throws as Publish does, having
    // written the history's line of its failure.
    void Begin(const PageSettings& settings, bool online, PublishSaves saves,
               const PageAddress& address, SharedPage* shared = nullptr);
    std::string Finish();

    // The target's name as the texts name it: its record (PageShows) goes to its section, and
    // its history line names it before its server ("backup (sftp.example.net)"). Unset, a
    // publish is recorded as target 1's and its history line names the server alone.
    void NameTarget(std::string name) { targetName_ = std::move(name); }

    // Checks settings without publishing: the same refusals of the settings, the page's name and
    // the server,
    // then "Logging in...", the login with the same protection, "Changing to the folder www/...",
    // the folder part of the remote name the page would get entered (CWD) and left again for the
    // folder the login started in, and logout. Nothing is written, locally or on the server.
    // Returns what it found: "Logged in to ftp.example.com as jo over TLS 1.3; the folder www/
    // exists; the page becomes www/myip.htm. Nothing was uploaded." (the port after the host
    // when it is not 21; without TLS, why; the remote name always, with "(Remote Path has no
    // trailing /)" after it when Remote Path is the start of the name). Throws as Publish does; a
    // folder the server will not enter is said as such.
    std::string Check(const PageSettings& settings);

    // Ends the running Publish or Check at the uploader's next wait (Uploader::Cancel); from any
    // thread.
    void Cancel();

    // The desktop's keyring keeps the password ([FTP] PasswordStore=keyring): a publish saves no
    // password into the settings file, and a publish or check whose settings hold no password
    // reads it from the keyring ("Reading the password from the keyring...") right after the
    // server text was read, before anything is saved, written or sent; prompt says whether the
    // keyring may ask the user to unlock it. A keyring that does not give it ends the publish with
    // EKeyringError. Settings that hold a password (typed into the window, stored in the keyring
    // by the caller) are published with it. timeoutSeconds ([FTP] Timeout) bounds the wait for
    // the keyring as ReadFromKeyring says.
    void PasswordInKeyring(KeyringPrompt prompt, int timeoutSeconds) {
        keyring_ = prompt;
        keyringTimeout_ = timeoutSeconds;
    }

    // After each upload, the page is fetched back from url ([Publish] VerifyUrl; empty: no
    // check) within timeoutSeconds and compared with the bytes uploaded
    // (publish/OnlineCheck.h): "Checking the page online...", then the final status adds
    // kCheckedOnlineNote. When url shows another page or cannot be fetched, Publish throws
    // ENotOnline (the record of what the page states is saved all the same: the server has it)
    // and the history says "uploaded, not online" or "uploaded, not checked online". Check
    // fetches url too and says what it shows.
    void CheckOnlineAt(std::string url, int timeoutSeconds) {
        verifyUrl_ = std::move(url);
        verifyTimeout_ = timeoutSeconds;
    }
    // The bytes the last Publish uploaded (for a later check online).
    const std::string& Uploaded() const { return uploaded_; }

    // The server of the last Publish or Check as the history names it: with ":port" when the
    // port is not its protocol's usual one (21 for FTP, 22 for SFTP).
    std::string ServerText() const;

    // What the last Publish was doing when it stopped ("logging in", ...).
    const char* Doing() const { return StageText(stage_); }
    PublishStage Stage() const { return stage_; }
    // Whether the last Publish logged in without TLS because the server refused it.
    bool WentInClear() const { return inClear_; }
    // The last successful Publish's final status, in its parts.
    const UpdatedStatus& Updated() const { return updated_; }
    // The failure e of the last Publish in words, with the advice its kind calls for.
    PublishFailure Failure(const std::exception& e) const;

  private:
    // Begin's and Finish's steps, without the history.
    void Prepare(PublishSaves saves, SharedPage* shared);
    void Upload();
    // The history's line of failure e of the publish under way.
    void Record(const std::exception& e);
    // The server as the history names it, after the target's name when it has one.
    std::string HistoryServer() const;
    // What a failure of the coming Publish or Check names: the server's host and port, the
    // settings' empty fields, the page's remote name.
    void SetContext(const PageSettings& settings);
    // "Logging in...", then the uploader connected to target with settings' account.
    void LogIn(const PageSettings& settings, const ServerAddress& target);
    // Throws the target's settingsProblem when it has one.
    void RefuseUnusableSettings() const;
    // The server the target names; a server text that cannot be used is refused in words.
    const ServerAddress& Server() const;
    // The uploader's work after the page is written (Publish) or the server is known (Check):
    // after a cancel, what the cancel left of the session is released before the failure goes on.
    template <class Work>
    void Session(Work&& work);
    // Check's fetch of the check URL: what it shows, compared with the page file written here;
    // throws ENotOnline when it cannot be fetched.
    std::string CheckUrlText(const PageSettings& settings);
    // The password to log in with: settings' own, or the keyring's (see PasswordInKeyring).
    std::string PasswordFor(const PageSettings& settings, const ServerAddress& target);

    Uploader& uploader_;
    const UploadTarget& target_;
    PageTemplate& page_;
    SettingsFile settingsFile_;
    StatusProc status_;
    std::string origin_;
    PublishStage stage_ = PublishStage::SavingSettings;
    bool inClear_ = false;
    std::optional<KeyringPrompt> keyring_;  // set: the keyring keeps the password
    int keyringTimeout_ = kDefaultTimeoutSeconds;
    UpdatedStatus updated_;
    FailureContext context_;  // what the last Publish worked with, for Failure
    std::string password_;    // its password, kept out of Failure's words
    std::atomic<bool> cancelled_ = false;
    std::string verifyUrl_;  // where the page is fetched back after the upload; empty: not
    int verifyTimeout_ = 0;
    std::string uploaded_;  // what the last upload stored
    std::string targetName_;
    // The publish under way, from Begin to Finish.
    struct Pending {
        PageSettings settings;  // as saved, with the password
        bool online = true;
        PageAddress address;
        DateTimeTexts when;
        std::string pageFile;
        HistoryEntry entry;
    } pending_;
};
