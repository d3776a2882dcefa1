// The settings beyond the window's eight fields, and the dialog that edits them. They live in
// hailpost.ini beside the others, through the same store and rules; each is written only when it
// differs from its default or the file holds it already, so a file written without ever opening
// the dialog keeps exactly the bytes it always had.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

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

    bool operator==(const ProgramOptions&) const = default;
};

// The longest time limit a user may set, in seconds (a day).
inline constexpr int32_t kMaxTimeoutSeconds = 86400;

// The options from the open settings store. A value the program cannot use (a timeout that is no
// whole number from 1 to kMaxTimeoutSeconds, a port that is none from 1 to 65535, an address
// source it does not know) gives the
// default, and problems (when given) receives a sentence for each such value.
ProgramOptions ReadProgramOptions(std::string* problems = nullptr);
// Writes options into the open settings store, each only when it differs from its default or the
// file holds it already. Throws as IniWrite does.
void WriteProgramOptions(const ProgramOptions& options);

// The Options dialog: a form with the address source (and its STUN server or command) and the time
// limit, OK and Cancel. OK checks what was typed and shows what is wrong next to its field instead
// of closing: a STUN server name that does not resolve (looked up off the user-interface thread),
// a command that cannot be found, a time limit that is no whole number from 1 to
// kMaxTimeoutSeconds.
class OptionsDialog : public QDialog {
    Q_OBJECT

  public:
    OptionsDialog(const ProgramOptions& current, QWidget* parent = nullptr);
    ~OptionsDialog() override;

    // What the dialog holds now (after OK: what was accepted).
    ProgramOptions Options() const;

    // OK: checks, then closes when everything is in order.
    void accept() override;

    // The controls, for tests.
    QComboBox* SourceKind = nullptr;    // the machine / a STUN server / a command
    QLineEdit* SourceDetail = nullptr;  // the STUN server (HOST[:PORT]) or the command line
    QLabel* SourceError = nullptr;
    QLineEdit* Timeout = nullptr;
    QLabel* TimeoutError = nullptr;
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
