// The program's command line. Without arguments the window opens, as it always has; the actions
// below need no display and print to the standard streams instead.
//
//   hailpost --address   prints the address the window would publish right now and, when people
//                        on the Internet cannot reach it, why ("192.168.1.20 (private)"); exit
//                        status 0 when an address was found, 1 when none, 2 for a usage error.
#pragma once

#include <QStringList>
#include <string>

// Whether the arguments (argv[1] on) ask for an action that runs without a window: then the
// program makes a QCoreApplication instead of a QApplication, so no display is needed.
bool IsWindowlessAction(int argc, char** argv);

// Reads the arguments (the application's, its own options already taken out) and runs what they
// ask for. Returns the exit status, or -1 when the window is to open. Output goes to out and err.
int RunCommandLine(const QStringList& arguments, std::string& out, std::string& err);
