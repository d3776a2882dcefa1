/*
 * Edits the places a page goes to besides the main one, and works out which settings change leads
 * from the opening list to the edited one. TargetsPage keeps both lists, and beside the edited one
 * origins_, which ties each entry to the one it came from; those two must keep the same length and
 * order. TargetDialog edits a single target on a copy, and the page takes the result over only
 * after the dialog was accepted. The server checks are handed from the page to each dialog it
 * opens. The opening list is never altered, so that Change() can compare against it.
 */
#include "ui/TargetsPage.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "platform/Charset.h"
#include "publish/OnlineCheck.h"
#include "ui/FormParts.h"

namespace {

// Trims the ends, so that a pasted space does not become part of a name or path. The password is
// read without this helper, because spaces may belong to it.
std::string Typed(const QLineEdit* field) {
    return ToLocalBytes(field->text().trimmed());
}

QLineEdit* Field(const std::string& text, QWidget* parent) {
    return new QLineEdit(FromLocalBytes(text), parent);
}

// A list row's words: the target's name, then how and where its page goes.
QString RowText(const std::string& name, const TargetSettings& target, const char* more = "") {
    const std::string server = target.server.empty() ? "no server yet" : target.server;
    return FromLocalBytes(name + ": " + UploadProtocolText(target.options.protocol) + " to " +
                          server + more);
}

}  // namespace

// Keeps the whole target in given_, so that whatever the form has no field for comes back
// unchanged from Target(). takenNames are the names this target may not use; accept() checks
// against them.
TargetDialog::TargetDialog(const TargetSettings& target, std::vector<std::string> takenNames,
                           QWidget* parent)
    : QDialog(parent), given_(target), takenNames_(std::move(takenNames)) {
    // An empty name marks a new target, as AddTarget() passes one.
    setWindowTitle(target.name.empty() ? "New target" : FromLocalBytes("Target " + target.name));
    const TargetOptions& options = target.options;
    auto* form = new QFormLayout;

    // Filled once from the settings the dialog opened with. Added without a label of its own, it
    // spans both columns above the fields.
    unusable_ = ErrorLabel(this);
    ShowError(unusable_, UnusableSettingsText(options.unusable));
    form->addRow(unusable_);

    name_ = Field(target.name, this);
    name_->setPlaceholderText("backup");
    name_->setToolTip(
        "The target's name, as the status line and the history name it: letters, digits, - and "
        "_; the settings file keeps the target as section [Target name]");
    nameError_ = ErrorLabel(this);
    form->addRow("Name", name_);
    form->addRow("", nameError_);

    protocol_ = new QComboBox(this);
    for (const ProtocolInfo& row : Protocols()) {
        protocol_->addItem(QString::fromLatin1(row.label), static_cast<int>(row.protocol));
        // Chosen while the rows are filled, before the change signal is connected, so the loaded
        // port is not taken for one to replace.
        if (row.protocol == options.protocol) protocol_->setCurrentIndex(protocol_->count() - 1);
    }
    form->addRow("Protocol", protocol_);

    server_ = Field(target.server, this);
    serverError_ = ErrorLabel(this);
    form->addRow("Server", server_);
    form->addRow("", serverError_);
    port_ = new QLineEdit(QString::number(options.port), this);
    port_->setToolTip(
        "The server's port when the Server field names none: its protocol's usual one unless it "
        "says otherwise");
    portError_ = ErrorLabel(this);
    form->addRow("Port", port_);
    form->addRow("", portError_);

    user_ = Field(target.user, this);
    form->addRow("User", user_);
    password_ = Field(target.password, this);
    password_->setEchoMode(QLineEdit::Password);
    passwordError_ = ErrorLabel(this);
    form->addRow("Password", password_);
    form->addRow("", passwordError_);
    passwordStore_ = new QComboBox(this);
    // Target() turns the row number back into an entry of StoreEntries(), so every entry must be
    // added, in table order. The Security choice below follows the same rule with
    // SecurityEntries().
    for (const StoreEntry& choice : StoreEntries()) {
        passwordStore_->addItem(QString::fromLatin1(choice.words));
        if (choice.store == options.passwordStore)
            passwordStore_->setCurrentIndex(passwordStore_->count() - 1);
    }
    passwordStore_->setToolTip(
        "The settings file holds the password only scrambled: anyone who can read the file can "
        "recover it. The desktop's keyring keeps it encrypted; the service's credential "
        "(hailpost-password) is for the system service");
    form->addRow("Password kept in", passwordStore_);

    security_ = new QComboBox(this);
    for (const SecurityEntry& choice : SecurityEntries()) {
        security_->addItem(QString::fromLatin1(choice.words));
        if (choice.security == options.security) security_->setCurrentIndex(security_->count() - 1);
    }
    form->addRow("Security", security_);
    fingerprint_ = Field(options.fingerprint, this);
    fingerprint_->setPlaceholderText("SHA-256 fingerprint; empty for none");
    fingerprint_->setToolTip(
        "The one certificate trusted although no certificate authority vouches for it: its "
        "SHA-256 fingerprint, as openssl x509 -noout -fingerprint -sha256 prints it");
    fingerprintError_ = ErrorLabel(this);
    form->addRow("Trusted certificate", fingerprint_);
    form->addRow("", fingerprintError_);
    hostKey_ = Field(options.hostKey, this);
    hostKey_->setPlaceholderText("SHA256:...; empty: known_hosts decides");
    hostKeyError_ = ErrorLabel(this);
    form->addRow("SFTP host key", hostKey_);
    form->addRow("", hostKeyError_);
    keyFile_ = Field(options.keyFile, this);
    keyFile_->setPlaceholderText("~/.ssh/id_ed25519, id_ecdsa or id_rsa");
    form->addRow("SFTP key file", keyFile_);

    remotePath_ = Field(target.remotePath, this);
    form->addRow("Remote path", remotePath_);
    webPage_ = Field(target.webPage, this);
    form->addRow("Page's name", webPage_);
    verifyUrl_ = Field(options.verifyUrl, this);
    verifyUrl_->setPlaceholderText("https://www.example.com/myip.htm; empty: no check");
    verifyUrlError_ = ErrorLabel(this);
    form->addRow("Check the page online at", verifyUrl_);
    form->addRow("", verifyUrlError_);
    timeout_ = new QLineEdit(QString::number(options.timeout), this);
    timeoutError_ = ErrorLabel(this);
    form->addRow("Time limit (seconds)", timeout_);
    form->addRow("", timeoutError_);

    trust_ = new QPushButton("Check the server and trust it...", this);
    trust_->setToolTip(
        "Logs in as a publish would and enters the page's folder, uploading nothing; a "
        "certificate or host key nothing vouches for is offered for trust, and kept for this "
        "target alone");
    trust_->setEnabled(false);
    checked_ = new QLabel(this);
    // The label shows whatever words the check returns. Left to itself, QLabel guesses the format
    // and could render text that looks like markup.
    checked_->setTextFormat(Qt::PlainText);
    checked_->setWordWrap(true);
    form->addRow("", trust_);
    form->addRow("", checked_);
    connect(trust_, &QPushButton::clicked, this, [this] { CheckServer(); });

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &TargetDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &TargetDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons_);

    connect(protocol_, &QComboBox::currentIndexChanged, this, [this] { ShowProtocol(true); });
    // Sets the hints and the enabled fields for the first time and records the protocol shown;
    // false leaves the loaded port untouched.
    ShowProtocol(false);
}

TargetDialog::~TargetDialog() = default;

UploadProtocol TargetDialog::ChosenProtocol() const {
    return static_cast<UploadProtocol>(protocol_->currentData().toInt());
}

// Adapts the form to the protocol. The port changes only if it is still the former protocol's
// usual one: with usual ports of 21 and 22, a switch turns 21 into 22, while 2222 stays.
void TargetDialog::ShowProtocol(bool switched) {
    const ProtocolInfo& chosen = ProtocolOf(ChosenProtocol());
    if (switched && shownProtocol_ != nullptr &&
        port_->text().trimmed() == QString::number(shownProtocol_->usualPort))
        port_->setText(QString::number(chosen.usualPort));
    // Comes after the port comparison, which still needs the former protocol here. The pointer is
    // kept between calls, so the table entry must outlive the dialog.
    shownProtocol_ = &chosen;
    server_->setPlaceholderText(QString::fromLatin1(chosen.serverExample));
    server_->setToolTip(QString::fromLatin1(chosen.serverHint));
    security_->setEnabled(chosen.usesTls);
    fingerprint_->setEnabled(chosen.usesTls);
    hostKey_->setEnabled(chosen.usesSsh);
    keyFile_->setEnabled(chosen.usesSsh);
}

// Lays the fields over the target the dialog opened with. It has to cope with unfinished text,
// because CheckServer() calls it without the checks of accept().
TargetSettings TargetDialog::Target() const {
    TargetSettings target = given_;
    TargetOptions& options = target.options;
    target.name = Typed(name_);
    target.server = Typed(server_);
    target.user = Typed(user_);
    // Not trimmed: a space at either end is part of the password.
    target.password = ToLocalBytes(password_->text());
    target.remotePath = Typed(remotePath_);
    target.webPage = Typed(webPage_);
    options.protocol = ChosenProtocol();
    // The results of the parsers are not looked at here; the options already hold the opening
    // values, and accept() reports text that is refused.
    ParsePortSetting(Typed(port_), options.port);
    ParseTimeout(Typed(timeout_), options.timeout);
    // A box without a selection gives -1, which would index outside the table; the opening value
    // stays instead.
    if (const int i = security_->currentIndex(); i >= 0)
        options.security = SecurityEntries()[i].security;
    if (const int i = passwordStore_->currentIndex(); i >= 0)
        options.passwordStore = StoreEntries()[i].store;
    ParseFingerprint(Typed(fingerprint_), options.fingerprint);
    ParseHostKey(Typed(hostKey_), options.hostKey);
    options.keyFile = Typed(keyFile_);
    // A URL with a problem is left out, so the one the dialog opened with stays.
    if (const std::string url = Typed(verifyUrl_); CheckUrlProblem(url).empty())
        options.verifyUrl = url;
    return target;
}

// The button needs only the check function. The cancel function may be empty, and reject() tests
// for it separately.
void TargetDialog::SetServerChecks(ServerChecks checks) {
    checks_ = std::move(checks);
    trust_->setEnabled(static_cast<bool>(checks_.check));
}

// Cancel, Escape and the window's close box all arrive here. While a check runs, CheckServer() has
// not returned yet and will still write to the fields, so the dialog stays open and only asks the
// check to stop. Once it has ended, the next press closes the dialog.
void TargetDialog::reject() {
    if (!checking_) {
        QDialog::reject();
        return;
    }
    if (checks_.cancel) checks_.cancel();
}

// Runs the check and waits for its answer, which comes as the return value. For Escape to work
// meanwhile, the check function has to keep handling events, and these can call back into this
// dialog; checking_ tells reject() and this method that a check is under way.
void TargetDialog::CheckServer() {
    if (!checks_.check || checking_) return;
    trust_->setEnabled(false);
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(false);
    checked_->setText("Checking the server... (Escape cancels)");
    checking_ = true;
    // Tests the fields as they are typed now, so a server can be tried before the target is
    // accepted.
    const ServerCheck found = checks_.check(Target());
    checking_ = false;
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(true);
    trust_->setEnabled(true);
    checked_->setText(FromLocalBytes(found.said));
    // trustKey names the field that takes the fingerprint; any other value leaves both fields
    // alone. The text is put there as if typed, so it is kept only if the user then presses OK. A
    // complaint about the old text no longer applies and is cleared.
    if (found.trustKey == "Fingerprint") {
        fingerprint_->setText(FromLocalBytes(found.fingerprint));
        ShowError(fingerprintError_, "");
    } else if (found.trustKey == "HostKey") {
        hostKey_->setText(FromLocalBytes(found.fingerprint));
        ShowError(hostKeyError_, "");
    }
}

// Checks all fields in one pass, so that every complaint shows at once. ShowError() stands to the
// left of && fine throughout: the other way round, the first failure would short-circuit the later
// calls, and their labels would keep old text.
void TargetDialog::accept() {
    const std::string name = Typed(name_);
    const std::string nameProblem = TargetNameProblem(name, takenNames_);
    // An empty name gets a plain request; for any other name, the reason TargetNameProblem() gives
    // is wrapped in a sentence.
    bool fine = ShowError(nameError_, name.empty() ? "A name, please: letters, digits, - and _"
                                      : nameProblem.empty()
                                          ? ""
                                          : "This name cannot be used: " + nameProblem + ".");
    std::string serverProblem;
    if (Typed(server_).empty()) {
        serverProblem = "The server's name, please";
    } else {
        // A scratch target with only the server and the protocol goes through UploadTargetOf(), so
        // the server's text is judged in the light of the protocol chosen, and a mistake in
        // another field does not show up as a server problem.
        TargetSettings typed;
        typed.server = Typed(server_);
        typed.options.protocol = ChosenProtocol();
        const UploadTarget target = UploadTargetOf(typed);
        if (!target.serverProblem.empty()) serverProblem = UnusableServerText(target);
    }
    fine = ShowError(serverError_, serverProblem) && fine;
    // A place for the parser to write to, like seconds, fingerprint and hostKey below; Target()
    // parses the fields again.
    uint16_t port = 0;
    fine =
        ShowError(portError_,
                  ParsePortSetting(Typed(port_), port) ? "" : "A port from 1 to 65535, please") &&
        fine;
    int32_t seconds = 0;
    fine = ShowError(timeoutError_, ParseTimeout(Typed(timeout_), seconds)
                                        ? ""
                                        : "A whole number of seconds from 1 to " +
                                              std::to_string(kMaxTimeoutSeconds) + ", please") &&
           fine;
    std::string fingerprint;
    fine = ShowError(fingerprintError_,
                     ParseFingerprint(Typed(fingerprint_), fingerprint)
                         ? ""
                         : "The SHA-256 fingerprint of a certificate (64 hexadecimal digits, "
                           "AB:CD:...), or nothing, please") &&
           fine;
    std::string hostKey;
    fine = ShowError(hostKeyError_, ParseHostKey(Typed(hostKey_), hostKey)
                                        ? ""
                                        : "An SSH host key's fingerprint as ssh-keygen -l prints "
                                          "it (SHA256: and 43 characters), or nothing, please") &&
           fine;
    fine = ShowError(verifyUrlError_, CheckUrlProblem(Typed(verifyUrl_))) && fine;
    std::string passwordProblem;
    // Called only to see whether it throws: the change it builds is dropped, and the exception's
    // text becomes the message under the field.
    try {
        SettingsChange::Password(ToLocalBytes(password_->text()));
    } catch (const std::exception& e) {
        passwordProblem = e.what();
    }
    fine = ShowError(passwordError_, passwordProblem) && fine;
    if (fine) QDialog::accept();
}

// further_ is copied from given_, because the parameter has been moved from by then. Members are
// initialised in the order the class declares them, so given_ must be declared before further_.
TargetsPage::TargetsPage(TargetSettings first, std::vector<TargetSettings> further, QWidget* parent)
    : QWidget(parent), first_(std::move(first)), given_(std::move(further)), further_(given_) {
    // origins_[i] is the place in given_ that further_[i] came from, or -1 for a target added on
    // this page. Three given targets start as 0, 1, 2.
    for (int i = 0; i < static_cast<int>(given_.size()); ++i) origins_.push_back(i);
    list_ = new QListWidget(this);
    list_->setToolTip(
        "Every publish goes to each of these places at once. The first, main, is the window's "
        "server, user, password, path and page name with the options of the first page");
    add_ = new QPushButton("Add...", this);
    edit_ = new QPushButton("Edit...", this);
    remove_ = new QPushButton("Remove", this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add_);
    buttons->addWidget(edit_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);

    connect(add_, &QPushButton::clicked, this, [this] { AddTarget(); });
    connect(edit_, &QPushButton::clicked, this, [this] { EditTarget(); });
    connect(remove_, &QPushButton::clicked, this, [this] { RemoveTarget(); });
    // A double click also works on row 0, where the Edit button is disabled; EditTarget() turns
    // that row away itself.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { EditTarget(); });
    connect(list_, &QListWidget::currentRowChanged, this, [this] { ShowChoice(); });
    ShowList(0);
}

TargetsPage::~TargetsPage() = default;

void TargetsPage::SetServerChecks(ServerChecks checks) {
    checks_ = std::move(checks);
}

// The names a target may not take: the main one's and those of the other targets. The target at
// index is left out, so that it can keep its own name; -1 leaves none out. With a, b and c, index
// 1 gives the main name, a and c.
std::vector<std::string> TargetsPage::TakenNames(int index) const {
    std::vector<std::string> names{kMainTargetName};
    for (int i = 0; i < static_cast<int>(further_.size()); ++i)
        if (i != index) names.push_back(further_[i].name);
    return names;
}

// Builds the list anew after each change. Row 0 is the main target, so further_[i] is in row i +
// 1.
void TargetsPage::ShowList(int row) {
    list_->clear();
    list_->addItem(RowText(kMainTargetName, first_, " (the window's fields)"));
    for (const TargetSettings& target : further_) list_->addItem(RowText(target.name, target));
    // The clamp matters after a removal: when the second of two targets goes, row 2 is asked for
    // but only rows 0 and 1 remain, so row 1 is selected.
    list_->setCurrentRow(std::clamp(row, 0, list_->count() - 1));
    // Sets the buttons whether or not the selection above sent a change signal.
    ShowChoice();
}

void TargetsPage::ShowChoice() {
    // Row 0 is target 1, which the window's fields and the first page edit.
    const bool further = list_->currentRow() > 0;
    edit_->setEnabled(further);
    remove_->setEnabled(further);
}

// Compares the edited list with the opening one and leaves both as they are, so it can be called
// repeatedly. first is passed on to each target that is changed or added.
SettingsChange TargetsPage::Change(const TargetSettings& first) const {
    // Removals first, so that a name given up can be taken by another target in the same save; a
    // target renamed is taken out under its old name and added under its new one.
    std::vector<bool> kept(given_.size(), false);
    // An opening target counts as kept only if an entry that came from it still has its name. A
    // new target that happens to take the same name has origin -1 and does not count.
    for (std::size_t i = 0; i < further_.size(); ++i)
        if (origins_[i] >= 0 && further_[i].name == given_[origins_[i]].name)
            kept[origins_[i]] = true;
    SettingsChange change;
    for (std::size_t i = 0; i < given_.size(); ++i)
        if (!kept[i]) change += SettingsChange::RemoveTarget(given_[i].name);
    // Example: the page opened with a and b, a was renamed to c, and a new a was added. Only b is
    // kept, so the change removes a, adds c, changes b and adds the new a.
    for (std::size_t i = 0; i < further_.size(); ++i) {
        // Targets the user did not touch come through here as well, with the old and the new state
        // for comparison.
        if (origins_[i] >= 0 && kept[origins_[i]])
            change += SettingsChange::ChangeTarget(given_[origins_[i]], further_[i], first);
        else
            change += SettingsChange::AddTarget(further_[i], first);
    }
    return change;
}

// Starts from a target without a name, which the dialog takes as new. A cancelled dialog leaves
// both lists untouched.
void TargetsPage::AddTarget() {
    TargetSettings target;
    // A new target publishes the same page to the same folder and name unless told otherwise.
    target.remotePath = first_.remotePath;
    target.webPage = first_.webPage;
    target.options.verifyUrl = first_.options.verifyUrl;
    TargetDialog dialog(target, TakenNames(-1), this);
    dialog.SetServerChecks(checks_);
    if (dialog.exec() != QDialog::Accepted) return;
    // The dialog lives on the stack until this method returns, so its fields can still be read
    // after it has closed. Both lists grow together, and -1 says there is no opening entry.
    further_.push_back(dialog.Target());
    origins_.push_back(-1);
    // The new size is also the new target's row: as the third further target it is further_[2],
    // shown in row 3.
    ShowList(static_cast<int>(further_.size()));
}

void TargetsPage::EditTarget() {
    // Row 0 gives -1 and an empty selection -2; both are turned away by the test that follows.
    const int index = list_->currentRow() - 1;
    if (index < 0 || index >= static_cast<int>(further_.size())) return;
    TargetDialog dialog(further_[index], TakenNames(index), this);
    dialog.SetServerChecks(checks_);
    if (dialog.exec() != QDialog::Accepted) return;
    // The entry in origins_ stays, even if the name changed: that is how Change() finds the old
    // name to remove.
    further_[index] = dialog.Target();
    ShowList(index + 1);
}

// Takes the target out of the edited list only. Its opening entry then has no match, which makes
// Change() remove it from the settings.
void TargetsPage::RemoveTarget() {
    const int index = list_->currentRow() - 1;
    if (index < 0 || index >= static_cast<int>(further_.size())) return;
    further_.erase(further_.begin() + index);
    // Must go along with the erase above, or every later target would be compared with the wrong
    // opening entry.
    origins_.erase(origins_.begin() + index);
    // Selects the target that moved up into the freed row, or the last row if there is none.
    ShowList(index + 1);
}
