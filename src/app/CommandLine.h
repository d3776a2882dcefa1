// The program's command line. Without arguments the window opens, as it always has; the actions
// below need no display and print to the standard streams instead. Exit statuses: 0 success, 1
// the action failed (no address, a publish that failed), 2 a usage or settings error.
//
//   hailpost [--config FILE]             the window, with FILE for hailpost.ini
//   hailpost --address [--config FILE]   prints the address the window would publish now and,
//                                        when people on the Internet cannot reach it, why
//                                        ("192.168.1.20 (private)")
//   hailpost --publish [--config FILE]   one publish of the page with the address, from the
//                                        settings file; --offline: the OFFLINE page
//   hailpost --help | --version
//   --user-dir (with any of them): work in $XDG_CONFIG_HOME/hailpost (~/.config/hailpost), made
//   with mode 0700 when new; the settings file and the page file then live there
#pragma once

#include <QStringList>
#include <cstdio>
#include <string>

// Whether the arguments (argv[1] on) ask for an action that runs without a window: then the
// program makes a QCoreApplication instead of a QApplication, so no display is needed.
bool IsWindowlessAction(int argc, char** argv);

struct CommandLineOutcome {
    int status = -1;  // the exit status, or -1: open the window
    std::string settingsFile = "hailpost.ini";
};

// Reads the arguments (the application's, its own options already taken out) and runs the action
// they ask for. Progress and errors go to err as the status line and the error box would say
// them (never the password), as they happen; results to out.
CommandLineOutcome RunCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err);
