// The one publish road, for the window and the command line alike: the eight settings saved, the
// page written beside the settings file, then logged in, uploaded and logged out, each stage
// announced as it begins.
#pragma once

#include <functional>
#include <string>

#include "app/PageTemplate.h"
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

// How a publish protects its FTP connection: [FTP] Security and Fingerprint.
struct FtpProtection {
    FtpSecurity security = FtpSecurity::Auto;
    std::string fingerprint;  // the one certificate trusted beyond the authorities; empty none
};

// What start-up says, once, of a settings file that holds a byte 0: where it stands, and that
// what follows it is kept as it is; empty when the open settings store holds none.
std::string ZeroByteNote(const std::string& settingsFile);

// What the final status text adds when the server refused TLS and the session went on in clear.
inline constexpr const char* kInClearNote =
    "the FTP server does not offer TLS: the password was sent unencrypted";

class Publisher {
  public:
    using StatusProc = std::function<void(const std::string& text)>;

    // settingsFile: where the settings are saved; the page file is written in its folder.
    // protection: put on the client at every publish.
    Publisher(T_FTP& ftp, PageTemplate& page, std::string settingsFile, FtpProtection protection,
              StatusProc status);

    // Publishes settings (online: with the address; else the OFFLINE page, the background colour
    // not saved): "Creating Web Page..." (settings saved, page written), "Logging in...",
    // "Uploading...", then logout. Returns the final status text, "Updated: <date> at <time>"
    // with the date and time the page states, followed by why when the published address is one
    // people on the Internet cannot reach, and by kInClearNote when the server refused TLS and
    // the password went in clear. Throws on any failure (EUntrustedCertificate for a server
    // certificate nothing vouches for); Doing() then names the stage.
    std::string Publish(const PageSettings& settings, bool online);

    // What the last Publish was doing when it stopped ("logging in", ...).
    const char* Doing() const { return doing_; }
    // Whether the last Publish logged in without TLS because the server refused it.
    bool WentInClear() const { return inClear_; }

  private:
    T_FTP& ftp_;
    PageTemplate& page_;
    std::string settingsFile_;
    FtpProtection protection_;
    StatusProc status_;
    const char* doing_ = "creating the web page";
    bool inClear_ = false;
};
