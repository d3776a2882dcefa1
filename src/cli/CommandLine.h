// The program's command line. Without an action the window opens; the actions need no display and
// print to the standard streams instead. Exit statuses: 0 success, 1 the action failed (no
// address, a publish that failed), 2 a usage or settings error, or the window asked for where no
// display can be opened.
//
//   hailpost [--config FILE] [--hidden]  the window, with FILE for hailpost.ini; --hidden: in
//                                        the tray from the start (with [Window] HideToTray)
//   hailpost --address [--config FILE]   prints the address the window would publish now and,
//                                        when people on the Internet cannot reach it, why
//                                        ("192.168.1.20 (private)")
//   hailpost --publish [--config FILE]   one publish of the page with the address, from the
//                                        settings file; --offline: the OFFLINE page
//   hailpost --watch [--config FILE]     publishes whenever the address changes, until SIGTERM
//   hailpost --check [--config FILE]     logs in and enters the page's folder, publishing nothing
//   hailpost --render [--offline] [--config FILE]
//                                        prints the page a publish would upload now, sending and
//                                        saving nothing
//   hailpost --set-password [--config FILE]
//                                        stores the password read from standard input
//   hailpost --history [--config FILE]   prints the history of publishes beside FILE
//   hailpost --status [--config FILE]    where the publishing stands; 1 when the page is stale
//   hailpost --test-notify [--config FILE]
//                                        a test message through every [Notify] channel
//   hailpost --help | --help-all | --version
//   --user-dir (with any of them): work in $XDG_CONFIG_HOME/hailpost (~/.config/hailpost), made
//   with mode 0700 when new; the settings file and the page file then live there
//   --target NAME (with --publish, --offline, --check): that target alone (main: the first)
//   --verbose (with --publish, --offline, --check, --watch): the FTP dialogue on standard error
//
// Every option is a row of one table (kCommandOptions): its names, its help text, the action it
// asks for and whether that action needs a display. Qt's own options for the window (-platform,
// -style, ...) are rows too, so they pass the parse and reach the toolkit untouched.
#pragma once

#include <QStringList>
#include <cstdio>
#include <string>

#include "config/Settings.h"
#include "publish/AutoPublisher.h"

// What the command line asks for.
enum class CommandAction {
    Window,
    Help,
    HelpAll,
    Version,
    Address,
    Publish,
    Offline,
    Watch,
    Check,
    SetPassword,
    History,
    Status,
    Render,
    TestNotify,
};

// One row of the option table.
struct CommandOption {
    enum class Kind {
        Action,    // asks for action; at most one action per command line
        Modifier,  // says how (--config, --user-dir, --verbose)
        Toolkit,   // one of Qt's options for the window: accepted, left to the toolkit
    };
    const char* names;        // comma-separated ("h,help,?"); one letter is a short option
    const char* valueName;    // the value's name in the help ("FILE"), or nullptr: no value
    const char* description;  // the help text
    Kind kind;
    CommandAction action;  // for an Action
    bool needsDisplay;     // for an Action: whether it opens the window
};

extern const CommandOption kCommandOptions[];
extern const std::size_t kCommandOptionCount;

// A command line, parsed.
struct CommandRequest {
    CommandAction action = CommandAction::Window;
    std::string settingsFile = kSettingsFileName;  // --config, or the working folder's file
    bool userDir = false;                          // --user-dir
    bool verbose = false;                          // --verbose
    bool hidden = false;                           // --hidden: the window starts in the tray
    bool offline = false;                          // --render --offline: the OFFLINE page
    std::string target;      // --target: the one target to publish to or check; empty: every one
    std::string usageError;  // why the arguments make no command line; empty when they do

    // Whether running it opens the window (a usage error never does).
    bool NeedsDisplay() const;
};

// Parses arguments (the program's name first) against the option table, once. Needs no
// application object.
CommandRequest ParseCommandLine(const QStringList& arguments);

struct CommandLineOutcome {
    int status = -1;  // the exit status, or -1: open the window
    std::string settingsFile = kSettingsFileName;
    bool hidden = false;  // --hidden: the window starts hidden to the tray when it can
};

// Runs what request asks for; needs a QCoreApplication (or a QApplication). For the window it
// only prepares (--user-dir's folder) and gives status -1 and the settings file; a usage error
// gives status 2 after saying what is wrong. Progress and errors go to err as the status line and
// the error box would say them (never the password), as they happen; results to out. automatic:
// what --watch runs by (the timing main read at start). --set-password reads standard input.
CommandLineOutcome RunCommandLine(const CommandRequest& request, std::FILE* out, std::FILE* err,
                                  const AutomaticSetup& automatic = AutomaticSetup());

// The one line said when the window is asked for and no display can be opened (why: what is
// missing), naming the actions that need none.
std::string NoDisplayText(const std::string& why);
