/*
 * Runs the program's windowless actions: it checks the arguments, loads the settings file and then
 * prints the address, publishes once or keeps watching. RunCommandLine picks the action and hands
 * back its exit status: 0 for done, 1 for an address or publish that failed, 2 for bad usage or
 * unusable settings. The address goes to out, while reasons and progress go to err, so a script
 * can read out alone. One-time publishes block on each wait, whereas Watch runs an event loop in
 * which the timer, the signal notifier and a waiting publish interleave and share flags and
 * addresses.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <cstring>
#include <optional>

#include "BuildSettings.h"
#include "app/AutoPublish.h"
#include "app/BackgroundLookup.h"
#include "app/Form1.h"
#include "app/OptionsDialog.h"
#include "app/Publisher.h"
#include "net/AddressReach.h"
#include "net/AddressSource.h"
#include "net/CurrentAddress.h"
#include "net/FtpSecurity.h"
#include "net/TcpIpErrors.h"
#include "platform/Files.h"
#include "platform/Signals.h"
#include "settings/myInifiles.h"

namespace {

// Compared as whole words with the raw arguments. --config and --user-dir are left out because
// they do not choose an action and also apply to the window.
const char* const kWindowlessOptions[] = {"--address", "--publish", "--offline", "--watch",
                                          "--help",    "-h",        "--version", "-v"};

// Flushes after each line, so a log or pipe shows it at once even while Watch keeps running for
// days.
void Say(std::FILE* stream, const std::string& line) {
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

// Filled by LoadSettings. After a false return it may be half filled, since page is assigned
// before the options are read, so callers drop it.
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
    // Collects complaints that do not prevent loading. They are said in one line at the end and
    // the result is still true; the joining space is added only when the options already left some
    // text.
    std::string problems;
    try {
        IniOpen(file);
        stored.page = ReadPageSettings();
        stored.options = ReadProgramOptions(&problems);
        const std::string zeroByte = ZeroByteNote(file);
        if (!zeroByte.empty()) problems += (problems.empty() ? "" : " ") + zeroByte;
        IniClose();
    } catch (const std::exception& e) {
        Say(err, TForm1::ErrorBoxText(e.what()));
        return false;
    }
    if (!problems.empty()) Say(err, problems);
    return true;
}

// The parser's complaint about the source text is dropped here. A lookup that fails shows as an
// empty address with the reason in the answer's error, which callers must test before using it.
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
    // A public address is printed bare; any other gets a word in brackets after a space, so the
    // text before the first space is the address in both cases.
    const AddressReach reach = ClassifyAddress(answer.address);
    Say(out, answer.address + (reach == AddressReach::Public ? "" : " (" + ReachWord(reach) + ")"));
    return 0;
}

// The settings of a publish: false (with the reason said) when the file is missing, unreadable
// or names no server or page.
bool LoadPublishSettings(const std::string& file, StoredSettings& stored, std::FILE* err) {
    // Tests just the two fields without which there is nowhere to publish. Doing it before any
    // connection or lookup turns an incomplete file into status 2 instead of a failed publish.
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

// What a publish's failure says, as the error box would.
std::string FailureText(const std::exception& e, const Publisher& publisher) {
    // An exception may carry an empty message; the box would then say nothing, so the step the
    // publisher reports stands in for it.
    const std::string message = e.what();
    return TForm1::ErrorBoxText(!message.empty()
                                    ? message
                                    : std::string("The publish failed while ") + publisher.Doing() +
                                          ", without a reason given");
}

// How a publish protects its FTP connection, from the settings file's options.
FtpProtection Protection(const ProgramOptions& options) {
    return {options.security, options.fingerprint};
}

// How a user trusts a certificate nothing vouches for: nothing is trusted unless they say so.
std::string TrustHint(const EUntrustedCertificate& e, const std::string& file) {
    // Prefers the canonical spelling for the line the user is to copy, and falls back to the
    // fingerprint as the exception carries it when there is no canonical form.
    const std::optional<std::string> canonical = CanonicalFingerprint(e.Fingerprint);
    return "If this is your FTP server's own certificate, trust it with the line Fingerprint=" +
           canonical.value_or(e.Fingerprint) + " in section [FTP] of " + file +
           " (or with the window's Options dialog), then publish again.";
}

// One publish from the settings file, by the window's own road.
int PublishOnce(const std::string& file, bool online, std::FILE* err) {
    StoredSettings stored;
    if (!LoadPublishSettings(file, stored, err)) return 2;
    PageSettings settings = stored.page;
    // The OFFLINE page skips the lookup, so it can be published even when no address can be found;
    // settings then keeps the address stored in the file.
    if (online) {
        // The address field's text in the window: the address source's answer now.
        const AddressAnswer answer = CurrentAddress(stored.options);
        if (answer.address.empty()) {
            Say(err, "No address to publish: " + answer.error + ".");
            return 1;
        }
        settings.address = answer.address;
    }
    // ftp and page are declared before publisher, which is built on them, so they are destroyed
    // after it.
    T_FTP ftp;
    ftp.Async = false;  // no event loop runs here: every wait blocks, within the time limit
    ftp.Timeout = stored.options.timeout;
    ftp.Port = stored.options.port;
    PageTemplate page;
    Publisher publisher(ftp, page, file, Protection(stored.options),
                        [err](const std::string& text) { Say(err, text); });
    try {
        Say(err, publisher.Publish(settings, online));
        // This handler must stand before the general one: the exception is a std::exception too,
        // and the other order would lose the hint on trusting the certificate.
        return 0;
    } catch (const EUntrustedCertificate& e) {
        Say(err, FailureText(e, publisher));
        Say(err, TrustHint(e, file));
        return 1;
    } catch (const std::exception& e) {
        Say(err, FailureText(e, publisher));
        return 1;
    }
}

// --user-dir: $XDG_CONFIG_HOME/hailpost (~/.config/hailpost by default) becomes the working folder,
// made for the user alone when it is new. False (with the reason said) when it cannot be.
bool EnterUserFolder(std::FILE* err) {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) {
        Say(err, "No folder for the settings: neither XDG_CONFIG_HOME nor HOME is set.");
        return false;
    }
    const QString folder = base + "/hailpost";
    // Noted before mkpath, because afterwards the folder exists either way. A folder the user
    // already had keeps its permissions; just a new one is narrowed to its owner.
    const bool existed = QDir(folder).exists();
    if (!existed && !QDir().mkpath(folder)) {
        Say(err, "Cannot create the folder " + folder.toStdString() + ".");
        return false;
    }
    if (!existed)
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // From here on relative names, including one given with --config, are resolved in this folder.
    if (!QDir::setCurrent(folder)) {
        Say(err, "Cannot work in the folder " + folder.toStdString() + ".");
        return false;
    }
    return true;
}

std::string Stamp() {
    return QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString() + " ";
}

// No window: the address is looked at every second and published when it changed (as the
// window's OnChange does); SIGTERM or SIGINT ends the watch, with the OFFLINE page first when
// OfflineOnExit is set. One line to err per publish or failure.
int Watch(const std::string& file, std::FILE* err) {
    // The page and options are read once; later edits to them take effect when the watch is
    // started again.
    StoredSettings stored;
    if (!LoadPublishSettings(file, stored, err)) return 2;
    AddressSource source;
    std::string ignored;
    ParseAddressSource(stored.options.addressSource, source, ignored);

    T_FTP ftp;
    ftp.Async = true;  // waits run the event loop, so a signal is seen while a publish waits
    ftp.Timeout = stored.options.timeout;
    ftp.Port = stored.options.port;
    PageTemplate page;
    // Notes from the publisher are discarded here; the one on an unprotected connection is added
    // to the line that reports the publish instead, keeping one line per event.
    Publisher publisher(ftp, page, file, Protection(stored.options), [](const std::string&) {});
    const AutoPublish::Timing timing = AutoPublish::TimingInForce();
    AutoPublish autoPublish(stored.page.address, timing);
    // Both flags are shared by the timer, the signal handler and publishNow. A waiting publish
    // runs the event loop, so the other two can run in the middle of it and must see its state.
    bool stopping = false;
    bool publishing = false;

    // The address: the machine's own every second; a public source at start, when the own
    // address changes and every five minutes (the window's rhythm).
    std::string address, ownAddress;
    QElapsedTimer sincePublicLookup;
    // A failed public lookup leaves the last known address in place, so a short outage does not
    // look like a change of address.
    BackgroundLookup publicLookup(
        [source, seconds = stored.options.timeout] { return LookUpAddress(source, seconds); },
        [&](const AddressAnswer& answer) {
            if (!answer.address.empty()) address = answer.address;
        });
    BackgroundLookup ownLookup(
        [] {
            return AddressAnswer{GetCurrentAddress(), ""};
        },
        [&](const AddressAnswer& answer) {
            // With the machine's own address as source, the answer is taken as it is, even when
            // empty. The public lookup is not involved.
            if (!source.IsPublicLookup()) {
                address = answer.address;
                return;
            }
            // The first answer always asks the public source, as the timer is not yet valid.
            // Later, with a five-minute interval, an unchanged own address asks nothing at 299 s
            // and asks again at 300 s. Start comes last in the condition so that it runs only when
            // a lookup is due, and the timer restarts only when Start accepted.
            const bool changed = answer.address != ownAddress;
            ownAddress = answer.address;
            if ((changed || !sincePublicLookup.isValid() ||
                 sincePublicLookup.elapsed() >= timing.publicLookup.count()) &&
                publicLookup.Start())
                sincePublicLookup.start();
        });

    auto publishNow = [&] {
        const auto now = AutoPublish::Clock::now();
        // Reported before the guard below, so an address that changes during a publish is still
        // noted.
        autoPublish.AddressSeen(address, now);
        if (publishing || stopping || !autoPublish.Due(now)) return;
        PageSettings settings = stored.page;
        settings.address = autoPublish.Pending();
        // Must be set before Publish: its waits let the next tick call this function again, and
        // the guard above then turns that call away instead of starting a second publish on the
        // same ftp.
        publishing = true;
        autoPublish.Started();
        try {
            publisher.Publish(settings, true);
            // Reports the address copied before the publish, not the shared variable, which a
            // lookup may have changed while Publish waited.
            autoPublish.Succeeded(settings.address);
            Say(err, Stamp() + "published " + settings.address +
                         (publisher.WentInClear() ? std::string("; ") + kInClearNote : ""));
        } catch (const std::exception& e) {
            // Takes a fresh time, since now dates from before the attempt, which may have lasted
            // up to the time limit or longer.
            const auto pause = autoPublish.Failed(AutoPublish::Clock::now());
            // Once stopping, the failure is most likely the cancellation asked for by the signal,
            // so it is not logged as an error.
            if (!stopping)
                Say(err, Stamp() + "publishing " + settings.address +
                             " failed: " + FailureText(e, publisher) + " Next try in " +
                             std::to_string(
                                 std::chrono::duration_cast<std::chrono::seconds>(pause).count()) +
                             " s.");
        }
        publishing = false;
        // The signal handler leaves quitting to this line when a publish is under way, so the loop
        // ends after Publish has unwound, whether it failed or still succeeded.
        if (stopping) QCoreApplication::quit();
    };

    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ownLookup.Start();
        publishNow();
    });
    const int terminations = TerminationSignalDescriptor();
    QSocketNotifier signalled(terminations, QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, [&] {
        // Taken before the stopping test, so repeated signals are consumed too; a descriptor left
        // readable would keep activating the notifier.
        TakeTerminationSignals();
        if (stopping) return;
        stopping = true;
        // A publish under way ends at its next wait and quits the loop as it unwinds.
        if (publishing)
            ftp.Cancel();
        else
            QCoreApplication::quit();
    });
    Say(err, Stamp() + "watching the address for " + file);
    // Asks at once instead of waiting a second for the first tick.
    ownLookup.Start();
    tick.start();
    QCoreApplication::exec();
    // The OFFLINE publish below runs the event loop again; a ticking timer would start further
    // lookups during it. stopping stays true, so another signal does not cancel that last publish.
    tick.stop();

    if (stored.options.offlineOnExit) {
        PageSettings settings = stored.page;
        try {
            publisher.Publish(settings, false);
            Say(err, Stamp() + "published the OFFLINE page" +
                         (publisher.WentInClear() ? std::string("; ") + kInClearNote : ""));
        } catch (const std::exception& e) {
            // A failed OFFLINE page is reported but does not change the status: the watch still
            // ends with 0.
            Say(err, Stamp() + "publishing the OFFLINE page failed: " + FailureText(e, publisher));
        }
    }
    Say(err, Stamp() + "stopped");
    return 0;
}

}  // namespace

// Works on plain argv, so it needs no Qt application object. For example, "--config x --watch"
// gives true and "--config x" gives false.
bool IsWindowlessAction(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        for (const char* option : kWindowlessOptions)
            if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

// When no action is given and nothing is wrong, status keeps its initial value and settingsFile
// tells the caller which file to use.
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
    const QCommandLineOption watch(
        "watch",
        "Without a window: publish whenever the address changes, until SIGTERM or "
        "SIGINT (then the OFFLINE page first when OfflineOnExit is set).");
    const QCommandLineOption config(
        "config",
        "Use FILE for the settings instead of hailpost.ini in the working folder; the "
        "page file is written beside it.",
        "FILE");
    const QCommandLineOption userDir(
        "user-dir",
        "Work in $XDG_CONFIG_HOME/hailpost (~/.config/hailpost by default; made for "
        "you alone when new): the settings file and the page file live there.");
    for (const QCommandLineOption& option : {address, publish, offline, watch, config, userDir})
        parser.addOption(option);
    auto usage = [&](const std::string& problem) {
        Say(err, problem);
        Say(err, "Try 'hailpost --help'.");
        outcome.status = 2;
        return outcome;
    };
    // parse only reports errors, whereas process would print and exit by itself; help and version
    // are therefore handled below, with the caller's streams.
    if (!parser.parse(arguments)) return usage(parser.errorText().toStdString());
    if (!parser.positionalArguments().isEmpty())
        return usage("Unexpected argument: " + parser.positionalArguments().front().toStdString());
    // Help and version skip this step, so asking for them creates no folder. It comes before the
    // actions because they open the settings file by a name that may be relative.
    if (parser.isSet(userDir) && !parser.isSet(help) && !parser.isSet(version) &&
        !EnterUserFolder(err)) {
        outcome.status = 2;
        return outcome;
    }
    if (parser.isSet(config)) outcome.settingsFile = parser.value(config).toStdString();
    if (outcome.settingsFile.empty()) return usage("--config needs a file name");
    // Each isSet counts as 0 or 1, so "--publish --watch" adds up to 2 and is refused.
    const int actions =
        parser.isSet(address) + parser.isSet(publish) + parser.isSet(offline) + parser.isSet(watch);
    if (actions > 1) return usage("Give one of --address, --publish, --offline and --watch");
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toStdString().c_str(), out);
        outcome.status = 0;
    } else if (parser.isSet(version)) {
        Say(out, std::string("hailpost ") + kProgramVersion);
        outcome.status = 0;
    } else if (parser.isSet(address)) {
        outcome.status = PrintAddress(outcome.settingsFile, out, err);
    } else if (parser.isSet(watch)) {
        outcome.status = Watch(outcome.settingsFile, err);
    } else if (parser.isSet(publish) || parser.isSet(offline)) {
        // Exactly one of the two is set at this point, so a false value for publish means the
        // OFFLINE page.
        outcome.status = PublishOnce(outcome.settingsFile, parser.isSet(publish), err);
    }
    return outcome;
}
