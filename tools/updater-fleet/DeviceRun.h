#pragma once
// One device's turn in a fleet: its settings file, its program launched from the installation
// ("updater -s -x -r=N -c=FILE", in the device's work folder, in a process group of its own)
// and followed as updater-remote's launch follows it, its run record, and the row the view
// shows of it.
//
// Runs on the Qt event loop of the calling thread, beside the other devices' runs.

#include <QDateTime>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DeviceFacts.h"
#include "DeviceList.h"
#include "FleetView.h"
#include "FleetWork.h"
#include "RunRecord.h"
#include "control/RemoteEvent.h"
#include "control/RemoteSession.h"

class TDeviceRun {
  public:
    // What every device's run shares.
    struct TConfig {
        std::string Program;  // the installation's program file, absolute
        std::string ProductName;
        std::string ProductVersion;
        std::string RecordsFolder;
        const TFleetWork* Work = nullptr;
        TFleetWork::TSettings BaseSettings;
        int64_t IdleTimeoutMs = 0;
        // Where the view learns of the events; may be null.
        TFleetView* View = nullptr;
    };

    TDeviceRun(TFleetDevice device, int localPort, const TConfig& config);
    ~TDeviceRun();
    TDeviceRun(const TDeviceRun&) = delete;
    TDeviceRun& operator=(const TDeviceRun&) = delete;

    // Writes the settings file, begins the record and launches the program with the remote
    // index. A run that cannot begin is over at once (OnEnded comes from the event loop).
    void Start(uint8_t index);
    // Asks the running program to stop (SIGTERM: the program takes it as its Quit button, so
    // the run is stopped and the program ends in order) and follows it to its end.
    void Stop(int signal);
    // Ends the program at once (SIGKILL) and ends the run.
    void Kill(int signal);
    // A device that never started: over, with the reason.
    void Skip(const std::string& reason);
    // Drops the ended session, which frees its remote index.
    void Release();

    bool Running() const { return row_.State == TDeviceRow::TState::Running; }
    bool Done() const { return row_.State == TDeviceRow::TState::Done; }
    std::optional<uint8_t> Index() const { return index_; }
    // The row with the elapsed time of now.
    TDeviceRow Row() const;

    // The run is over; called from the event loop.
    std::function<void(TDeviceRun&)> OnEnded;

  private:
    void Event(const TRemoteEvent& event);
    void Finished(int status);
    // The end of a run that never reached its program.
    void EndEarly(const std::string& message);
    // The result word and the final message of an ended session; errorsTail is the end of
    // the program's standard error.
    void Conclude(int status, const std::string& errorsTail);
    void Record(const char* kind, QJsonObject line = {});
    // Completes the end line (result, success, duration), closes the record and shows the row
    // as done.
    void EndRecord(QJsonObject end);
    // The run is being stopped for signal: recorded once.
    void MarkInterrupted(int signal);
    // The last 4 KiB of the program's standard error.
    std::string ErrorsTail() const;

    TFleetDevice device_;
    int localPort_;
    QObject context_;
    TConfig config_;
    std::unique_ptr<TRemoteSession> session_;
    TRunRecord record_;
    TDeviceRow row_;
    TDeviceFacts facts_;
    std::optional<uint8_t> index_;
    int64_t startMs_ = 0;
    int64_t endMs_ = 0;
    int stopSignal_ = 0;
    // What the session reported.
    std::string finalText_;
    std::string lastError_;
    std::optional<int> exitCode_;
    int exitSignal_ = 0;
};
