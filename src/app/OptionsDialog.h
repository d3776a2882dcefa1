// The settings beyond the window's eight fields, and the dialog that edits them. They live in
// hailpost.ini beside the others, through the same store and rules; each is written only when it
// differs from its default or the file holds it already, so a file written without ever opening
// the dialog keeps exactly the bytes it always had.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "net/FtpSecurity.h"
#include "net/tcpip.h"

class BackgroundLookup;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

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

// The options from the open settings store. A value the program cannot use (a timeout that is no
// whole number from 1 to kMaxTimeoutSeconds, a port that is none from 1 to 65535, an address
// source it does not know, a security other than plain, auto and tls, a fingerprint that is no
// SHA-256 fingerprint) gives the default, and problems (when given) receives a sentence for each
// such value. A fingerprint is taken in any form CanonicalFingerprint reads, and kept canonical.
ProgramOptions ReadProgramOptions(std::string* problems = nullptr);
// Writes options into the open settings store, each only when it differs from its default or the
// file holds it already. Throws as IniWrite does.
void WriteProgramOptions(const ProgramOptions& options);

// The Options dialog: a form with the address source (and its STUN server or command), the time
// limit, the FTP security and the trusted certificate, OK and Cancel. OK checks what was typed and
// shows what is wrong next to its field instead of closing: a STUN server name that does not
// resolve (looked up off the user-interface thread), a command that cannot be found, a time limit
// that is no whole number from 1 to kMaxTimeoutSeconds, a trusted certificate that is neither
// empty nor a SHA-256 fingerprint.
class OptionsDialog : public QDialog {
    Q_OBJECT

  public:
    OptionsDialog(const ProgramOptions& current, QWidget* parent = nullptr);
    ~OptionsDialog() override;

    // What the dialog holds now (after OK: what was accepted).
    ProgramOptions Options() const;

    // The security the Security choice at index stands for, and the index of security.
    static FtpSecurity SecurityChoice(int index);
    static int SecurityIndex(FtpSecurity security);

    // OK: checks, then closes when everything is in order.
    void accept() override;

    // The controls, for tests.
    QComboBox* SourceKind = nullptr;    // the machine / a STUN server / a command
    QLineEdit* SourceDetail = nullptr;  // the STUN server (HOST[:PORT]) or the command line
    QLabel* SourceError = nullptr;
    QLineEdit* Timeout = nullptr;
    QLabel* TimeoutError = nullptr;
    QComboBox* Security = nullptr;  // auto / tls / plain, in the order of SecurityChoice
    QLineEdit* Fingerprint = nullptr;
    QLabel* FingerprintError = nullptr;
    QCheckBox* OnChange = nullptr;
    QCheckBox* OfflineOnExit = nullptr;
    QDialogButtonBox* Buttons = nullptr;

  private:
    // The source's text as the settings file holds it, from the two source controls.
    std::string SourceText() const;
    void ShowSourceKind();

    ProgramOptions given_;                     // what it opened with (the port is kept as is)
    std::unique_ptr<BackgroundLookup> check_;  // the STUN server's name being looked up
};
