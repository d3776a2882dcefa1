// The Options dialog: it edits the program options (ProgramOptions, config/Settings.h), the
// settings beyond the window's eight fields.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/Settings.h"
#include "ui/TargetsPage.h"

class BackgroundLookup;
class NotifyPage;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

// The Options dialog: a form with the address source (and its STUN server or command), the
// address families published, the time
// limit, the protocol (FTP or SFTP), the port, the FTP security and the trusted certificate, where
// the FTP password is kept, the SFTP server's trusted host key and the key file of an SFTP login,
// the publishing by itself, the URL where each upload is checked online, OK and Cancel. OK checks
// what was typed and shows what is wrong next to its field instead of closing: a STUN server name
// that does not resolve (looked up off the user-interface thread), a command that cannot be
// found, a time limit that is no whole number from 1 to kMaxTimeoutSeconds, a port that is no
// number from 1 to 65535, a trusted certificate that is neither empty nor a SHA-256 fingerprint,
// a host key that is neither empty nor a SHA256: fingerprint, a web service's or check's URL that
// is not http or https. Below them: the page's template ([Page] Template) with Browse and a
// Preview of the page it gives now, and the JSON twin's name ([Page] Json); OK refuses a template
// or a name a publish would refuse, saying why. Then the window's own: hiding to the system tray
// on the close box (refused while no tray is running) and starting at login. A second page,
// Notify (ui/NotifyPage.h), holds the notifications, whose channels OK checks too; a third,
// Targets (ui/TargetsPage.h), lists the places the page goes to, once the owner gives them
// (SetTargets).
class OptionsDialog : public QDialog {
    Q_OBJECT

  public:
    OptionsDialog(const ProgramOptions& current, QWidget* parent = nullptr);
    ~OptionsDialog() override;

    // What the dialog holds now (after OK: what was accepted).
    ProgramOptions Options() const;

    // OK: checks, then closes when everything is in order.
    void accept() override;

    // What the Preview shows for the options the dialog holds: the page's bytes as --render gives
    // them, or why there is none (problem not empty).
    struct PagePreview {
        std::string bytes;
        std::string problem;
        bool utf8 = true;  // the bytes are UTF-8 (a template's); else the built-in page's Latin-1
    };
    using PreviewProc = std::function<PagePreview(const ProgramOptions& options)>;
    // settingsFile: where a relative template path starts (and Browse opens); preview: what the
    // Preview button shows. Without them, Preview is disabled and OK does not read the template.
    void SetPageFiles(std::string settingsFile, PreviewProc preview);
    // The Preview's text: what the last Preview showed (the page, or why there is none).
    QString PreviewText() const;
    // Whether "Start at login" is ticked: it opens ticked when the autostart entry is there
    // (ui/Autostart.h); the window writes or removes the entry after OK.
    bool StartAtLogin() const;

    // The facts the Notify page's test message states: the address the window shows and the
    // targets' hosts (NotifyPage::SetTestFacts).
    void SetTestFacts(std::string address, std::vector<std::string> targets);

    // Adds the Targets page: first is target 1 as the window shows it, further the targets after
    // it; each target's trust button checks through checks.
    void SetTargets(const TargetSettings& first, std::vector<TargetSettings> further,
                    ServerChecks checks);
    // The targets after target 1 as the Targets page holds them (after OK: what was accepted);
    // empty without the page.
    std::vector<TargetSettings> Targets() const;
    // What the Targets page changed, as TargetsPage::Change gives it; empty without the page.
    SettingsChange TargetsChange(const TargetSettings& first) const;

  private:
    // Tests reach the controls and the Security choice's order.
    friend struct OptionsDialogTestAccess;
    friend struct NotifyPageTestAccess;

    // The security the Security choice at index stands for, and the index of security.
    static FtpSecurity SecurityChoice(int index);
    static int SecurityIndex(FtpSecurity security);

    QComboBox* sourceKind_ = nullptr;  // the rows of address/SourceKinds.h, each carrying its kind
    QLineEdit* sourceDetail_ = nullptr;  // the STUN server (HOST[:PORT]), command line or URL
    QLabel* sourceError_ = nullptr;
    // Where the file holds a list of sources: the ones after the first, which the dialog keeps.
    QLabel* moreSources_ = nullptr;
    QComboBox* family_ = nullptr;  // ipv4 / ipv6 / both, each entry carrying its family
    QLineEdit* timeout_ = nullptr;
    QLabel* timeoutError_ = nullptr;
    QComboBox* protocol_ = nullptr;  // the protocols' labels, in the table's order (Protocols())
    QLineEdit* port_ = nullptr;      // [FTP] Port: for an FTP Server that names no port of its own
    QLabel* portError_ = nullptr;
    QComboBox* security_ = nullptr;  // auto / tls / plain, in the order of SecurityChoice
    QLineEdit* fingerprint_ = nullptr;
    QLabel* fingerprintError_ = nullptr;
    QComboBox* passwordStore_ = nullptr;  // the settings file / the desktop's keyring
    QLineEdit* hostKey_ = nullptr;        // [FTP] HostKey: the SFTP server's one trusted host key
    QLabel* hostKeyError_ = nullptr;
    QLineEdit* keyFile_ = nullptr;  // [FTP] KeyFile: the private key of an SFTP login
    QCheckBox* onChange_ = nullptr;
    QCheckBox* offlineOnExit_ = nullptr;
    // [Window] HideToTray, refused (with its words below it) while no system tray is running.
    QCheckBox* hideToTray_ = nullptr;
    QLabel* hideToTrayError_ = nullptr;
    QCheckBox* startAtLogin_ = nullptr;
    QLineEdit* verifyUrl_ = nullptr;  // [Publish] VerifyUrl: where the page is fetched back
    QLabel* verifyUrlError_ = nullptr;
    QLineEdit* pageTemplate_ = nullptr;  // [Page] Template: the page's Mustache template
    QPushButton* browse_ = nullptr;
    QPushButton* preview_ = nullptr;
    QLabel* pageTemplateError_ = nullptr;
    QLineEdit* jsonPage_ = nullptr;  // [Page] Json: the JSON twin's name
    NotifyPage* notify_ = nullptr;   // [Notify]: the events, the channels, "Send a test"
    QDialogButtonBox* buttons_ = nullptr;
    QTabWidget* pages_ = nullptr;
    TargetsPage* targets_ = nullptr;
    std::string settingsFile_;
    PreviewProc previewProc_;
    QString previewText_;
    // Browse: a file chosen becomes the template's path. Preview: the page shown in a box.
    void BrowseTemplate();
    void ShowPreview();

    // The kind the source choice stands at (each entry carries its kind).
    AddressSource::Kind SourceKindChosen() const;
    // The source's text as the settings file holds it, from the two source controls.
    std::string SourceText() const;
    void ShowSourceKind();
    // The protocol chosen: the controls of the other protocol disabled, and, when the user
    // switched, a port field that holds the other protocol's usual port given this one's.
    void ShowProtocol(bool switched);
    // The protocol the choice stands for.
    UploadProtocol ChosenProtocol() const;

    ProgramOptions given_;                         // what it opened with
    const ProtocolInfo* shownProtocol_ = nullptr;  // the protocol the fields were last set for
    std::unique_ptr<BackgroundLookup> check_;      // the STUN server's name being looked up
};
