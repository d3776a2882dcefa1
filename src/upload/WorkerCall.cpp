#include "upload/WorkerCall.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QMetaObject>
#include <atomic>
#include <exception>
#include <thread>

void RunOffThread(const std::function<void()>& work) {
    std::exception_ptr failure;
    std::atomic<bool> done = false;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        // Queued to the loop's own thread; dropped unseen when the loop is gone by then.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    if (QAbstractEventDispatcher::instance() != nullptr) {
        // The quit is queued, so it comes only once exec runs, even when work ended before.
        if (!done) loop.exec();
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
}
