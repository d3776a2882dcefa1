// Pieces the Options dialog and its pages share: the Security and password-store choices in the
// order the forms offer them, and the red line below a field that says what is wrong with it.
#pragma once

#include <span>
#include <string>

#include "config/Settings.h"

class QLabel;
class QWidget;

struct SecurityEntry {
    FtpSecurity security;
    const char* words;
};
// Auto, TLS, plain: "Encrypt when the server can (auto)", ...
std::span<const SecurityEntry> SecurityEntries();

struct StoreEntry {
    PasswordStore store;
    const char* words;
};
// The settings file, the desktop's keyring, the service's credential.
std::span<const StoreEntry> StoreEntries();

// A hidden plain-text label in the forms' error colour, for a field's problem.
QLabel* ErrorLabel(QWidget* parent);
// Shows text in label (hidden when text is empty); whether it is empty.
bool ShowError(QLabel* label, const std::string& text);
