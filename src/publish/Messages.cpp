/*
 * Turns exceptions, publish stages and settings paths into the sentences the user reads.
 * DescribeFailure is the centre: it takes a caught exception and a FailureContext, gets the
 * failure's own words from PublishFailureText, then tests the settings, the protocol's meaning and
 * the exception's type in a fixed order, where the first match picks kind and advice. The helpers
 * in the unnamed namespace word the advice that depends on a socket code, an empty setting or a
 * local file. No state is kept between calls; LocalFileAdvice and SettingsFileExists ask the file
 * system, the rest works from its arguments.
 */
#include "publish/Messages.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include "config/Settings.h"
#include "net/TcpIpErrors.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/winsock.h"
#include "upload/Protocols.h"
#include "upload/TrustOffer.h"
#include "upload/Uploader.h"

// The cast matters beyond ASCII: where char is signed, a last byte such as 0xA9 (the end of a
// UTF-8 "é") is negative and would sort before '.', so the message would get no full stop. The
// test for an empty message has to come first, because back() needs at least one character. "timed
// out" ends in 't' (0x74, above 0x2E) and becomes "timed out."; with its full stop already there
// it comes back unchanged.
std::string FailureText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

// With an empty what() and doing "logging in" the result is "The publish failed while logging in,
// without a reason given.", its full stop added by FailureText. So doing must read well after
// "while", as StageText's phrases do.
std::string PublishFailureText(const std::exception& e, const std::string& doing) {
    const std::string message = e.what();
    return FailureText(!message.empty()
                           ? message
                           : "The publish failed while " + doing + ", without a reason given");
}

// The leading blank lets the text be appended straight to a finished sentence. duration_cast drops
// the fraction instead of rounding: 90500 ms gives "90 s", and a pause of 999 ms gives "0 s".
std::string NextTryText(std::chrono::milliseconds pause) {
    return " Next try in " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(pause).count()) + " s.";
}

namespace {

// The absolute, cleaned folder of file (relative names against the working folder).
std::string FolderOfFile(const std::string& file) {
    // LocalFileAdvice compares this folder with UserFolder() as plain text, so "." and ".." have
    // to be gone: "sub/../hailpost.ini" in /home/jo gives "/home/jo". The name goes through Qt in
    // the local 8-bit encoding both ways, the same one LocalFileAdvice uses for its QFileInfo.
    return QDir::cleanPath(QFileInfo(QString::fromLocal8Bit(file.c_str())).absolutePath())
        .toLocal8Bit()
        .toStdString();
}

// Text after the last slash: "/home/jo/hailpost.ini" gives "hailpost.ini". A name without a slash
// is returned whole, and one that ends in a slash gives "".
std::string BaseOfFile(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::string ServerAndPort(const FailureContext& context) {
    return "\"" + context.server + "\"" + " port " + std::to_string(context.port);
}

// What the socket's error code says happened to the connection to the server, naming host and
// port; "" for a code that says nothing more.
std::string ConnectionAdvice(int code, const FailureContext& context) {
    // The result is advice alone, without the failure's own words. DescribeFailure calls this for
    // ESocketError and for EConnectionLost, so the sentences must fit a connection that never came
    // about as well as one that broke later.
    const std::string host = "\"" + context.server + "\"", port = std::to_string(context.port);
    switch (code) {
        case winsock::kWSAECONNREFUSED:
            return "Nothing takes connections on port " + port + " of " + host +
                   ": is the server running, is it the right port?";
        case winsock::kWSAENETUNREACH:
        case winsock::kWSAEHOSTUNREACH:
            return "There is no route to " + host + " (port " + port +
                   "): check this machine's network connection and the server's name.";
        case winsock::kWSAECONNRESET:
        case winsock::kWSAECONNABORTED:
            return "The server " + host + " reset the connection on port " + port +
                   ": is it the right port for " + context.protocol +
                   ", or does a firewall cut the connection off?";
        case winsock::kWSAETIMEDOUT:
            return "The server " + host + " did not take the connection on port " + port +
                   " in time: is it up, and does no firewall hold its packets back?";
        // An empty result is a signal to the caller, not a text to show: DescribeFailure then goes
        // on to its general CannotConnect advice for a socket error, or words its own for a lost
        // connection.
        default:
            return "";
    }
}

// A required setting that is empty: its field in the window, its key in the settings file, and
// what goes in it.
PublishFailure EmptyField(const std::string& text, const char* field, const SettingKey& key,
                          const char* what) {
    // Key and section come from the SettingKey itself, so the advice follows when a key is renamed
    // there. what must be a phrase without a full stop, since one is added here.
    return {FailureKind::EmptyField, text,
            std::string("Fill in ") + field + " (" + key.key + " in section [" + key.section +
                "]): " + what + "."};
}

// A file beside the settings file that could not be read (open) or written: in a folder where
// something else has its name, where it is read-only, or where the user may not read or write.
std::string LocalFileAdvice(const std::string& file, bool open) {
    // Three causes are told apart, most certain first: the name is taken by something that is no
    // plain file, the file cannot be read, the file cannot be written. The folder is given in
    // absolute form because a relative name does not tell the user where the program looked.
    const std::string folder = FolderOfFile(file);
    const QFileInfo info(QString::fromLocal8Bit(file.c_str()));
    // This comes before the split into reading and writing because advice about permissions helps
    // in neither case while a folder, for example, has the file's name. A name that does not exist
    // passes on to the cases below.
    if (info.exists() && !info.isFile())
        return "In the folder " + folder + ", " + BaseOfFile(file) +
               (info.isDir() ? " is a folder" : " is no plain file") +
               ": rename or remove it, or choose another name.";
    if (open)
        return "Check that you may read the file " + BaseOfFile(file) + " in the folder " + folder +
               ".";
    // From here on the file was to be written. The advice is built without its full stop, so that
    // the --user-dir hint can still be joined to the sentence; the last return adds the stop.
    std::string advice = IsReadOnlyFile(file) ? "The file " + BaseOfFile(file) + " in the folder " +
                                                    folder + " is read-only: allow writing to it"
                                              : "Check that the folder " + folder +
                                                    " exists and that you may write in it";
    // The hint is left out only when the file already lies in the user's own folder, where
    // --user-dir would change nothing. An empty UserFolder() does not suppress it.
    if (const std::string own = UserFolder(); own.empty() || own != folder)
        advice += std::string(
                      ", or start the program with --user-dir to keep its files in your "
                      "own folder (") +
                  kUserFolderText + ")";
    return advice + ".";
}

}  // namespace

// The phrases are lower case and without a full stop because PublishFailureText sets them in the
// middle of a sentence. The switch has no default, so a compiler can warn when a new stage gets no
// case.
const char* StageText(PublishStage stage) {
    switch (stage) {
        case PublishStage::ReadingSettings:
            return "reading the settings";
        case PublishStage::ReadingPassword:
            return "reading the password from the keyring";
        // Both stages lead to the same words, so a failure's text does not tell them apart;
        // DescribeFailure does, as it checks for an empty Web Page only in WritingPage.
        case PublishStage::SavingSettings:
        case PublishStage::WritingPage:
            return "creating the web page";
        case PublishStage::LoggingIn:
            return "logging in";
        case PublishStage::EnteringFolder:
            return "changing to the folder";
        case PublishStage::Uploading:
            return "uploading the page";
        case PublishStage::LoggingOut:
            return "logging out";
        case PublishStage::CheckingOnline:
            return "checking the page online";
    }
    // Reached only with a value that is none of the enumerators, such as a number cast to
    // PublishStage.
    return "publishing";
}

// Without advice there is no trailing blank. text normally ends in a full stop from FailureText,
// so the advice can follow as a sentence of its own.
std::string PublishFailure::OneLine() const {
    return advice.empty() ? text : text + " " + advice;
}

// Each test returns at once, so the order of the tests is part of the result: a new one must go
// before any broader test that would also match its exception. The casts are made on pointers,
// which give null on a mismatch instead of throwing.
PublishFailure DescribeFailure(const std::exception& e, const FailureContext& context) {
    const std::string text = PublishFailureText(e, StageText(context.stage));
    // Non-null when the exception is a protocol error. It serves the check for an empty User
    // below, as a sign that the failure came from the protocol and not from connecting.
    const auto* reply = dynamic_cast<const EProtocolError*>(&e);
    // What the protocol that threw it tells of the failure (upload/Protocols.h): a refused
    // password (FTP's 530), an SSH login refused (the password or the keys), no key to offer, a
    // name the server would not store.
    const ProtocolFailure meaning = FailureMeaning(e);
    const bool loginRefused = meaning == ProtocolFailure::PasswordRefused;
    const bool sshRefused = meaning == ProtocolFailure::LoginRefused;
    const bool noKey = meaning == ProtocolFailure::NoUsableKey;
    const std::string server = context.protocol + " server";

    // An empty setting explains a failure before the failure's kind does: an empty Web Page
    // fails as a file that cannot be created, an empty FTP Server as a name that does not
    // resolve.
    if (context.stage == PublishStage::WritingPage && context.webPage.empty())
        return EmptyField(text, "Web Page", kPageFileKey,
                          "the name of the page file, such as myip.htm");
    // Which exception was thrown does not matter here: with no server name, advice about ports or
    // firewalls would mislead.
    if (context.stage == PublishStage::LoggingIn && context.server.empty())
        return EmptyField(text, "FTP Server", kServerKey,
                          "the name of your FTP server, such as ftp.example.com");
    // An empty User is blamed only after a protocol error or a refused SSH login. A refused
    // connection or a timeout in the same stage says nothing about the user name and goes on to
    // the tests below.
    if (context.stage == PublishStage::LoggingIn && context.userEmpty &&
        (reply != nullptr || sshRefused))
        return EmptyField(text, "User", kUserKey, "your FTP login name");
    // A refused SSH login is left out on purpose of the condition: it may have been tried with
    // keys, where an empty Password is normal. It gets its own advice under sshRefused.
    if (loginRefused && context.passwordEmpty)
        return EmptyField(text, "Password", kPasswordKey, "the password of your FTP login");

    if (loginRefused)
        return {FailureKind::LoginRefused, text,
                "Check User and Password: the " + server + " " + context.server +
                    " did not accept them."};
    // passwordEmpty decides which remedy is named: without a password the keys are what the server
    // turned down, so the advice points to the public key on the server; with one, it points to
    // User and Password.
    if (sshRefused)
        return {FailureKind::LoginRefused, text,
                context.passwordEmpty
                    ? "Check User, and that the " + server + " " + context.server +
                          " has your public key for that account (in its "
                          "~/.ssh/authorized_keys), or give the Password."
                    : "Check User and Password: the " + server + " " + context.server +
                          " did not accept them."};
    if (noKey)
        return {FailureKind::LoginRefused, text,
                "Give the Password, or a key without a passphrase as the Options dialog's SFTP "
                "key file (KeyFile in section [FTP]), or run an SSH agent that holds your key."};
    // From the reply alone it cannot be told whether Protocol or Port is the wrong one, so the
    // advice shows where both are set.
    if (dynamic_cast<const EWrongProtocol*>(&e) != nullptr)
        return {FailureKind::WrongProtocol, text,
                "Protocol and Port are in section [FTP] (in the window: the Options dialog's "
                "protocol, and a port after the server's name in FTP Server, as host:port)."};
    // Returns only for a code ConnectionAdvice has words for. Other socket errors fall through to
    // the test shared with EHostNotFound further down, which must therefore stay after this one.
    if (const auto* socket = dynamic_cast<const ESocketError*>(&e))
        if (std::string advice = ConnectionAdvice(socket->ErrorCode, context); !advice.empty())
            return {FailureKind::CannotConnect, text, std::move(advice)};
    // Unlike a socket error, a lost connection is settled here for every code: when
    // ConnectionAdvice gives "", the general sentence takes its place, and the kind is
    // Disconnected either way.
    if (const auto* lost = dynamic_cast<const EConnectionLost*>(&e)) {
        std::string advice = ConnectionAdvice(lost->ErrorCode, context);
        if (advice.empty())
            advice = "The server \"" + context.server + "\" closed the connection on port " +
                     std::to_string(context.port) + ": is it the right port for " +
                     context.protocol + ", and does the server take connections from here?";
        return {FailureKind::Disconnected, text, std::move(advice)};
    }
    // ESocketError appears a second time to catch the codes without advice of their own. The kind
    // is the same CannotConnect, but the advice doubts the server's name too.
    if (dynamic_cast<const EHostNotFound*>(&e) != nullptr ||
        dynamic_cast<const ESocketError*>(&e) != nullptr)
        return {FailureKind::CannotConnect, text,
                "Check FTP Server (Server in section [FTP]): is \"" + context.server +
                    "\" the right name, and does that server take " + context.protocol +
                    " on port " + std::to_string(context.port) + "?"};
    if (dynamic_cast<const ETimedOut*>(&e) != nullptr)
        return {FailureKind::TimedOut, text,
                "Check that the " + server + " " + ServerAndPort(context) +
                    " is up and that no firewall holds its packets back; a slow server gets "
                    "more time from the Options dialog's time limit (Timeout in section [FTP])."};
    // When CanTrust() is false the advice stays empty, and OneLine then shows the failure's words
    // alone. The settings file is handed over as it was given, for HintText to name.
    if (const auto* untrusted = dynamic_cast<const EUntrustedServer*>(&e))
        return {FailureKind::Untrusted, text,
                untrusted->CanTrust() ? untrusted->HintText(context.settingsFile) : ""};
    // Refused separates a server that offers no TLS from one whose TLS did not work. The remedies
    // differ: Security=auto helps only in the first case, and for the second the advice names
    // Security=plain. Both texts say that the password then travels in clear.
    if (const auto* tls = dynamic_cast<const ETlsError*>(&e)) {
        if (tls->Refused)
            return {FailureKind::TlsRefused, text,
                    "To publish in clear, password included, choose \"Encrypt when the server "
                    "can\" as the Options dialog's FTP security (Security=auto in section "
                    "[FTP]); to keep the password safe, ask the server's provider for FTPS."};
        return {FailureKind::TlsFailed, text,
                "When the server's TLS cannot be mended, only the Options dialog's FTP security "
                "\"Never encrypt\" (Security=plain in section [FTP]) gets past it, and it sends "
                "the password in clear."};
    }
    // A server that refused every way to put the new page in the old one's place.
    if (const auto* replace = dynamic_cast<const ReplaceRefusal*>(&e))
        return {FailureKind::RemoteFile, text,
                "The " + server + " " + context.server + " refused " + replace->Refused +
                    " in that folder, so the new page could not take the old one's place: ask "
                    "its provider " +
                    replace->Remedy + "."};
    // The stage is tested as well because the advice speaks of storing the page; a refused name in
    // another stage, such as EnteringFolder, goes on to the tests below. With Web Page myip.htm
    // the example in the text ends "www gives wwwmyip.htm".
    if (meaning == ProtocolFailure::NameRefused && context.stage == PublishStage::Uploading)
        return {FailureKind::RemoteFile, text,
                "Check Remote Path (Path in section [Page]): the server was to store the page as "
                "\"" +
                    context.remoteName +
                    "\", so that folder must exist on the server, and a Remote Path without a "
                    "trailing / is the start of the file name (www gives www" +
                    context.webPage + ")."};
    // The upload itself worked in both cases. Reached true means the URL answered with another
    // page, which points to Remote Path or a cache; false means it could not be fetched, so
    // nothing is known about the page online.
    if (const auto* notOnline = dynamic_cast<const ENotOnline*>(&e)) {
        if (notOnline->Reached)
            return {FailureKind::NotOnline, text,
                    "The server took the file, but " + notOnline->Url +
                        " shows another page: is Remote Path the folder your site serves? a "
                        "cache?"};
        return {FailureKind::Unchecked, text,
                "Check the URL the page is checked at (VerifyUrl in section [Publish]) and that "
                "its web server is up."};
    }
    // The flag tells LocalFileAdvice whether reading (true) or writing (false) failed. An empty
    // Web Page has been dealt with at the top, so that cause does not get here from the
    // WritingPage stage.
    if (const auto* unreadable = dynamic_cast<const EFOpenError*>(&e))
        return {FailureKind::LocalFile, text, LocalFileAdvice(unreadable->FileName, true)};
    if (const auto* unwritable = dynamic_cast<const EFCreateError*>(&e))
        return {FailureKind::LocalFile, text, LocalFileAdvice(unwritable->FileName, false)};
    return {FailureKind::Other, text, ""};
}

std::string PublishFailedText(const PublishFailure& failure) {
    return "Publish failed: " + failure.text;
}

std::string UpdatedStatus::When() const {
    // The std::string at the front is needed: without it the first + would have two character
    // pointers as operands, which does not compile. A count of "3 of 3" adds " (3 of 3)" and an
    // empty one adds nothing.
    return std::string("Updated: ") + (offline ? "OFFLINE page, " : "") + date + " at " + time +
           (count.empty() ? "" : " (" + count + ")");
}

std::string UpdatedStatus::Text() const {
    std::string text = When();
    for (const std::string& note : notes) text += "; " + note;
    return text;
}

bool SettingsFileExists(const std::string& file) {
    return FileExists(file);
}

std::vector<std::string> MissingSettingsFileLines(const std::string& file,
                                                  const std::string& absolute,
                                                  const std::string& userFolderFile) {
    // Gives one to three lines. "hailpost.ini" looked for in /home/jo differs from its absolute
    // form and gets the second line; a name already given in that form does not. The two are
    // compared as plain text.
    std::vector<std::string> lines = {"The settings file " + file + " does not exist."};
    if (absolute != file) lines.push_back("It was looked for as " + absolute + ".");
    if (!userFolderFile.empty())
        lines.push_back("Your own folder holds one, " + userFolderFile +
                        ": add --user-dir to use it.");
    return lines;
}

// userFolderFile must be empty when there is no such file to suggest, as this function does not
// look for it. The second sentence brings its own leading blank.
std::string NewSettingsFileText(const std::string& absolute, const std::string& userFolderFile) {
    std::string text = "New settings file: " + absolute + " (the first publish makes it).";
    if (!userFolderFile.empty())
        text += " Your own folder holds one, " + userFolderFile +
                ": start Hailpost with --user-dir to use it.";
    return text;
}

// Ends with the path and no full stop, because a stop would become part of the file name when the
// command is copied. Mode 600 lets the owner read and write and nobody else.
std::string ExampleSettingsFileText(const std::string& example, const std::string& absolute) {
    return "To start from the example: install -m 600 " + example + " " + absolute;
}
