#pragma once
// The runs of a fleet: starts them in list order, at most Jobs at once, each with a free
// remote index; redraws the terminal view; on an interruption stops every run it started,
// follows them to their end and starts no other. Its status: 0 when every device's run
// completed and every record is whole, 1 otherwise, 128 + N when signal N interrupted it.
//
// Runs on the Qt event loop of the calling thread.

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "DeviceRun.h"
#include "FleetView.h"
#include "RemoteIndexPool.h"

class TFleet {
  public:
    static constexpr int kDrawMs = 250;
    // After the stop, the longest wait for a program to end by itself before it is ended.
    static constexpr int kStopGraceMs = 15000;

    TFleet(std::vector<std::unique_ptr<TDeviceRun>> runs, int jobs, TFleetView& view,
           TRemoteIndexPool& pool);
    ~TFleet();
    TFleet(const TFleet&) = delete;
    TFleet& operator=(const TFleet&) = delete;

    // Starts the first runs; OnFinished comes later, from the event loop, once.
    void Begin();
    // First time: stop every run, start no other. Again: end the programs at once.
    void Interrupt(int signal);

    std::vector<TDeviceRow> Rows() const;
    int Status() const;

    std::function<void(int status)> OnFinished;

  private:
    void StartMore();
    void RunEnded(TDeviceRun& run);
    void KillAll();
    void CheckDone();

    std::vector<std::unique_ptr<TDeviceRun>> runs_;
    size_t jobs_;
    TFleetView& view_;
    TRemoteIndexPool& pool_;
    QObject context_;
    QTimer drawTimer_;
    QTimer stopTimer_;
    size_t next_ = 0;
    size_t running_ = 0;
    int signal_ = 0;
    bool finished_ = false;
};
