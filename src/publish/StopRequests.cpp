/*
 * Turns a readable termination-signal descriptor into Requested from the event loop, taking the
 * pending signals before it emits.
 */
#include "publish/StopRequests.h"

#include "platform/Signals.h"

StopRequests::StopRequests(QObject* parent)
    : QObject(parent), notifier_(TerminationSignalDescriptor(), QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] {
        TakeTerminationSignals();
        emit Requested();
    });
}
