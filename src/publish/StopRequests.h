// The termination signals (SIGTERM, SIGINT) as a Qt signal, for a program that publishes until it
// is told to stop (hailpost --watch): a stop then ends the program from its event loop, where a
// publish under way can end cleanly, never from inside a signal handler.
#pragma once

#include <QObject>
#include <QSocketNotifier>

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
