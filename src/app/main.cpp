// Hailpost: starts the socket library, opens the window and runs it until it is closed.
#include <QApplication>

#include "app/Form1.h"
#include "net/ip_misc.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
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
