/*
 * Holds the moves of the FTP and mail passwords between the settings file, the keyring and the
 * service's credentials, and the reads that fetch them from there. A move works on two things in
 * step: the keyring's entries, and a SettingsChange that gathers the file's edits for a single
 * SettingsFile::Save. UseServiceCredentials fills a process-wide pair of slots that
 * PasswordFromCredential and WithMailPassword read, so it has to run before them.
 * KeepPasswordInKeyring and ForgetMovedEntry are the two halves of one move around a publish: the
 * first writes the new entry and returns the old account, the second removes the old entry.
 */
#include "config/PasswordPlace.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/StrToInt.h"

namespace {

// The account the file's fields name, under options; false for none that can be used.
bool AccountOf(const PageSettings& page, const ProgramOptions& options, uint16_t port,
               KeyringAccount& account) {
    // KeyringAccountOf's reason is dropped here; the callers only need to know whether the account
    // can be used.
    std::string why;
    return !page.user.empty() &&
           KeyringAccountOf(page.server, page.user, port, account, why, options.protocol);
}

// What UseServiceCredentials found of one credential: its bytes, and whether the folder and the
// file were there.
struct CredentialFound {
    bool folder = false;
    bool file = false;
    std::string password;
};
// The FTP password's credential [0] and the mail password's [1].
CredentialFound& Credential(int which = 0) {
    // The slots start with both flags false, so a password asked for before UseServiceCredentials
    // ran is reported as a start without a credentials folder. The caller gets the slot itself,
    // not a copy, which is how UseServiceCredentials fills it.
    static CredentialFound found[2];
    return found[which];
}

// The commands that store the credential name and give it to the service.
std::string CredentialCommands(const std::string& name) {
    return "systemd-creds encrypt --name=" + name + " - /etc/credstore.encrypted/" + name +
           " (type the password, then Ctrl-D), and give the unit the line "
           "LoadCredentialEncrypted=" +
           name + ":/etc/credstore.encrypted/" + name +
           " in section [Service] (systemctl edit hailpost)";
}

// The two flags record how far the read got, and CredentialMissing picks its words by them. A null
// or empty folder leaves both false.
CredentialFound ReadCredential(const char* folder, const char* name) {
    CredentialFound found;
    found.folder = folder != nullptr && *folder != '\0';
    if (!found.folder) return found;
    std::ifstream in(std::string(folder) + "/" + name, std::ios::binary);
    // Any failure to open counts as no file, so a credential that exists but cannot be read is
    // reported as missing too.
    found.file = static_cast<bool>(in);
    if (found.file)
        found.password.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // At most one line end goes, the LF first and then a CR before it: "abc\r\n" becomes "abc",
    // while "abc\n\n" keeps one LF.
    if (!found.password.empty() && found.password.back() == '\n') found.password.pop_back();
    if (!found.password.empty() && found.password.back() == '\r') found.password.pop_back();
    return found;
}

// Why the credential name cannot give its password (found), in words: the folder or the file
// missing, or an empty one.
std::string CredentialMissing(const CredentialFound& found, const std::string& name) {
    // The folder is asked about first because without it the file flag is false as well. The last
    // branch takes it for granted that the caller has already found the password empty.
    return !found.folder ? "the program was started without service credentials (no "
                           "CREDENTIALS_DIRECTORY)"
           : !found.file ? "the service has no credential " + name
                         : "the credential " + name + " is empty";
}

}  // namespace

void UseServiceCredentials(const char* folder) {
    Credential(0) = ReadCredential(folder, kPasswordCredential);
    Credential(1) = ReadCredential(folder, kMailPasswordCredential);
}

std::string PasswordFromCredential() {
    const CredentialFound& found = Credential(0);
    // An empty credential is refused like a missing one, so an empty password is never returned
    // from here.
    if (found.file && !found.password.empty()) return found.password;
    throw Exception(std::string("The password is the service's credential ") + kPasswordCredential +
                    " (PasswordStore=credential in section [FTP]), but " +
                    CredentialMissing(found, kPasswordCredential) + ": store it with " +
                    CredentialCommands(kPasswordCredential));
}

std::string CredentialPasswordText(const std::string& settingsFile) {
    return std::string("The password of ") + settingsFile + " is the service's credential " +
           kPasswordCredential +
           " (PasswordStore=credential in section [FTP]), which hailpost does not store; run " +
           CredentialCommands(kPasswordCredential) + ". Nothing was changed.";
}

bool PasswordMoves(const ProgramOptions& before, const ProgramOptions& after) {
    // Going from port 21 to 2121 moves the password under the keyring, but not under the file,
    // whose Pass line is not named after the port.
    return after.passwordStore != before.passwordStore ||
           (after.passwordStore == PasswordStore::Keyring && after.port != before.port);
}

namespace {

// The mail password's part of a move from before to after, beside the FTP password's: a password
// for the keyring is written into it now and the file lets go of MailPass in change; one for the
// file is read from the keyring now (typed: after's, when the user typed one) and written in
// change. Returns the keyring entry that goes once the file is saved, if one does.
std::optional<KeyringAccount> MoveMailPassword(const ProgramOptions& before,
                                               const ProgramOptions& after, SettingsChange& change,
                                               std::string& note) {
    const bool wasKeyring = MailPasswordInKeyring(before);
    // Named from before's mail server and login: after may name others, and the entry to remove
    // stands under the old ones.
    const std::optional<KeyringAccount> from =
        wasKeyring ? std::optional(MailKeyringAccount(before.notify)) : std::nullopt;
    const std::string& typed = after.notify.mailPassword;
    switch (after.passwordStore) {
        case PasswordStore::Keyring:
            // The keyring is written before MovePassword saves, so when this throws the file still
            // holds its MailPass.
            if (MailPasswordInKeyring(after) && !typed.empty())
                PasswordIntoKeyring(MailKeyringAccount(after.notify), typed);
            change += SettingsChange::MailPasswordOut();
            // MovePassword comes here only when the store changes, so before was not the keyring
            // and there is no old entry to remove.
            return std::nullopt;
        case PasswordStore::Credential:
            change += SettingsChange::MailPasswordOut();
            return from;
        case PasswordStore::File:
            // Coming from the credential there is no entry to bring back, and no MailPass edit is
            // added here.
            if (!from) return std::nullopt;
            try {
                // A typed password spares the read of the keyring and its prompt. One that cannot
                // be stored in the file makes SettingsChange::MailPassword throw an Exception,
                // which is not caught here and ends the whole move before the save.
                change += SettingsChange::MailPassword(
                    typed.empty() ? PasswordFromKeyring(*from, KeyringPrompt::Allowed) : typed);
            } catch (const EKeyringError& e) {
                // The FTP password moves all the same; the mail's is typed again.
                note = std::string("The mail password could not be read from the keyring: ") +
                       e.what();
                // Returning no entry keeps the unread one in the keyring.
                return std::nullopt;
            }
            return from;
    }
    return std::nullopt;
}

// Removes the mail password's entry the file no longer needs; a failure is said in note.
void ForgetMailEntry(const std::optional<KeyringAccount>& entry, std::string& note) {
    if (!entry) return;
    // Runs after the save, when the file already has its new state, so a failure is turned into
    // words instead of ending the move.
    try {
        PasswordOutOfKeyring(*entry);
    } catch (const std::exception& e) {
        note += std::string(note.empty() ? "" : " ") +
                "The mail password's entry in the keyring stays: " + e.what();
    }
}

}  // namespace

MovedPassword MovePassword(const SettingsFile& file, const ProgramOptions& before,
                           const ProgramOptions& after, SettingsChange change,
                           const std::string& typed) {
    const StoredSettings held = file.Load();
    const PageSettings& page = held.page;
    // The entry is named after the file's account: its user, server and port.
    auto accountAt = [&](const ProgramOptions& options, uint16_t port) {
        // Only server and user come from the file; port and protocol come from the options passed
        // in, so the same page gives the old account with before and the new one with after.
        KeyringAccount account;
        if (!AccountOf(page, options, port, account))
            throw Exception(
                "The keyring's entry is named after the FTP server and user, and the settings "
                "file names no usable ones: fill in FTP Server and User and publish first");
        return account;
    };
    const bool wasKeyring = before.passwordStore == PasswordStore::Keyring;
    const bool toKeyring = after.passwordStore == PasswordStore::Keyring;
    MovedPassword moved;
    std::string mailNote;
    // An unchanged store means that only the FTP port moved; the mail entry is not named after it
    // and stays. MoveMailPassword adds its edits to change, so they go into the same save as the
    // FTP password's.
    const std::optional<KeyringAccount> mailFrom =
        before.passwordStore == after.passwordStore
            ? std::nullopt
            : MoveMailPassword(before, after, change, mailNote);
    // Said with the FTP password's note, after the save.
    const auto withMail = [&](MovedPassword& done) {
        // Only to be called after file.Save: until then the file still relies on the mail entry.
        ForgetMailEntry(mailFrom, mailNote);
        if (!mailNote.empty()) done.note += (done.note.empty() ? "" : " ") + mailNote;
        return done;
    };
    if (after.passwordStore == PasswordStore::Credential) {
        // The typed password plays no part in this branch, since the program does not store
        // credentials.
        change += SettingsChange::PasswordToCredential();
        moved.saved = file.Save(change).options;
        if (wasKeyring) PasswordOutOfKeyring(accountAt(before, before.port));
        return withMail(moved);
    }
    std::optional<KeyringAccount> from;
    if (wasKeyring) from = accountAt(before, before.port);
    std::string password = typed;
    // The typed password wins, then the place it was kept. from is set whenever wasKeyring is.
    // Coming from the credential, page.password is empty because ReadSettings clears it, so an
    // empty password moves unless one was typed.
    if (password.empty())
        password = wasKeyring ? PasswordFromKeyring(*from, KeyringPrompt::Allowed) : page.password;
    if (toKeyring) {
        const KeyringAccount to = accountAt(after, after.port);
        // Only once the keyring holds the password does the file let go of it.
        if (!password.empty()) PasswordIntoKeyring(to, password);
        // From keyring to keyring, as with a new port, the file already says PasswordStore=keyring
        // and holds no password to drop.
        if (!wasKeyring) change += SettingsChange::PasswordToKeyring();
        moved.saved = file.Save(change).options;
        // With an unchanged account, from names the very entry just written, and removing it would
        // lose the password.
        if (from && *from != to) PasswordOutOfKeyring(*from);
        return withMail(moved);
    }
    // A password that cannot be stored throws here, before the save and before the keyring's entry
    // is removed.
    change += SettingsChange::PasswordToFile(password);
    moved.saved = file.Save(change).options;
    moved.shown = password;
    if (!from) return withMail(moved);
    try {
        PasswordOutOfKeyring(*from);
    } catch (const std::exception& e) {
        moved.note = std::string(
                         "The password is back in the settings file; its entry in the keyring "
                         "stays: ") +
                     e.what();
    }
    return withMail(moved);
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
    // A file that names no usable account, as before a first publish, has no entry to move, so
    // moved is false then.
    const bool moved =
        AccountOf(held.page, held.options, held.options.port, before) && before != account;
    // A field the user emptied is no new password; the keyring's entry stays in use.
    const bool newPassword = typed && !settings.password.empty();
    if (!newPassword && !moved) {
        settings.password.clear();  // the publish reads the keyring
        return std::nullopt;
    }
    if (!newPassword) settings.password = PasswordFromKeyring(before, KeyringPrompt::Allowed);
    // Calling an empty std::function would throw, so the callback may be left out.
    if (storing) storing();
    PasswordIntoKeyring(account, settings.password);
    if (!moved) return std::nullopt;
    // The old entry is still there: until a publish has saved the new account, the file names the
    // old one and needs it.
    return before;
}

void ForgetMovedEntry(const SettingsFile& file, const KeyringAccount& from) {
    // Loaded afresh, because only the file tells whether the publish saved the new account. If it
    // still names from, or no usable account, the entry stays.
    const StoredSettings held = file.Load();
    KeyringAccount now;
    std::string why;
    if (KeyringAccountOf(held.page.server, held.page.user, held.options.port, now, why,
                         held.options.protocol) &&
        now != from)
        PasswordOutOfKeyring(from);
}

bool MailPasswordInKeyring(const ProgramOptions& options) {
    return options.passwordStore == PasswordStore::Keyring && !options.notify.mail.empty() &&
           !options.notify.mailUser.empty();
}

KeyringAccount MailKeyringAccount(const NotifyOptions& notify) {
    const bool tls = notify.mail.size() >= 8 && (notify.mail[4] == 's' || notify.mail[4] == 'S');
    std::string rest = notify.mail.substr(
        notify.mail.find("://") == std::string::npos ? 0 : notify.mail.find("://") + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    KeyringAccount account;
    account.user = notify.mailUser;
    account.entryWords = "Hailpost mail password";
    account.quietPort = 0;  // the port is always part of the entry's name
    account.port = tls ? 465 : 25;
    // "[2001:db8::25]:587", "mail.example.com:587", "mail.example.com".
    const std::size_t close = rest.rfind(']');
    const std::size_t colon = rest.rfind(':');
    // A colon before the closing bracket belongs to an IPv6 address: "[2001:db8::25]" names no
    // port, "[2001:db8::25]:587" names 587. The brackets stay in the host.
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        int32_t port = 0;
        if (TryStrToInt(rest.substr(colon + 1), port) && port > 0 && port < 65536)
            account.port = static_cast<uint16_t>(port);
        // The text after the colon goes even when it is no usable port: "mail.example.com:0" gives
        // mail.example.com with the default port set above.
        rest.erase(colon);
    }
    account.host = rest;
    return account;
}

bool MailPasswordFromCredential(const ProgramOptions& options) {
    return options.passwordStore == PasswordStore::Credential && !options.notify.mail.empty() &&
           !options.notify.mailUser.empty();
}

ProgramOptions WithMailPassword(ProgramOptions options, std::string& why) {
    // Cleared first, so a text in why afterwards comes from this call.
    why.clear();
    if (MailPasswordFromCredential(options)) {
        const CredentialFound& found = Credential(1);
        if (found.file && !found.password.empty()) {
            options.notify.mailPassword = found.password;
        } else {
            why = std::string("The mail password is the service's credential ") +
                  kMailPasswordCredential + " (PasswordStore=credential in section [FTP]), but " +
                  CredentialMissing(found, kMailPasswordCredential) +
                  ", so no mail is sent: store it with " +
                  CredentialCommands(kMailPasswordCredential);
            // An emptied mail server leaves the mail out altogether, instead of having it tried
            // without its password.
            options.notify.mail.clear();
        }
        return options;
    }
    // With the file as the store, the password came in with options and nothing has to be fetched.
    if (!MailPasswordInKeyring(options)) return options;
    try {
        options.notify.mailPassword = PasswordFromKeyring(MailKeyringAccount(options.notify),
                                                          KeyringPrompt::Never, options.timeout);
    } catch (const EKeyringError& e) {
        why = std::string(
                  "The mail password could not be read from the keyring, so no mail is "
                  "sent: ") +
              e.what();
        options.notify.mail.clear();
    }
    return options;
}

void KeepMailPassword(const ProgramOptions& options) {
    // An empty password means none was typed; writing it would replace the entry's good one.
    if (!MailPasswordInKeyring(options) || options.notify.mailPassword.empty()) return;
    PasswordIntoKeyring(MailKeyringAccount(options.notify), options.notify.mailPassword);
}
