/*
 * Builds a tabbed form from a copy of the program options and turns what the controls hold back
 * into a new set of options on request. The constructor fills the controls and connects their
 * signals; Options() lays the controls over the copy the dialog opened with, so a setting without
 * a control passes through unchanged. Closing with OK runs the field checks, puts each complaint
 * into the label under its field, and waits for a background lookup when the address source needs
 * one. The preview callback and the list of targets arrive after construction, and the code works
 * without either. The caller collects the results through the getters.
 */
#include "ui/OptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include "address/AddressSource.h"
#include "address/BackgroundLookup.h"
#include "address/SourceKinds.h"
#include "address/SourceList.h"
#include "platform/Charset.h"
#include "publish/OnlineCheck.h"
#include "ui/Autostart.h"
#include "ui/FormParts.h"
#include "ui/NotifyPage.h"
#include "ui/TrayIcon.h"

namespace {

// The Family choice's entries, each carrying its family.
const struct {
    // Stored in the combo box as the item's data and read back from there, so the rows can be
    // reordered without changing what a choice means.
    AddressFamily family;
    const char* words;
} kFamilyChoices[] = {
    {AddressFamily::Ipv4, "IPv4 (ipv4)"},
    {AddressFamily::Ipv6, "IPv6 (ipv6)"},
    {AddressFamily::Both, "Both: IPv4 / IPv6 (both)"},
};

// SHA-256 gives 32 bytes, written as two hexadecimal digits each, hence the 64 digits the message
// asks for.
const char* const kFingerprintWanted =
    "The SHA-256 fingerprint of a certificate (64 hexadecimal digits, AB:CD:...), or nothing, "
    "please";

}  // namespace

// The rows of the Security choice carry no data, so a row's number is its index in
// SecurityEntries(). An index outside the table, such as the -1 Qt gives when nothing is selected,
// yields the default of a fresh ProgramOptions instead of a read past the table.
FtpSecurity OptionsDialog::SecurityChoice(int index) {
    if (index < 0 || index >= static_cast<int>(SecurityEntries().size()))
        return ProgramOptions().security;
    return SecurityEntries()[index].security;
}

// The reverse of SecurityChoice, found by a search through the table. A value the table does not
// list falls back to row 0.
int OptionsDialog::SecurityIndex(FtpSecurity security) {
    for (std::size_t i = 0; i < SecurityEntries().size(); ++i)
        if (SecurityEntries()[i].security == security) return static_cast<int>(i);
    return 0;
}

// The whole of current is copied into given_, which Options() later starts from. The address
// source and the protocol are applied to the form at the very end, because ShowSourceKind() and
// ShowProtocol() touch controls that must exist by then.
OptionsDialog::OptionsDialog(const ProgramOptions& current, QWidget* parent)
    : QDialog(parent), given_(current) {
    setWindowTitle("Options");
    auto* form = new QFormLayout;

    // Each row carries its kind as item data, which SourceKindChosen() reads. The row to select is
    // set near the end of the constructor.
    sourceKind_ = new QComboBox(this);
    for (const SourceKindInfo* kind : SourceKinds())
        sourceKind_->addItem(QString::fromLatin1(kind->label), static_cast<int>(kind->kind));
    sourceDetail_ = new QLineEdit(this);
    sourceError_ = ErrorLabel(this);
    form->addRow("Address source", sourceKind_);
    form->addRow("Server or command", sourceDetail_);
    form->addRow("", sourceError_);
    // A list of sources in the file: the dialog edits its first, and keeps the others as they are.
    if (!current.moreSources.empty()) {
        // Joined with commas: the separator is left out while the text is still empty, so two
        // further sources a and b read "a, b".
        std::string listed;
        for (const AddressSource& more : current.moreSources)
            listed += (listed.empty() ? "" : ", ") + SourceShownText(more);
        moreSources_ = new QLabel(
            FromLocalBytes("The settings file lists more sources after this one, kept as they "
                           "are: " +
                           listed),
            this);
        moreSources_->setWordWrap(true);
        form->addRow("", moreSources_);
    }

    family_ = new QComboBox(this);
    for (const auto& choice : kFamilyChoices)
        family_->addItem(QString::fromLatin1(choice.words), static_cast<int>(choice.family));
    // Selects by the stored value, not by position. findData() gives -1 for a value without a row,
    // which leaves the box without a selection; Options() then keeps the family the dialog opened
    // with.
    family_->setCurrentIndex(family_->findData(static_cast<int>(current.family)));
    family_->setToolTip(
        "Which address the page carries: the IPv4 one, the IPv6 one, or both as \"IPv4 / IPv6\" "
        "(one alone when the other is not found)");
    form->addRow("Address family", family_);

    timeout_ = new QLineEdit(QString::number(current.timeout), this);
    timeoutError_ = ErrorLabel(this);
    form->addRow("Time limit (seconds)", timeout_);
    form->addRow("", timeoutError_);

    protocol_ = new QComboBox(this);
    for (const ProtocolInfo& row : Protocols()) {
        protocol_->addItem(QString::fromLatin1(row.label), static_cast<int>(row.protocol));
        // count() - 1 is the row just added: if the second protocol matches, count() is 2 and row
        // 1 is selected. The change signal is not connected yet, so the port loaded from the
        // options is not rewritten here.
        if (row.protocol == current.protocol) protocol_->setCurrentIndex(protocol_->count() - 1);
    }
    form->addRow("Protocol", protocol_);

    port_ = new QLineEdit(QString::number(current.port), this);
    port_->setToolTip(
        "The server's port, 21 for FTP and 22 for SFTP unless it says otherwise; a port in the "
        "FTP Server field (ftp.example.com:2121) wins over this one");
    portError_ = ErrorLabel(this);
    form->addRow("FTP port", port_);
    form->addRow("", portError_);

    security_ = new QComboBox(this);
    // Filled in table order and without item data: SecurityChoice and SecurityIndex translate by
    // position, so sorting or filtering these rows would give choices the wrong meaning.
    for (const SecurityEntry& choice : SecurityEntries())
        security_->addItem(QString::fromLatin1(choice.words));
    security_->setCurrentIndex(SecurityIndex(current.security));
    fingerprint_ = new QLineEdit(FromLocalBytes(current.fingerprint), this);
    fingerprint_->setPlaceholderText("SHA-256 fingerprint; empty for none");
    fingerprint_->setToolTip(
        "The one certificate trusted although no certificate authority vouches for it: its "
        "SHA-256 fingerprint, as openssl x509 -noout -fingerprint -sha256 prints it");
    fingerprintError_ = ErrorLabel(this);
    form->addRow("FTP security", security_);
    form->addRow("Trusted certificate", fingerprint_);
    form->addRow("", fingerprintError_);

    passwordStore_ = new QComboBox(this);
    for (const StoreEntry& choice : StoreEntries()) passwordStore_->addItem(choice.words);
    // Translated by row number, here and again in Options(): 1 is the keyring, 2 the credential,
    // anything else the settings file. The order of StoreEntries() has to agree with both places.
    passwordStore_->setCurrentIndex(current.passwordStore == PasswordStore::Keyring      ? 1
                                    : current.passwordStore == PasswordStore::Credential ? 2
                                                                                         : 0);
    passwordStore_->setToolTip(
        "The settings file holds the password only scrambled: anyone who can read the file can "
        "recover it. The desktop's keyring (GNOME Keyring, KWallet) keeps it encrypted; OK moves "
        "it there, or back. The service's credential (hailpost-password, given by systemd's "
        "LoadCredentialEncrypted=) is for the system service: the file then holds no password");
    form->addRow("FTP password kept in", passwordStore_);
    hostKey_ = new QLineEdit(FromLocalBytes(current.hostKey), this);
    hostKey_->setPlaceholderText("SHA256:...; empty: known_hosts decides");
    hostKey_->setToolTip(
        "The one SSH host key the SFTP server may show, as ssh-keygen -l prints its fingerprint "
        "(SHA256:...); empty: your ~/.ssh/known_hosts and the system's decide");
    hostKeyError_ = ErrorLabel(this);
    form->addRow("SFTP host key", hostKey_);
    form->addRow("", hostKeyError_);
    keyFile_ = new QLineEdit(FromLocalBytes(current.keyFile), this);
    keyFile_->setPlaceholderText("~/.ssh/id_ed25519, id_ecdsa or id_rsa");
    keyFile_->setToolTip(
        "The private key of an SFTP login without a password; empty: the SSH agent's keys and "
        "your usual ones. A key with a passphrase is used through the SSH agent");
    form->addRow("SFTP key file", keyFile_);

    onChange_ = new QCheckBox("Publish by itself when the address changes", this);
    onChange_->setChecked(current.onChange);
    offlineOnExit_ = new QCheckBox("Publish the OFFLINE page when the program ends", this);
    offlineOnExit_->setChecked(current.offlineOnExit);
    form->addRow("", onChange_);
    form->addRow("", offlineOnExit_);
    verifyUrl_ = new QLineEdit(FromLocalBytes(current.verifyUrl), this);
    verifyUrl_->setPlaceholderText("https://www.example.com/myip.htm; empty: no check");
    verifyUrl_->setToolTip(
        "Where people open the page: after each upload it is fetched from there and compared with "
        "what was uploaded, so that a Remote Path your site does not serve, or a cache that keeps "
        "the old page, is found at once");
    verifyUrlError_ = ErrorLabel(this);
    form->addRow("Check the page online at", verifyUrl_);
    form->addRow("", verifyUrlError_);
    pageTemplate_ = new QLineEdit(FromLocalBytes(current.pageTemplate), this);
    pageTemplate_->setPlaceholderText("empty: the built-in page");
    pageTemplate_->setToolTip(
        "A Mustache template of your own page (UTF-8), relative to the settings file's folder or "
        "absolute: {{address}}, {{ipv4}}, {{ipv6}}, {{reach}}, {{name}}, {{date}}, {{time}}, "
        "{{updated}}, {{background}}, {{#online}}...{{/online}}, {{#offline}}...{{/offline}}");
    browse_ = new QPushButton("Browse...", this);
    preview_ = new QPushButton("Preview", this);
    preview_->setEnabled(false);
    auto* templateRow = new QHBoxLayout;
    // The stretch of 1 gives the path field the spare width; the two buttons keep their own size.
    templateRow->addWidget(pageTemplate_, 1);
    templateRow->addWidget(browse_);
    templateRow->addWidget(preview_);
    pageTemplateError_ = ErrorLabel(this);
    form->addRow("Page template", templateRow);
    form->addRow("", pageTemplateError_);
    jsonPage_ = new QLineEdit(FromLocalBytes(current.jsonPage), this);
    jsonPage_->setPlaceholderText("myip.json; empty: none");
    jsonPage_->setToolTip(
        "The name of a JSON file with the address, uploaded beside the page on every publish");
    form->addRow("JSON twin's name", jsonPage_);
    hideToTray_ = new QCheckBox("The close box hides the window to the system tray", this);
    hideToTray_->setChecked(current.hideToTray);
    hideToTray_->setToolTip(
        "The window goes on publishing by itself from the tray; the tray icon's menu publishes, "
        "shows the window again and quits");
    hideToTrayError_ = ErrorLabel(this);
    hideToTray_->setObjectName("hideToTray");
    hideToTrayError_->setObjectName("hideToTrayError");
    startAtLogin_ =
        new QCheckBox("Start at login (hidden to the tray with the option above)", this);
    startAtLogin_->setObjectName("startAtLogin");
    // Ticked from whether the autostart entry exists, not from current. Options() does not report
    // this box, so the caller has to ask StartAtLogin() as well.
    startAtLogin_->setChecked(AutostartEntryExists());
    startAtLogin_->setToolTip(FromLocalBytes("Writes the desktop's autostart entry " +
                                             AutostartEntryFile() + "; unticked, removes it"));
    form->addRow("", hideToTray_);
    form->addRow("", hideToTrayError_);
    form->addRow("", startAtLogin_);
    // Where no tray is running, the window would have no way back: the choice is refused.
    auto sayTray = [this] {
        ShowError(hideToTrayError_, hideToTray_->isChecked() ? TrayIcon::Unavailable() : "");
    };
    connect(hideToTray_, &QCheckBox::toggled, this, sayTray);
    // Called once by hand because the box was set before the signal was connected: a dialog that
    // opens with the box ticked would otherwise show no complaint until the box is toggled.
    sayTray();
    connect(browse_, &QPushButton::clicked, this, [this] { BrowseTemplate(); });
    connect(preview_, &QPushButton::clicked, this, [this] { ShowPreview(); });

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Leads to the override below, so pressing OK does not close the dialog by itself; only a call
    // of QDialog::accept() does.
    connect(buttons_, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);
    pages_ = new QTabWidget(this);
    auto* general = new QWidget(pages_);
    general->setLayout(form);
    pages_->addTab(general, "General");
    // The Notify page gets a function instead of a number, so that it sees the time limit as it is
    // typed at the moment of asking, not the one the dialog opened with.
    notify_ = new NotifyPage(
        current.notify,
        [this] {
            // Preset to the limit the dialog opened with: the result of ParseTimeout is not looked
            // at, so this value has to stand in when the field holds no valid number.
            int32_t seconds = given_.timeout;
            ParseTimeout(ToLocalBytes(timeout_->text().trimmed()), seconds);
            return static_cast<int>(seconds);
        },
        pages_);
    pages_->addTab(notify_, "Notify");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addWidget(buttons_);

    const AddressSource& source = current.source;
    sourceKind_->setCurrentIndex(sourceKind_->findData(static_cast<int>(source.kind)));
    sourceDetail_->setText(FromLocalBytes(SourceDetailText(source)));
    // Connected only after the kind and its detail are set, so filling the form does not trigger
    // it; the direct call that follows brings the detail field into line with the kind once.
    connect(sourceKind_, &QComboBox::currentIndexChanged, this, [this] { ShowSourceKind(); });
    ShowSourceKind();
    connect(protocol_, &QComboBox::currentIndexChanged, this, [this] { ShowProtocol(true); });
    // With false, the port loaded from the options stays as it is. This call also gives
    // shownProtocol_ its first value, so that the first real switch has a protocol to compare the
    // port with.
    ShowProtocol(false);
}

// Reads the value stored with the row, not the row's number, so the order of Protocols() does not
// matter here. Without a selection toInt() gives 0, and the cast takes that value.
UploadProtocol OptionsDialog::ChosenProtocol() const {
    return static_cast<UploadProtocol>(protocol_->currentData().toInt());
}

// Only a port equal to the former protocol's usual one is replaced. With usual ports of 21 for FTP
// and 22 for SFTP, a switch from FTP to SFTP turns 21 into 22 but leaves 2121 alone, since that
// was chosen on purpose.
void OptionsDialog::ShowProtocol(bool switched) {
    const ProtocolInfo& chosen = ProtocolOf(ChosenProtocol());
    // A port that was the protocol before's usual one becomes this one's.
    if (switched && shownProtocol_ != nullptr &&
        port_->text().trimmed() == QString::number(shownProtocol_->usualPort))
        port_->setText(QString::number(chosen.usualPort));
    // Set only after the port comparison, which needs the former protocol. It points at what
    // ProtocolOf() refers to, so that entry has to outlive the dialog.
    shownProtocol_ = &chosen;
    // Disabling a field keeps its text, and Options() still reads it: a fingerprint typed for FTP
    // survives a switch to SFTP and back.
    security_->setEnabled(chosen.usesTls);
    fingerprint_->setEnabled(chosen.usesTls);
    hostKey_->setEnabled(chosen.usesSsh);
    keyFile_->setEnabled(chosen.usesSsh);
}

// Defined here, not in the header, because the header only declares BackgroundLookup in advance,
// and a unique_ptr needs the complete type to delete what it holds.
OptionsDialog::~OptionsDialog() = default;

AddressSource::Kind OptionsDialog::SourceKindChosen() const {
    return static_cast<AddressSource::Kind>(sourceKind_->currentData().toInt());
}

void OptionsDialog::ShowSourceKind() {
    const SourceKindInfo& kind = SourceKindOf(SourceKindChosen());
    // A kind without a parse function takes no detail, so its field is disabled. The text stays in
    // it and is there again when the user returns to a kind that needs one.
    sourceDetail_->setEnabled(kind.parse != nullptr);
    sourceDetail_->setPlaceholderText(QString::fromLatin1(kind.placeholder));
    // An earlier complaint was about the former kind and would mislead beside the new one.
    ShowError(sourceError_, "");
}

// Joins the two source controls into one string, so that Options() and accept() put the same text
// through the same parser.
std::string OptionsDialog::SourceText() const {
    return SourceSettingText(SourceKindChosen(), ToLocalBytes(sourceDetail_->text().trimmed()));
}

// Can be called at any time, also on half-typed fields: the preview does so. Problems are not
// reported here, since that is the work of accept(). A source or a check URL that does not pass is
// left out, and the value from given_ stays. The further sources have no control, so they come
// back as they were given.
ProgramOptions OptionsDialog::Options() const {
    ProgramOptions options = given_;
    AddressSource source;
    std::string ignored;
    if (ParseAddressSource(SourceText(), source, ignored)) options.source = source;
    // Without a selection there is no item data, and the cast would make a family out of 0.
    if (family_->currentIndex() >= 0)
        options.family = static_cast<AddressFamily>(family_->currentData().toInt());
    // The results of this parser and those below are ignored on purpose. Each writes into a field
    // that already holds the opening value, and accept() tells the user about text that is
    // refused.
    ParseTimeout(ToLocalBytes(timeout_->text().trimmed()), options.timeout);
    ParsePortSetting(ToLocalBytes(port_->text().trimmed()), options.port);
    options.security = SecurityChoice(security_->currentIndex());
    ParseFingerprint(ToLocalBytes(fingerprint_->text().trimmed()), options.fingerprint);
    options.protocol = ChosenProtocol();
    ParseHostKey(ToLocalBytes(hostKey_->text().trimmed()), options.hostKey);
    options.keyFile = ToLocalBytes(keyFile_->text().trimmed());
    options.passwordStore = passwordStore_->currentIndex() == 1   ? PasswordStore::Keyring
                            : passwordStore_->currentIndex() == 2 ? PasswordStore::Credential
                                                                  : PasswordStore::File;
    options.onChange = onChange_->isChecked();
    options.offlineOnExit = offlineOnExit_->isChecked();
    options.hideToTray = hideToTray_->isChecked();
    const std::string verifyUrl = ToLocalBytes(verifyUrl_->text().trimmed());
    if (CheckUrlProblem(verifyUrl).empty()) options.verifyUrl = verifyUrl;
    // The template and the JSON name are taken as typed. In accept() they are judged by the
    // preview callback, which receives these options.
    options.pageTemplate = ToLocalBytes(pageTemplate_->text().trimmed());
    options.jsonPage = ToLocalBytes(jsonPage_->text().trimmed());
    options.notify = notify_->Notify();
    return options;
}

// The simple checks collect their results in fine instead of returning at the first failure, so
// that the user sees those complaints together. The address source comes last, because its check
// may need a lookup. The dialog then stays open with a message, closes at once, or closes later
// from the lookup's callback.
void OptionsDialog::accept() {
    // check_ stays set after a lookup has ended, so Running() is asked as well as the pointer.
    // Going on would replace a lookup that is still at work.
    if (check_ && check_->Running()) return;  // a check is on its way
    bool fine = true;
    // Needed only as a place for the parser to write to; Options() parses the field again for the
    // value that is kept.
    int32_t seconds = 0;
    if (ParseTimeout(ToLocalBytes(timeout_->text().trimmed()), seconds)) {
        ShowError(timeoutError_, "");
    } else {
        ShowError(timeoutError_, "A whole number of seconds from 1 to " +
                                     std::to_string(kMaxTimeoutSeconds) + ", please");
        fine = false;
    }
    uint16_t port = 0;
    if (ParsePortSetting(ToLocalBytes(port_->text().trimmed()), port)) {
        ShowError(portError_, "");
    } else {
        ShowError(portError_, "A port from 1 to 65535, please");
        fine = false;
    }
    std::string fingerprint;
    if (ParseFingerprint(ToLocalBytes(fingerprint_->text().trimmed()), fingerprint)) {
        ShowError(fingerprintError_, "");
    } else {
        ShowError(fingerprintError_, kFingerprintWanted);
        fine = false;
    }
    std::string hostKey;
    if (ParseHostKey(ToLocalBytes(hostKey_->text().trimmed()), hostKey)) {
        ShowError(hostKeyError_, "");
    } else {
        ShowError(hostKeyError_,
                  "An SSH host key's fingerprint as ssh-keygen -l prints it (SHA256: and 43 "
                  "characters), or nothing, please");
        fine = false;
    }
    const std::string verifyUrl = ToLocalBytes(verifyUrl_->text().trimmed());
    const std::string verifyProblem = CheckUrlProblem(verifyUrl);
    ShowError(verifyUrlError_, verifyProblem);
    if (!verifyProblem.empty()) fine = false;
    // Asked again at OK, because a tray may have appeared or gone since the box was last toggled.
    const std::string trayProblem = hideToTray_->isChecked() ? TrayIcon::Unavailable() : "";
    ShowError(hideToTrayError_, trayProblem);
    if (!trayProblem.empty()) fine = false;
    // Called here and not where the result is used, so that the Notify page is checked even when a
    // field of the General page has already failed.
    const bool notifyFine = notify_->Check().empty();
    if (previewProc_) {
        // A template or JSON name every publish would refuse is said here already.
        const std::string pageProblem = previewProc_(Options()).problem;
        ShowError(pageTemplateError_, pageProblem);
        if (!pageProblem.empty()) fine = false;
    }
    AddressSource source;
    std::string error;
    // The page of the first field that is wrong is the one shown: the General page's first.
    if (!ParseAddressSource(SourceText(), source, error)) {
        ShowError(sourceError_, error);
        pages_->setCurrentIndex(0);
        return;
    }
    // Parsing shows only that the text is well formed; this asks whether the source can be used at
    // present, for instance whether its command is found. An empty answer clears an older
    // complaint.
    const std::string problem = SourceProblemNow(source);
    ShowError(sourceError_, problem);
    // A wrong port beside a good source arrives here with problem empty and fine false. The
    // General page is shown even if the Notify page has a problem too, which then comes up at the
    // next OK.
    if (!problem.empty() || !fine) {
        pages_->setCurrentIndex(0);
        return;
    }
    if (!notifyFine) {
        pages_->setCurrentWidget(notify_);
        return;
    }
    // An empty lookup function means that this source leaves nothing to wait for, and the dialog
    // closes at once.
    SourceLookup check = SourceLookupCheck(source, Options().family);
    if (!check.lookup) {
        QDialog::accept();
        return;
    }
    // A server's name is looked up off the user-interface thread; the dialog closes when it
    // resolves and says why not otherwise.
    ShowError(sourceError_, check.doing);
    // The user can still work in the dialog during the lookup, so OK is switched off to keep a
    // second one from starting. The callback switches it on again whether the lookup succeeds or
    // fails.
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(false);
    // Assigning to check_ destroys the finished lookup of an earlier OK. The callback captures
    // this and changes widgets, so it has to run on the user-interface thread.
    check_ = std::make_unique<BackgroundLookup>(
        std::move(check.lookup), [this](const AddressAnswer& answer) {
            buttons_->button(QDialogButtonBox::Ok)->setEnabled(true);
            // Replaces the progress text: with the reason on failure, with nothing on success.
            ShowError(sourceError_, answer.error);
            // The base class's accept() is named on purpose: the override would run the checks
            // again and start another lookup instead of closing.
            if (answer.error.empty()) QDialog::accept();
        });
    check_->Start();
}

// May be called more than once. An empty preview function disables the button again and makes
// accept() skip the page check.
void OptionsDialog::SetPageFiles(std::string settingsFile, PreviewProc preview) {
    settingsFile_ = std::move(settingsFile);
    previewProc_ = std::move(preview);
    preview_->setEnabled(static_cast<bool>(previewProc_));
}

bool OptionsDialog::StartAtLogin() const {
    return startAtLogin_->isChecked();
}

QString OptionsDialog::PreviewText() const {
    return previewText_;
}

void OptionsDialog::SetTestFacts(std::string address, std::vector<std::string> targets) {
    notify_->SetTestFacts(std::move(address), std::move(targets));
}

void OptionsDialog::SetTargets(const TargetSettings& first, std::vector<TargetSettings> further,
                               ServerChecks checks) {
    // The page is added once. A second call leaves it alone, because it may already hold the
    // user's edits, and drops the new arguments.
    if (targets_ != nullptr) return;
    targets_ = new TargetsPage(first, std::move(further), pages_);
    targets_->SetServerChecks(std::move(checks));
    pages_->addTab(targets_, "Targets");
}

std::vector<TargetSettings> OptionsDialog::Targets() const {
    return targets_ != nullptr ? targets_->Targets() : std::vector<TargetSettings>();
}

SettingsChange OptionsDialog::TargetsChange(const TargetSettings& first) const {
    return targets_ != nullptr ? targets_->Change(first) : SettingsChange();
}

// With no settings file known, the empty folder makes Qt open the file dialog in the working
// directory. Cancelling returns an empty name, which must not wipe the path already in the field.
void OptionsDialog::BrowseTemplate() {
    const QString folder =
        settingsFile_.empty() ? QString() : QFileInfo(FromLocalBytes(settingsFile_)).absolutePath();
    const QString chosen =
        QFileDialog::getOpenFileName(this, "Page template", folder,
                                     "Mustache templates (*.mustache *.html *.htm);;All files (*)");
    if (!chosen.isEmpty()) pageTemplate_->setText(chosen);
}

// Shows the page for what the controls hold now, accepted or not. A problem goes to the label and
// into previewText_, and no window opens.
void OptionsDialog::ShowPreview() {
    if (!previewProc_) return;
    const PagePreview preview = previewProc_(Options());
    ShowError(pageTemplateError_, preview.problem);
    if (!preview.problem.empty()) {
        previewText_ = FromLocalBytes(preview.problem);
        return;
    }
    // The flag decides how bytes become characters: é is the single byte E9 in Latin-1 but C3 A9
    // in UTF-8, so the wrong decoder would garble it. Passing the size keeps a zero byte from
    // cutting the page short.
    previewText_ = preview.utf8 ? QString::fromUtf8(preview.bytes.data(),
                                                    static_cast<qsizetype>(preview.bytes.size()))
                                : QString::fromLatin1(preview.bytes.data(),
                                                      static_cast<qsizetype>(preview.bytes.size()));
    // Beside the dialog, not over it: the template can be changed and previewed again.
    auto* box = new QDialog(this);
    // Every press opens another window whose parent is this dialog. Without this attribute, closed
    // previews would stay in memory until the dialog itself is destroyed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Preview of the page");
    auto* text = new QPlainTextEdit(previewText_, box);
    text->setReadOnly(true);
    text->setObjectName("pagePreview");
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, box);
    // Qt gives the Close button the reject role, so it sends rejected, not accepted.
    connect(close, &QDialogButtonBox::rejected, box, &QDialog::reject);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(text);
    layout->addWidget(close);
    box->resize(640, 420);
    box->show();
}
