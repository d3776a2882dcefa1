// DesktopNotifier: the desktop's notifications (the freedesktop Notifications service, on the
// session bus, through Qt D-Bus), as the window shows the events of publishing.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

class DesktopNotifier : public QObject {
    Q_OBJECT

  public:
    // How long a notification's call waits for the service's answer, in milliseconds.
    static constexpr int kAnswerMs = 5000;

    explicit DesktopNotifier(QObject* parent = nullptr);

    // Asks the service to show one notification from the application "Hailpost": summary, and
    // body as plain text (the characters a service may read as markup are escaped); urgent ones
    // (failures) stay until the user closes them. Returns at once: the call goes out on the
    // session bus and its answer comes as an event on this thread, within kAnswerMs, to
    // answered. Without a session bus the answer comes the same way, saying so.
    void Notify(const QString& summary, const QString& body, bool urgent = false);

    // Called with each call's outcome: "" when the service took the notification, why not
    // otherwise (no bus, no service, no answer in time).
    std::function<void(const std::string& why)> answered;
};
