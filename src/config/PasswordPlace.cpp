#include "config/PasswordPlace.h"

#include <utility>

#include "platform/Exceptions.h"

namespace {

// The account the file's fields name, under options; false for none that can be used.
bool AccountOf(const PageSettings& page, const ProgramOptions& options, uint16_t port,
               KeyringAccount& account) {
    std::string why;
    return !page.user.empty() &&
           KeyringAccountOf(page.server, page.user, port, account, why, options.protocol);
}

}  // namespace

bool PasswordMoves(const ProgramOptions& before, const ProgramOptions& after) {
    return after.passwordStore != before.passwordStore ||
           (after.passwordStore == PasswordStore::Keyring && after.port != before.port);
}

MovedPassword MovePassword(const SettingsFile& file, const ProgramOptions& before,
                           const ProgramOptions& after, SettingsChange change,
                           const std::string& typed) {
    const StoredSettings held = file.Load();
    const PageSettings& page = held.page;
    // The entry is named after the file's account: its user, server and port.
    auto accountAt = [&](const ProgramOptions& options, uint16_t port) {
        KeyringAccount account;
        if (!AccountOf(page, options, port, account))
            throw Exception(
                "The keyring's entry is named after the FTP server and user, and the settings "
                "file names no usable ones: fill in FTP Server and User and publish first");
        return account;
    };
    const bool wasKeyring = before.passwordStore == PasswordStore::Keyring;
    const bool toKeyring = after.passwordStore == PasswordStore::Keyring;
    std::optional<KeyringAccount> from;
    if (wasKeyring) from = accountAt(before, before.port);
    std::string password = typed;
    if (password.empty())
        password = wasKeyring ? PasswordFromKeyring(*from, KeyringPrompt::Allowed) : page.password;
    MovedPassword moved;
    if (toKeyring) {
        const KeyringAccount to = accountAt(after, after.port);
        // Only once the keyring holds the password does the file let go of it.
        if (!password.empty()) PasswordIntoKeyring(to, password);
        if (!wasKeyring) change += SettingsChange::PasswordToKeyring();
        moved.saved = file.Save(change).options;
        if (from && *from != to) PasswordOutOfKeyring(*from);
        return moved;
    }
    change += SettingsChange::PasswordToFile(password);
    moved.saved = file.Save(change).options;
    moved.shown = password;
    try {
        PasswordOutOfKeyring(*from);
    } catch (const std::exception& e) {
        moved.note = std::string(
                         "The password is back in the settings file; its entry in the keyring "
                         "stays: ") +
                     e.what();
    }
    return moved;
}

std::optional<KeyringAccount> KeepPasswordInKeyring(const SettingsFile& file,
                                                    PageSettings& settings,
                                                    const ProgramOptions& options, bool typed,
                                                    const std::function<void()>& storing) {
    KeyringAccount account;
    std::string why;
    // A server text that cannot be used is refused by the publish, before anything is sent.
    if (!KeyringAccountOf(settings.server, settings.user, options.port, account, why,
                          options.protocol)) {
        settings.password.clear();
        return std::nullopt;
    }
    const StoredSettings held = file.Load();
    KeyringAccount before;
    const bool moved =
        AccountOf(held.page, held.options, held.options.port, before) && before != account;
    const bool newPassword = typed && !settings.password.empty();
    if (!newPassword && !moved) {
        settings.password.clear();  // the publish reads the keyring
        return std::nullopt;
    }
    if (!newPassword) settings.password = PasswordFromKeyring(before, KeyringPrompt::Allowed);
    if (storing) storing();
    PasswordIntoKeyring(account, settings.password);
    if (!moved) return std::nullopt;
    return before;
}

void ForgetMovedEntry(const SettingsFile& file, const KeyringAccount& from) {
    const StoredSettings held = file.Load();
    KeyringAccount now;
    std::string why;
    if (KeyringAccountOf(held.page.server, held.page.user, held.options.port, now, why,
                         held.options.protocol) &&
        now != from)
        PasswordOutOfKeyring(from);
}
