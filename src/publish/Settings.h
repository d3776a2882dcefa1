// The settings the program keeps in hailpost.ini: the eight page settings the window's fields
// show, and the program options beyond them (the Options dialog's). Both go through the settings
// store (settings/myInifiles.h) and its rules; the options are written only when they differ from
// their defaults or the file holds them already, so a file written without ever setting an option
// keeps exactly the bytes the eight settings give it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/FtpSecurity.h"
#include "net/tcpip.h"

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
};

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

// The settings file the program uses unless told otherwise: in the working folder.
inline constexpr const char* kSettingsFileName = "hailpost.ini";

// A setting's text on its way between its field and the settings file, either way: scrambled
// settings pass through ScramblePassword, which undoes itself.
std::string ThroughScramble(const StoredSetting& setting, const std::string& text);

// The eight settings from the open settings store (the password unscrambled; a missing key
// gives an empty text).
PageSettings ReadPageSettings();

// Writes settings to settingsFile (opened and closed here); the background colour only for the
// online page. A password that would not read back as typed (scrambled, it would begin or end
// with a blank or hold a line break or a zero byte) is refused with an Exception before the file
// is opened. Throws as IniOpen and IniClose do.
void SavePageSettings(const PageSettings& settings, bool online, const std::string& settingsFile);

// The program options: settings beyond the window's eight fields.
struct ProgramOptions {
    std::string addressSource = "host";        // [Address] Source: host, stun:HOST[:PORT], cmd:...
    int32_t timeout = kDefaultTimeoutSeconds;  // [FTP] Timeout, seconds
    uint16_t port = 21;                        // [FTP] Port: the FTP server's control port
    bool onChange = false;       // [Publish] OnChange: publish by itself when the address changes
    bool offlineOnExit = false;  // [Publish] OfflineOnExit: the OFFLINE page when the program ends
    FtpSecurity security = FtpSecurity::Auto;  // [FTP] Security: plain, auto or tls
    // [FTP] Fingerprint: the SHA-256 fingerprint of the one certificate trusted beyond the
    // certificate authorities, in canonical form ("AB:CD:..."); empty for none.
    std::string fingerprint;

    bool operator==(const ProgramOptions&) const = default;
};

// The longest time limit a user may set, in seconds (a day).
inline constexpr int32_t kMaxTimeoutSeconds = 86400;

// A time limit as typed: a whole number of seconds from 1 to kMaxTimeoutSeconds goes to seconds
// and gives true; anything else leaves seconds alone and gives false.
bool ParseTimeout(const std::string& text, int32_t& seconds);
// A trusted certificate as typed: empty stays empty, a fingerprint in any form
// CanonicalFingerprint reads becomes canonical; false (fingerprint untouched) for anything else.
bool ParseFingerprint(const std::string& text, std::string& fingerprint);

// The options from the open settings store. A value the program cannot use (a timeout that is no
// whole number from 1 to kMaxTimeoutSeconds, a port that is none from 1 to 65535, an address
// source it does not know, a security other than plain, auto and tls, a fingerprint that is no
// SHA-256 fingerprint) gives the default, and problems (when given) receives a sentence for each
// such value.
ProgramOptions ReadProgramOptions(std::string* problems = nullptr);
// Writes options into the open settings store, each only when it differs from its default or the
// file holds it already. Throws as IniWrite does.
void WriteProgramOptions(const ProgramOptions& options);

// Everything the settings file holds for the program.
struct StoredSettings {
    PageSettings page;
    ProgramOptions options;
};

// Reads file (opened and closed here): the eight settings and the options. problems (when given)
// receives the sentences of ReadProgramOptions, and ZeroByteText's when the file holds a byte 0.
// Throws EFOpenError when the file exists but cannot be read; a missing file gives empty settings
// and the default options.
StoredSettings LoadStoredSettings(const std::string& file, std::string* problems = nullptr);
// Writes options to file (opened and closed here) as WriteProgramOptions does.
void SaveProgramOptions(const std::string& file, const ProgramOptions& options);
// Writes the one key [FTP] Fingerprint := fingerprint to file; the rest keeps its bytes.
void SaveTrustedFingerprint(const std::string& file, const std::string& fingerprint);
