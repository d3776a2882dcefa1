#include "config/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "address/SourceKinds.h"
#include "net/ServerAddress.h"
#include "net/ShownUrl.h"
#include "net/WebFetch.h"
#include "platform/Command.h"
#include "platform/Exceptions.h"
#include "platform/StrToInt.h"
#include "platform/Text.h"
#include "platform/TextLines.h"
#include "settings/IniDocument.h"
#include "settings/IniFile.h"
#include "settings/Wmiscio.h"

std::string UnusableSetting::Text(const std::string& file) const {
    return std::string(key) + "=" + value + " in section [" + section + "] of " +
           (file.empty() ? std::string("the settings file") : file) + " is not understood" +
           (why.empty() ? "" : " (" + why + ")") + ": use " + allowed + ".";
}

std::string UnusableSettingsText(const std::vector<UnusableSetting>& unusable,
                                 const std::string& file) {
    if (unusable.empty()) return "";
    std::string text;
    for (const UnusableSetting& setting : unusable) text += setting.Text(file) + " ";
    return text + (unusable.size() == 1 ? "Nothing is published until it is corrected."
                                        : "Nothing is published until they are corrected.");
}

std::string ZeroByteText(const std::string& settingsFile, std::size_t offset) {
    return "The settings file " + settingsFile + " holds a byte 0 at offset " +
           std::to_string(offset) +
           ": the settings after it are not read, and are kept in the file as they are.";
}

namespace {

// A value no setting can hold (a document keeps no line breaks): tells a missing key from any
// value.
const std::string kAbsent = "\n";

bool Holds(const IniDocument& document, const char* section, const char* key) {
    return document.Read(section, key, kAbsent) != kAbsent;
}

// The settings store strips blanks from both ends of a value and cannot hold CR, LF or byte 0,
// so a scrambled password with any of them would not read back as typed.
bool StoresUnchanged(const std::string& scrambled) {
    if (HasLineBreakOrZero(scrambled)) return false;
    return scrambled.empty() || (scrambled.front() != ' ' && scrambled.back() != ' ');
}

// A scrambled password that would not read back as typed is refused before anything is written.
void RefuseUnstorable(const std::string& scrambled) {
    if (!StoresUnchanged(scrambled))
        throw Exception(
            "This password cannot be saved in the settings file: scrambled, it would begin or end "
            "with a blank or hold a line break or a zero byte. Please choose another password");
}

// The words of the word-valued keys, each read by ReadSettingWord (platform/Text.h).
const SettingWord<FtpSecurity> kSecurityWords[] = {
    {"plain", FtpSecurity::Plain}, {"auto", FtpSecurity::Auto}, {"tls", FtpSecurity::Tls}};
const SettingWord<PasswordStore> kStoreWords[] = {{"file", PasswordStore::File},
                                                  {"keyring", PasswordStore::Keyring},
                                                  {"credential", PasswordStore::Credential}};
// The families in the words the address sources spell them with.
const SettingWord<AddressFamily> kFamilyWords[] = {
    {AddressFamilyText(AddressFamily::Ipv4), AddressFamily::Ipv4},
    {AddressFamilyText(AddressFamily::Ipv6), AddressFamily::Ipv6},
    {AddressFamilyText(AddressFamily::Both), AddressFamily::Both}};

// [Notify] MailSecurity: whether smtp:// may go in clear.
const SettingWord<bool> kMailSecurityWords[] = {{"tls", false}, {"plain", true}};
// [Notify] WebhookBody: whether the body is JSON.
const SettingWord<bool> kWebhookBodyWords[] = {{"text", false}, {"json", true}};

// The protocols' words, from their rows (upload/Protocols.h).
const std::vector<SettingWord<UploadProtocol>>& ProtocolWords() {
    static const std::vector<SettingWord<UploadProtocol>> words = [] {
        std::vector<SettingWord<UploadProtocol>> made;
        for (const ProtocolInfo& row : Protocols()) made.push_back({row.word, row.protocol});
        return made;
    }();
    return words;
}

// text read as one of words into value; false (value untouched) for anything else.
template <class Value, class Words>
bool ReadWord(const std::string& text, const Words& words, Value& value) {
    const std::optional<Value> read =
        ReadSettingWord<Value>(text, std::span<const SettingWord<Value>>(words));
    if (!read) return false;
    value = *read;
    return true;
}

// The word of value in words ("" for none).
template <class Value, class Words>
std::string WordText(Value value, const Words& words) {
    const char* word = WordOf<Value>(value, std::span<const SettingWord<Value>>(words));
    return word != nullptr ? word : "";
}

// The words of words for a sentence: "plain, auto or tls".
template <class Words>
std::string Allowed(const Words& words) {
    using Value = decltype(std::data(words)->value);
    return AllowedWords(std::span<const SettingWord<Value>>(words));
}

std::string Flag(bool on) {
    return on ? "1" : "0";
}

// One option key: where it is kept, how its text is read into the options (a sentence in said
// for a value that cannot be used; read is called only for a key the file holds) and the text it
// is written as. The rows stand in the order an options save writes them, which shapes a new
// file: sections Address, FTP, Publish.
struct OptionKey {
    const char* section;
    const char* key;
    void (*read)(const std::string& text, ProgramOptions& options, std::string& said);
    std::string (*write)(const ProgramOptions& options);
    // The text a file without the key stands for: written only when the value differs from it
    // (or the file holds the key already).
    std::string (*usual)(const ProgramOptions& options);
};

const OptionKey kOptionKeys[] = {
    {"Address", "Source",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         AddressSource parsed;
         std::string error;
         if (ParseAddressSource(text, parsed, error)) {
             options.source = parsed;
             return;
         }
         // An unknown kind's error only names the forms, which the sentence names anyway.
         const std::string forms = AddressSourceForms();
         const bool unknownKind =
             error.size() >= forms.size() &&
             error.compare(error.size() - forms.size(), forms.size(), forms) == 0;
         options.unusable.push_back({"Address", "Source", ShownUrl(std::string(TrimBlanks(text))),
                                     unknownKind ? "" : error, forms});
     },
     [](const ProgramOptions& options) { return AddressSourceText(options.source); },
     [](const ProgramOptions&) { return AddressSourceText(ProgramOptions().source); }},
    {"Address", "Family",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         if (!ReadWord(text, kFamilyWords, options.family))
             options.unusable.push_back({"Address", "Family", text, "", Allowed(kFamilyWords)});
     },
     [](const ProgramOptions& options) { return WordText(options.family, kFamilyWords); },
     [](const ProgramOptions&) { return WordText(ProgramOptions().family, kFamilyWords); }},
    {"FTP", "Timeout",
     [](const std::string& text, ProgramOptions& options, std::string& said) {
         if (!ParseTimeout(text, options.timeout))
             said += "The time limit \"" + text +
                     "\" in the settings file is no whole number of seconds from 1 to " +
                     std::to_string(kMaxTimeoutSeconds) + "; " +
                     std::to_string(kDefaultTimeoutSeconds) + " is used. ";
     },
     [](const ProgramOptions& options) { return std::to_string(options.timeout); },
     [](const ProgramOptions&) { return std::to_string(kDefaultTimeoutSeconds); }},
    {"FTP", "Protocol",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         if (!ReadWord(text, ProtocolWords(), options.protocol))
             options.unusable.push_back({"FTP", "Protocol", text, "", Allowed(ProtocolWords())});
         // Without a port of its own, a server is reached at its protocol's usual one.
         options.port = ProtocolOf(options.protocol).usualPort;
     },
     [](const ProgramOptions& options) {
         return std::string(UploadProtocolText(options.protocol));
     },
     [](const ProgramOptions&) { return std::string(UploadProtocolText(kDefaultProtocol)); }},
    // A port is written when it is not its protocol's usual one (or the file holds it), so that a
    // file read back gives the same port whichever protocol it names.
    {"FTP", "Port",
     [](const std::string& text, ProgramOptions& options, std::string& said) {
         int32_t number = 0;
         if (TryStrToInt(text, number) && number >= 1 && number <= 65535)
             options.port = static_cast<uint16_t>(number);
         else
             said += "The FTP port \"" + text + "\" in the settings file is no number from 1 to " +
                     "65535; " + std::to_string(options.port) + " is used. ";
     },
     [](const ProgramOptions& options) { return std::to_string(options.port); },
     [](const ProgramOptions& options) {
         return std::to_string(ProtocolOf(options.protocol).usualPort);
     }},
    {"FTP", "Security",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         if (!ReadWord(text, kSecurityWords, options.security))
             options.unusable.push_back({"FTP", "Security", text, "", Allowed(kSecurityWords)});
     },
     [](const ProgramOptions& options) { return WordText(options.security, kSecurityWords); },
     [](const ProgramOptions&) { return WordText(ProgramOptions().security, kSecurityWords); }},
    {"FTP", "Fingerprint",
     [](const std::string& text, ProgramOptions& options, std::string& said) {
         if (!ParseFingerprint(text, options.fingerprint))
             said += "The trusted certificate \"" + text +
                     "\" in the settings file is no SHA-256 fingerprint (64 hexadecimal digits); "
                     "it is ignored. ";
     },
     [](const ProgramOptions& options) { return options.fingerprint; },
     [](const ProgramOptions&) { return std::string(); }},
    {"FTP", "HostKey",
     [](const std::string& text, ProgramOptions& options, std::string& said) {
         if (!ParseHostKey(text, options.hostKey))
             said += "The trusted host key \"" + text +
                     "\" in the settings file is no SHA256: fingerprint as OpenSSH prints it; it "
                     "is ignored. ";
     },
     [](const ProgramOptions& options) { return options.hostKey; },
     [](const ProgramOptions&) { return std::string(); }},
    {"FTP", "KeyFile",
     [](const std::string& text, ProgramOptions& options, std::string&) { options.keyFile = text; },
     [](const ProgramOptions& options) { return options.keyFile; },
     [](const ProgramOptions&) { return std::string(); }},
    // Where the password is kept is read here, but written only with the password itself
    // (SettingsChange::PasswordToKeyring, PasswordToFile), never by an options save.
    {"FTP", "PasswordStore",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         if (!ReadWord(text, kStoreWords, options.passwordStore))
             options.unusable.push_back({"FTP", "PasswordStore", text, "", Allowed(kStoreWords)});
     },
     [](const ProgramOptions& options) { return WordText(options.passwordStore, kStoreWords); },
     [](const ProgramOptions&) { return WordText(ProgramOptions().passwordStore, kStoreWords); }},
    {"Publish", "OnChange",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         options.onChange = text == "1";
     },
     [](const ProgramOptions& options) { return Flag(options.onChange); },
     [](const ProgramOptions&) { return Flag(false); }},
    {"Publish", "OfflineOnExit",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         options.offlineOnExit = text == "1";
     },
     [](const ProgramOptions& options) { return Flag(options.offlineOnExit); },
     [](const ProgramOptions&) { return Flag(false); }},
    {"Publish", "VerifyUrl",
     [](const std::string& text, ProgramOptions& options, std::string& said) {
         if (const std::string problem = text.empty() ? "" : WebUrlProblem(text); problem.empty())
             options.verifyUrl = text;
         else
             said += "The check URL in the settings file is not understood (" + problem +
                     "); the page is not checked online. ";
     },
     [](const ProgramOptions& options) { return options.verifyUrl; },
     [](const ProgramOptions&) { return std::string(); }},
    {"Notify", "Ping",
     [](const std::string& text, ProgramOptions& options, std::string& said) {
         if (const std::string problem = text.empty() ? "" : WebUrlProblem(text); problem.empty())
             options.ping = text;
         else
             said += "The health ping URL in the settings file is not understood (" + problem +
                     "); no ping is sent. ";
     },
     [](const ProgramOptions& options) { return options.ping; },
     [](const ProgramOptions&) { return std::string(); }},
    {"Notify", "Events",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         if (const std::string word = ParseNotifyChoice(text, options.notify.events); !word.empty())
             options.unusable.push_back(
                 {"Notify", "Events", text, "\"" + word + "\" is no event", NotifyKindWords()});
     },
     [](const ProgramOptions& options) { return options.notify.events.Text(); },
     [](const ProgramOptions&) { return std::string(); }},
    {"Notify", "Mail",
     [](const std::string& text, ProgramOptions& options, std::string& said) {
         if (const std::string problem = text.empty() ? "" : MailUrlProblem(text); problem.empty())
             options.notify.mail = text;
         else
             said += "The mail server in the settings file is not understood (" + problem +
                     "); no mail is sent. ";
     },
     [](const ProgramOptions& options) { return options.notify.mail; },
     [](const ProgramOptions&) { return std::string(); }},
    {"Notify", "MailFrom",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         options.notify.mailFrom = text;
     },
     [](const ProgramOptions& options) { return options.notify.mailFrom; },
     [](const ProgramOptions&) { return std::string(); }},
    {"Notify", "MailTo",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         options.notify.mailTo = text;
     },
     [](const ProgramOptions& options) { return options.notify.mailTo; },
     [](const ProgramOptions&) { return std::string(); }},
    {"Notify", "MailUser",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         options.notify.mailUser = text;
     },
     [](const ProgramOptions& options) { return options.notify.mailUser; },
     [](const ProgramOptions&) { return std::string(); }},
    // Scrambled as Pass is: never in clear in the file.
    {"Notify", "MailPass",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         options.notify.mailPassword = ScramblePassword(text);
     },
     [](const ProgramOptions& options) {
         RefuseUnstorable(ScramblePassword(options.notify.mailPassword));
         return ScramblePassword(options.notify.mailPassword);
     },
     [](const ProgramOptions&) { return std::string(); }},
    {"Notify", "MailSecurity",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         if (!ReadWord(text, kMailSecurityWords, options.notify.mailPlain))
             options.unusable.push_back(
                 {"Notify", "MailSecurity", text, "", Allowed(kMailSecurityWords)});
     },
     [](const ProgramOptions& options) {
         return WordText(options.notify.mailPlain, kMailSecurityWords);
     },
     [](const ProgramOptions&) { return WordText(false, kMailSecurityWords); }},
    {"Notify", "Webhook",
     [](const std::string& text, ProgramOptions& options, std::string& said) {
         if (const std::string problem = text.empty() ? "" : WebUrlProblem(text); problem.empty())
             options.notify.webhook = text;
         else
             said += "The webhook URL in the settings file is not understood (" + problem +
                     "); nothing is posted. ";
     },
     [](const ProgramOptions& options) { return options.notify.webhook; },
     [](const ProgramOptions&) { return std::string(); }},
    {"Notify", "WebhookBody",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         if (!ReadWord(text, kWebhookBodyWords, options.notify.webhookJson))
             options.unusable.push_back(
                 {"Notify", "WebhookBody", text, "", Allowed(kWebhookBodyWords)});
     },
     [](const ProgramOptions& options) {
         return WordText(options.notify.webhookJson, kWebhookBodyWords);
     },
     [](const ProgramOptions&) { return WordText(false, kWebhookBodyWords); }},
    // The header's value is a token: no sentence quotes it.
    {"Notify", "WebhookHeader",
     [](const std::string& text, ProgramOptions& options, std::string& said) {
         const std::size_t colon = text.find(':');
         if (text.empty() ||
             (colon != std::string::npos && colon > 0 && text.find_first_of(" \t") > colon))
             options.notify.webhookHeader = text;
         else
             said +=
                 "The webhook header in the settings file is no \"Name: value\" line; it "
                 "is not sent. ";
     },
     [](const ProgramOptions& options) { return options.notify.webhookHeader; },
     [](const ProgramOptions&) { return std::string(); }},
    {"Notify", "Command",
     [](const std::string& text, ProgramOptions& options, std::string& said) {
         std::vector<std::string> words;
         if (SplitCommandLine(text, words))
             options.notify.command = text;
         else
             said +=
                 "The notification command in the settings file has a quote that is not "
                 "closed; it is not run. ";
     },
     [](const ProgramOptions& options) { return options.notify.command; },
     [](const ProgramOptions&) { return std::string(); }},
    // The page's template and its JSON twin are checked where a publish uses them (the template
    // file may change after the settings are read).
    {"Page", "Template",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         options.pageTemplate = text;
     },
     [](const ProgramOptions& options) { return options.pageTemplate; },
     [](const ProgramOptions&) { return std::string(); }},
    {"Page", "Json",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         options.jsonPage = text;
     },
     [](const ProgramOptions& options) { return options.jsonPage; },
     [](const ProgramOptions&) { return std::string(); }},
};

const OptionKey& KeyNamed(const char* key) {
    for (const OptionKey& row : kOptionKeys)
        if (std::string_view(row.key) == key) return row;
    return kOptionKeys[0];
}

// The order the keys are read in, which is the order their sentences come in problems; the
// protocol before the port, whose default it gives.
const char* const kReadOrder[] = {
    "Timeout",     "Protocol",      "Port",          "OnChange",    "OfflineOnExit", "Source",
    "Family",      "Security",      "PasswordStore", "Fingerprint", "HostKey",       "KeyFile",
    "VerifyUrl",   "Ping",          "Template",      "Json",        "Events",        "Mail",
    "MailFrom",    "MailTo",        "MailUser",      "MailPass",    "MailSecurity",  "Webhook",
    "WebhookBody", "WebhookHeader", "Command"};
static_assert(std::size(kReadOrder) == std::size(kOptionKeys));

// The options of document, with a sentence in said for each value that cannot be used.
ProgramOptions ReadOptions(const IniDocument& document, std::string& said) {
    ProgramOptions options;
    for (const char* name : kReadOrder) {
        const OptionKey& row = KeyNamed(name);
        const std::string text = document.Read(row.section, row.key, kAbsent);
        if (text != kAbsent) row.read(text, options, said);
    }
    return options;
}

}  // namespace

const char* UploadProtocolText(UploadProtocol protocol) {
    return ProtocolOf(protocol).word;
}

bool ParseUploadProtocol(const std::string& text, UploadProtocol& protocol) {
    return ReadWord(text, ProtocolWords(), protocol);
}

std::string UserFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) return "";
    return QDir::cleanPath(base + "/hailpost").toLocal8Bit().toStdString();
}

std::string AbsoluteName(const std::string& file) {
    return QDir::cleanPath(QFileInfo(QString::fromLocal8Bit(file.c_str())).absoluteFilePath())
        .toLocal8Bit()
        .toStdString();
}

std::string OtherUserSettingsFile(const std::string& file) {
    const std::string folder = UserFolder();
    if (folder.empty()) return "";
    const std::string own = folder + "/" + kSettingsFileName;
    if (own == AbsoluteName(file) || !FileExists(own)) return "";
    return own;
}

std::string ThroughScramble(const StoredSetting& setting, const std::string& text) {
    return setting.scrambled ? ScramblePassword(text) : text;
}

const char* PasswordStoreText(PasswordStore store) {
    return WordOf<PasswordStore>(store, std::span<const SettingWord<PasswordStore>>(kStoreWords));
}

bool ParsePasswordStore(const std::string& text, PasswordStore& store) {
    return ReadWord(text, kStoreWords, store);
}

bool ParsePortSetting(const std::string& text, uint16_t& port) {
    return ParsePort(text, port);
}

bool ParseTimeout(const std::string& text, int32_t& seconds) {
    int32_t value = 0;
    if (!TryStrToInt(text, value) || value < 1 || value > kMaxTimeoutSeconds) return false;
    seconds = value;
    return true;
}

bool ParseFingerprint(const std::string& text, std::string& fingerprint) {
    if (text.empty()) {
        fingerprint.clear();
        return true;
    }
    const std::optional<std::string> canonical = CanonicalFingerprint(text);
    if (!canonical) return false;
    fingerprint = *canonical;
    return true;
}

TargetSettings TargetOf(const PageSettings& page, const ProgramOptions& options) {
    return {page.webPage, page.remotePath, page.email,    page.background,
            page.server,  page.user,       page.password, options};
}

UploadTarget UploadTargetOf(const TargetSettings& settings) {
    const TargetOptions& options = settings.options;
    UploadTarget target;
    target.protocol = options.protocol;
    target.serverText = settings.server;
    if (!ParseServerAddress(settings.server, target.server, target.serverProblem) &&
        target.serverProblem.empty())
        target.serverProblem = "it is not understood";
    target.port = options.port;
    target.user = settings.user;
    target.password = settings.password;
    target.passwordInKeyring = options.passwordStore == PasswordStore::Keyring;
    target.passwordFromCredential = options.passwordStore == PasswordStore::Credential;
    target.timeout = options.timeout;
    target.security = options.security;
    target.fingerprint = options.fingerprint;
    target.hostKey = options.hostKey;
    target.keyFile = options.keyFile;
    target.remotePath = settings.remotePath;
    target.webPage = settings.webPage;
    target.verifyUrl = options.verifyUrl;
    target.settingsProblem = UnusableSettingsText(options.unusable);
    target.pageTemplate = options.pageTemplate;
    target.jsonPage = options.jsonPage;
    return target;
}

UploadTarget UploadTargetOf(const PageSettings& page, const ProgramOptions& options) {
    return UploadTargetOf(TargetOf(page, options));
}

std::string UnusableServerText(const UploadTarget& target) {
    return UnusableServerText(target.serverText, target.serverProblem);
}

Settings StoredSettings::Model() const {
    return {options, page.address, pageShows, {TargetOf(page, options)}};
}

StoredSettings ReadSettings(const IniDocument& document) {
    StoredSettings stored;
    for (const StoredSetting& setting : kStoredSettings)
        stored.page.*setting.text =
            ThroughScramble(setting, document.Read(setting.section, setting.key, ""));
    stored.options = ReadOptions(document, stored.problems);
    if (!stored.problems.empty()) stored.problems.pop_back();
    // The keyring or the credential keeps the password: a Pass line left in the file (written by
    // hand) is not used.
    if (stored.options.passwordStore != PasswordStore::File) stored.page.password.clear();
    stored.pageShows = document.Read("Publish", "PageShows", "");
    return stored;
}

SettingsChange SettingsChange::PageFields(const PageSettings& settings, bool online,
                                          PasswordStore store) {
    SettingsChange change;
    for (const StoredSetting& setting : kStoredSettings) {
        if (setting.onlineOnly && !online) continue;
        if (setting.scrambled && store != PasswordStore::File) continue;
        std::string value = ThroughScramble(setting, settings.*setting.text);
        if (setting.scrambled) RefuseUnstorable(value);
        change.edits_.push_back({setting.section, setting.key, std::move(value), Rule::Always, {}});
    }
    return change;
}

SettingsChange SettingsChange::Password(const std::string& password) {
    const std::string scrambled = ScramblePassword(password);
    RefuseUnstorable(scrambled);
    SettingsChange change;
    change.edits_.push_back({"FTP", "Pass", scrambled, Rule::Always, {}});
    return change;
}

SettingsChange SettingsChange::PasswordToKeyring() {
    SettingsChange change;
    change.edits_.push_back({"FTP", "PasswordStore", "keyring", Rule::Always, {}});
    change.edits_.push_back({"FTP", "Pass", {}, Rule::Remove, {}});
    return change;
}

SettingsChange SettingsChange::PasswordToCredential() {
    SettingsChange change;
    change.edits_.push_back({"FTP", "PasswordStore", "credential", Rule::Always, {}});
    change.edits_.push_back({"FTP", "Pass", {}, Rule::Remove, {}});
    return change;
}

SettingsChange SettingsChange::PasswordToFile(const std::string& password) {
    SettingsChange change;
    change.edits_.push_back({"FTP", "PasswordStore", "file", Rule::UnlessDefault, "file"});
    change += Password(password);
    return change;
}

SettingsChange SettingsChange::Address(const std::string& address) {
    SettingsChange change;
    change.edits_.push_back({"Address", "IP", address, Rule::Always, {}});
    return change;
}

SettingsChange SettingsChange::Options(const ProgramOptions& before, const ProgramOptions& after) {
    SettingsChange change;
    for (const OptionKey& row : kOptionKeys) {
        // Moving the password is PasswordToKeyring's and PasswordToFile's.
        if (&row == &KeyNamed("PasswordStore")) continue;
        // The keyring keeps the mail password too (config/PasswordPlace.h).
        if (&row == &KeyNamed("MailPass") && after.passwordStore == PasswordStore::Keyring)
            continue;
        const std::string value = row.write(after);
        const std::string usual = row.usual(after);
        // A port changes its meaning with the protocol: it is looked at whenever either changed.
        const bool changed = value != row.write(before) ||
                             (&row == &KeyNamed("Port") && after.protocol != before.protocol);
        if (changed)
            change.edits_.push_back({row.section, row.key, value, Rule::UnlessDefault, usual});
    }
    return change;
}

SettingsChange SettingsChange::Trusted(const char* section, const char* key,
                                       const std::string& value) {
    SettingsChange change;
    change.edits_.push_back({section, key, value, Rule::Always, {}});
    return change;
}

SettingsChange SettingsChange::Trust(const EUntrustedServer& offer) {
    return Trusted(offer.What.section, offer.What.key, offer.Fingerprint);
}

SettingsChange SettingsChange::PageShows(const std::string& shown) {
    SettingsChange change;
    change.edits_.push_back({"Publish", "PageShows", shown, Rule::WhenRecording, {}});
    return change;
}

SettingsChange& SettingsChange::operator+=(const SettingsChange& other) {
    edits_.insert(edits_.end(), other.edits_.begin(), other.edits_.end());
    return *this;
}

bool SettingsChange::ApplyTo(IniDocument& document) const {
    bool wrote = false;
    for (const Edit& edit : edits_) {
        switch (edit.rule) {
            case Rule::Always:
                break;
            case Rule::UnlessDefault:
                if (edit.value == edit.defaultValue && !Holds(document, edit.section, edit.key))
                    continue;
                break;
            case Rule::Remove:
                if (document.Remove(edit.section, edit.key)) wrote = true;
                continue;
            case Rule::WhenRecording:
                if (document.Read("Publish", "OnChange", "0") != "1" &&
                    document.Read("Publish", "OfflineOnExit", "0") != "1" &&
                    !Holds(document, edit.section, edit.key))
                    continue;
                break;
        }
        document.Write(edit.section, edit.key, edit.value);
        wrote = true;
    }
    return wrote;
}

StoredSettings SettingsFile::Load() const {
    const IniDocument document = LoadIniFile(name_);
    StoredSettings stored = ReadSettings(document);
    // The lines end at a byte 0; what follows it is kept by every save, and start-up says so.
    if (const std::optional<std::size_t> zero = document.ZeroByteOffset())
        stored.problems += (stored.problems.empty() ? "" : " ") + ZeroByteText(name_, *zero);
    return stored;
}

std::string SettingsFile::ExposedPasswordWarning(const StoredSettings& held) const {
    if (held.page.password.empty() || !ReadableByOthers(name_)) return "";
    return "The settings file " + name_ +
           " can be read by other users, and the FTP password in it is only scrambled, not "
           "encrypted: make it yours alone with chmod 600 " +
           name_ + ".";
}

StoredSettings SettingsFile::Save(const SettingsChange& change) const {
    if (change.Empty()) return Load();
    return ReadSettings(
        UpdateIniFile(name_, [&](IniDocument& document) { return change.ApplyTo(document); }));
}
