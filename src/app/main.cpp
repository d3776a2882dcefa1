// Hailpost: starts the socket library, opens the window and runs it until it is closed; or, asked
// on the command line, does one thing without a window (CommandLine.h).
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "app/CommandLine.h"
#include "app/Form1.h"
#include "net/ip_misc.h"

namespace {

int Finish(int status, const std::string& out, const std::string& err) {
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, err;
    if (IsWindowlessAction(argc, argv)) {
        // No display is needed, nor opened.
        const QCoreApplication app(argc, argv);
        StartSockets();
        const int status = RunCommandLine(QCoreApplication::arguments(), out, err);
        StopSockets();
        return Finish(status < 0 ? 0 : status, out, err);
    }
    QApplication app(argc, argv);
    // The toolkit has taken its own options out; what is left must be ours.
    if (const int status = RunCommandLine(QCoreApplication::arguments(), out, err); status >= 0)
        return Finish(status, out, err);
    StartSockets();
    int result = 0;
    {
        TForm1 Form1;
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
