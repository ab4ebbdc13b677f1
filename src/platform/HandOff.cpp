/*
 * Runs a call on another thread's event loop, blocking until it is done.
 */
#include "platform/HandOff.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <exception>

void RunOnThreadOf(QObject* context, const std::function<void()>& call) {
    if (!context || QThread::currentThread() == context->thread()) {
        call();
        return;
    }
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        context,
        [&] {
            try {
                call();
            } catch (...) {
                // An exception cannot cross the queued call, so it is stored and rethrown on the
                // caller's thread.
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error)
        std::rethrow_exception(error);
}
