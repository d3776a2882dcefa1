/*
 * Supplies the forms with their fixed choice lists and with labels for error text. Both lists are
 * function-local static arrays, so the spans stay valid after the call returns. A label from
 * ErrorLabel starts hidden, and ShowError then fills, shows or hides it.
 */
#include "ui/FormParts.h"

#include <QColor>
#include <QLabel>
#include <QPalette>

#include "platform/Charset.h"

std::span<const SecurityEntry> SecurityEntries() {
    static const SecurityEntry choices[] = {
        {FtpSecurity::Auto, "Encrypt when the server can (auto)"},
        {FtpSecurity::Tls, "Always encrypt (TLS required)"},
        {FtpSecurity::Plain, "Never encrypt (plain)"},
    };
    return choices;
}

std::span<const StoreEntry> StoreEntries() {
    static const StoreEntry choices[] = {
        {PasswordStore::File, "The settings file (scrambled)"},
        {PasswordStore::Keyring, "The desktop's keyring"},
        {PasswordStore::Credential, "The service's credential (systemd)"},
    };
    return choices;
}

QLabel* ErrorLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette colours = label->palette();
    // Only the text colour changes; the rest of the palette stays as the label had it.
    colours.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x00));
    label->setPalette(colours);
    label->hide();
    return label;
}

bool ShowError(QLabel* label, const std::string& text) {
    label->setText(FromLocalBytes(text));
    label->setVisible(!text.empty());
    // True means no problem, so a caller can use the result as the outcome of its check.
    return text.empty();
}
