#include "cli/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <utility>
#include <vector>

#include "BuildSettings.h"
#include "cli/Actions.h"

namespace {

using Kind = CommandOption::Kind;
using Action = CommandAction;

const char* const kDescription =
    "Publishes this computer's Internet address on a web page by FTP. Without an action, opens "
    "the window.";

// The help's last lines: what the exit status says, and where the rest is told.
const char* const kHelpEnd =
    "\nExit status: 0 done; 1 the publish or check failed, or no address was found; 2 a usage "
    "error or a settings file that cannot be used; 3 the page was uploaded but the check online "
    "failed.\nThe settings file and more: man hailpost\n";

}  // namespace

// The help lists the rows in this order; Qt's own options only with --help-all.
const CommandOption kCommandOptions[] = {
    {"h,help", nullptr, "Displays help on commandline options.", Kind::Action, Action::Help, false},
    {"help-all", nullptr, "Displays help including Qt specific options.", Kind::Action,
     Action::HelpAll, false},
    {"v,version", nullptr, "Displays version information.", Kind::Action, Action::Version, false},
    {"address", nullptr,
     "Print the address the window would publish now, and why nobody outside can reach it when "
     "that is so.",
     Kind::Action, Action::Address, false},
    {"publish", nullptr, "Publish the page with the address once.", Kind::Action, Action::Publish,
     false},
    {"offline", nullptr, "Publish the OFFLINE page once.", Kind::Action, Action::Offline, false},
    {"watch", nullptr,
     "Without a window: publish whenever the address changes, until SIGTERM or SIGINT (then the "
     "OFFLINE page first when OfflineOnExit is set).",
     Kind::Action, Action::Watch, false},
    {"history", nullptr,
     "Print the history of publishes: history.log beside the settings file, one line each, the "
     "newest last.",
     Kind::Action, Action::History, false},
    {"status", nullptr,
     "Print where the publishing stands: what the page shows and since when, the address now, "
     "the last attempt and failure, the watch's next check; exit 1 when the page is stale or "
     "the last attempt failed.",
     Kind::Action, Action::Status, false},
    {"check", nullptr,
     "Check the settings without publishing: log in to the FTP server, enter the folder the page "
     "goes to, log out, and say what was found.",
     Kind::Action, Action::Check, false},
    {"test-notify", nullptr,
     "Send one test message through every notification channel of the settings file (mail, "
     "webhook, command) and print each one's outcome; exit 1 when any of them failed.",
     Kind::Action, Action::TestNotify, false},
    {"render", nullptr,
     "Print the page a publish would upload now (with --offline: the OFFLINE page), exactly as "
     "its bytes are, without uploading or saving anything.",
     Kind::Action, Action::Render, false},
    {"set-password", nullptr,
     "Store the FTP password read from standard input (one line; not shown when typed at a "
     "terminal), scrambled, in the settings file, which is made for you alone when missing.",
     Kind::Action, Action::SetPassword, false},
    {"verbose", nullptr,
     "With --publish, --offline, --check or --watch: show the FTP dialogue on standard error (the "
     "password masked).",
     Kind::Modifier, Action::Window, false},
    {"target", "NAME",
     "With --publish, --offline or --check: only the target NAME (main: the first, [FTP]; "
     "another: its section [Target NAME]) instead of every target; with --set-password: the "
     "password of that target.",
     Kind::Modifier, Action::Window, false},
    {"config", "FILE",
     "Use FILE for the settings instead of hailpost.ini in the working folder; the page file is "
     "written beside it.",
     Kind::Modifier, Action::Window, false},
    {"hidden", nullptr,
     "With the window: start hidden to the system tray when [Window] HideToTray is set and a "
     "tray is there (as the entry Start at login writes does); otherwise the window shows.",
     Kind::Modifier, Action::Window, false},
    {"user-dir", nullptr,
     "Work in $XDG_CONFIG_HOME/hailpost (~/.config/hailpost by default; made for you alone when "
     "new): the settings file and the page file live there.",
     Kind::Modifier, Action::Window, false},
    // Qt's options for the window, which the toolkit reads from the same arguments.
    {"platform", "name[:options]", "Qt: the platform plugin (xcb, wayland, offscreen, ...).",
     Kind::Toolkit, Action::Window, true},
    {"platformpluginpath", "path", "Qt: where to look for platform plugins.", Kind::Toolkit,
     Action::Window, true},
    {"platformtheme", "theme", "Qt: the platform theme.", Kind::Toolkit, Action::Window, true},
    {"plugin", "plugin", "Qt: an additional plugin to load.", Kind::Toolkit, Action::Window, true},
    {"qwindowgeometry,geometry", "geometry", "Qt: the window's geometry.", Kind::Toolkit,
     Action::Window, true},
    {"qwindowtitle,title", "title", "Qt: the window's title.", Kind::Toolkit, Action::Window, true},
    {"qwindowicon,icon", "icon", "Qt: the window's icon.", Kind::Toolkit, Action::Window, true},
    {"session", "session", "Qt: the session to restore.", Kind::Toolkit, Action::Window, true},
    {"display", "display", "Qt: the X display to use.", Kind::Toolkit, Action::Window, true},
    {"name", "name", "Qt: the application name the window system sees.", Kind::Toolkit,
     Action::Window, true},
    {"visual", "visual", "Qt: the X visual.", Kind::Toolkit, Action::Window, true},
    {"style", "style", "Qt: the widget style.", Kind::Toolkit, Action::Window, true},
    {"stylesheet", "file", "Qt: a style sheet for the widgets.", Kind::Toolkit, Action::Window,
     true},
    {"qmljsdebugger", "settings", "Qt: the QML debugger.", Kind::Toolkit, Action::Window, true},
    {"reverse", nullptr, "Qt: right-to-left layout.", Kind::Toolkit, Action::Window, true},
    {"widgetcount", nullptr, "Qt: counts the widgets left at the end.", Kind::Toolkit,
     Action::Window, true},
    {"nograb", nullptr, "Qt: never grab the mouse or keyboard.", Kind::Toolkit, Action::Window,
     true},
    {"dograb", nullptr, "Qt: grab even when running in a debugger.", Kind::Toolkit, Action::Window,
     true},
    {"sync", nullptr, "Qt: synchronous X calls.", Kind::Toolkit, Action::Window, true},
    {"testability", nullptr, "Qt: load the testability plugin.", Kind::Toolkit, Action::Window,
     true},
};
// The header declares the array without a bound, so other files can't take its size; this count is
// how they learn it.
const std::size_t kCommandOptionCount = std::size(kCommandOptions);

namespace {

// Splitting "h,help" at the comma gives one option that answers to both names. A row with a
// valueName makes an option that requires a value; a null valueName makes a plain switch.
QCommandLineOption OptionOf(const CommandOption& row) {
    const QStringList names = QString::fromLatin1(row.names).split(',');
    QCommandLineOption option =
        row.valueName != nullptr ? QCommandLineOption(names, QString::fromLatin1(row.description),
                                                      QString::fromLatin1(row.valueName))
                                 : QCommandLineOption(names, QString::fromLatin1(row.description));
    // Qt's rows still parse, but helpText() leaves them out; HelpText lists them itself when
    // asked.
    if (row.kind == Kind::Toolkit) option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

// A parser that knows every row. Qt's options are words after one dash ("-platform"), so such a
// word is one option, never a run of one-letter ones.
struct TableParser {
    QCommandLineParser parser;
    // Runs parallel to kCommandOptions: options[i] belongs to row i. The constructor keeps this by
    // adding one option per row in table order, and lookups by index rely on it.
    std::vector<QCommandLineOption> options;

    TableParser() {
        parser.setApplicationDescription(QString::fromLatin1(kDescription));
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        for (const CommandOption& row : kCommandOptions) {
            options.push_back(OptionOf(row));
            parser.addOption(options.back());
        }
    }
    // Finds a row by one of its comma-separated names, so "h" and "help" give the same option. A
    // name found in no row yields the first row's option instead of an error, so callers must pass
    // names spelled as in the table.
    const QCommandLineOption& Option(const char* name) const {
        for (std::size_t i = 0; i < kCommandOptionCount; ++i)
            if (QString::fromLatin1(kCommandOptions[i].names).split(',').contains(name))
                return options[i];
        return options.front();
    }
};

// The help: the actions and modifiers; withToolkit: Qt's options for the window after them; then
// the exit statuses and the man page.
std::string HelpText(bool withToolkit) {
    TableParser table;
    std::string text = table.parser.helpText().toStdString();
    if (!withToolkit) return text + kHelpEnd;
    text += "\nQt's options for the window:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    std::size_t width = 0;
    for (const CommandOption& row : kCommandOptions) {
        if (row.kind != Kind::Toolkit) continue;
        std::string names;
        for (const QString& name : QString::fromLatin1(row.names).split(','))
            names += (names.empty() ? "-" : ", -") + name.toStdString();
        if (row.valueName != nullptr) names += std::string(" <") + row.valueName + ">";
        width = std::max(width, names.size());
        rows.emplace_back(names, row.description);
    }
    for (const auto& [names, description] : rows)
        text += "  " + names + std::string(width - names.size() + 2, ' ') + description + "\n";
    return text + kHelpEnd;
}

// The actions that do something without a window, as options: "--address, --publish, ...",
// lastJoin before the last one.
std::string ActionNames(const char* lastJoin) {
    std::vector<std::string> names;
    // Help and version are left out because they only answer about the program. The names field is
    // used whole, so an action listed here must have a single name; "x,long" would come out as
    // "--x,long".
    for (const CommandOption& row : kCommandOptions)
        if (row.kind == Kind::Action && !row.needsDisplay && row.action != Action::Help &&
            row.action != Action::HelpAll && row.action != Action::Version)
            names.push_back(std::string("--") + row.names);
    std::string text;
    // The first name is tested first and gets nothing before it, so a single name stands alone.
    // With " and " as lastJoin the end reads "--history, --check and --set-password".
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? lastJoin : ", ") + names[i];
    return text;
}

// --user-dir: $XDG_CONFIG_HOME/hailpost (~/.config/hailpost by default) becomes the working folder,
// made for the user alone when it is new. False (with the reason said) when it cannot be. made:
// the folders made for it, the innermost first (none when it existed).
bool EnterUserFolder(std::FILE* err, std::vector<QString>& made) {
    const QString folder = QString::fromLocal8Bit(UserFolder().c_str());
    if (folder.isEmpty()) {
        Say(err, "No folder for the settings: neither XDG_CONFIG_HOME nor HOME is set.");
        return false;
    }
    const bool existed = QDir(folder).exists();
    for (QString missing = folder; !missing.isEmpty() && !QDir(missing).exists();
         missing = QFileInfo(missing).path())
        made.push_back(missing);
    if (!existed && !QDir().mkpath(folder)) {
        Say(err, "Cannot create the folder " + folder.toStdString() + ".");
        return false;
    }
    if (!existed)
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!QDir::setCurrent(folder)) {
        Say(err, "Cannot work in the folder " + folder.toStdString() + ".");
        return false;
    }
    return true;
}

}  // namespace

// The kind is checked as well as the action because modifier and toolkit rows carry Action::Window
// as a filler. The window has no row of its own, so it falls through to the last line and gives
// true.
bool CommandRequest::NeedsDisplay() const {
    if (!usageError.empty()) return false;
    for (const CommandOption& row : kCommandOptions)
        if (row.kind == Kind::Action && row.action == action) return row.needsDisplay;
    return action == Action::Window;
}

CommandRequest ParseCommandLine(const QStringList& arguments) {
    CommandRequest request;
    TableParser table;
    QCommandLineParser& parser = table.parser;
    if (!parser.parse(arguments)) {
        request.usageError = parser.errorText().toStdString();
        return request;
    }
    if (!parser.positionalArguments().isEmpty()) {
        request.usageError =
            "Unexpected argument: " + parser.positionalArguments().front().toStdString();
        return request;
    }
    std::vector<Action> actions;
    for (std::size_t i = 0; i < kCommandOptionCount; ++i)
        if (kCommandOptions[i].kind == Kind::Action && parser.isSet(table.options[i]))
            actions.push_back(kCommandOptions[i].action);
    // Help and version answer whatever else is given; the actions that do something are one each.
    for (const Action answer : {Action::Help, Action::HelpAll, Action::Version})
        if (std::find(actions.begin(), actions.end(), answer) != actions.end()) {
            request.action = answer;
            return request;
        }
    // --render --offline: the OFFLINE page rendered.
    if (actions.size() == 2 &&
        std::find(actions.begin(), actions.end(), Action::Render) != actions.end() &&
        std::find(actions.begin(), actions.end(), Action::Offline) != actions.end()) {
        actions = {Action::Render};
        request.offline = true;
    }
    if (actions.size() > 1) {
        request.usageError = "Give one of " + ActionNames(" or ") + ".";
        return request;
    }
    if (!actions.empty()) request.action = actions.front();
    request.userDir = parser.isSet(table.Option("user-dir"));
    request.verbose = parser.isSet(table.Option("verbose"));
    const Action talks[] = {Action::Publish, Action::Offline, Action::Check, Action::Watch};
    if (request.verbose &&
        std::find(std::begin(talks), std::end(talks), request.action) == std::end(talks)) {
        request.usageError = "--verbose goes with --publish, --offline, --check or --watch";
        return request;
    }
    request.hidden = parser.isSet(table.Option("hidden"));
    if (request.hidden && request.action != Action::Window) {
        request.usageError = "--hidden goes with the window only";
        return request;
    }
    if (parser.isSet(table.Option("target"))) {
        request.target = parser.value(table.Option("target")).toStdString();
        const Action chooses[] = {Action::Publish, Action::Offline, Action::Check,
                                  Action::SetPassword};
        if (std::find(std::begin(chooses), std::end(chooses), request.action) ==
            std::end(chooses)) {
            request.usageError =
                "--target goes with --publish, --offline, --check or --set-password";
            return request;
        }
        if (request.target.empty()) {
            request.usageError = "--target needs a target's name";
            return request;
        }
    }
    if (parser.isSet(table.Option("config"))) {
        request.settingsFile = parser.value(table.Option("config")).toStdString();
        if (request.settingsFile.empty()) request.usageError = "--config needs a file name";
    }
    return request;
}

CommandLineOutcome RunCommandLine(const CommandRequest& request, std::FILE* out, std::FILE* err,
                                  const AutomaticSetup& automatic) {
    CommandLineOutcome outcome;
    outcome.settingsFile = request.settingsFile;
    outcome.hidden = request.hidden;
    if (!request.usageError.empty()) {
        Say(err, request.usageError);
        Say(err, "Try 'hailpost --help'.");
        outcome.status = 2;
        return outcome;
    }
    switch (request.action) {
        case Action::Help:
        case Action::HelpAll:
            std::fputs(HelpText(request.action == Action::HelpAll).c_str(), out);
            outcome.status = 0;
            return outcome;
        case Action::Version:
            Say(out, std::string("hailpost ") + kProgramVersion);
            outcome.status = 0;
            return outcome;
        default:
            break;
    }
    std::vector<QString> made;
    if (request.userDir && !EnterUserFolder(err, made)) {
        outcome.status = 2;
        return outcome;
    }
    switch (request.action) {
        case Action::Address:
            outcome.status = PrintAddress(request.settingsFile, out, err);
            break;
        case Action::Watch:
            outcome.status = Watch(request.settingsFile, err, automatic, request.verbose);
            break;
        case Action::History:
            outcome.status = PrintHistory(request.settingsFile, out, err);
            break;
        case Action::Status:
            outcome.status = PrintStatus(request.settingsFile, out, err);
            break;
        case Action::Publish:
        case Action::Offline:
            outcome.status = PublishOnce(request.settingsFile, request.action == Action::Publish,
                                         err, request.verbose, request.target);
            break;
        case Action::Check:
            outcome.status =
                CheckSettings(request.settingsFile, out, err, request.verbose, request.target);
            break;
        case Action::SetPassword:
            outcome.status = SetPassword(request.settingsFile, err, request.target);
            break;
        case Action::Render:
            outcome.status = RenderPage(request.settingsFile, !request.offline, out, err);
            break;
        case Action::TestNotify:
            outcome.status = TestNotify(request.settingsFile, out, err);
            break;
        default:
            break;  // the window: the caller opens it
    }
    // A failing action leaves no folder of its own behind: only folders it made and left empty
    // go, the innermost first. The window (-1) keeps its folder: its first publish writes there.
    if (outcome.status > 0)
        for (const QString& folder : made)
            if (!QDir().rmdir(folder)) break;
    return outcome;
}

// The reason must read on after "and", as in "the display :0 could not be opened". The text has no
// line break at its end; callers add one. It uses only the table and plain strings, so it can be
// built before an application object exists.
std::string NoDisplayText(const std::string& why) {
    return "hailpost: the window needs a display, and " + why + "; without one, use one of " +
           ActionNames(", ") + " (see hailpost --help).";
}
