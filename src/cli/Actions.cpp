#include "cli/Actions.h"

#include "net/AddressReach.h"
#include "net/AddressSource.h"
#include "net/TcpIpErrors.h"
#include "platform/Files.h"
#include "publish/History.h"
#include "publish/Messages.h"
#include "publish/PageTemplate.h"
#include "publish/Publisher.h"

namespace {

AddressAnswer CurrentAddress(const ProgramOptions& options) {
    return LookUpAddress(options.source, options.timeout);
}

}  // namespace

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
    if (!FileExists(file)) {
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
    return true;
}

bool LoadPublishSettings(const std::string& file, StoredSettings& stored, std::FILE* err) {
    if (!LoadSettings(file, stored, err)) return false;
    if (stored.page.server.empty()) {
        Say(err, "The settings file " + file + " names no FTP server (Server in section [FTP]).");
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
    if (FileExists(file) && !LoadSettings(file, stored, err)) return 2;
    const AddressAnswer answer = CurrentAddress(stored.options);
    if (answer.address.empty()) {
        Say(err, "No address: " + answer.error + ".");
        return 1;
    }
    const AddressReach reach = ClassifyAddress(answer.address);
    Say(out, answer.address + (reach == AddressReach::Public ? "" : " (" + ReachWord(reach) + ")"));
    return 0;
}

int PublishOnce(const std::string& file, bool online, std::FILE* err) {
    StoredSettings stored;
    if (!LoadPublishSettings(file, stored, err)) return 2;
    PageSettings settings = stored.page;
    if (online) {
        // The address field's text in the window: the address source's answer now.
        const AddressAnswer answer = CurrentAddress(stored.options);
        if (answer.address.empty()) {
            Say(err, "No address to publish: " + answer.error + ".");
            return 1;
        }
        settings.address = answer.address;
    }
    T_FTP ftp;
    ftp.Async = false;  // no event loop runs here: every wait blocks, within the time limit
    ftp.Timeout = stored.options.timeout;
    ftp.Port = stored.options.port;
    PageTemplate page;
    Publisher publisher(
        ftp, page, file, {stored.options.security, stored.options.fingerprint},
        [err](const std::string& text) { Say(err, text); },
        online ? "hailpost --publish" : "hailpost --offline");
    try {
        // What the file holds is published; the address found now is all it changes.
        Say(err, publisher.Publish(settings, online,
                                   online ? PublishSaves::Address : PublishSaves::Nothing));
        return 0;
    } catch (const std::exception& e) {
        // The failure's own words, then what to do about it (for an untrusted certificate, the
        // line that trusts it).
        const PublishFailure failure = publisher.Failure(e);
        Say(err, failure.text);
        if (!failure.advice.empty()) Say(err, failure.advice);
        return 1;
    }
}

int PrintHistory(const std::string& file, std::FILE* out, std::FILE* err) {
    const std::string history = HistoryFileOf(file);
    if (!FileExists(history)) {
        if (!FileExists(file)) {
            SayMissingSettingsFile(file, err);
            return 2;
        }
        Say(err, "No publish has been recorded yet: the history is kept in " +
                     AbsoluteName(history) + ".");
        return 0;
    }
    try {
        const std::string lines = ReadWholeFile(history);
        std::fwrite(lines.data(), 1, lines.size(), out);
        std::fflush(out);
        return 0;
    } catch (const std::exception& e) {
        Say(err, FailureText(e.what()));
        return 1;
    }
}
