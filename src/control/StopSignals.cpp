/*
 * Turns the four stopping signals into reads from a signalfd descriptor. The constructor blocks
 * them on the calling thread and opens the descriptor, and Listen hangs a Qt socket notifier on it
 * that passes every queued signal to the callback.
 */
#include "control/StopSignals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t StoppingSignals() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::sigaddset(&set, signal);
    return set;
}

}  // namespace

TStopSignals::TStopSignals() {
    const sigset_t set = StoppingSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // On failure signalfd gives -1, which Ok reports and which Listen and the destructor check
    // before using the descriptor.
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

TStopSignals::~TStopSignals() {
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

void TStopSignals::Listen(std::function<void(int)> onSignal) {
    onSignal_ = std::move(onSignal);
    if (fd_ < 0 || notifier_)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        signalfd_siginfo info{};
        // Reads until the nonblocking descriptor holds no full record, so every signal queued
        // before one activation is delivered.
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            if (onSignal_)
                onSignal_(static_cast<int>(info.ssi_signo));
    });
}
