#include "cli/Actions.h"

#include <algorithm>
#include <future>
#include <utility>

#include "address/AddressReach.h"
#include "address/AddressSource.h"
#include "address/FamilyAddresses.h"
#include "publish/History.h"
#include "publish/Messages.h"
#include "publish/PageRender.h"
#include "publish/PageTemplate.h"
#include "publish/PublishRun.h"
#include "publish/Publisher.h"
#include "publish/TypedPassword.h"

namespace {

AddressAnswer CurrentAddress(const ProgramOptions& options) {
    return LookUpAddress(options.source, options.timeout);
}

// The run of one action from the command line: no event loop runs, so every wait blocks, within
// the time limit; without the window nobody is there to answer an unlock prompt, so a locked
// keyring is a failure.
std::unique_ptr<PublishRun> RunFor(const UploadTarget& target, PageTemplate& page,
                                   const std::string& file, const char* origin, std::FILE* err,
                                   bool verbose) {
    PublishRunSetup setup;
    setup.settingsFile = file;
    setup.origin = origin;
    setup.status = [err](const std::string& text) { Say(err, text); };
    setup.keyringPrompt = KeyringPrompt::Never;
    if (verbose) setup.uploader.trace = TraceLines(err);
    return MakePublishRun(target, page, std::move(setup));
}

// A failed publish or check, said as the error box says it: the failure's own words on one line,
// then what to do about it (for an untrusted certificate, the line that trusts it). Returns the
// exit status: kNotOnlineStatus when only the check online failed, else 1.
int SayFailure(const std::exception& e, const Publisher& publisher, std::FILE* err) {
    const PublishFailure failure = publisher.Failure(e);
    Say(err, failure.text);
    if (!failure.advice.empty()) Say(err, failure.advice);
    return dynamic_cast<const ENotOnline*>(&e) != nullptr ? kNotOnlineStatus : 1;
}

// --set-password's keyring half: stores password as the entry of the file's account; the settings
// file is not written. Returns the exit status.
int StorePasswordInKeyring(const std::string& file, const StoredSettings& stored,
                           const std::string& password, std::FILE* err) {
    const PageSettings& page = stored.page;
    if (page.server.empty() || page.user.empty()) {
        Say(err, "The settings file " + file +
                     " names no FTP server or no user (Server and User in section [FTP]), which "
                     "the keyring's entry is named after; nothing was changed.");
        return 2;
    }
    const UploadTarget target = UploadTargetOf(stored.Model().targets.front());
    if (!target.serverProblem.empty()) {
        Say(err, UnusableServerText(target) + " (Server in section [FTP] of " + file +
                     "); nothing was changed.");
        return 2;
    }
    const KeyringAccount account = KeyringAccountOf(target);
    const KeyringAnswer answer = WaitForKeyring([&](QObject* context, KeyringDone done) {
        WriteToKeyring(account, password, context, std::move(done), stored.options.timeout);
    });
    if (!answer.Ok()) {
        Say(err, KeyringFailureText(answer, account) + ". Nothing was changed.");
        return 1;
    }
    Say(err, "The password is stored in the desktop's keyring as \"" + KeyringEntryName(account) +
                 "\".");
    return 0;
}

}  // namespace

std::function<void(const std::string&)> TraceLines(std::FILE* stream,
                                                   std::function<std::string()> prefix) {
    return [stream, prefix = std::move(prefix)](const std::string& line) {
        Say(stream, (prefix ? prefix() : std::string()) + line);
    };
}

void Say(std::FILE* stream, const std::string& line) {
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

void SayMissingSettingsFile(const std::string& file, std::FILE* err) {
    for (const std::string& line :
         MissingSettingsFileLines(file, AbsoluteName(file), OtherUserSettingsFile(file)))
        Say(err, line);
}

bool LoadSettings(const std::string& file, StoredSettings& stored, std::FILE* err) {
    if (!SettingsFileExists(file)) {
        SayMissingSettingsFile(file, err);
        return false;
    }
    try {
        stored = SettingsFile(file).Load();
    } catch (const std::exception& e) {
        FailureContext context;
        context.settingsFile = file;
        const PublishFailure failure = DescribeFailure(e, context);
        Say(err, failure.text);
        if (!failure.advice.empty()) Say(err, failure.advice);
        return false;
    }
    if (!stored.problems.empty()) Say(err, stored.problems);
    const std::string exposed = SettingsFile(file).ExposedPasswordWarning(stored);
    if (!exposed.empty()) Say(err, exposed);
    return true;
}

bool LoadPublishSettings(const std::string& file, StoredSettings& stored, std::FILE* err) {
    UploadTarget target;
    return LoadPublishSettings(file, stored, target, err);
}

bool LoadPublishSettings(const std::string& file, StoredSettings& stored, UploadTarget& target,
                         std::FILE* err) {
    if (!LoadSettings(file, stored, err)) return false;
    if (stored.page.server.empty()) {
        Say(err, "The settings file " + file + " names no FTP server (Server in section [FTP]).");
        return false;
    }
    // The server text is read here, once, for the whole action.
    target = UploadTargetOf(stored.Model().targets.front());
    if (!target.serverProblem.empty()) {
        Say(err, UnusableServerText(target) + " (Server in section [FTP] of " + file + ").");
        return false;
    }
    if (stored.page.webPage.empty()) {
        Say(err, "The settings file " + file + " names no web page (File in section [Page]).");
        return false;
    }
    return true;
}

int PrintAddress(const std::string& file, std::FILE* out, std::FILE* err) {
    StoredSettings stored;
    // Without a settings file the defaults apply: the machine's own address.
    if (SettingsFileExists(file) && !LoadSettings(file, stored, err)) return 2;
    const AddressFamily family = stored.options.family;
    const ProgramOptions& options = stored.options;
    // Both families are asked at once: a STUN server that does not answer over one of them costs
    // its time limit once, not twice.
    std::future<AddressAnswer> ipv6;
    if (family != AddressFamily::Ipv4)
        ipv6 = std::async(std::launch::async, [&options] {
            return LookUpAddress(options.source, options.timeout, AddressFamily::Ipv6);
        });
    bool found = false;
    const auto print = [&](const AddressAnswer& answer, const std::string& missing) {
        if (answer.address.empty()) {
            Say(err, missing + answer.error + ".");
            return;
        }
        const AddressReach reach = ClassifyAddress(answer.address);
        Say(out,
            answer.address + (reach == AddressReach::Public ? "" : " (" + ReachWord(reach) + ")"));
        found = true;
    };
    if (family == AddressFamily::Ipv4) print(CurrentAddress(options), "No address: ");
    if (family == AddressFamily::Both) print(CurrentAddress(options), "No IPv4 address: ");
    if (ipv6.valid()) print(ipv6.get(), "No IPv6 address: ");
    return found ? 0 : 1;
}

namespace {

// The address to publish now, as the window's address field would have it; false (said on err)
// when none was found.
bool FindPageAddress(const StoredSettings& stored, PageAddress& found, std::FILE* err) {
    const FamilyAnswers answers =
        LookUpAddresses(stored.options.source, stored.options.timeout, stored.options.family);
    if (answers.Text().empty()) {
        Say(err, "No address to publish: " + answers.Error() + ".");
        return false;
    }
    if (answers.Missing()) Say(err, FamilyMissingText(*answers.Missing(), answers.MissingError()));
    found = PageAddress::Of(answers);
    return true;
}

// A template or JSON name that cannot be used, said on err before anything is saved or sent;
// true when both can be.
bool PageFilesUsable(const std::string& file, const UploadTarget& target, std::FILE* err) {
    const std::string problem = PageFilesProblem(file, target);
    if (problem.empty()) return true;
    Say(err, problem + ".");
    return false;
}

}  // namespace

int RenderPage(const std::string& file, bool online, std::FILE* out, std::FILE* err) {
    StoredSettings stored;
    if (!LoadSettings(file, stored, err)) return 2;
    const UploadTarget target = UploadTargetOf(stored.Model().targets.front());
    if (!PageFilesUsable(file, target, err)) return 2;
    PageAddress found;
    if (online && !FindPageAddress(stored, found, err)) return 1;
    PageTemplate page;
    std::string bytes;
    try {
        bytes = PageBytes(file, target, PageFactsNow(stored.page, online, found), page);
    } catch (const std::exception& e) {
        Say(err, FailureText(e.what()));
        return 2;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fflush(out);
    return 0;
}

int PublishOnce(const std::string& file, bool online, std::FILE* err, bool verbose) {
    StoredSettings stored;
    UploadTarget target;
    if (!LoadPublishSettings(file, stored, target, err)) return 2;
    if (!PageFilesUsable(file, target, err)) return 2;
    PageSettings settings = stored.page;
    PageAddress found;
    // The address field's text in the window: the address source's answer now.
    if (online && !FindPageAddress(stored, found, err)) return 1;
    PageTemplate page;
    const std::unique_ptr<PublishRun> run = RunFor(
        target, page, file, online ? "hailpost --publish" : "hailpost --offline", err, verbose);
    Publisher& publisher = run->Publish();
    try {
        // What the file holds is published; the address found now is all it changes.
        Say(err, publisher.Publish(settings, online,
                                   online ? PublishSaves::Address : PublishSaves::Nothing, found));
        return 0;
    } catch (const std::exception& e) {
        return SayFailure(e, publisher, err);
    }
}

int PrintHistory(const std::string& file, std::FILE* out, std::FILE* err) {
    const std::string history = HistoryFileOf(file);
    const HistoryText text = ReadHistory(history);
    if (!text.exists) {
        if (!SettingsFileExists(file)) {
            SayMissingSettingsFile(file, err);
            return 2;
        }
        Say(err, "No publish has been recorded yet: the history is kept in " +
                     AbsoluteName(history) + ".");
        return 0;
    }
    if (!text.error.empty()) {
        Say(err, FailureText(text.error));
        return 1;
    }
    std::fwrite(text.lines.data(), 1, text.lines.size(), out);
    std::fflush(out);
    return 0;
}

int CheckSettings(const std::string& file, std::FILE* out, std::FILE* err, bool verbose) {
    StoredSettings stored;
    UploadTarget target;
    if (!LoadPublishSettings(file, stored, target, err)) return 2;
    if (!PageFilesUsable(file, target, err)) return 2;
    PageTemplate page;
    const std::unique_ptr<PublishRun> run =
        RunFor(target, page, file, "hailpost --check", err, verbose);
    Publisher& publisher = run->Publish();
    try {
        Say(out, publisher.Check(stored.page));
        return 0;
    } catch (const std::exception& e) {
        return SayFailure(e, publisher, err);
    }
}

int SetPassword(const std::string& file, std::FILE* err) {
    const SettingsFile settings(file);
    StoredSettings stored;
    try {
        stored = settings.Load();
    } catch (const std::exception& e) {
        Say(err, FailureText(e.what()));
        return 2;
    }
    const PageSettings& page = stored.page;
    const std::string prompt = "FTP password" +
                               (page.user.empty() ? std::string() : " for " + page.user) +
                               (page.server.empty() ? std::string() : " on " + page.server) + ": ";
    TypedPassword typed = ReadTypedPassword(0, [&] {
        std::fputs(prompt.c_str(), err);
        std::fflush(err);
    });
    // The line end typed at the terminal, which it did not show.
    if (typed.fromTerminal) Say(err, "");
    std::string& password = typed.password;
    std::string refused = typed.refused;
    const bool keyring = stored.options.passwordStore == PasswordStore::Keyring;
    SettingsChange change;
    if (refused.empty() && !keyring) {
        try {
            change = SettingsChange::Password(password);
        } catch (const std::exception& e) {
            refused = e.what();
        }
    }
    if (!refused.empty()) {
        std::fill(password.begin(), password.end(), '\0');
        Say(err, refused + "; nothing was changed.");
        return 1;
    }
    if (keyring) {
        const int status = StorePasswordInKeyring(file, stored, password, err);
        std::fill(password.begin(), password.end(), '\0');
        return status;
    }
    std::fill(password.begin(), password.end(), '\0');
    try {
        stored = settings.Save(change);
    } catch (const std::exception& e) {
        Say(err, FailureText(e.what()) + " Nothing was changed.");
        return 2;
    }
    Say(err, "The password is stored, scrambled, in " + file + ".");
    const std::string exposed = settings.ExposedPasswordWarning(stored);
    if (!exposed.empty()) Say(err, exposed);
    return 0;
}
