#include "ui/OptionsDialog.h"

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

#include "net/AddressSource.h"
#include "net/ip_misc.h"
#include "platform/Command.h"
#include "publish/BackgroundLookup.h"
#include "publish/Charset.h"

namespace {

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

void ShowError(QLabel* label, const std::string& text) {
    label->setText(FromLocalBytes(text));
    label->setVisible(!text.empty());
}

}  // namespace

FtpSecurity OptionsDialog::SecurityChoice(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kSecurityChoices)))
        return ProgramOptions().security;
    return kSecurityChoices[index].security;
}

int OptionsDialog::SecurityIndex(FtpSecurity security) {
    for (std::size_t i = 0; i < std::size(kSecurityChoices); ++i)
        if (kSecurityChoices[i].security == security) return static_cast<int>(i);
    return 0;
}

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
    if (source.kind == AddressSource::Kind::Stun)
        SourceDetail->setText(
            FromLocalBytes(AddressSourceText(source).substr(std::string("stun:").size())));
    if (source.kind == AddressSource::Kind::Command)
        SourceDetail->setText(FromLocalBytes(source.command));
    connect(SourceKind, &QComboBox::currentIndexChanged, this, [this] { ShowSourceKind(); });
    ShowSourceKind();
}

OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::ShowSourceKind() {
    const auto kind = static_cast<AddressSource::Kind>(SourceKind->currentIndex());
    SourceDetail->setEnabled(kind != AddressSource::Kind::Host);
    SourceDetail->setPlaceholderText(kind == AddressSource::Kind::Stun ? "stun.example.org:3478"
                                     : kind == AddressSource::Kind::Command ? "upnpc -s"
                                                                            : "");
    ShowError(SourceError, "");
}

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
        SplitCommandLine(source.command, words);
        if (!CommandExists(words.front())) {
            ShowError(SourceError, "No program \"" + words.front() + "\" can be found");
            return;
        }
    }
    ShowError(SourceError, "");
    if (!fine) return;
    if (source.kind != AddressSource::Kind::Stun) {
        QDialog::accept();
        return;
    }
    // The server's name is looked up off the user-interface thread; the dialog closes when it
    // resolves and says why not otherwise.
    ShowError(SourceError, "Looking up " + source.host + "...");
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    const std::string host = source.host;
    check_ = std::make_unique<BackgroundLookup>(
        [host] {
            const bool started = winsock::WSAStartup(winsock::kWinsockVersion11) == 0;
            const uint32_t address = ResolveHost(host);
            if (started) winsock::WSACleanup();
            if (address == winsock::kInaddrNone)
                return AddressAnswer{"", "The STUN server " + host + " does not resolve"};
            return AddressAnswer{AddressToText(address), ""};
        },
        [this](const AddressAnswer& answer) {
            Buttons->button(QDialogButtonBox::Ok)->setEnabled(true);
            ShowError(SourceError, answer.error);
            if (answer.error.empty()) QDialog::accept();
        });
    check_->Start();
}
