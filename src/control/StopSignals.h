#pragma once
// The signals that stop a controller, taken as events of its Qt event loop: SIGINT (Ctrl-C),
// SIGTERM, SIGHUP (a closed terminal or ssh session) and SIGQUIT (Ctrl-\, which would
// otherwise end the controller at once and leave its programs running without it).
//
// They are blocked and read from a descriptor: construct it in main before any thread exists,
// so that every thread inherits the mask (programs started later begin with none blocked).
// One that arrives before Listen is taken once the loop runs.

#include <QSocketNotifier>

#include <functional>
#include <memory>

class TStopSignals {
  public:
    TStopSignals();
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // False when the signals cannot be watched.
    bool Ok() const { return fd_ >= 0; }
    // From now on each signal goes to onSignal, on the thread that runs the event loop.
    void Listen(std::function<void(int signal)> onSignal);

  private:
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> onSignal_;
};
