// The settings the program keeps in hailpost.ini, as one typed model: the eight page settings the
// window's fields show, the options beyond them (the Options dialog's: the program-wide ones and
// the first target's) and the record of what the page on the server states; the same as
// program-wide options and targets (Settings), and each target as the uploaders take it
// (UploadTargetOf, upload/UploadTarget.h). The option keys are read, checked and written through
// one table in Settings.cpp.
//
// ReadSettings reads the model from an IniDocument (settings/IniDocument.h) passed in; a
// SettingsChange holds the keys one writer changed and applies them to a document; SettingsFile
// does the file's I/O: it loads, and saves a change by a read-modify-write under the file's lock
// in one atomic write. A writer thus saves only what it changed, over what the file holds at that
// moment, and two programs on one file (the window and hailpost --watch, or either and an editor)
// never undo each other's changes.
//
// Options and the record are written only when they differ from their defaults or the file holds
// them already, so a file written without ever setting an option keeps exactly the bytes the
// eight settings give it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "address/AddressSource.h"
#include "config/NotifyChoice.h"
#include "net/FtpSecurity.h"
#include "net/tcpip.h"
#include "platform/Files.h"
#include "upload/Protocols.h"
#include "upload/TrustOffer.h"
#include "upload/UploadTarget.h"

class IniDocument;

// The eight settings a publish works from: the window's fields, or the settings file's values,
// taken once as a publish starts so that every step works from the same texts.
struct PageSettings {
    std::string webPage;     // [Page] File
    std::string server;      // [FTP] Server
    std::string user;        // [FTP] User
    std::string password;    // [FTP] Pass, as typed (the file holds it scrambled)
    std::string address;     // [Address] IP
    std::string email;       // [Page] Name
    std::string remotePath;  // [Page] Path
    std::string background;  // [Page] Background

    bool operator==(const PageSettings&) const = default;
};

// A key of the settings file and its section, for the texts that name it.
struct SettingKey {
    const char* section;
    const char* key;
};
inline constexpr SettingKey kPageFileKey{"Page", "File"};
inline constexpr SettingKey kServerKey{"FTP", "Server"};
inline constexpr SettingKey kUserKey{"FTP", "User"};
inline constexpr SettingKey kPasswordKey{"FTP", "Pass"};

// One of the eight settings: its place in the settings file and its text in PageSettings.
struct StoredSetting {
    const char* section;
    const char* key;
    std::string PageSettings::*text;
    bool scrambled;   // kept through ScramblePassword, which also undoes it
    bool onlineOnly;  // written by the online publish only
};

// The eight, in the order of start-up's reads and of the publish writes. The store appends what
// a file lacks, so this order shapes a new file: sections Page, FTP, Address, with Background
// joining Page at the first online publish.
inline constexpr StoredSetting kStoredSettings[] = {
    {"Page", "Name", &PageSettings::email, false, false},
    {"Page", "Path", &PageSettings::remotePath, false, false},
    {"Page", "File", &PageSettings::webPage, false, false},
    {"FTP", "Server", &PageSettings::server, false, false},
    {"FTP", "User", &PageSettings::user, false, false},
    {"FTP", "Pass", &PageSettings::password, true, false},
    {"Address", "IP", &PageSettings::address, false, false},
    {"Page", "Background", &PageSettings::background, false, true},
};

// The settings file the program uses unless told otherwise (--config): in the working folder.
inline constexpr const char* kSettingsFileName = "hailpost.ini";

// The user's own folder for the program's files, where --user-dir works and the desktop menu's
// entry starts the program: $XDG_CONFIG_HOME/hailpost, ~/.config/hailpost by default (absolute,
// cleaned); empty when neither variable is set.
std::string UserFolder();

// file's absolute, cleaned name (a relative one against the working folder).
std::string AbsoluteName(const std::string& file);

// The settings file of the user's own folder (UserFolder()/hailpost.ini) when it exists and is not
// file itself: the one a program that did not find file might have meant. Empty otherwise.
std::string OtherUserSettingsFile(const std::string& file);

// A setting's text on its way between its field and the settings file, either way: scrambled
// settings pass through ScramblePassword, which undoes itself.
std::string ThroughScramble(const StoredSetting& setting, const std::string& text);

// The protocol's word as the settings file holds it ("ftp", "sftp"): its row's.
const char* UploadProtocolText(UploadProtocol protocol);
// A protocol as typed (a row's word, blanks around it and ASCII case not minded, as
// ReadSettingWord reads) into protocol; false (protocol untouched) for anything else.
bool ParseUploadProtocol(const std::string& text, UploadProtocol& protocol);

// Where the FTP password is kept: [FTP] PasswordStore.
enum class PasswordStore {
    File,     // "file": scrambled, as Pass in section FTP of the settings file
    Keyring,  // "keyring": in the desktop's keyring (config/Keyring.h); the file holds no Pass
    // "credential": the service's credential hailpost-password (config/PasswordPlace.h); the
    // file holds no Pass
    Credential,
};

// "file", "keyring" or "credential".
const char* PasswordStoreText(PasswordStore store);
// "file", "keyring" or "credential" (in any case, blanks around allowed) to store, giving true;
// false (store untouched) for anything else.
bool ParsePasswordStore(const std::string& text, PasswordStore& store);

// A value of a word-valued key ([FTP] Security, Protocol, PasswordStore; [Address] Source, Agree,
// Family) that is not understood. Such a value stops every publish of the file until it is
// corrected: the default in its place could weaken the publish (the password sent in clear, the
// machine's own private address published), so the program never guesses.
struct UnusableSetting {
    std::string section;  // "FTP", "Target backup"
    // The key; "" when the section's header itself cannot be used (a target's name).
    const char* key;
    std::string value;    // as the file holds it (a URL's password shown as ***)
    std::string why;      // what is wrong beyond an unknown word; empty when nothing more
    std::string allowed;  // what the key may hold, AllowedWords' text: "plain, auto or tls"

    // "Security=tsl in section [FTP] of hailpost.ini is not understood: use plain, auto or
    // tls." (of "the settings file" when file is empty; why in brackets before the colon); for
    // a header "The section [Target a b] of hailpost.ini is not understood: use ...".
    std::string Text(const std::string& file = "") const;
    bool operator==(const UnusableSetting&) const = default;
};

// The sentences of unusable, in their order, followed by "Nothing is published until it is
// corrected."; "" when unusable is empty. file as UnusableSetting::Text takes it.
std::string UnusableSettingsText(const std::vector<UnusableSetting>& unusable,
                                 const std::string& file = "");

// The notifications of events of publishing ([Notify], publish/NotifyEvent.h): every key empty
// by default, and nothing sent then.
struct NotifyOptions {
    // [Notify] Events: the events told of; empty: the usual ones (NotifyChoice::Effective) for
    // the channels, none chosen for the window.
    NotifyChoice events;

    // [Notify] Mail: the mail server, smtp://HOST[:PORT] or smtps://HOST[:PORT]; empty: no mail.
    std::string mail;
    std::string mailFrom;  // [Notify] MailFrom: the sender's address
    std::string mailTo;    // [Notify] MailTo: the recipients' addresses, comma-separated
    std::string mailUser;  // [Notify] MailUser: the mail server's login; empty: none
    // [Notify] MailPass: the login's password as typed (the file holds it scrambled, as Pass).
    std::string mailPassword;
    // [Notify] MailSecurity: "tls" (smtp:// only over STARTTLS) or "plain" (smtp:// in clear).
    bool mailPlain = false;
    // [Notify] Webhook: a URL (http or https) each event is POSTed to; empty: none.
    std::string webhook;
    bool webhookJson = false;  // [Notify] WebhookBody: "text" (the subject) or "json"
    // [Notify] WebhookHeader: one more header line, "Name: value" (a token); never shown.
    std::string webhookHeader;
    // [Notify] Command: a program and its arguments, run without a shell for each event.
    std::string command;

    // Whether any channel is set: mail, webhook or command.
    bool AnyChannel() const { return !mail.empty() || !webhook.empty() || !command.empty(); }

    bool operator==(const NotifyOptions&) const = default;
};

// The options of the program as a whole, whichever target a page goes to.
struct ProgramWideOptions {
    AddressSource source;  // [Address] Source: host, stun:HOST[:PORT], cmd:... (the first)
    // [Address] Source's further sources, when it holds a list ("router, stun:..."), in order
    // after source (address/SourceList.h); empty for one source.
    std::vector<AddressSource> moreSources;
    // [Address] Agree: how many of the sources must give the same address (1: the first that
    // answers counts).
    int agree = 1;
    AddressFamily family = AddressFamily::Ipv4;  // [Address] Family: ipv4, ipv6 or both
    bool onChange = false;       // [Publish] OnChange: publish by itself when the address changes
    bool offlineOnExit = false;  // [Publish] OfflineOnExit: the OFFLINE page when the program ends
    // [Notify] Ping: a health check's URL (http or https), pinged after each publish by itself
    // and each quiet check (publish/HealthPing.h); empty: none.
    std::string ping;
    NotifyOptions notify;  // [Notify] beyond Ping
    // [Window] HideToTray: the window's close box hides it to the system tray, where publishing
    // by itself goes on; off (the default), the close box closes the window.
    bool hideToTray = false;

    // The whole list: source, then moreSources.
    std::vector<AddressSource> Sources() const;

    bool operator==(const ProgramWideOptions&) const = default;
};

// The options of one target: how its page goes to its server. The first target's time limit
// also bounds the address lookups.
struct TargetOptions {
    int32_t timeout = kDefaultTimeoutSeconds;  // [FTP] Timeout, seconds
    // [FTP] Port: the server's port when its text names none; its protocol's usual one unless set.
    uint16_t port = ProtocolOf(kDefaultProtocol).usualPort;
    FtpSecurity security = FtpSecurity::Auto;  // [FTP] Security: plain, auto or tls
    // [FTP] Fingerprint: the SHA-256 fingerprint of the one certificate trusted beyond the
    // certificate authorities, in canonical form ("AB:CD:..."); empty for none.
    std::string fingerprint;
    UploadProtocol protocol = kDefaultProtocol;  // [FTP] Protocol: a row of upload/Protocols.h
    // [FTP] HostKey: the one SSH host key an SFTP server may show, as its SHA-256 fingerprint in
    // OpenSSH's form ("SHA256:" and 43 base64 characters); empty: known_hosts decides.
    std::string hostKey;
    // [FTP] KeyFile: the private key an SFTP login without a password uses; empty: the user's
    // usual keys (~/.ssh/id_ed25519, id_ecdsa, id_rsa).
    std::string keyFile;
    PasswordStore passwordStore = PasswordStore::File;  // [FTP] PasswordStore
    // [Publish] VerifyUrl: where the page is fetched back after each upload to check that people
    // see it (an http or https URL); empty: no check.
    std::string verifyUrl;
    // The word-valued keys whose value is not understood, this target's and the program-wide
    // ones alike (each stops the target's publish), in the order they are read; empty when every
    // word is understood. UploadTargetOf makes their text the target's settingsProblem.
    std::vector<UnusableSetting> unusable;
    // [Page] Template: the Mustache template the page is rendered from (a path, relative to the
    // settings file's folder or absolute); empty: the built-in page.
    std::string pageTemplate;
    // [Page] Json: the plain file name of the JSON twin uploaded beside the page; empty: none.
    std::string jsonPage;

    bool operator==(const TargetOptions&) const = default;
};

// The options beyond the window's eight fields, as the Options dialog edits them and the window
// keeps them in force: the program-wide ones and those of the first target.
struct ProgramOptions : ProgramWideOptions, TargetOptions {
    bool operator==(const ProgramOptions&) const = default;
};

// The name of target 1 ([Page], [FTP], [Publish] VerifyUrl), which no further target may take.
inline constexpr const char* kMainTargetName = "main";

// What is wrong with name as the name of a further target ([Target NAME]) beside the targets
// taken already (target 1's "main" among them or not): "" when it is usable. A name is one or more
// ASCII letters, digits, '-' and '_'; "main" and a name taken already are refused, both in any
// case of letters, since sections compare so.
std::string TargetNameProblem(const std::string& name, const std::vector<std::string>& taken = {});

// The section of the further target name: "Target " + name.
std::string TargetSection(const std::string& name);

// One target as the settings hold it: where its page goes and under what name. Target 1 is
// [Page] + [FTP] + [Publish] VerifyUrl; a further target is its section [Target NAME], whose
// Protocol, Server, Port, User, Pass, PasswordStore, Security, Timeout, Fingerprint, HostKey and
// KeyFile are its own (a missing one its usual default) and whose Path, File and VerifyUrl are
// target 1's unless the section holds them. Name and Background, the page's template and its
// JSON twin are target 1's for every target: every place gets the same page.
struct TargetSettings {
    std::string name;        // kMainTargetName for target 1, NAME of [Target NAME]
    std::string webPage;     // [Page] File
    std::string remotePath;  // [Page] Path
    std::string email;       // [Page] Name
    std::string background;  // [Page] Background
    std::string server;      // [FTP] Server
    std::string user;        // [FTP] User
    std::string password;    // [FTP] Pass, as typed; empty when the keyring keeps it
    TargetOptions options;
    // PageShows: the record of what this target's page states (target 1's in [Publish], as
    // StoredSettings::pageShows; a further target's in its section); empty without one.
    std::string pageShows;

    bool operator==(const TargetSettings&) const = default;
};

// The settings as program-wide options and targets. The first target is the one today's files
// hold: [Page], [FTP] and [Publish] VerifyUrl; the file's [Target NAME] sections follow it in
// file order.
struct Settings {
    ProgramWideOptions program;
    std::string address;    // [Address] IP: the address a publish from the file states
    std::string pageShows;  // [Publish] PageShows, as StoredSettings::pageShows
    std::vector<TargetSettings> targets;

    // The target named name (ASCII case not minded; kMainTargetName is target 1); nullptr when
    // there is none.
    const TargetSettings* Target(const std::string& name) const;
    // The targets' names in order, "main" first, joined by ", ": for the texts that list them.
    std::string TargetNames() const;

    bool operator==(const Settings&) const = default;
};

// The target that page (the eight settings) and options name: target 1, named kMainTargetName,
// with page's texts but the address, and options' target half.
TargetSettings TargetOf(const PageSettings& page, const ProgramOptions& options);
// The page settings of target, the other way: its texts, the address left empty.
PageSettings PageOf(const TargetSettings& target);

// The upload target of target (upload/UploadTarget.h): the server text read once
// (ParseServerAddress; serverProblem says why it cannot be used), the account, the protocol and
// its options, the page's remote path and name and the check URL; settingsProblem is
// UnusableSettingsText of the options' unusable keys.
UploadTarget UploadTargetOf(const TargetSettings& target);

// UploadTargetOf(TargetOf(page, options)): what a publish of the window's fields, or of the
// settings file's, goes to.
UploadTarget UploadTargetOf(const PageSettings& page, const ProgramOptions& options);

// The sentence for a target whose server text cannot be used (serverProblem not empty), as
// UnusableServerText (net/ServerAddress.h) words it: The FTP server "x:0" cannot be used: ...
std::string UnusableServerText(const UploadTarget& target);

// The longest time limit a user may set, in seconds (a day).
inline constexpr int32_t kMaxTimeoutSeconds = 86400;

// A time limit as typed: a whole number of seconds from 1 to kMaxTimeoutSeconds goes to seconds
// and gives true; anything else leaves seconds alone and gives false.
bool ParseTimeout(const std::string& text, int32_t& seconds);
// A port as typed ([FTP] Port): a whole number from 1 to 65535 goes to port and gives true;
// anything else leaves port alone and gives false.
bool ParsePortSetting(const std::string& text, uint16_t& port);
// A trusted certificate as typed: empty stays empty, a fingerprint in any form
// CanonicalFingerprint reads becomes canonical; false (fingerprint untouched) for anything else.
bool ParseFingerprint(const std::string& text, std::string& fingerprint);

// A trusted SSH host key as typed: ParseHostKey (upload/TrustOffer.h).

// What the record of the page ([Publish] PageShows) holds once the OFFLINE page went up: never
// equal to an address, so an automatic publish sees the address as not yet published.
inline constexpr const char* kPageShowsOffline = "OFFLINE";

// Everything the settings file holds for the program.
struct StoredSettings {
    PageSettings page;
    ProgramOptions options;
    // [Publish] PageShows: what the page on the server states as the last publish recorded it,
    // its address or kPageShowsOffline; empty when the file holds no record.
    std::string pageShows;
    // The further targets, the file's [Target NAME] sections in file order (each with its own
    // PageShows); empty for a file without any. A section whose name cannot be used
    // (TargetNameProblem) is not among them: it is an UnusableSetting in options.unusable.
    std::vector<TargetSettings> targets;
    // A sentence for each value the program cannot use and replaced by its default, where the
    // default weakens nothing (a timeout that is no whole number from 1 to kMaxTimeoutSeconds, a
    // port that is none from 1 to 65535, a fingerprint that is no SHA-256 fingerprint, a host key
    // that is no SHA256: fingerprint, a check URL that is not http or https), joined by blanks;
    // empty when all are usable. SettingsFile::Load adds ZeroByteText's sentence when the file
    // holds a byte 0. The values that stop every publish instead (a word-valued key's word not
    // understood) are options.unusable, said by Refusal.
    std::string problems;

    // What the page states as far as the file knows: the record, or without one the address the
    // last publish saved (IP in section Address).
    const std::string& PageStates() const { return pageShows.empty() ? page.address : pageShows; }
    // The same settings as program-wide options and targets: target 1, then targets.
    Settings Model() const;
    // Every unusable value of the file once: target 1's and the program-wide ones
    // (options.unusable), then each further target's own.
    std::vector<UnusableSetting> Unusable() const;
    // Why no publish of this file may start (UnusableSettingsText of Unusable(), the file named
    // as given); "" when one may.
    std::string Refusal(const std::string& file = "") const {
        return UnusableSettingsText(Unusable(), file);
    }
};

// What start-up says, once, of a settings file that holds a byte 0 at offset (bytes from its
// start): where it stands, and that what follows it is kept as it is.
std::string ZeroByteText(const std::string& settingsFile, std::size_t offset);

// The model of document: missing keys give empty texts and the default options; the password
// unscrambled, or empty when PasswordStore says the keyring or the credential keeps it (a Pass
// line is then not read); each [Target NAME] section read as a further target the same way, its
// unusable values those of its own section after the program-wide ones. Never throws.
StoredSettings ReadSettings(const IniDocument& document);

// The keys one writer changed, each with its new value and the rule that says whether it is
// written; applied in the order they were added, which shapes a new file as the store's writes
// would. A change is a plain value: building one touches no file.
class SettingsChange {
  public:
    // An empty change: applying it writes nothing.
    SettingsChange() = default;

    // The eight settings as a publish saves them, in kStoredSettings order, each written whatever
    // it holds; the background colour only for the online page; the password only when store is
    // File (the keyring or the credential keeps it otherwise, and the file gets no Pass line).
    // Throws Exception, before anything is written, for a password that would not read back as
    // typed (scrambled, it would begin or end with a blank or hold a line break or a zero byte).
    static SettingsChange PageFields(const PageSettings& settings, bool online,
                                     PasswordStore store = PasswordStore::File);
    // Pass in section FTP alone: the password, scrambled, written whatever it holds. Throws
    // Exception, as PageFields does, for a password that would not read back as typed.
    static SettingsChange Password(const std::string& password);
    // The password moved to the keyring, once the keyring holds it: PasswordStore := keyring and
    // the Pass line removed, in one save.
    static SettingsChange PasswordToKeyring();
    // The password given by the service's credential: PasswordStore := credential and the Pass
    // line removed, in one save.
    static SettingsChange PasswordToCredential();
    // The password back in the file: PasswordStore := file (a line written only when the file
    // holds the key) and Pass := password scrambled, written whatever it holds (a new line goes
    // at the end of section FTP). Throws Exception as Password does.
    static SettingsChange PasswordToFile(const std::string& password);
    // [Notify] MailPass := password scrambled, written whatever it holds: the mail password back
    // in the file. Throws Exception as Password does.
    static SettingsChange MailPassword(const std::string& password);
    // The MailPass line removed: the keyring or the service's credential keeps the mail password.
    static SettingsChange MailPasswordOut();
    // IP in section Address: the address a publish from the file states.
    static SettingsChange Address(const std::string& address);
    // The options that differ between before and after, each written only when its value differs
    // from the default or the file holds the key already. The password store is not among them:
    // moving the password is PasswordToKeyring's and PasswordToFile's.
    static SettingsChange Options(const ProgramOptions& before, const ProgramOptions& after);
    // The key that keeps a trusted server identity ([FTP] Fingerprint for a certificate) :=
    // value, written whatever it holds. section and key are literals.
    static SettingsChange Trusted(const char* section, const char* key, const std::string& value);
    // The trust an uploader offered (upload/TrustOffer.h): its key := its fingerprint, in the
    // section of the target named target (the offer's own, [FTP], for target 1; [Target NAME]
    // otherwise).
    static SettingsChange Trust(const EUntrustedServer& offer,
                                const std::string& target = kMainTargetName);
    // The record of what the page states now ([Publish] PageShows := shown; for a further target
    // PageShows in its section), written only where a program reads it: when the document sets
    // OnChange or OfflineOnExit, or holds the record already. Files of the program's plain use so
    // keep their bytes.
    static SettingsChange PageShows(const std::string& shown,
                                    const std::string& target = kMainTargetName);

    // A further target added: its section [Target NAME] appended with Server, User and, where the
    // password store is the file, Pass (scrambled) always; Protocol, Port, Security, Timeout,
    // Fingerprint, HostKey, KeyFile and PasswordStore when they differ from their defaults; Path,
    // File and VerifyUrl when they differ from first's (target 1's). Throws Exception, before
    // anything is written, for a name TargetNameProblem refuses or a password that would not
    // read back as typed; applying it throws Exception when the file has a section of that name
    // already (the file is then untouched).
    static SettingsChange AddTarget(const TargetSettings& target, const TargetSettings& first);
    // A further target's keys that differ between before and after (after.name's section), each
    // written when it differs from its default (target 1's for Path, File and VerifyUrl) or the
    // section holds it already; a password store moved away from the file takes the Pass line
    // out. A new name is RemoveTarget of the old one and AddTarget. Throws Exception as AddTarget
    // does for a password.
    static SettingsChange ChangeTarget(const TargetSettings& before, const TargetSettings& after,
                                       const TargetSettings& first);
    // The further target name removed: its section and every line of it.
    static SettingsChange RemoveTarget(const std::string& name);

    // Appends other's keys behind these.
    SettingsChange& operator+=(const SettingsChange& other);
    bool Empty() const { return edits_.empty(); }

    // Writes the keys into document in their order, each as its rule says (a rule is judged on
    // the document as it is when the key's turn comes). Returns whether any key was written.
    bool ApplyTo(IniDocument& document) const;

  private:
    enum class Rule {
        Always,         // written whatever it holds
        UnlessDefault,  // written when value != defaultValue or the key is in the document
        WhenRecording,  // written when the document reads the record (see PageShows)
        Remove,         // the key's line removed
        NewSection,     // a section that must not exist yet: throws when it does
        RemoveSection,  // the section removed with its lines
    };
    struct Edit {
        std::string section;
        const char* key;
        std::string value;
        Rule rule;
        std::string defaultValue;  // for UnlessDefault
    };
    std::vector<Edit> edits_;
};

// The settings file on disk.
class SettingsFile {
  public:
    explicit SettingsFile(std::string name = kSettingsFileName) : name_(std::move(name)) {}

    const std::string& Name() const { return name_; }

    // The model of what the file holds now; a missing file gives empty settings and the default
    // options. A byte 0 in the file adds a sentence saying where to problems. Throws EFOpenError
    // when the file exists but cannot be read.
    StoredSettings Load() const;
    // Saves change: under the file's lock, reads what the file holds at this moment, applies the
    // change and, when that wrote any key, replaces the file in one atomic write; a change that
    // writes nothing leaves the file as it is. Returns the model of the file afterwards. Throws
    // EFOpenError (the file cannot be read), EFCreateError (it cannot be written, or its lock file
    // cannot be made beside it) and Exception (the lock stays held by a program that does not
    // finish); the file is then as it was.
    StoredSettings Save(const SettingsChange& change) const;
    // The file's stamp now: a change of it means the file was saved, by this program or another.
    FileStamp Stamp() const { return StampOf(name_); }
    // The warning to give when held (what the file holds) has a password and the file's mode lets
    // other users (its group or everyone) read it: the password is only scrambled, so the mode is
    // what keeps it; empty when neither or there is nothing to say.
    std::string ExposedPasswordWarning(const StoredSettings& held) const;

  private:
    std::string name_;
};
