/*
 * Moves the options between the settings store and a form. ReadProgramOptions starts from the
 * defaults and overrides each one only with a value that parses; WriteProgramOptions goes the
 * other way. The dialog fills its controls from the options it is given and keeps those as the
 * base for Options(). The same parsers serve the file and the typed text, so both obey the same
 * limits. OK goes through accept(), which shows errors beside the fields and, for a STUN source,
 * closes only from the callback of a background lookup.
 */
#include "app/OptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <iterator>
#include <optional>
#include <vector>

#include "app/BackgroundLookup.h"
#include "app/LocalEncoding.h"
#include "net/AddressSource.h"
#include "net/ip_misc.h"
#include "platform/Command.h"
#include "platform/StrToInt.h"
#include "settings/myInifiles.h"

namespace {

// A value no setting can hold (the store keeps no line breaks): tells a missing key from any value.
const std::string kAbsent = "\n";

// The position of each entry is the number of its AddressSource::Kind: the combo box index is cast
// to that enum and back, so the two orders must stay the same.
const char* const kSourceKinds[] = {"This machine's own address",
                                    "Public address from a STUN server",
                                    "Address printed by a command"};

// The Security choice's entries, in the order the dialog offers them.
const struct {
    FtpSecurity security;
    const char* words;
} kSecurityChoices[] = {
    {FtpSecurity::Auto, "Encrypt when the server can (auto)"},
    {FtpSecurity::Tls, "Always encrypt (TLS required)"},
    {FtpSecurity::Plain, "Never encrypt (plain)"},
};

const char* const kFingerprintWanted =
    "The SHA-256 fingerprint of a certificate (64 hexadecimal digits, AB:CD:...), or nothing, "
    "please";

// A trusted certificate as typed: empty stays empty, a fingerprint becomes canonical; false for
// anything else.
bool ParseFingerprint(const std::string& text, std::string& fingerprint) {
    // Empty counts as success and must clear the result: Options() passes in the fingerprint the
    // dialog opened with, which would otherwise survive the user emptying the field.
    if (text.empty()) {
        fingerprint.clear();
        return true;
    }
    const std::optional<std::string> canonical = CanonicalFingerprint(text);
    // On refusal the caller's fingerprint is left as it was, so a bad value in the file leaves the
    // default in place.
    if (!canonical) return false;
    fingerprint = *canonical;
    return true;
}

// Takes whole numbers from 1 to kMaxTimeoutSeconds: "1" and "86400" pass, "0" and "86401" do not.
// The number goes through a local, so seconds keeps its old value on failure; ReadProgramOptions
// and Options() both rely on that.
bool ParseTimeout(const std::string& text, int32_t& seconds) {
    int32_t value = 0;
    if (!TryStrToInt(text, value) || value < 1 || value > kMaxTimeoutSeconds) return false;
    seconds = value;
    return true;
}

// Writes key only when value is not the default or the file holds the key already.
void WriteUnlessDefault(const char* section, const char* key, const std::string& value,
                        const std::string& defaultValue) {
    // A default value is still written when the key exists. If the file says Timeout=30 and the
    // user goes back to the default, skipping the write would leave 30 in force.
    if (value == defaultValue && IniRead(section, key, kAbsent) == kAbsent) return;
    IniWrite(section, key, value);
}

// Plain text matters because the messages can quote what the user typed, which Qt might otherwise
// take for rich text. The label starts hidden and takes part in the form only once ShowError gives
// it words.
QLabel* ErrorLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x00));
    label->setPalette(colours);
    label->hide();
    return label;
}

// An empty text hides the label, so the same call both reports an error and withdraws it.
void ShowError(QLabel* label, const std::string& text) {
    label->setText(FromLocalBytes(text));
    label->setVisible(!text.empty());
}

}  // namespace

// Each bad value adds a sentence to said and leaves its option at the default, so one bad key does
// not stop the others from being read. A missing key is no problem and adds nothing.
ProgramOptions ReadProgramOptions(std::string* problems) {
    ProgramOptions options;
    std::string said;
    const std::string timeout = IniRead("FTP", "Timeout", kAbsent);
    if (timeout != kAbsent && !ParseTimeout(timeout, options.timeout))
        said += "The time limit \"" + timeout + "\" in the settings file is no whole number of " +
                "seconds from 1 to " + std::to_string(kMaxTimeoutSeconds) + "; " +
                std::to_string(kDefaultTimeoutSeconds) + " is used. ";
    // The port is parsed as a 32-bit number and checked before it is narrowed: 65536 cast straight
    // to uint16_t would become 0.
    const std::string port = IniRead("FTP", "Port", kAbsent);
    int32_t number = 0;
    if (port != kAbsent) {
        if (TryStrToInt(port, number) && number >= 1 && number <= 65535)
            options.port = static_cast<uint16_t>(number);
        else
            said += "The FTP port \"" + port + "\" in the settings file is no number from 1 to " +
                    "65535; 21 is used. ";
    }
    // Only the exact text "1" switches these on; a missing key or another text means off, without
    // a sentence in problems.
    options.onChange = IniRead("Publish", "OnChange", "0") == "1";
    options.offlineOnExit = IniRead("Publish", "OfflineOnExit", "0") == "1";
    // The source is stored as AddressSourceText writes it, not as found in the file, so that it
    // can be compared with the default when the options are written.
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
    // Each sentence ends with a blank to part it from the next; the last one is dropped here. The
    // test is needed because pop_back on an empty string is undefined.
    if (!said.empty()) said.pop_back();
    // Assigned even when nothing was wrong, so a text left from an earlier call is cleared.
    if (problems != nullptr) *problems = said;
    return options;
}

// Goes key by key through WriteUnlessDefault. Numbers and the security are compared as text, in
// the form in which they would be written, and the switches as "1" or "0".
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

// An index outside the table, such as the -1 a combo box gives when nothing is selected, yields
// the default security instead of reading past the array.
FtpSecurity OptionsDialog::SecurityChoice(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kSecurityChoices)))
        return ProgramOptions().security;
    return kSecurityChoices[index].security;
}

// The inverse of SecurityChoice, found by searching the table, so its entries can be reordered
// without a change here. A value that is not in the table gives the first entry.
int OptionsDialog::SecurityIndex(FtpSecurity security) {
    for (std::size_t i = 0; i < std::size(kSecurityChoices); ++i)
        if (kSecurityChoices[i].security == security) return static_cast<int>(i);
    return 0;
}

// Builds the controls first and fills in the source last, since that needs the stored text split
// into a kind and a detail. Widgets get this dialog as parent, so Qt deletes them with it.
OptionsDialog::OptionsDialog(const ProgramOptions& current, QWidget* parent)
    : QDialog(parent), given_(current) {
    setWindowTitle("Options");
    auto* form = new QFormLayout;

    SourceKind = new QComboBox(this);
    for (const char* kind : kSourceKinds) SourceKind->addItem(QString::fromLatin1(kind));
    SourceDetail = new QLineEdit(this);
    SourceError = ErrorLabel(this);
    form->addRow("Address source", SourceKind);
    form->addRow("Server or command", SourceDetail);
    form->addRow("", SourceError);

    Timeout = new QLineEdit(QString::number(current.timeout), this);
    TimeoutError = ErrorLabel(this);
    form->addRow("Time limit (seconds)", Timeout);
    form->addRow("", TimeoutError);

    Security = new QComboBox(this);
    for (const auto& choice : kSecurityChoices)
        Security->addItem(QString::fromLatin1(choice.words));
    Security->setCurrentIndex(SecurityIndex(current.security));
    Fingerprint = new QLineEdit(FromLocalBytes(current.fingerprint), this);
    Fingerprint->setPlaceholderText("SHA-256 fingerprint; empty for none");
    Fingerprint->setToolTip(
        "The one certificate trusted although no certificate authority vouches for it: its "
        "SHA-256 fingerprint, as openssl x509 -noout -fingerprint -sha256 prints it");
    FingerprintError = ErrorLabel(this);
    form->addRow("FTP security", Security);
    form->addRow("Trusted certificate", Fingerprint);
    form->addRow("", FingerprintError);

    OnChange = new QCheckBox("Publish by itself when the address changes", this);
    OnChange->setChecked(current.onChange);
    OfflineOnExit = new QCheckBox("Publish the OFFLINE page when the program ends", this);
    OfflineOnExit->setChecked(current.offlineOnExit);
    form->addRow("", OnChange);
    form->addRow("", OfflineOnExit);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(Buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(Buttons);

    AddressSource source;
    std::string ignored;
    ParseAddressSource(current.addressSource, source, ignored);
    SourceKind->setCurrentIndex(static_cast<int>(source.kind));
    // The field shows the server without its prefix, because SourceText() puts "stun:" back:
    // "stun:stun.example.org:3478" appears as "stun.example.org:3478".
    if (source.kind == AddressSource::Kind::Stun)
        SourceDetail->setText(
            FromLocalBytes(AddressSourceText(source).substr(std::string("stun:").size())));
    if (source.kind == AddressSource::Kind::Command)
        SourceDetail->setText(FromLocalBytes(source.command));
    // Connected only after the index is set, then called once by hand: choosing the index that is
    // already current emits no signal, so the detail field would otherwise miss its first setup.
    connect(SourceKind, &QComboBox::currentIndexChanged, this, [this] { ShowSourceKind(); });
    ShowSourceKind();
}

// Defined here, where BackgroundLookup is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
OptionsDialog::~OptionsDialog() = default;

// Fits the detail field to the chosen kind and withdraws the error, which spoke of the former
// choice. The typed detail is kept, even while the field is disabled.
void OptionsDialog::ShowSourceKind() {
    const auto kind = static_cast<AddressSource::Kind>(SourceKind->currentIndex());
    SourceDetail->setEnabled(kind != AddressSource::Kind::Host);
    SourceDetail->setPlaceholderText(kind == AddressSource::Kind::Stun ? "stun.example.org:3478"
                                     : kind == AddressSource::Kind::Command ? "upnpc -s"
                                                                            : "");
    ShowError(SourceError, "");
}

// The result is unchecked: an empty or malformed detail still gets its prefix, and
// ParseAddressSource has to judge it. For the machine's own address the detail is ignored.
std::string OptionsDialog::SourceText() const {
    const std::string detail = ToLocalBytes(SourceDetail->text().trimmed());
    switch (static_cast<AddressSource::Kind>(SourceKind->currentIndex())) {
        case AddressSource::Kind::Host:
            return "host";
        case AddressSource::Kind::Stun:
            return "stun:" + detail;
        case AddressSource::Kind::Command:
            return "cmd:" + detail;
    }
    return "host";
}

// Starts from the options the dialog opened with, so the port, which has no control, passes
// through. A field that does not parse keeps its opening value too; after OK the fields have been
// checked.
ProgramOptions OptionsDialog::Options() const {
    ProgramOptions options = given_;
    AddressSource source;
    std::string ignored;
    if (ParseAddressSource(SourceText(), source, ignored))
        options.addressSource = AddressSourceText(source);
    ParseTimeout(ToLocalBytes(Timeout->text().trimmed()), options.timeout);
    options.security = SecurityChoice(Security->currentIndex());
    ParseFingerprint(ToLocalBytes(Fingerprint->text().trimmed()), options.fingerprint);
    options.onChange = OnChange->isChecked();
    options.offlineOnExit = OfflineOnExit->isChecked();
    return options;
}

// The time limit and the fingerprint are both checked before anything returns, so their errors
// show together with one about the source. The cheap checks come first; the lookup starts only
// when they have all passed.
void OptionsDialog::accept() {
    if (check_ && check_->Running()) return;  // a check is on its way
    bool fine = true;
    int32_t seconds = 0;
    if (ParseTimeout(ToLocalBytes(Timeout->text().trimmed()), seconds)) {
        ShowError(TimeoutError, "");
    } else {
        ShowError(TimeoutError, "A whole number of seconds from 1 to " +
                                    std::to_string(kMaxTimeoutSeconds) + ", please");
        fine = false;
    }
    std::string fingerprint;
    if (ParseFingerprint(ToLocalBytes(Fingerprint->text().trimmed()), fingerprint)) {
        ShowError(FingerprintError, "");
    } else {
        ShowError(FingerprintError, kFingerprintWanted);
        fine = false;
    }
    AddressSource source;
    std::string error;
    if (!ParseAddressSource(SourceText(), source, error)) {
        ShowError(SourceError, error);
        return;
    }
    if (source.kind == AddressSource::Kind::Command) {
        std::vector<std::string> words;
        // The first word of the command is the program to be found; its arguments are not checked.
        SplitCommandLine(source.command, words);
        if (!CommandExists(words.front())) {
            ShowError(SourceError, "No program \"" + words.front() + "\" can be found");
            return;
        }
    }
    ShowError(SourceError, "");
    // Held back until here so that a faulty source is reported in the same round as the other two
    // fields.
    if (!fine) return;
    if (source.kind != AddressSource::Kind::Stun) {
        QDialog::accept();
        return;
    }
    // The server's name is looked up off the user-interface thread; the dialog closes when it
    // resolves and says why not otherwise.
    ShowError(SourceError, "Looking up " + source.host + "...");
    // Disabled while the lookup runs and enabled again by the callback whatever the answer, so
    // that the user can correct the name and try once more.
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    // A copy for the lookup to capture: accept() returns while the lookup is under way, and source
    // is gone by then.
    const std::string host = source.host;
    check_ = std::make_unique<BackgroundLookup>(
        [host] {
            // The cleanup is done only for a startup that succeeded, which keeps the two calls
            // paired.
            const bool started = winsock::WSAStartup(winsock::kWinsockVersion11) == 0;
            const uint32_t address = ResolveHost(host);
            if (started) winsock::WSACleanup();
            if (address == winsock::kInaddrNone)
                return AddressAnswer{"", "The STUN server " + host + " does not resolve"};
            return AddressAnswer{AddressToText(address), ""};
        },
        [this](const AddressAnswer& answer) {
            // An empty error means the name resolved. The base class's accept() closes the dialog;
            // calling this class's own would start the checks and another lookup.
            Buttons->button(QDialogButtonBox::Ok)->setEnabled(true);
            ShowError(SourceError, answer.error);
            if (answer.error.empty()) QDialog::accept();
        });
    check_->Start();
}
