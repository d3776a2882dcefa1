// The Options dialog's Targets page: the places the page is published to, and the dialog that
// edits one of them.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "config/Settings.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// What the check behind a target's trust button found: its words (what the login saw, or why it
// failed) and, when the server showed an identity nothing vouches for and the user chose to trust
// it, the key that keeps that trust ("Fingerprint", "HostKey": EUntrustedServer's Identity) and
// the fingerprint to keep there.
struct ServerCheck {
    std::string said;
    std::string trustKey;  // empty: nothing to trust, or the user did not take the offer
    std::string fingerprint;
};
// How the trust button checks, given by the dialog's owner: check checks target's server as
// Publisher::Check does (the login, the page's folder) and offers to trust an identity nothing
// vouches for; cancel ends a check under way (from the dialog's Cancel or Escape).
struct ServerChecks {
    std::function<ServerCheck(const TargetSettings& target)> check;
    std::function<void()> cancel;
};

// One target's settings in a form: its name, the protocol, the server, the port, the user, the
// password and where it is kept, the FTP security and the trusted certificate, the SFTP host key
// and key file, the remote path and the page's name, the URL it is checked at online and the time
// limit; below them the trust button. OK checks what was typed and shows what is wrong next to
// its field instead of closing: a name that is not letters, digits, '-' and '_', is "main" or is
// taken by another target; a server that cannot be used; a time limit that is no whole number
// from 1 to kMaxTimeoutSeconds; a port that is no number from 1 to 65535; a trusted certificate
// that is neither empty nor a SHA-256 fingerprint; a host key that is neither empty nor a SHA256:
// fingerprint; a check URL that is not http or https; a password the settings file cannot keep.
// A word the settings file holds for the target that no publish can use is said above the form;
// the form shows the usual value in its place, and the file keeps the word until the user
// changes that field.
class TargetDialog : public QDialog {
    Q_OBJECT

  public:
    // target: what the form starts with; takenNames: the names of the other targets (target 1's
    // "main" among them), which this one may not have.
    TargetDialog(const TargetSettings& target, std::vector<std::string> takenNames,
                 QWidget* parent = nullptr);
    ~TargetDialog() override;

    // What the form holds now (after OK: what was accepted). A field that does not read leaves
    // the value the form started with.
    TargetSettings Target() const;

    // The trust button checks the server through checks; without a check it is disabled.
    void SetServerChecks(ServerChecks checks);

    // OK: checks, then closes when everything is in order.
    void accept() override;
    // Cancel and Escape: while a check runs, they end it; otherwise the dialog closes.
    void reject() override;

  private:
    friend struct TargetsPageTestAccess;

    // The protocol chosen: the server field's example and hint its row's, the controls of the
    // other protocols disabled and, when the user switched, a port that was the protocol
    // before's usual one made this one's.
    void ShowProtocol(bool switched);
    UploadProtocol ChosenProtocol() const;
    // The trust button: checks the server of what the form holds; a trusted identity goes into
    // its field.
    void CheckServer();

    QLabel* unusable_ =
        nullptr;  // the target's words the settings file holds but no publish can use
    QLineEdit* name_ = nullptr;
    QLabel* nameError_ = nullptr;
    QComboBox* protocol_ = nullptr;
    QLineEdit* server_ = nullptr;
    QLabel* serverError_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLabel* portError_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* passwordError_ = nullptr;
    QComboBox* passwordStore_ = nullptr;  // file / keyring / credential, PasswordStore's order
    QComboBox* security_ = nullptr;
    QLineEdit* fingerprint_ = nullptr;
    QLabel* fingerprintError_ = nullptr;
    QLineEdit* hostKey_ = nullptr;
    QLabel* hostKeyError_ = nullptr;
    QLineEdit* keyFile_ = nullptr;
    QLineEdit* remotePath_ = nullptr;
    QLineEdit* webPage_ = nullptr;
    QLineEdit* verifyUrl_ = nullptr;
    QLabel* verifyUrlError_ = nullptr;
    QLineEdit* timeout_ = nullptr;
    QLabel* timeoutError_ = nullptr;
    QPushButton* trust_ = nullptr;
    QLabel* checked_ = nullptr;  // what the last check found
    QDialogButtonBox* buttons_ = nullptr;
    bool checking_ = false;

    TargetSettings given_;
    std::vector<std::string> takenNames_;
    ServerChecks checks_;
    const ProtocolInfo* shownProtocol_ = nullptr;
};

// The page: the targets in a list, target 1 ("main") first, then the further ones in the file's
// order, each shown by its name, protocol and server; Add, Edit and Remove below. Target 1's
// server, user, password, path and page name are the window's fields and its options the dialog's
// first page, so its row is neither edited nor removed here. Add opens a TargetDialog with the
// usual options and target 1's path, page name and check URL; Edit (or a double click) opens one
// on the chosen target; Remove takes the chosen target out. Nothing is saved here: the dialog's
// owner saves what Targets() gives at OK.
class TargetsPage : public QWidget {
    Q_OBJECT

  public:
    // first: target 1 as the window and the options hold it; further: the targets after it.
    TargetsPage(TargetSettings first, std::vector<TargetSettings> further,
                QWidget* parent = nullptr);
    ~TargetsPage() override;

    // The targets after target 1 as the page holds them now, in their order.
    const std::vector<TargetSettings>& Targets() const { return further_; }

    // What the page changed, as one change of the settings file: each target removed (or
    // renamed) taken out, each one kept written where its keys changed, each one added (or
    // renamed) appended; first is target 1 as the file holds it, whose path, page name and
    // check URL a further target's stand for. Empty when nothing changed. Throws Exception, as
    // SettingsChange::AddTarget does, for a password the file cannot keep.
    SettingsChange Change(const TargetSettings& first) const;

    // Each target's trust button checks through checks.
    void SetServerChecks(ServerChecks checks);

    // Add, Edit, Remove as their buttons do; Add and Edit run their dialog modally.
    void AddTarget();
    void EditTarget();
    void RemoveTarget();

  private:
    friend struct TargetsPageTestAccess;

    // The names a target at index (-1: a new one) may not take.
    std::vector<std::string> TakenNames(int index) const;
    // The list shows further_; row is chosen afterwards.
    void ShowList(int row);
    // The buttons as the chosen row allows.
    void ShowChoice();

    QListWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* remove_ = nullptr;

    TargetSettings first_;
    std::vector<TargetSettings> given_;    // the further targets the page started with
    std::vector<TargetSettings> further_;  // as the page holds them now
    std::vector<int> origins_;  // for each of further_, its index in given_; -1 for one added
    ServerChecks checks_;
};
