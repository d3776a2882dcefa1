#include "publish/Settings.h"

#include <iterator>

#include "net/AddressSource.h"
#include "platform/Exceptions.h"
#include "platform/StrToInt.h"
#include "platform/TextLines.h"
#include "publish/Messages.h"
#include "settings/Wmiscio.h"
#include "settings/myInifiles.h"

namespace {

// A value no setting can hold (the store keeps no line breaks): tells a missing key from any value.
const std::string kAbsent = "\n";

// The settings store strips blanks from both ends of a value and cannot hold CR, LF or byte 0,
// so a scrambled password with any of them would not read back as typed.
bool StoresUnchanged(const std::string& scrambled) {
    if (HasLineBreakOrZero(scrambled)) return false;
    return scrambled.empty() || (scrambled.front() != ' ' && scrambled.back() != ' ');
}

// Writes key only when value is not the default or the file holds the key already.
void WriteUnlessDefault(const char* section, const char* key, const std::string& value,
                        const std::string& defaultValue) {
    if (value == defaultValue && IniRead(section, key, kAbsent) == kAbsent) return;
    IniWrite(section, key, value);
}

// Opens file, runs work on the open store and closes it again, also when work throws.
template <typename Work>
void WithStore(const std::string& file, Work work) {
    IniOpen(file);
    try {
        work();
    } catch (...) {
        IniClose();
        throw;
    }
    IniClose();
}

}  // namespace

std::string ThroughScramble(const StoredSetting& setting, const std::string& text) {
    return setting.scrambled ? ScramblePassword(text) : text;
}

PageSettings ReadPageSettings() {
    PageSettings settings;
    for (const StoredSetting& setting : kStoredSettings)
        settings.*setting.text =
            ThroughScramble(setting, IniRead(setting.section, setting.key, ""));
    return settings;
}

void SavePageSettings(const PageSettings& settings, bool online, const std::string& settingsFile) {
    std::string values[std::size(kStoredSettings)];
    for (std::size_t i = 0; i < std::size(kStoredSettings); ++i) {
        const StoredSetting& setting = kStoredSettings[i];
        values[i] = ThroughScramble(setting, settings.*setting.text);
        if (setting.scrambled && !StoresUnchanged(values[i])) {
            throw Exception(
                "This password cannot be saved in the settings file: scrambled, it would begin or "
                "end with a blank or hold a line break or a zero byte. Please choose another "
                "password");
        }
    }
    IniOpen(settingsFile);
    for (std::size_t i = 0; i < std::size(kStoredSettings); ++i) {
        const StoredSetting& setting = kStoredSettings[i];
        if (online || !setting.onlineOnly) IniWrite(setting.section, setting.key, values[i]);
    }
    IniClose();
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

ProgramOptions ReadProgramOptions(std::string* problems) {
    ProgramOptions options;
    std::string said;
    const std::string timeout = IniRead("FTP", "Timeout", kAbsent);
    if (timeout != kAbsent && !ParseTimeout(timeout, options.timeout))
        said += "The time limit \"" + timeout + "\" in the settings file is no whole number of " +
                "seconds from 1 to " + std::to_string(kMaxTimeoutSeconds) + "; " +
                std::to_string(kDefaultTimeoutSeconds) + " is used. ";
    const std::string port = IniRead("FTP", "Port", kAbsent);
    int32_t number = 0;
    if (port != kAbsent) {
        if (TryStrToInt(port, number) && number >= 1 && number <= 65535)
            options.port = static_cast<uint16_t>(number);
        else
            said += "The FTP port \"" + port + "\" in the settings file is no number from 1 to " +
                    "65535; 21 is used. ";
    }
    options.onChange = IniRead("Publish", "OnChange", "0") == "1";
    options.offlineOnExit = IniRead("Publish", "OfflineOnExit", "0") == "1";
    const std::string source = IniRead("Address", "Source", kAbsent);
    if (source != kAbsent) {
        AddressSource parsed;
        std::string error;
        if (ParseAddressSource(source, parsed, error))
            options.addressSource = AddressSourceText(parsed);
        else
            said += "The address source in the settings file is not understood (" + error +
                    "); the machine's own address is used. ";
    }
    const std::string security = IniRead("FTP", "Security", kAbsent);
    if (security != kAbsent && !ParseFtpSecurity(security, options.security))
        said += "The FTP security \"" + security +
                "\" in the settings file is none of plain, auto and tls; auto is used. ";
    const std::string fingerprint = IniRead("FTP", "Fingerprint", kAbsent);
    if (fingerprint != kAbsent && !ParseFingerprint(fingerprint, options.fingerprint))
        said += "The trusted certificate \"" + fingerprint +
                "\" in the settings file is no SHA-256 fingerprint (64 hexadecimal digits); it is "
                "ignored. ";
    if (!said.empty()) said.pop_back();
    if (problems != nullptr) *problems = said;
    return options;
}

void WriteProgramOptions(const ProgramOptions& options) {
    const ProgramOptions defaults;
    WriteUnlessDefault("Address", "Source", options.addressSource, defaults.addressSource);
    WriteUnlessDefault("FTP", "Timeout", std::to_string(options.timeout),
                       std::to_string(defaults.timeout));
    WriteUnlessDefault("FTP", "Port", std::to_string(options.port), std::to_string(defaults.port));
    WriteUnlessDefault("FTP", "Security", FtpSecurityText(options.security),
                       FtpSecurityText(defaults.security));
    WriteUnlessDefault("FTP", "Fingerprint", options.fingerprint, defaults.fingerprint);
    WriteUnlessDefault("Publish", "OnChange", options.onChange ? "1" : "0", "0");
    WriteUnlessDefault("Publish", "OfflineOnExit", options.offlineOnExit ? "1" : "0", "0");
}

StoredSettings LoadStoredSettings(const std::string& file, std::string* problems) {
    StoredSettings stored;
    WithStore(file, [&] {
        stored.page = ReadPageSettings();
        stored.options = ReadProgramOptions(problems);
        if (const std::optional<std::size_t> zero = IniZeroByteOffset(); zero && problems)
            *problems += (problems->empty() ? "" : " ") + ZeroByteText(file, *zero);
    });
    return stored;
}

void SaveProgramOptions(const std::string& file, const ProgramOptions& options) {
    WithStore(file, [&] { WriteProgramOptions(options); });
}

void SaveTrustedFingerprint(const std::string& file, const std::string& fingerprint) {
    WithStore(file, [&] { IniWrite("FTP", "Fingerprint", fingerprint); });
}
