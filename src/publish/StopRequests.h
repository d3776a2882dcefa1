// The termination signals (SIGTERM, SIGINT) as a Qt signal, for a program that publishes until it
// is told to stop (hailpost --watch): a stop then ends the program from its event loop, where a
// publish under way can end cleanly, never from inside a signal handler.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>

#include "platform/Signals.h"

class StopRequests : public QObject {
    Q_OBJECT

  public:
    // Takes the termination signals from here on (their handlers are installed once per process);
    // a signal that comes before the event loop runs is told once it does.
    explicit StopRequests(QObject* parent = nullptr);

  signals:
    // One or more termination signals arrived since the last time this was emitted.
    void Requested();

  private:
    QSocketNotifier notifier_;
};

// For a program that publishes once and blocks while it does (hailpost --publish): while one
// lives, a termination signal calls cancel (a publisher's Cancel, which may come from any
// thread), so that the publish under way ends as a cancel does, leaving nothing half done on the
// server.
class CancelOnStop {
  public:
    explicit CancelOnStop(std::function<void()> cancel) : watch_(std::move(cancel)) {}

  private:
    TerminationWatch watch_;
};
