#include "config/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <iterator>
#include <optional>
#include <utility>

#include "net/WebFetch.h"
#include "platform/Exceptions.h"
#include "platform/StrToInt.h"
#include "platform/TextLines.h"
#include "settings/IniDocument.h"
#include "settings/IniFile.h"
#include "settings/Wmiscio.h"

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

// The options of document, with a sentence in said for each value that cannot be used.
ProgramOptions ReadOptions(const IniDocument& document, std::string& said) {
    ProgramOptions options;
    const std::string timeout = document.Read("FTP", "Timeout", kAbsent);
    if (timeout != kAbsent && !ParseTimeout(timeout, options.timeout))
        said += "The time limit \"" + timeout + "\" in the settings file is no whole number of " +
                "seconds from 1 to " + std::to_string(kMaxTimeoutSeconds) + "; " +
                std::to_string(kDefaultTimeoutSeconds) + " is used. ";
    const std::string protocol = document.Read("FTP", "Protocol", kAbsent);
    if (protocol != kAbsent && !ParseUploadProtocol(protocol, options.protocol))
        said += "The protocol \"" + protocol +
                "\" in the settings file is neither ftp nor sftp; ftp is used. ";
    // Without a port of its own, a server is reached at its protocol's usual one.
    options.port = UsualPort(options.protocol);
    const std::string port = document.Read("FTP", "Port", kAbsent);
    int32_t number = 0;
    if (port != kAbsent) {
        if (TryStrToInt(port, number) && number >= 1 && number <= 65535)
            options.port = static_cast<uint16_t>(number);
        else
            said += "The FTP port \"" + port + "\" in the settings file is no number from 1 to " +
                    "65535; " + std::to_string(options.port) + " is used. ";
    }
    options.onChange = document.Read("Publish", "OnChange", "0") == "1";
    options.offlineOnExit = document.Read("Publish", "OfflineOnExit", "0") == "1";
    const std::string source = document.Read("Address", "Source", kAbsent);
    if (source != kAbsent) {
        AddressSource parsed;
        std::string error;
        if (ParseAddressSource(source, parsed, error))
            options.source = parsed;
        else
            said += "The address source in the settings file is not understood (" + error +
                    "); the machine's own address is used. ";
    }
    const std::string family = document.Read("Address", "Family", kAbsent);
    if (family != kAbsent && !ParseAddressFamily(family, options.family))
        said += "The address family \"" + family +
                "\" in the settings file is none of ipv4, ipv6 and both; ipv4 is used. ";
    const std::string security = document.Read("FTP", "Security", kAbsent);
    if (security != kAbsent && !ParseFtpSecurity(security, options.security))
        said += "The FTP security \"" + security +
                "\" in the settings file is none of plain, auto and tls; auto is used. ";
    const std::string store = document.Read("FTP", "PasswordStore", kAbsent);
    if (store != kAbsent && !ParsePasswordStore(store, options.passwordStore))
        said += "The password store \"" + store +
                "\" in the settings file is neither file nor keyring; file is used. ";
    const std::string fingerprint = document.Read("FTP", "Fingerprint", kAbsent);
    if (fingerprint != kAbsent && !ParseFingerprint(fingerprint, options.fingerprint))
        said += "The trusted certificate \"" + fingerprint +
                "\" in the settings file is no SHA-256 fingerprint (64 hexadecimal digits); it is "
                "ignored. ";
    const std::string hostKey = document.Read("FTP", "HostKey", kAbsent);
    if (hostKey != kAbsent && !ParseHostKey(hostKey, options.hostKey))
        said += "The trusted host key \"" + hostKey +
                "\" in the settings file is no SHA256: fingerprint as OpenSSH prints it; it is "
                "ignored. ";
    options.keyFile = document.Read("FTP", "KeyFile", "");
    const std::string verifyUrl = document.Read("Publish", "VerifyUrl", "");
    if (const std::string problem = verifyUrl.empty() ? "" : WebUrlProblem(verifyUrl);
        problem.empty())
        options.verifyUrl = verifyUrl;
    else
        said += "The check URL in the settings file is not understood (" + problem +
                "); the page is not checked online. ";
    return options;
}

bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

const char* UploadProtocolText(UploadProtocol protocol) {
    return protocol == UploadProtocol::Sftp ? "sftp" : "ftp";
}

bool ParseUploadProtocol(const std::string& text, UploadProtocol& protocol) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "ftp") {
        protocol = UploadProtocol::Ftp;
        return true;
    }
    if (lower == "sftp") {
        protocol = UploadProtocol::Sftp;
        return true;
    }
    return false;
}

bool ParseHostKey(const std::string& text, std::string& hostKey) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        hostKey.clear();
        return true;
    }
    std::string key = text.substr(first, text.find_last_not_of(' ') - first + 1);
    const std::string prefix = "SHA256:";
    if (key.compare(0, prefix.size(), prefix) != 0) return false;
    // 32 bytes in base64: 43 characters, and one "=" of padding where it is written.
    if (key.size() == prefix.size() + 44 && key.back() == '=') key.pop_back();
    if (key.size() != prefix.size() + 43) return false;
    for (std::size_t i = prefix.size(); i < key.size(); ++i)
        if (!IsBase64Character(key[i])) return false;
    hostKey = key;
    return true;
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
    return store == PasswordStore::Keyring ? "keyring" : "file";
}

bool ParsePasswordStore(const std::string& text, PasswordStore& store) {
    std::string word = TrimSpaces(text);
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (word == "file") {
        store = PasswordStore::File;
        return true;
    }
    if (word == "keyring") {
        store = PasswordStore::Keyring;
        return true;
    }
    return false;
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

StoredSettings ReadSettings(const IniDocument& document) {
    StoredSettings stored;
    for (const StoredSetting& setting : kStoredSettings)
        stored.page.*setting.text =
            ThroughScramble(setting, document.Read(setting.section, setting.key, ""));
    stored.options = ReadOptions(document, stored.problems);
    if (!stored.problems.empty()) stored.problems.pop_back();
    // The keyring keeps the password: a Pass line left in the file (written by hand) is not used.
    if (stored.options.passwordStore == PasswordStore::Keyring) stored.page.password.clear();
    stored.pageShows = document.Read("Publish", "PageShows", "");
    return stored;
}

SettingsChange SettingsChange::PageFields(const PageSettings& settings, bool online,
                                          PasswordStore store) {
    SettingsChange change;
    for (const StoredSetting& setting : kStoredSettings) {
        if (setting.onlineOnly && !online) continue;
        if (setting.scrambled && store == PasswordStore::Keyring) continue;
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
    add(after.family != before.family, "Address", "Family", AddressFamilyText(after.family),
        AddressFamilyText(defaults.family));
    add(after.timeout != before.timeout, "FTP", "Timeout", std::to_string(after.timeout),
        std::to_string(defaults.timeout));
    add(after.protocol != before.protocol, "FTP", "Protocol", UploadProtocolText(after.protocol),
        UploadProtocolText(defaults.protocol));
    // A port is written when it is not its protocol's usual one (or the file holds it), so that a
    // file read back gives the same port whichever protocol it names.
    add(after.port != before.port || after.protocol != before.protocol, "FTP", "Port",
        std::to_string(after.port), std::to_string(UsualPort(after.protocol)));
    add(after.security != before.security, "FTP", "Security", FtpSecurityText(after.security),
        FtpSecurityText(defaults.security));
    add(after.fingerprint != before.fingerprint, "FTP", "Fingerprint", after.fingerprint,
        defaults.fingerprint);
    add(after.hostKey != before.hostKey, "FTP", "HostKey", after.hostKey, defaults.hostKey);
    add(after.keyFile != before.keyFile, "FTP", "KeyFile", after.keyFile, defaults.keyFile);
    add(after.onChange != before.onChange, "Publish", "OnChange", flag(after.onChange),
        flag(defaults.onChange));
    add(after.offlineOnExit != before.offlineOnExit, "Publish", "OfflineOnExit",
        flag(after.offlineOnExit), flag(defaults.offlineOnExit));
    add(after.verifyUrl != before.verifyUrl, "Publish", "VerifyUrl", after.verifyUrl,
        defaults.verifyUrl);
    return change;
}

SettingsChange SettingsChange::Trusted(const char* section, const char* key,
                                       const std::string& value) {
    SettingsChange change;
    change.edits_.push_back({section, key, value, Rule::Always, {}});
    return change;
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
