/*
 * Reads the settings and program options out of an ini document and writes changes to them back.
 * Reading never stops at a bad option: the default stands in and a sentence about it is gathered
 * for the user. Writing goes the other way in two steps: a SettingsChange collects edits in
 * memory, each with a rule, and ApplyTo later judges every rule against the document being saved.
 * Because the edits are built first, a password that cannot be stored is refused by an exception
 * before the file is touched. SettingsFile ties both directions to one named file.
 */
#include "publish/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/StrToInt.h"
#include "platform/TextLines.h"
#include "publish/Messages.h"
#include "settings/IniDocument.h"
#include "settings/IniFile.h"
#include "settings/Wmiscio.h"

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
    // The empty test must come first: front() and back() are undefined on an empty string, and an
    // empty password is storable.
    return scrambled.empty() || (scrambled.front() != ' ' && scrambled.back() != ' ');
}

// A scrambled password that would not read back as typed is refused before anything is written.
void RefuseUnstorable(const std::string& scrambled) {
    if (!StoresUnchanged(scrambled))
        throw Exception(
            "This password cannot be saved in the settings file: scrambled, it would begin or end "
            "with a blank or hold a line break or a zero byte. Please choose another password");
}

// The options of document, with a sentence in said for each value that cannot be used.
ProgramOptions ReadOptions(const IniDocument& document, std::string& said) {
    // Starts from the defaults, so a missing key keeps its default without a word. Each sentence
    // added to said ends with a blank so the next can follow directly; ReadSettings removes the
    // last one.
    ProgramOptions options;
    const std::string timeout = document.Read("FTP", "Timeout", kAbsent);
    if (timeout != kAbsent && !ParseTimeout(timeout, options.timeout))
        said += "The time limit \"" + timeout + "\" in the settings file is no whole number of " +
                "seconds from 1 to " + std::to_string(kMaxTimeoutSeconds) + "; " +
                std::to_string(kDefaultTimeoutSeconds) + " is used. ";
    const std::string port = document.Read("FTP", "Port", kAbsent);
    // Parsed into 32 bits and range-checked before it is narrowed: cast straight to 16 bits, 70000
    // would become port 4464.
    int32_t number = 0;
    if (port != kAbsent) {
        if (TryStrToInt(port, number) && number >= 1 && number <= 65535)
            options.port = static_cast<uint16_t>(number);
        else
            said += "The FTP port \"" + port + "\" in the settings file is no number from 1 to " +
                    "65535; 21 is used. ";
    }
    // Only the exact text "1" switches these two on; any other value, such as "yes", counts as off
    // and adds no sentence.
    options.onChange = document.Read("Publish", "OnChange", "0") == "1";
    options.offlineOnExit = document.Read("Publish", "OfflineOnExit", "0") == "1";
    const std::string source = document.Read("Address", "Source", kAbsent);
    if (source != kAbsent) {
        // Parsed into a local first, so a text that is refused cannot disturb the default in
        // options.source.
        AddressSource parsed;
        std::string error;
        if (ParseAddressSource(source, parsed, error))
            options.source = parsed;
        else
            said += "The address source in the settings file is not understood (" + error +
                    "); the machine's own address is used. ";
    }
    const std::string security = document.Read("FTP", "Security", kAbsent);
    if (security != kAbsent && !ParseFtpSecurity(security, options.security))
        said += "The FTP security \"" + security +
                "\" in the settings file is none of plain, auto and tls; auto is used. ";
    const std::string fingerprint = document.Read("FTP", "Fingerprint", kAbsent);
    if (fingerprint != kAbsent && !ParseFingerprint(fingerprint, options.fingerprint))
        said += "The trusted certificate \"" + fingerprint +
                "\" in the settings file is no SHA-256 fingerprint (64 hexadecimal digits); it is "
                "ignored. ";
    return options;
}

}  // namespace

// Only names the folder and does not create it. Returns "" when Qt knows no configuration
// location, which callers must test before appending a file name.
std::string UserFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) return "";
    return QDir::cleanPath(base + "/hailpost").toLocal8Bit().toStdString();
}

// A relative name is resolved against the current directory, and "." and ".." are removed as text:
// "a/../b.ini" in /home/x gives /home/x/b.ini. The file need not exist, and symbolic links are not
// followed.
std::string AbsoluteName(const std::string& file) {
    return QDir::cleanPath(QFileInfo(QString::fromLocal8Bit(file.c_str())).absoluteFilePath())
        .toLocal8Bit()
        .toStdString();
}

// Returns "" in three cases: there is no user folder, file already is the one in it, or none
// exists there. The names can be compared as text because both sides went through cleanPath.
std::string OtherUserSettingsFile(const std::string& file) {
    const std::string folder = UserFolder();
    if (folder.empty()) return "";
    const std::string own = folder + "/" + kSettingsFileName;
    if (own == AbsoluteName(file) || !FileExists(own)) return "";
    return own;
}

// Used in both directions, by ReadSettings to unscramble and by PageFields to scramble, so
// ScramblePassword has to be its own inverse.
std::string ThroughScramble(const StoredSetting& setting, const std::string& text) {
    return setting.scrambled ? ScramblePassword(text) : text;
}

// seconds is written only on success; ReadOptions relies on that to keep the default after a bad
// value.
bool ParseTimeout(const std::string& text, int32_t& seconds) {
    int32_t value = 0;
    if (!TryStrToInt(text, value) || value < 1 || value > kMaxTimeoutSeconds) return false;
    seconds = value;
    return true;
}

// An empty text is valid and clears the fingerprint, so an empty key in the file raises no
// complaint. Otherwise the canonical form is stored, not the text as typed; on failure fingerprint
// stays as it was.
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

StoredSettings ReadSettings(const IniDocument& document) {
    StoredSettings stored;
    for (const StoredSetting& setting : kStoredSettings)
        stored.page.*setting.text =
            ThroughScramble(setting, document.Read(setting.section, setting.key, ""));
    stored.options = ReadOptions(document, stored.problems);
    // Drops the blank that closes the last sentence. The test is needed because pop_back on an
    // empty string is undefined.
    if (!stored.problems.empty()) stored.problems.pop_back();
    stored.pageShows = document.Read("Publish", "PageShows", "");
    return stored;
}

SettingsChange SettingsChange::PageFields(const PageSettings& settings, bool online) {
    SettingsChange change;
    for (const StoredSetting& setting : kStoredSettings) {
        // Skipped settings get no edit at all, so an offline save leaves their values in the file
        // as they are.
        if (setting.onlineOnly && !online) continue;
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

SettingsChange SettingsChange::Address(const std::string& address) {
    SettingsChange change;
    change.edits_.push_back({"Address", "IP", address, Rule::Always, {}});
    return change;
}

// Only options that differ between before and after become edits. Each carries its default along,
// so that ApplyTo can leave out a key that would merely state the default.
SettingsChange SettingsChange::Options(const ProgramOptions& before, const ProgramOptions& after) {
    const ProgramOptions defaults;
    SettingsChange change;
    // In this order, which shapes a new file: sections Address, FTP, Publish.
    auto add = [&](bool changed, const char* section, const char* key, std::string value,
                   std::string defaultValue) {
        if (changed)
            change.edits_.push_back(
                {section, key, std::move(value), Rule::UnlessDefault, std::move(defaultValue)});
    };
    auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    add(after.source != before.source, "Address", "Source", AddressSourceText(after.source),
        AddressSourceText(defaults.source));
    add(after.timeout != before.timeout, "FTP", "Timeout", std::to_string(after.timeout),
        std::to_string(defaults.timeout));
    add(after.port != before.port, "FTP", "Port", std::to_string(after.port),
        std::to_string(defaults.port));
    add(after.security != before.security, "FTP", "Security", FtpSecurityText(after.security),
        FtpSecurityText(defaults.security));
    add(after.fingerprint != before.fingerprint, "FTP", "Fingerprint", after.fingerprint,
        defaults.fingerprint);
    add(after.onChange != before.onChange, "Publish", "OnChange", flag(after.onChange),
        flag(defaults.onChange));
    add(after.offlineOnExit != before.offlineOnExit, "Publish", "OfflineOnExit",
        flag(after.offlineOnExit), flag(defaults.offlineOnExit));
    return change;
}

SettingsChange SettingsChange::Trusted(const char* section, const char* key,
                                       const std::string& value) {
    SettingsChange change;
    change.edits_.push_back({section, key, value, Rule::Always, {}});
    return change;
}

// Whether the record is written is decided in ApplyTo, against the document of that moment, not
// here.
SettingsChange SettingsChange::PageShows(const std::string& shown) {
    SettingsChange change;
    change.edits_.push_back({"Publish", "PageShows", shown, Rule::WhenRecording, {}});
    return change;
}

// Order matters: ApplyTo writes the edits in sequence, so for the same key the one appended last
// wins.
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
                // Going back to the default must still overwrite a key that is there, or the old
                // value would stay in force. Here continue moves on to the next edit, while break
                // leaves the switch and reaches the write.
                if (edit.value == edit.defaultValue && !Holds(document, edit.section, edit.key))
                    continue;
                break;
            case Rule::WhenRecording:
                // The record is kept when either option is "1" or the key already exists, so an
                // existing record does not go stale once both options are off. Earlier edits of
                // the same change count: an OnChange of "1" written just before is seen here.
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
    // ReadSettings has already trimmed the closing blank, so the zero-byte sentence brings its own
    // separator when other problems precede it.
    StoredSettings stored = ReadSettings(document);
    // The lines end at a byte 0; what follows it is kept by every save, and start-up says so.
    if (const std::optional<std::size_t> zero = document.ZeroByteOffset())
        stored.problems += (stored.problems.empty() ? "" : " ") + ZeroByteText(name_, *zero);
    return stored;
}

// Returns "" when no password is held, without looking at the file's permissions.
std::string SettingsFile::ExposedPasswordWarning(const StoredSettings& held) const {
    if (held.page.password.empty() || !ReadableByOthers(name_)) return "";
    return "The settings file " + name_ +
           " can be read by other users, and the FTP password in it is only scrambled, not "
           "encrypted: make it yours alone with chmod 600 " +
           name_ + ".";
}

// An empty change only loads, without going through UpdateIniFile. Otherwise the result is read
// from the updated document, so it shows what the rules let through; it lacks the zero-byte
// sentence, which Load alone adds.
StoredSettings SettingsFile::Save(const SettingsChange& change) const {
    if (change.Empty()) return Load();
    return ReadSettings(
        UpdateIniFile(name_, [&](IniDocument& document) { return change.ApplyTo(document); }));
}
