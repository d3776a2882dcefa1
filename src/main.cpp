// Hailpost: reads the command line and either does one thing without a window (cli/) or starts
// the socket library, opens the window (ui/) and runs it until it is closed.
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/CommandLine.h"
#include "config/PasswordPlace.h"
#include "net/WebFetch.h"
#include "net/ip_misc.h"
#include "platform/ServiceManager.h"
#include "ui/Form1.h"
#include "upload/SftpUploader.h"

namespace {

// Qt's messages while the toolkit opens the display. Where it cannot, Qt ends the program with a
// fatal message and an abort; the one line of NoDisplayText is said instead, with exit status 2.
// What Qt says on the way is kept back meanwhile and passed on once the display is open.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
std::vector<HeldMessage> heldMessages;
QtMessageHandler toolkitHandler = nullptr;
std::string noDisplayLine;

void HoldWhileOpening(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs((noDisplayLine + "\n").c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(2);
    }
    heldMessages.push_back({type, context.category != nullptr ? context.category : "", text});
}

// Why no display can be opened, as far as the environment tells before trying: "" when one may.
std::string WhyNoDisplay(const QStringList& arguments) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return "";
    for (const QString& argument : arguments)
        if (argument == "-platform" || argument == "--platform" ||
            argument.startsWith("-platform=") || argument.startsWith("--platform="))
            return "";
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return "";
    return "none is set (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are empty)";
}

// The window's application object, or exit status 2 with the words when no display opens.
std::unique_ptr<QApplication> OpenDisplay(int& argc, char** argv) {
    const std::string display = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                    ? qgetenv("WAYLAND_DISPLAY").toStdString()
                                    : qgetenv("DISPLAY").toStdString();
    noDisplayLine =
        NoDisplayText(display.empty() ? std::string("none could be opened")
                                      : "the display " + display + " could not be opened");
    toolkitHandler = qInstallMessageHandler(HoldWhileOpening);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(toolkitHandler);
    for (const HeldMessage& held : heldMessages) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
        if (toolkitHandler != nullptr)
            toolkitHandler(held.type, context, held.text);
        else
            std::fputs((held.text.toStdString() + "\n").c_str(), stderr);
    }
    heldMessages.clear();
    return app;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const CommandRequest request = ParseCommandLine(arguments);
    // The timing of the publishes by itself is read from the environment here, once, for the
    // whole run (HAILPOST_AUTO_PUBLISH_TIMING, see publish/AutoPublish.h).
    AutomaticSetup automatic;
    automatic.timing = AutoPublish::TimingFromEnvironment();
    // The machine's own address is learnt from the kernel's announcements of its changes, unless
    // HAILPOST_ADDRESS_POLL asks for the lookup every second (to compare the two).
    const char* poll = std::getenv("HAILPOST_ADDRESS_POLL");
    if (poll == nullptr || *poll == '\0') automatic.lookups.changes = AddressWatch::KernelChanges();
    // Whether a service manager listens for --watch's notifications, and its watchdog, likewise.
    const ServiceManagerPlace manager =
        ServiceManagerPlaceFrom(std::getenv("NOTIFY_SOCKET"), std::getenv("WATCHDOG_USEC"),
                                std::getenv("WATCHDOG_PID"), static_cast<long>(::getpid()));
    automatic.service.send = ServiceNotifier(manager);
    automatic.service.watchdog = manager.watchdog;
    // The service's credentials (PasswordStore=credential), read once, here.
    UseServiceCredentials(std::getenv("CREDENTIALS_DIRECTORY"));
    // Where SFTP logins find known_hosts, the user's keys and the SSH agent, likewise read once.
    const char* home = std::getenv("HOME");
    const char* agent = std::getenv("SSH_AUTH_SOCK");
    UseSshUserPlaces({home != nullptr ? home : "", agent != nullptr ? agent : ""});
    // The authorities web requests trust, as OpenSSL's default verify paths name them.
    UseWebTrust(WebTrustFrom(std::getenv("SSL_CERT_FILE"), std::getenv("SSL_CERT_DIR")));
    // The proxies web requests go through, likewise read once.
    UseWebProxies(
        WebProxiesFrom([](const char* name) -> const char* { return std::getenv(name); }));
    if (!request.NeedsDisplay()) {
        const QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName("hailpost");
        StartSockets();
        const CommandLineOutcome outcome = RunCommandLine(request, stdout, stderr, automatic);
        StopSockets();
        return outcome.status < 0 ? 0 : outcome.status;
    }
    if (const std::string why = WhyNoDisplay(arguments); !why.empty()) {
        std::fputs((NoDisplayText(why) + "\n").c_str(), stderr);
        return 2;
    }
    const std::unique_ptr<QApplication> app = OpenDisplay(argc, argv);
    // The desktop entry the window belongs to (its icon and name in a task bar).
    QGuiApplication::setDesktopFileName("io.github.hailpost.Hailpost");
    const CommandLineOutcome outcome = RunCommandLine(request, stdout, stderr, automatic);
    if (outcome.status >= 0) return outcome.status;
    StartSockets();
    int result = 0;
    {
        TForm1 Form1({}, nullptr, outcome.settingsFile, automatic);
        // Started at login (--hidden) with HideToTray: in the tray, the window shown from there.
        if (!outcome.hidden || !Form1.HidesToTray()) Form1.show();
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
