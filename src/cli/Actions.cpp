#include "cli/Actions.h"

#include "net/AddressReach.h"
#include "net/AddressSource.h"
#include "platform/Files.h"
#include "publish/Messages.h"
#include "publish/PageTemplate.h"
#include "publish/Publisher.h"
#include "publish/TrustOffer.h"
#include "publish/Uploaders.h"

namespace {

AddressAnswer CurrentAddress(const ProgramOptions& options) {
    return LookUpAddress(options.source, options.timeout);
}

}  // namespace

void Say(std::FILE* stream, const std::string& line) {
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

bool LoadSettings(const std::string& file, StoredSettings& stored, std::FILE* err) {
    if (!FileExists(file)) {
        Say(err, "The settings file " + file + " does not exist.");
        return false;
    }
    try {
        stored = SettingsFile(file).Load();
    } catch (const std::exception& e) {
        Say(err, FailureText(e.what()));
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
    // No event loop runs here: every wait blocks, within the time limit.
    const std::unique_ptr<Uploader> uploader = MakeUploader(stored.options, {});
    PageTemplate page;
    Publisher publisher(*uploader, page, file, [err](const std::string& text) { Say(err, text); });
    try {
        // What the file holds is published; the address found now is all it changes.
        Say(err, publisher.Publish(settings, online,
                                   online ? PublishSaves::Address : PublishSaves::Nothing));
        return 0;
    } catch (const EUntrustedServer& e) {
        Say(err, PublishFailureText(e, publisher.Doing()));
        if (e.CanTrust()) Say(err, e.HintText(file));
        return 1;
    } catch (const std::exception& e) {
        Say(err, PublishFailureText(e, publisher.Doing()));
        return 1;
    }
}
