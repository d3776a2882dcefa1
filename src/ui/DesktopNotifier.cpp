/*
 * Each request becomes its own asynchronous D-Bus call with its own watcher, so several may be
 * pending at once; they share only the answered hook, which runs from the event loop and not
 * inside Notify.
 */
#include "ui/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace {
const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
// The urgency hint's levels.
constexpr unsigned char kNormal = 1;
constexpr unsigned char kCritical = 2;
}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::Notify(const QString& summary, const QString& body, bool urgent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        const std::string why =
            "there is no session bus (" + bus.lastError().message().toStdString() + ")";
        // Said as an event, as an answer from the bus would be.
        QTimer::singleShot(0, this, [this, why] {
            // The hook is looked up when the timer fires, and calling an empty std::function would
            // throw. With this as the timer's context, nothing runs once the notifier is gone.
            if (answered) answered(why);
        });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    QVariantMap hints;
    // Both constants are unsigned char, so the variant travels as a D-Bus byte, the type the
    // urgency hint requires; an int would go out as another type.
    hints.insert("urgency", QVariant::fromValue(urgent ? kCritical : kNormal));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
    // service's own).
    call << QString("Hailpost") << 0u << QString("io.github.hailpost.Hailpost")
         << summary.toHtmlEscaped() << body.toHtmlEscaped() << QStringList() << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<unsigned> reply = *finished;
                // Deleted later because the watcher is still emitting this signal; it comes before
                // the early return so that an unset hook leaks nothing.
                finished->deleteLater();
                if (!answered) return;
                answered(reply.isError() ? reply.error().message().toStdString() : std::string());
            });
}
