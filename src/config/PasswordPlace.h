// Where the password lives, and how it moves: between the settings file (Pass, scrambled) and the
// desktop's keyring (config/Keyring.h), when the Options dialog chooses the other place, and
// between keyring entries when the account the entry is named after (user, server, port)
// changes. The window only calls these; each moves the password so that it is never lost on the
// way: the new place holds it before the old one lets go of it.
//
// With PasswordStore=credential the password is the service's credential hailpost-password
// (systemd's LoadCredentialEncrypted=), which main reads once at start; the file holds no Pass.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/Keyring.h"
#include "config/Settings.h"

// The name of the service's credential that holds the password.
inline constexpr const char* kPasswordCredential = "hailpost-password";
// The name of the one that holds the mail server's password ([Notify] MailUser's).
inline constexpr const char* kMailPasswordCredential = "hailpost-mail-password";

// At start, once (main): the folder of the service's credentials ($CREDENTIALS_DIRECTORY, nullptr
// or empty when unset); its files hailpost-password and hailpost-mail-password, when there, are
// read now and kept (one line break at the end of each dropped). Nothing is read from the
// environment or the folder afterwards.
void UseServiceCredentials(const char* folder);
// The password kept by UseServiceCredentials. Throws Exception, saying which unit line gives the
// service the credential (LoadCredentialEncrypted=), when there is none, or it is empty.
std::string PasswordFromCredential();
// What --set-password says with PasswordStore=credential: the password is not the program's to
// store, and the commands that store it as the credential.
std::string CredentialPasswordText(const std::string& settingsFile);

// Whether going from before to after moves the password: another store, or, with the keyring,
// another port (the entry is named after it).
bool PasswordMoves(const ProgramOptions& before, const ProgramOptions& after);

// What MovePassword did beyond the save.
struct MovedPassword {
    ProgramOptions saved;  // the options the file holds afterwards
    // Back in the file: the password the window's field now shows (it was the keyring's).
    std::optional<std::string> shown;
    // Said in the status line: the old entry could not be removed (the file holds the password).
    std::string note;
};

// The Options dialog chose after over before (PasswordMoves): moves the password of the file's
// account (typed: what the password field holds when the user typed into it, else empty; then
// the keyring's entry, asked with a prompt allowed, or the file's Pass) to its new place and saves
// change with the store's keys in one save. To the keyring: the entry is written first, then the
// file lets go of Pass, then an entry under the account before is removed. To the file: the save
// first, then the entry is removed (a failure of that is MovedPassword::note). Throws Exception
// when the file names no usable server and user, EKeyringError when the keyring fails, and as
// SettingsFile::Save; nothing has changed then. To the service's credential: the file lets go of
// Pass (the credential is the admin's to give, see CredentialPasswordText).
// The mail password ([Notify] MailPass) moves with it when the store changes: to the keyring the
// one after holds (typed, or the file's as the dialog showed it) is written as its own entry and
// the file lets go of MailPass; to the credential the file lets go of it; back to the file it is
// written as MailPass (after's when typed, else the keyring's entry) and the entry removed. A
// mail password that cannot be read or whose entry stays is said in MovedPassword::note; the
// FTP password moves all the same.
MovedPassword MovePassword(const SettingsFile& file, const ProgramOptions& before,
                           const ProgramOptions& after, SettingsChange change,
                           const std::string& typed);

// Before a publish by a button, with the keyring keeping the password: a password typed into the
// window (typed) is stored as the entry of the fields' account (settings, under options); when
// the fields name another account than the file, the entry moves to it (the file's entry read,
// asking to unlock when it must). settings.password is then the password to publish with, else
// empty (the publish reads the keyring). storing is called before the keyring is written. Returns
// the account the entry moved from, whose entry goes once the file names the new one
// (ForgetMovedEntry). Throws EKeyringError; nothing is saved or sent then.
std::optional<KeyringAccount> KeepPasswordInKeyring(const SettingsFile& file,
                                                    PageSettings& settings,
                                                    const ProgramOptions& options, bool typed,
                                                    const std::function<void()>& storing);

// After that publish: removes from's entry when the file now names another account. Throws
// EKeyringError (and as SettingsFile::Load).
void ForgetMovedEntry(const SettingsFile& file, const KeyringAccount& from);

// The mail server's password ([Notify] MailPass) is kept where the FTP password is: with
// PasswordStore=keyring, as a keyring entry of its own ("Hailpost mail password for
// jo@mail.example.com:587"), and the file holds no MailPass; with PasswordStore=credential, as
// the service's credential hailpost-mail-password; otherwise scrambled in the file.
//
// Whether options keep the mail password in the keyring: the keyring keeps the passwords, and a
// mail server and its login are set.
bool MailPasswordInKeyring(const ProgramOptions& options);
// The keyring account of the mail login: MailUser at the mail server's host and port (25 for
// smtp://, 465 for smtps:// when the URL names none).
KeyringAccount MailKeyringAccount(const NotifyOptions& notify);
// Whether options take the mail password from the service's credential: PasswordStore is
// credential, and a mail server and its login are set.
bool MailPasswordFromCredential(const ProgramOptions& options);
// options with the mail password read from the keyring when it keeps it there (never asking to
// unlock, within the time limit), or the one UseServiceCredentials kept when the credential
// gives it; why says why it could not be had (the mail is then left out: options' mail is
// emptied). Needs a QCoreApplication; call it on a thread that runs one's events.
ProgramOptions WithMailPassword(ProgramOptions options, std::string& why);
// Stores the mail password typed in the Options dialog as the keyring's entry, when the keyring
// keeps it and one was typed (a locked keyring may ask to be unlocked). Throws EKeyringError.
void KeepMailPassword(const ProgramOptions& options);
