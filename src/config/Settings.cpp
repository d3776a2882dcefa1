/*
 * Translates between the text of the settings file and the structures the program works with.
 * Reading goes through ReadSettings, which fills the page's fields, runs the option table
 * kOptionKeys and then reads each usable target section with target 1 as its fallback. Writing
 * goes through SettingsChange, whose builders gather edits with a rule each; ApplyTo carries them
 * out on the document SettingsFile::Save updates, and ReadSettings reads the result back. A value
 * that cannot be used goes either into unusable, which becomes the target's settingsProblem, or
 * into a sentence in problems, and then a fallback is used.
 */
#include "config/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "address/SourceKinds.h"
#include "address/SourceList.h"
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

std::vector<AddressSource> ProgramWideOptions::Sources() const {
    // source always comes first, so the list is never empty; the Agree row takes its size as the
    // upper limit.
    std::vector<AddressSource> all{source};
    all.insert(all.end(), moreSources.begin(), moreSources.end());
    return all;
}

std::string UnusableSetting::Text(const std::string& file) const {
    // An empty key stands for the section as a whole; ReadSettings makes such entries for target
    // sections whose names are refused. The other form reads, for instance, "Agree=9 in section
    // [Address] of the settings file is not understood".
    const std::string where = std::string(key).empty() ? "The section [" + section + "] of "
                                                       : std::string(key) + "=" + value +
                                                             " in section [" + section + "] of ";
    return where + (file.empty() ? std::string("the settings file") : file) + " is not understood" +
           (why.empty() ? "" : " (" + why + ")") + ": use " + allowed + ".";
}

std::string UnusableSettingsText(const std::vector<UnusableSetting>& unusable,
                                 const std::string& file) {
    // The empty text means that nothing is wrong: UploadTargetOf tests for it before it asks
    // TargetProblem.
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

bool Holds(const IniDocument& document, const std::string& section, const std::string& key) {
    // A key that is there with an empty value counts as held, which a plain Read with "" as the
    // fallback could not tell from a missing one.
    return document.Read(section, key, kAbsent) != kAbsent;
}

// ASCII letters folded, as the settings file compares its sections.
std::string Folded(std::string_view text) {
    std::string folded(text);
    // Only A to Z change; bytes outside ASCII stay as they are, whatever the locale.
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// What a target's section name may hold, for the sentence that refuses one.
constexpr const char* kTargetNameRule =
    "a name of letters, digits, - and _ other than main and the other targets' names";

// "Target backup" -> "backup" (the header's section, which IsTargetSection accepted).
std::string NameOfTargetSection(const std::string& section) {
    // The header has to begin with "Target", or substr would cut the wrong text or throw. Blanks
    // between the word and the name go as well, and a bare "Target" gives an empty name, which
    // TargetNameProblem refuses.
    return TrimSpaces(section.substr(std::string_view("Target").size()));
}

// The settings store strips blanks from both ends of a value and cannot hold CR, LF or byte 0,
// so a scrambled password with any of them would not read back as typed.
bool StoresUnchanged(const std::string& scrambled) {
    if (HasLineBreakOrZero(scrambled)) return false;
    // front and back need at least one character, hence the test for empty first; an empty
    // password stores as it is.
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
// SettingsChange writes these three words as literals (PasswordToKeyring, PasswordToCredential,
// PasswordToFile), so a word changed here has to change there too.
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
    // Filled at the first call and shared from then on. Being local to the function, it does not
    // depend on the order in which the program's globals are set up.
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
    // The caller's value stays as it was, so an option keeps its earlier value while its row
    // reports the text as unusable.
    if (!read) return false;
    value = *read;
    return true;
}

// The word of value in words ("" for none).
template <class Value, class Words>
std::string WordText(Value value, const Words& words) {
    // WordOf can give a null pointer, which must not reach the std::string constructor.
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
    // Where target 1 keeps the key. For a further target, ReadTarget and ChangeTarget put the
    // target's own section in its place.
    const char* section;
    // Unique in the whole table, not just in its section, because KeyNamed looks rows up by the
    // key alone.
    const char* key;
    // A plain function pointer, so the rows' lambdas cannot capture anything; what they need comes
    // in as arguments.
    void (*read)(const std::string& text, ProgramOptions& options, std::string& said);
    // Has to give a text that read turns back into the same value. SettingsChange::Options also
    // compares two of these texts to find out whether an option changed.
    std::string (*write)(const ProgramOptions& options);
    // The text a file without the key stands for: written only when the value differs from it
    // (or the file holds the key already).
    std::string (*usual)(const ProgramOptions& options);
};

// A new option needs a row here and its name in kReadOrder. A row that cannot use a text either
// pushes an entry to options.unusable or adds a sentence to said; each sentence ends in a blank,
// and ReadSettings cuts off the last one. Some flags, such as OnChange, do neither and take any
// text but "1" as off.
const OptionKey kOptionKeys[] = {
    {"Address", "Source",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         std::vector<AddressSource> parsed;
         std::string error;
         if (ParseAddressSources(text, parsed, error)) {
             // Relies on ParseAddressSources giving at least one source whenever it returns true.
             options.source = parsed.front();
             options.moreSources.assign(parsed.begin() + 1, parsed.end());
             return;
         }
         // An unknown kind's error only names the forms, which the sentence names anyway.
         const std::string forms = AddressSourceForms();
         // An error that ends with the list of forms is taken as the one for an unknown kind, and
         // is left out. The size test comes first because the subtraction would wrap round for a
         // shorter error.
         const bool unknownKind =
             error.size() >= forms.size() &&
             error.compare(error.size() - forms.size(), forms.size(), forms) == 0;
         options.unusable.push_back({"Address", "Source", ShownUrl(std::string(TrimBlanks(text))),
                                     unknownKind ? "" : error, forms});
     },
     [](const ProgramOptions& options) { return AddressSourcesText(options.Sources()); },
     [](const ProgramOptions&) { return AddressSourceText(ProgramOptions().source); }},
    // Read after Source, whose list it counts.
    {"Address", "Agree",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         // When Source could not be read, options still has its default source, whose count says
         // nothing about the file's list. The upper limit is then left out of both the test and
         // the sentence.
         const bool listRead = std::none_of(
             options.unusable.begin(), options.unusable.end(),
             [](const UnusableSetting& s) { return std::string_view(s.key) == "Source"; });
         const int listed = static_cast<int>(options.Sources().size());
         int32_t number = 0;
         const std::string trimmed(TrimBlanks(text));
         // Only digits pass, so a sign is refused, and TryStrToInt still has to accept the number.
         // With three sources listed, "1" to "3" are taken, while "0", "4" and "+2" are not.
         if (!trimmed.empty() && trimmed.find_first_not_of("0123456789") == std::string::npos &&
             TryStrToInt(trimmed, number) && number >= 1 && (!listRead || number <= listed)) {
             options.agree = number;
             return;
         }
         options.unusable.push_back(
             {"Address", "Agree", text, "",
              listRead
                  ? "a whole number from 1 to " + std::to_string(listed) + ", how many of the " +
                        std::to_string(listed) + " sources listed must give the same address"
                  : "a whole number of sources that must give the same address"});
     },
     [](const ProgramOptions& options) { return std::to_string(options.agree); },
     [](const ProgramOptions&) { return std::string("1"); }},
    {"Address", "Family",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         if (!ReadWord(text, kFamilyWords, options.family))
             options.unusable.push_back({"Address", "Family", text, "", Allowed(kFamilyWords)});
     },
     [](const ProgramOptions& options) { return WordText(options.family, kFamilyWords); },
     [](const ProgramOptions&) { return WordText(ProgramOptions().family, kFamilyWords); }},
    {"FTP", "Timeout",
     [](const std::string& text, ProgramOptions& options, std::string& said) {
         // ParseTimeout leaves options.timeout alone when it fails, so the value set before this
         // row ran stays in force.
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
         // The range is tested before the cast, which would turn 65537 into port 1. When the text
         // is refused, the port named in the sentence is the one the options have by now, normally
         // the protocol's usual one.
         if (TryStrToInt(text, number) && number >= 1 && number <= 65535)
             options.port = static_cast<uint16_t>(number);
         else
             said += "The FTP port \"" + text + "\" in the settings file is no number from 1 to " +
                     "65535; " + std::to_string(options.port) + " is used. ";
     },
     [](const ProgramOptions& options) { return std::to_string(options.port); },
     [](const ProgramOptions& options) {
         // This is the only row whose usual text depends on the options it is given, so the port
         // has to be judged with the protocol it will be saved with.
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
         // An empty text is accepted and clears the fingerprint, so an emptied key means that no
         // certificate is trusted, without a sentence.
         if (!ParseFingerprint(text, options.fingerprint))
             said += "The trusted certificate \"" + text +
                     "\" in the settings file is no SHA-256 fingerprint (64 hexadecimal digits); "
                     "it is ignored. ";
     },
     [](const ProgramOptions& options) { return options.fingerprint; },
     [](const ProgramOptions&) { return std::string(); }},
    {"FTP", "HostKey",
     [](const std::string& text, ProgramOptions& options, std::string& said) {
         // ParseHostKey gets the option itself to fill, as ParseFingerprint does above, and a
         // false result only adds the sentence.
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
         // An empty URL is no mistake but means no check, so WebUrlProblem is not asked about it.
         // After a problem the option keeps what it had, which is why ReadTarget clears the
         // inherited URL before it runs this row.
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
         // ParseNotifyChoice answers with the word it does not know; an empty answer means that
         // the whole text was taken.
         if (const std::string word = ParseNotifyChoice(text, options.notify.events); !word.empty())
             options.unusable.push_back(
                 {"Notify", "Events", text, "\"" + word + "\" is no event", NotifyKindWords()});
     },
     [](const ProgramOptions& options) { return options.notify.events.Text(); },
     [](const ProgramOptions&) { return std::string(); }},
    // A flag of the window alone: a value other than 1 or 0 leaves the close box closing the
    // window, which keeps the window reachable, and is said.
    {"Window", "HideToTray",
     [](const std::string& text, ProgramOptions& options, std::string& said) {
         // Set before the text is judged, so an odd value ends up as off. An empty value is off
         // too, but without a sentence.
         options.hideToTray = text == "1";
         if (text != "1" && text != "0" && !text.empty())
             said += "HideToTray \"" + text +
                     "\" in the settings file is neither 1 nor 0; the close box closes the "
                     "window. ";
     },
     [](const ProgramOptions& options) { return Flag(options.hideToTray); },
     [](const ProgramOptions&) { return Flag(false); }},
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
         // The same call scrambles and unscrambles: here it turns the file's text into the
         // password, and in write it turns the password into the file's text.
         options.notify.mailPassword = ScramblePassword(text);
     },
     [](const ProgramOptions& options) {
         // write can throw, and SettingsChange::Options calls it for both sets of options just to
         // compare them. A password that cannot be stored therefore stops the change while it is
         // being built.
         RefuseUnstorable(ScramblePassword(options.notify.mailPassword));
         return ScramblePassword(options.notify.mailPassword);
     },
     [](const ProgramOptions&) { return std::string(); }},
    {"Notify", "MailSecurity",
     [](const std::string& text, ProgramOptions& options, std::string&) {
         // The option is a bool named for the clear case, so "tls" reads as false and "plain" as
         // true.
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
         // The name before the colon must not be empty or hold a blank: "X-Token: abc" and
         // "X-Token:abc" pass, ": abc" and "X Token: abc" do not. Without any blank, find_first_of
         // gives npos, which is greater than any position.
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
         // The words are thrown away; the split only shows that the quotes close, and the command
         // is kept as the text it was.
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

// The name has to be one in the table, as an unknown one gives the first row, Source. The result
// refers to the table itself, so callers can tell a row by its address, as in &row ==
// &KeyNamed("Port").
const OptionKey& KeyNamed(const char* key) {
    for (const OptionKey& row : kOptionKeys)
        if (std::string_view(row.key) == key) return row;
    return kOptionKeys[0];
}

// The order the keys are read in, which is the order their sentences come in problems; the
// protocol before the port, whose default it gives.
const char* const kReadOrder[] = {
    "Timeout", "Protocol",    "Port",          "OnChange",      "OfflineOnExit", "Source",
    "Agree",   "Family",      "Security",      "PasswordStore", "Fingerprint",   "HostKey",
    "KeyFile", "VerifyUrl",   "Ping",          "Template",      "Json",          "Events",
    "Mail",    "MailFrom",    "MailTo",        "MailUser",      "MailPass",      "MailSecurity",
    "Webhook", "WebhookBody", "WebhookHeader", "Command",       "HideToTray"};
// Compares the counts alone: a row without a name in kReadOrder stops the build, but the spelling
// of the names is not checked.
static_assert(std::size(kReadOrder) == std::size(kOptionKeys));

// The options of document, with a sentence in said for each value that cannot be used.
ProgramOptions ReadOptions(const IniDocument& document, std::string& said) {
    ProgramOptions options;
    for (const char* name : kReadOrder) {
        const OptionKey& row = KeyNamed(name);
        // A key the file does not hold is passed over, so the option keeps the default
        // ProgramOptions gives it. A key with an empty value does reach its row.
        const std::string text = document.Read(row.section, row.key, kAbsent);
        if (text != kAbsent) row.read(text, options, said);
    }
    return options;
}

// The rows a further target's section holds: those of [FTP], and the check URL.
bool IsTargetKey(const OptionKey& row) {
    // VerifyUrl is the exception because target 1 keeps it in [Publish], while a further target
    // keeps it in its own section.
    return std::string_view(row.section) == "FTP" || &row == &KeyNamed("VerifyUrl");
}

// The options row by row as a ProgramOptions, the form the key table reads and writes.
ProgramOptions AsProgramOptions(const TargetOptions& options) {
    ProgramOptions whole;
    // The cast picks the TargetOptions part of whole, so only those fields are copied and the
    // program-wide ones keep their defaults. That is enough for the rows IsTargetKey lets through.
    static_cast<TargetOptions&>(whole) = options;
    return whole;
}

// The further target of section in document, named name: its own keys, the page's texts and
// template of first (target 1), the program-wide unusable values and then its own.
TargetSettings ReadTarget(const IniDocument& document, const std::string& section,
                          const std::string& name, const TargetSettings& first,
                          const std::vector<UnusableSetting>& programWide, std::string& said) {
    ProgramOptions options;
    options.verifyUrl = first.options.verifyUrl;
    options.pageTemplate = first.options.pageTemplate;
    options.jsonPage = first.options.jsonPage;
    // These come first in the list, so that everything after them is known to be the target's own.
    options.unusable = programWide;
    for (const char* key : kReadOrder) {
        const OptionKey& row = KeyNamed(key);
        if (!IsTargetKey(row)) continue;
        const std::string text = document.Read(section, row.key, kAbsent);
        if (text == kAbsent) continue;
        // A check URL of its own that cannot be used leaves the target unchecked, not checked at
        // target 1's.
        if (&row == &KeyNamed("VerifyUrl")) options.verifyUrl.clear();
        row.read(text, options, said);
    }
    // The rows report under the section in the table, [FTP], whichever section the text came from.
    // From index programWide.size() on, the entries are this target's, and they get its section so
    // that their sentences point at the right place.
    for (std::size_t i = programWide.size(); i < options.unusable.size(); ++i)
        options.unusable[i].section = section;

    TargetSettings target;
    target.name = name;
    // File and Path fall back on target 1's only when the key is missing; a key with an empty
    // value counts as the target's own. Server, User and PageShows have no such fallback.
    target.webPage = document.Read(section, "File", first.webPage);
    target.remotePath = document.Read(section, "Path", first.remotePath);
    target.email = first.email;
    target.background = first.background;
    target.server = document.Read(section, "Server", "");
    target.user = document.Read(section, "User", "");
    // Has to come after the loop, which reads PasswordStore. With the keyring or the credential, a
    // Pass line in the section is ignored and the password stays empty.
    if (options.passwordStore == PasswordStore::File)
        target.password = ScramblePassword(document.Read(section, "Pass", ""));
    target.options = options;
    target.pageShows = document.Read(section, "PageShows", "");
    return target;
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
    // The empty name means that there is no folder; without this test the result would be
    // "/hailpost" at the root.
    if (base.isEmpty()) return "";
    return QDir::cleanPath(base + "/hailpost").toLocal8Bit().toStdString();
}

std::string AbsoluteName(const std::string& file) {
    // Works on the name alone: a relative one is taken from the current folder and "." and ".."
    // are folded, but links are not followed and the file need not exist.
    return QDir::cleanPath(QFileInfo(QString::fromLocal8Bit(file.c_str())).absoluteFilePath())
        .toLocal8Bit()
        .toStdString();
}

std::string OtherUserSettingsFile(const std::string& file) {
    const std::string folder = UserFolder();
    if (folder.empty()) return "";
    const std::string own = folder + "/" + kSettingsFileName;
    // Both sides are cleaned absolute names, so the user's own file is recognised when it was
    // given as a relative path too.
    if (own == AbsoluteName(file) || !FileExists(own)) return "";
    return own;
}

std::string ThroughScramble(const StoredSetting& setting, const std::string& text) {
    // Serves both directions, since scrambling a text twice gives it back: ReadSettings
    // unscrambles with it and PageFields scrambles.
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
    // seconds is written only after every test has passed; the Timeout row relies on it being
    // untouched after a failure.
    if (!TryStrToInt(text, value) || value < 1 || value > kMaxTimeoutSeconds) return false;
    seconds = value;
    return true;
}

bool ParseFingerprint(const std::string& text, std::string& fingerprint) {
    if (text.empty()) {
        fingerprint.clear();
        return true;
    }
    // What is kept is the canonical spelling and not the text as given, so a fingerprint that is
    // saved again may be written differently from how it was typed.
    const std::optional<std::string> canonical = CanonicalFingerprint(text);
    if (!canonical) return false;
    fingerprint = *canonical;
    return true;
}

std::string TargetNameProblem(const std::string& name, const std::vector<std::string>& taken) {
    // The empty result means that the name can be used; the callers test for it and build any
    // other text into their own sentences.
    if (name.empty()) return "it names no target";
    // Explicit ASCII ranges keep the locale out of it. They also keep blanks, brackets and line
    // breaks out of the section header that TargetSection makes from the name.
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return "a target's name holds only letters, digits, - and _";
    // Only the name is folded here, so kMainTargetName itself has to be in small letters.
    if (Folded(name) == kMainTargetName) return "main is the first target's name";
    // Compared without regard to case: with "backup" taken, "Backup" is refused, and the sentence
    // quotes the spelling that came first.
    for (const std::string& other : taken)
        if (Folded(other) == Folded(name)) return "another target is named " + other;
    return "";
}

std::string TargetSection(const std::string& name) {
    return "Target " + name;
}

// The pointer goes into targets and is good only while that list stays unchanged; null means that
// no target has the name. "Backup" finds "backup".
const TargetSettings* Settings::Target(const std::string& name) const {
    for (const TargetSettings& target : targets)
        if (Folded(target.name) == Folded(name)) return &target;
    return nullptr;
}

std::string Settings::TargetNames() const {
    std::string names;
    for (const TargetSettings& target : targets) names += (names.empty() ? "" : ", ") + target.name;
    return names;
}

TargetSettings TargetOf(const PageSettings& page, const ProgramOptions& options) {
    // pageShows stays empty here because neither the page nor the options hold it;
    // StoredSettings::Model fills it in afterwards.
    TargetSettings target;
    target.name = kMainTargetName;
    target.webPage = page.webPage;
    target.remotePath = page.remotePath;
    target.email = page.email;
    target.background = page.background;
    target.server = page.server;
    target.user = page.user;
    target.password = page.password;
    target.options = options;
    return target;
}

PageSettings PageOf(const TargetSettings& target) {
    // Takes back what TargetOf copied from the page. The page's address stays empty because no
    // target holds one, and the target's name and options are lost.
    PageSettings page;
    page.webPage = target.webPage;
    page.server = target.server;
    page.user = target.user;
    page.password = target.password;
    page.remotePath = target.remotePath;
    page.email = target.email;
    page.background = target.background;
    return page;
}

UploadTarget UploadTargetOf(const TargetSettings& settings) {
    const TargetOptions& options = settings.options;
    UploadTarget target;
    target.protocol = options.protocol;
    target.serverText = settings.server;
    // The result is not tested here: a text that cannot be used travels on as serverProblem, next
    // to serverText, which UnusableServerText quotes.
    ReadServerText(target.protocol, settings.server, target.server, target.serverProblem);
    target.port = options.port;
    target.user = settings.user;
    target.password = settings.password;
    // With either flag set, the password may well be empty; the flag then tells where it is to
    // come from.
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
    // The file's mistakes come first and TargetProblem is asked only when there are none, so one
    // problem is said at a time. TargetProblem sees the target as filled so far; a field it looks
    // at has to be set above this line.
    target.settingsProblem = UnusableSettingsText(options.unusable);
    // What the protocol itself cannot use (WebDAV: an http:// address without Security=plain).
    if (target.settingsProblem.empty()) target.settingsProblem = TargetProblem(target);
    target.pageTemplate = options.pageTemplate;
    target.jsonPage = options.jsonPage;
    return target;
}

UploadTarget UploadTargetOf(const PageSettings& page, const ProgramOptions& options) {
    return UploadTargetOf(TargetOf(page, options));
}

std::string UnusableServerText(const UploadTarget& target) {
    // A protocol whose row says so names its own server; FTP's and SFTP's texts stay as they were.
    const ProtocolInfo& row = ProtocolOf(target.protocol);
    if (row.namesItsServer)
        return "The " + std::string(row.name) + " server \"" + target.serverText +
               "\" cannot be used: " + target.serverProblem;
    return UnusableServerText(target.serverText, target.serverProblem);
}

Settings StoredSettings::Model() const {
    // Target 1 is built from the page and the options and stands first, so the list has at least
    // one entry and front() can be used. The further targets follow in the order they were read.
    Settings model{options, page.address, pageShows, {TargetOf(page, options)}};
    model.targets.front().pageShows = pageShows;
    model.targets.insert(model.targets.end(), targets.begin(), targets.end());
    return model;
}

std::vector<UnusableSetting> StoredSettings::Unusable() const {
    std::vector<UnusableSetting> all = options.unusable;
    // ReadTarget copies the program-wide entries into every further target, so the same entry
    // turns up once per target; the search keeps one of each.
    for (const TargetSettings& target : targets)
        for (const UnusableSetting& setting : target.options.unusable)
            if (std::find(all.begin(), all.end(), setting) == all.end()) all.push_back(setting);
    return all;
}

StoredSettings ReadSettings(const IniDocument& document) {
    StoredSettings stored;
    // Each row names its field by a pointer to a member of PageSettings, so a new plain field
    // needs a row in kStoredSettings and no code here. A missing key gives an empty field.
    for (const StoredSetting& setting : kStoredSettings)
        stored.page.*setting.text =
            ThroughScramble(setting, document.Read(setting.section, setting.key, ""));
    stored.options = ReadOptions(document, stored.problems);
    // Each sentence ends in a blank for the next one to follow; the last blank goes here.
    if (!stored.problems.empty()) stored.problems.pop_back();
    // The keyring or the credential keeps the password: a Pass line left in the file (written by
    // hand) is not used.
    if (stored.options.passwordStore != PasswordStore::File) stored.page.password.clear();
    stored.pageShows = document.Read("Publish", "PageShows", "");

    // The further targets: first their names, whose problems stop every publish of the file as
    // the program-wide words do, then each usable one's section.
    std::vector<std::pair<std::string, std::string>> sections;  // section, name
    std::vector<std::string> taken;
    // Only accepted names go into taken. Of two sections whose names differ in case alone, the
    // first is read as a target and the later one becomes an unusable entry.
    for (const std::string& section : document.TargetSections()) {
        const std::string name = NameOfTargetSection(section);
        if (const std::string problem = TargetNameProblem(name, taken); !problem.empty()) {
            // The empty key makes UnusableSetting::Text speak of the whole section.
            stored.options.unusable.push_back({section, "", "", problem, kTargetNameRule});
            continue;
        }
        taken.push_back(name);
        sections.emplace_back(section, name);
    }
    if (sections.empty()) return stored;
    std::vector<UnusableSetting> programWide;
    // An unusable word in [FTP] concerns target 1 alone, so the further targets do not get it. One
    // in [Address] or [Notify], or a refused target section, is handed to all of them. This runs
    // after the names were checked, so refused sections are in the list by now.
    for (const UnusableSetting& setting : stored.options.unusable)
        if (setting.section != "FTP" && setting.section != "Page" && setting.section != "Publish")
            programWide.push_back(setting);
    // A copy that gives ReadTarget its fallbacks: the page's file, path, email and background, the
    // check URL, the template and the JSON page. Server, user and password are not taken over.
    const TargetSettings first = TargetOf(stored.page, stored.options);
    std::string said;
    for (const auto& [section, name] : sections)
        stored.targets.push_back(ReadTarget(document, section, name, first, programWide, said));
    // As above, the last sentence's blank goes, and one blank joins the targets' sentences to
    // those already there.
    if (!said.empty()) {
        said.pop_back();
        stored.problems += (stored.problems.empty() ? "" : " ") + said;
    }
    return stored;
}

SettingsChange SettingsChange::PageFields(const PageSettings& settings, bool online,
                                          PasswordStore store) {
    SettingsChange change;
    for (const StoredSetting& setting : kStoredSettings) {
        // A skipped field gets no edit at all, so the file keeps the value it had.
        if (setting.onlineOnly && !online) continue;
        // Under the keyring or the credential the password in settings may be one just typed, and
        // it must not get into the file through an ordinary save of the fields.
        if (setting.scrambled && store != PasswordStore::File) continue;
        std::string value = ThroughScramble(setting, settings.*setting.text);
        // The scrambled text is tested while the change is being built, so a password that would
        // not read back stops everything before the file is touched.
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
    // Both edits belong to one change, so a single save names the keyring and drops Pass. The
    // password has to be in the keyring before that save, since this change removes the file's
    // copy.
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
    // A file without the key already stands for "file" and stays without it, while one that says
    // keyring or credential gets its line overwritten.
    change.edits_.push_back({"FTP", "PasswordStore", "file", Rule::UnlessDefault, "file"});
    change += Password(password);
    return change;
}

SettingsChange SettingsChange::MailPassword(const std::string& password) {
    const std::string scrambled = ScramblePassword(password);
    // The same test as for Pass, since the mail password is scrambled the same way and read back
    // through its row.
    RefuseUnstorable(scrambled);
    SettingsChange change;
    change.edits_.push_back({"Notify", "MailPass", scrambled, Rule::Always, {}});
    return change;
}

SettingsChange SettingsChange::MailPasswordOut() {
    SettingsChange change;
    // Removing a key that is not there does nothing, so this can be added without asking whether
    // the file holds a MailPass.
    change.edits_.push_back({"Notify", "MailPass", {}, Rule::Remove, {}});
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
        // The keyring or the credential keeps the mail password too (config/PasswordPlace.h).
        if (&row == &KeyNamed("MailPass") && after.passwordStore != PasswordStore::File) continue;
        // Options are compared by the text they would be written as. One that is unchanged gets no
        // edit, so its line in the file keeps the spelling it has.
        const std::string value = row.write(after);
        const std::string usual = row.usual(after);
        // A port changes its meaning with the protocol: it is looked at whenever either changed.
        const bool changed = value != row.write(before) ||
                             (&row == &KeyNamed("Port") && after.protocol != before.protocol);
        // Suppose the protocol changes and each port is the usual one of its protocol. The value
        // then equals usual, so a file without a Port line stays without it, while one that holds
        // the line gets the new port and not the old protocol's.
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

SettingsChange SettingsChange::Trust(const EUntrustedServer& offer, const std::string& target) {
    // For target 1 the offer names both section and key. For a further target only the key is
    // taken, and the section is the target's own.
    if (Folded(target) == kMainTargetName)
        return Trusted(offer.What.section, offer.What.key, offer.Fingerprint);
    SettingsChange change;
    change.edits_.push_back(
        {TargetSection(target), offer.What.key, offer.Fingerprint, Rule::Always, {}});
    return change;
}

SettingsChange SettingsChange::PageShows(const std::string& shown, const std::string& target) {
    SettingsChange change;
    // Only the section differs between the first target and the others. Whether anything is
    // written is left to ApplyTo, which looks at the document when the save happens.
    const bool first = Folded(target) == kMainTargetName;
    change.edits_.push_back(
        {first ? "Publish" : TargetSection(target), "PageShows", shown, Rule::WhenRecording, {}});
    return change;
}

SettingsChange SettingsChange::AddTarget(const TargetSettings& target,
                                         const TargetSettings& first) {
    // Only the form of the name is checked here, as no list of taken names is passed. A name that
    // is already in use is found by the NewSection edit, when the change is applied.
    if (const std::string problem = TargetNameProblem(target.name); !problem.empty())
        throw Exception("The target name \"" + target.name + "\" cannot be used: " + problem + ".");
    // Stands for the target as a section without keys would be read, with File, Path and the check
    // URL falling back on target 1. Compared with it, ChangeTarget adds only the edits in which
    // the new target differs.
    TargetSettings none;
    none.name = target.name;
    none.webPage = first.webPage;
    none.remotePath = first.remotePath;
    none.options.verifyUrl = first.options.verifyUrl;
    none.password = target.password;  // written here, before the options
    SettingsChange change;
    // Has to be the first edit: it looks for a target of the same name, and once Server was
    // written it would find the new section itself.
    change.edits_.push_back({TargetSection(target.name), "", {}, Rule::NewSection, {}});
    const std::string section = TargetSection(target.name);
    // Server and User are written even when empty. ChangeTarget adds them again when they are not
    // empty, because none has neither, and that second write puts down the same value.
    change.edits_.push_back({section, "Server", target.server, Rule::Always, {}});
    change.edits_.push_back({section, "User", target.user, Rule::Always, {}});
    if (target.options.passwordStore == PasswordStore::File) {
        const std::string scrambled = ScramblePassword(target.password);
        RefuseUnstorable(scrambled);
        change.edits_.push_back({section, "Pass", scrambled, Rule::Always, {}});
    }
    change += ChangeTarget(none, target, first);
    return change;
}

SettingsChange SettingsChange::ChangeTarget(const TargetSettings& before,
                                            const TargetSettings& after,
                                            const TargetSettings& first) {
    // before and after have to be the same target: the section comes from after's name, and
    // before's is not looked at, so this does not rename.
    const std::string section = TargetSection(after.name);
    SettingsChange change;
    const auto text = [&](const char* key, const std::string& old, const std::string& now,
                          Rule rule, const std::string& usual) {
        if (old != now) change.edits_.push_back({section, key, now, rule, usual});
    };
    text("Server", before.server, after.server, Rule::Always, {});
    text("User", before.user, after.user, Rule::Always, {});
    // A path or file equal to target 1's is left out unless the section already holds the key, and
    // a target without the key goes on following target 1 when that changes.
    text("Path", before.remotePath, after.remotePath, Rule::UnlessDefault, first.remotePath);
    text("File", before.webPage, after.webPage, Rule::UnlessDefault, first.webPage);
    const ProgramOptions old = AsProgramOptions(before.options);
    const ProgramOptions now = AsProgramOptions(after.options);
    // PasswordStore is not skipped here, as it is in SettingsChange::Options: the section's store
    // and its Pass line are settled together in this one change.
    for (const OptionKey& row : kOptionKeys) {
        if (!IsTargetKey(row)) continue;
        const std::string value = row.write(now);
        const bool changed =
            value != row.write(old) || (&row == &KeyNamed("Port") && now.protocol != old.protocol);
        if (!changed) continue;
        // ReadTarget falls back on target 1's check URL, so that is the default to compare with,
        // not the row's empty text. Clearing the URL while target 1 has one therefore writes an
        // empty VerifyUrl, which reads back as no check.
        const std::string usual =
            &row == &KeyNamed("VerifyUrl") ? first.options.verifyUrl : row.usual(now);
        change.edits_.push_back({section, row.key, value, Rule::UnlessDefault, usual});
    }
    // Where the password is kept decides whether the section holds it.
    if (after.options.passwordStore != PasswordStore::File) {
        // Only leaving the file store needs the removal; between the keyring and the credential
        // there is no Pass to drop.
        if (before.options.passwordStore == PasswordStore::File)
            change.edits_.push_back({section, "Pass", {}, Rule::Remove, {}});
    } else if (before.options.passwordStore != PasswordStore::File ||
               before.password != after.password) {
        // Reached when the password comes back into the file or is another one than before. An
        // unchanged password gets no edit, and then its line stays as it is.
        const std::string scrambled = ScramblePassword(after.password);
        RefuseUnstorable(scrambled);
        change.edits_.push_back({section, "Pass", scrambled, Rule::Always, {}});
    }
    return change;
}

SettingsChange SettingsChange::RemoveTarget(const std::string& name) {
    SettingsChange change;
    // The whole section goes, Pass included. Only the settings file is touched; a keyring entry of
    // the target is not.
    change.edits_.push_back({TargetSection(name), "", {}, Rule::RemoveSection, {}});
    return change;
}

SettingsChange& SettingsChange::operator+=(const SettingsChange& other) {
    // The order is kept, and ApplyTo works through the edits in that order, so for two edits of
    // the same key the later one has the last word.
    edits_.insert(edits_.end(), other.edits_.begin(), other.edits_.end());
    return *this;
}

bool SettingsChange::ApplyTo(IniDocument& document) const {
    // Becomes true for a write even when the value was the same already, so it tells that the
    // document was written to and not that its text differs. In the switch, break leads on to the
    // Write below it and continue passes the edit over.
    bool wrote = false;
    for (const Edit& edit : edits_) {
        switch (edit.rule) {
            case Rule::Always:
                break;
            case Rule::UnlessDefault:
                // Agree set back from 2 to 1, its default, shows why the held key matters: a file
                // with Agree=2 has to get Agree=1 or the 2 would stay in force, while a file
                // without the line needs nothing.
                if (edit.value == edit.defaultValue && !Holds(document, edit.section, edit.key))
                    continue;
                break;
            case Rule::Remove:
                if (document.Remove(edit.section, edit.key)) wrote = true;
                continue;
            case Rule::NewSection:
                // The document being saved is asked, not a list the caller loaded earlier. Names
                // are compared trimmed and folded, as TargetNameProblem compares them.
                for (const std::string& section : document.TargetSections())
                    if (Folded(NameOfTargetSection(section)) ==
                        Folded(NameOfTargetSection(edit.section)))
                        throw Exception("The settings file has a target named " +
                                        NameOfTargetSection(section) + " already.");
                // Nothing is written for this edit; the section comes into being with the first
                // key the following edits write into it.
                continue;
            case Rule::RemoveSection:
                if (document.RemoveSection(edit.section)) wrote = true;
                continue;
            case Rule::WhenRecording:
                // What the page shows is recorded only if OnChange or OfflineOnExit is 1, or the
                // key is there already. Both flags are read from [Publish] for the further targets
                // too, and edits earlier in the same change already count.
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
    // ReadSettings gets the document without its file name, so the sentence about a byte 0, which
    // names the file, is added here.
    StoredSettings stored = ReadSettings(document);
    // The lines end at a byte 0; what follows it is kept by every save, and start-up says so.
    if (const std::optional<std::size_t> zero = document.ZeroByteOffset())
        stored.problems += (stored.problems.empty() ? "" : " ") + ZeroByteText(name_, *zero);
    return stored;
}

std::string SettingsFile::ExposedPasswordWarning(const StoredSettings& held) const {
    // The password is empty when the keyring or the credential keeps it, as ReadSettings clears it
    // then, so no warning is given in those cases.
    if (held.page.password.empty() || !ReadableByOthers(name_)) return "";
    return "The settings file " + name_ +
           " can be read by other users, and the FTP password in it is only scrambled, not "
           "encrypted: make it yours alone with chmod 600 " +
           name_ + ".";
}

StoredSettings SettingsFile::Save(const SettingsChange& change) const {
    // A change without edits does not reach UpdateIniFile, yet the caller still gets the settings
    // as they are now.
    if (change.Empty()) return Load();
    // The result is read from the updated document, so the caller gets what the file now gives,
    // with defaults and problems worked out anew, and not its own idea of the change. The lambda's
    // answer tells UpdateIniFile whether an edit was carried out.
    return ReadSettings(
        UpdateIniFile(name_, [&](IniDocument& document) { return change.ApplyTo(document); }));
}
