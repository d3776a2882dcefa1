// Hailpost: starts the socket library, opens the window and runs it until it is closed; or, asked
// on the command line, does one thing without a window (CommandLine.h).
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/Form1.h"
#include "net/ip_misc.h"

int main(int argc, char** argv) {
    if (IsWindowlessAction(argc, argv)) {
        // No display is needed, nor opened.
        const QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName("hailpost");
        StartSockets();
        const CommandLineOutcome outcome =
            RunCommandLine(QCoreApplication::arguments(), stdout, stderr);
        StopSockets();
        return outcome.status < 0 ? 0 : outcome.status;
    }
    QApplication app(argc, argv);
    // The toolkit has taken its own options out; what is left must be ours.
    const CommandLineOutcome outcome =
        RunCommandLine(QCoreApplication::arguments(), stdout, stderr);
    if (outcome.status >= 0) return outcome.status;
    StartSockets();
    int result = 0;
    {
        TForm1 Form1({}, nullptr, outcome.settingsFile);
        Form1.show();
        result = QApplication::exec();
        // The socket library is released once the window has closed, before the window and the
        // client it owns are destroyed. Releasing it only counts the start-up down: the sockets
        // still work. A client that a failed publish left logged in therefore still sends QUIT
        // from its destructor and waits for the answer (2 seconds at most), then closes its
        // sockets; the window has unhooked the client's events by then.
        StopSockets();
    }
    return result;
}
