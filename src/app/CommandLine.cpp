#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <cstring>

#include "BuildSettings.h"
#include "app/Form1.h"
#include "app/OptionsDialog.h"
#include "app/Publisher.h"
#include "net/AddressReach.h"
#include "net/AddressSource.h"
#include "platform/Files.h"
#include "settings/myInifiles.h"

namespace {

const char* const kWindowlessOptions[] = {"--address", "--publish", "--offline", "--help",
                                          "-h",        "--version", "-v"};

void Say(std::FILE* stream, const std::string& line) {
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

struct StoredSettings {
    PageSettings page;
    ProgramOptions options;
};

// The settings file's contents; false (with the reason said) when it is missing or unreadable.
bool LoadSettings(const std::string& file, StoredSettings& stored, std::FILE* err) {
    if (!FileExists(file)) {
        Say(err, "The settings file " + file + " does not exist.");
        return false;
    }
    std::string problems;
    try {
        IniOpen(file);
        stored.page = ReadPageSettings();
        stored.options = ReadProgramOptions(&problems);
        IniClose();
    } catch (const std::exception& e) {
        Say(err, TForm1::ErrorBoxText(e.what()));
        return false;
    }
    if (!problems.empty()) Say(err, problems);
    return true;
}

AddressAnswer CurrentAddress(const ProgramOptions& options) {
    AddressSource source;
    std::string ignored;
    ParseAddressSource(options.addressSource, source, ignored);
    return LookUpAddress(source, options.timeout);
}

// The address the window would publish now: the settings file's address source asked once.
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

// One publish from the settings file, by the window's own road.
int PublishOnce(const std::string& file, bool online, std::FILE* err) {
    StoredSettings stored;
    if (!LoadSettings(file, stored, err)) return 2;
    if (stored.page.server.empty()) {
        Say(err, "The settings file " + file + " names no FTP server (Server in section [FTP]).");
        return 2;
    }
    if (stored.page.webPage.empty()) {
        Say(err, "The settings file " + file + " names no web page (File in section [Page]).");
        return 2;
    }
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
    Publisher publisher(ftp, page, file, [err](const std::string& text) { Say(err, text); });
    try {
        Say(err, publisher.Publish(settings, online));
        return 0;
    } catch (const std::exception& e) {
        const std::string message = e.what();
        Say(err, TForm1::ErrorBoxText(!message.empty()
                                          ? message
                                          : std::string("The publish failed while ") +
                                                publisher.Doing() + ", without a reason given"));
        return 1;
    }
}

}  // namespace

bool IsWindowlessAction(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        for (const char* option : kWindowlessOptions)
            if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

CommandLineOutcome RunCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err) {
    CommandLineOutcome outcome;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Publishes this computer's Internet address on a web page by FTP. Without an action, "
        "opens the window.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption address(
        "address",
        "Print the address the window would publish now, and why nobody outside can "
        "reach it when that is so.");
    const QCommandLineOption publish("publish", "Publish the page with the address once.");
    const QCommandLineOption offline("offline", "Publish the OFFLINE page once.");
    const QCommandLineOption config(
        "config",
        "Use FILE for the settings instead of hailpost.ini in the working folder; the "
        "page file is written beside it.",
        "FILE");
    for (const QCommandLineOption& option : {address, publish, offline, config})
        parser.addOption(option);
    auto usage = [&](const std::string& problem) {
        Say(err, problem);
        Say(err, "Try 'hailpost --help'.");
        outcome.status = 2;
        return outcome;
    };
    if (!parser.parse(arguments)) return usage(parser.errorText().toStdString());
    if (!parser.positionalArguments().isEmpty())
        return usage("Unexpected argument: " + parser.positionalArguments().front().toStdString());
    if (parser.isSet(config)) outcome.settingsFile = parser.value(config).toStdString();
    if (outcome.settingsFile.empty()) return usage("--config needs a file name");
    const int actions = parser.isSet(address) + parser.isSet(publish) + parser.isSet(offline);
    if (actions > 1) return usage("Give one of --address, --publish and --offline");
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toStdString().c_str(), out);
        outcome.status = 0;
    } else if (parser.isSet(version)) {
        Say(out, std::string("hailpost ") + kProgramVersion);
        outcome.status = 0;
    } else if (parser.isSet(address)) {
        outcome.status = PrintAddress(outcome.settingsFile, out, err);
    } else if (parser.isSet(publish) || parser.isSet(offline)) {
        outcome.status = PublishOnce(outcome.settingsFile, parser.isSet(publish), err);
    }
    return outcome;
}
