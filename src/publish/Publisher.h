// The one publish road, for the window and the command line alike: the eight settings saved, the
// page written beside the settings file, then logged in, uploaded and logged out, each stage
// announced as it begins.
#pragma once

#include <functional>
#include <string>

#include "net/FtpSecurity.h"
#include "net/tcpip.h"
#include "publish/PageTemplate.h"
#include "publish/Settings.h"

// How a publish protects its FTP connection: [FTP] Security and Fingerprint.
struct FtpProtection {
    FtpSecurity security = FtpSecurity::Auto;
    std::string fingerprint;  // the one certificate trusted beyond the authorities; empty none
};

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
