#pragma once
// The worker thread that performs every run, and the shared state of that run.
//
// The main window asks it to start, read the device ID or stop, and polls it for the running
// state, the progress, the device ID and the final message; it never talks to a manager or to
// the driver itself. The processor and the managers reach the run only through the services of
// TGestProgHost, which this class implements.
//
// Threads: construct, request, poll and destroy on Qt's main thread (the UI thread), which must
// run an event loop. Everything that touches the user interface or reconfigures the driver is
// handed from the run thread to the UI thread, and the run thread waits until it is done; a
// thread that waits for the run thread to end must therefore serve its events meanwhile
// (WaitFor does).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/ComDriverTypes.h"
#include "platform/ManualResetEvent.h"
#include "programming/GestProgHost.h"
#include "sequencer/ComponentList.h"
#include "sequencer/Installation.h"

class QObject;
class TCombuffer;
class TGestProg;
class TProcessor;

class TSequenceur : public TGestProgHost {
  public:
    enum class TRunState : uint8_t {
        Idle = 0,
        Starting = 1,
        Running = 3,
        Aborting = 4,
        Completed = 5,
        Cleanup = 6,
    };

    // Clock and pause of the run thread, injected so that tests need not wait for the idle
    // cycles and the link pause.
    using TSleep = std::function<void(uint32_t ms)>;
    struct TOptions {
        TTickSource Tick;  // SteadyTickMs when empty
        TSleep Sleep;      // std::this_thread::sleep_for when empty
        TComDriverOptions Driver;
    };

    static constexpr uint32_t kIdleSleepMs = 50;
    static constexpr uint32_t kLinkPauseMs = 500;

    // Builds everything and starts the run thread, which first posts the welcome line.
    explicit TSequenceur(TOptions options = {});
    // Ends the thread (serving hand-offs meanwhile), then writes the settings of a loaded
    // installation; a failure goes to OnShowMessage.
    ~TSequenceur() override;
    TSequenceur(const TSequenceur&) = delete;
    TSequenceur& operator=(const TSequenceur&) = delete;

    // --- Operations of the main window (UI thread) ---

    // Reads the installation and settings files; false with the reason in the final message.
    bool LoadInstallation();
    // True when the start was requested; otherwise the reason was posted.
    bool RequestStart();
    bool RequestReadID();
    void RequestStop();
    bool IsRunning() const { return RunningEvent.IsSet(); }
    bool IsRunFinished() const { return RunFinishedEvent.IsSet(); }
    // Clears the finished state and returns the final message.
    std::string TakeFinalMessage();
    // Position of bar index as a rounded percentage (halves to the even neighbour); 0 when its
    // maximum is below 1 or index is not 0 or 1.
    int ProgressPercent(int index) const;
    bool CheckCommSettings();
    // Hands the settings to the driver, leaving the link closed (runs on the UI thread).
    void ApplyCommSettings();
    // Remembers the list as the component choice and fills it from the revision list.
    void FillComponentList(TComponentList* list);
    int CountComponents() const;
    void ResetRunState();

    // Tells the thread to leave its loop after the current cycle.
    void Terminate();
    // Serves the UI thread's events until the thread has ended; false after timeoutMs (a
    // negative value waits for ever).
    bool WaitFor(int timeoutMs = -1);
    bool Finished() const { return threadDone_; }

    // Process exit code: 1 once any run ended with RunFailed, never set back.
    int ExitCode() const { return exitCode_; }

    // Settings: setting the port also selects RS232.
    void SetCOMPort(const std::string& name);
    void SetConType(uint8_t type);
    void SetRemoteIP(const std::string& address);
    void SetRemotePort(int32_t port);
    void SetLocalPort(int32_t port);
    const std::string& COMPort() const { return installation_.COMPort; }
    uint8_t ConType() const { return installation_.ConType; }
    const std::string& RemoteIP() const { return installation_.RemoteIP; }
    int32_t RemotePort() const { return installation_.RemotePort; }
    int32_t LocalPort() const { return installation_.LocalPort; }

    void SetManualMode(bool on) { manualMode_ = on; }
    bool ManualMode() const { return manualMode_; }
    void SetDebugMode(bool on) { debugMode_ = on; }

    // Safe to read from any thread.
    std::string DeviceID() const;
    bool AbortedByUser() const { return abortedByUser_; }
    bool InstrOK() const { return instrOK_; }
    bool RunFailed() const { return runFailed_; }
    bool LinkOpenResult() const { return linkOpenResult_; }
    TRunState RunState() const { return runState_; }
    std::string ScriptToRun() const;

    // The installation: paths, product, settings, device list. Set InstallDir, ConfigFile and
    // CmdLineScript before LoadInstallation.
    TInstallation& Installation() { return installation_; }
    TCombuffer& ComBuffer() { return *comBuffer_; }
    TProcessor& Processor() { return *processor_; }
    // The managers stepped by StepAll, in order.
    const std::vector<TGestProg*>& ManagerList() const { return managerList_; }
    // Appends a manager that the sequencer does not own, bound like its own (before a run).
    void AddManager(TGestProg* manager);

    // Forwarder of the synchronisation manager's retry notification to OnSyncRetry.
    void SyncRetry();

    // Ends the run in progress with an error and message at the next cycle, as a manager's
    // FailRun would (exit code 1). For what ends an unattended run from outside the managers.
    void FailRunNow(const std::string& message);
    // An unattended run (auto-start) has nobody to stop it: waiting for a device that sends
    // nothing for the settings' ReplyTimeout seconds then fails the run.
    void SetUnattended(bool on) { unattended_ = on; }
    // The link of the settings, as a technician names it: "COM3", "UDP 10.0.4.21:10500",
    // "TCP 10.0.4.21:10500".
    std::string LinkName() const;
    // Where the last run ended when it ended on a false result (no error, no stop): the script
    // file (relative to the installation), the section and the line; empty otherwise.
    std::string FalseResultEnd() const;

    // Callbacks, run on the UI thread. Assign them right after construction: the first hand-off
    // (the welcome line) is served only when the UI thread next serves its events.
    std::function<void(const std::string&)> OnStatusLine;
    std::function<void()> OnClearStatus;
    // Called on the run thread when the synchronisation is retried.
    std::function<void(TSequenceur&)> OnSyncRetry;
    // Shows the select-device dialog; returns the chosen type, 0 for none.
    std::function<uint16_t()> OnAskDeviceType;
    // A message the user must see (the GUI shows a message box).
    std::function<void(const std::string&)> OnShowMessage;

    // Runs call on the UI thread and waits for it; directly when already there. An exception
    // of call is thrown again here.
    void RunOnUiThread(const std::function<void()>& call);

    // --- TGestProgHost: the services of the processor and the managers (run thread) ---
    void SetFinalMessage(const std::string& text) override;
    int SetProgressPos(int index, int32_t value) override;
    int SetProgressMax(int index, int32_t value) override;
    void SetInstruction(const std::string& name, const std::string& operand) override;
    void StepAll() override;
    void SetInstrOK(bool ok) override { instrOK_ = ok; }
    bool GetInstrOK() override { return instrOK_; }
    void SetRunFailed(bool failed) override { runFailed_ = failed; }
    bool GetRunFailed() override { return runFailed_; }
    void PostStatusLine(const std::string& text) override;
    bool GetDebugMode() override { return debugMode_; }
    void PostDebugMessage(const std::string& text) override;
    void SetInstrBusy(bool busy) override { instrBusy_ = busy; }
    bool GetInstrBusy() override { return instrBusy_; }
    std::string GetScriptFolder() override { return scriptFolder_; }
    void SetScriptFolder(const std::string& folder) override { scriptFolder_ = folder; }

    uint16_t GetDeviceType() override { return deviceType_; }
    void SetDeviceType(uint16_t type) override;
    bool GetSyncFlag() override { return syncFlag_; }
    void SetSyncFlag(bool flag) override { syncFlag_ = flag; }
    void SetDeviceID(const std::string& id) override;
    std::string GetDeviceID() override { return DeviceID(); }
    void SetBoardRevision(int32_t revision) override { boardRevision_ = revision; }
    int32_t GetBoardRevision() override { return boardRevision_; }
    void SetDeviceFlags(int16_t flags) override { deviceFlags_ = flags; }
    int16_t GetDeviceFlags() override { return deviceFlags_; }
    void SetBaudRate(uint32_t rate) override;
    char GetInstrLetter() override;
    char GetInstrSubLetter() override;
    std::string GetInstrName() override { return instrName_; }
    std::string GetInstrOperand() override { return instrOperand_; }
    bool IsDeviceTypeKnown() override;

    bool IsComponentChecked(const std::string& name) override;
    bool IsComponentUnchecked(const std::string& name) override;
    bool IsComponentListed(const std::string& name) override;
    int ComponentIndex(const std::string& name) override;
    void SetStatusBits(int16_t bits) override { statusBits_ = statusBits_ | bits; }
    void ClearStatusBits(int16_t bits) override { statusBits_ = statusBits_ & ~bits; }
    int16_t GetStatusBits() override { return statusBits_; }
    uint16_t GetProductVersion() override { return installation_.ProductVersion; }
    uint16_t AskDeviceType() override;
    void SetLinkMode(const std::string& mode) override { linkMode_ = mode; }
    std::string GetLinkMode() override { return linkMode_; }
    bool SwitchLink(bool first, bool second, bool third) override;

    // Manual-reset events of the run; see the loop for who sets and resets each.
    TEvent RunningEvent;
    TEvent StartRequest;
    TEvent StopRequest;
    TEvent ResetRequest{true};
    TEvent RunFinishedEvent;
    TEvent ReadIDRequest;

  private:
    void Execute();
    void Cycle();
    void TakeRequest();
    void Act();
    void StartRun();
    // Makes path the script of the next run and sets request, or posts why it cannot.
    bool RequestRun(const std::string& path, TEvent& request);
    // The last part of Cleanup: positions zeroed, the run marked finished, Idle.
    void EndRun();
    void Sleep(uint32_t ms) { sleep_(ms); }
    // Unattended runs: fails the run once the device has sent nothing for ReplyTimeout while
    // an instruction waits.
    void WatchReplies();
    // Keeps where a run that ended on a false result stopped, for FalseResultEnd.
    void NoteFalseResultEnd();
    void BindManager(TGestProg& manager);

    TOptions options_;
    TSleep sleep_;
    TInstallation installation_;
    std::unique_ptr<QObject> uiContext_;
    std::unique_ptr<TCombuffer> comBuffer_;
    std::vector<std::unique_ptr<TGestProg>> ownedManagers_;
    std::vector<TGestProg*> managerList_;
    std::unique_ptr<TProcessor> processor_;
    TComponentList* componentList_ = nullptr;
    bool installationLoaded_ = false;

    mutable std::mutex textLock_;  // guards the texts the UI thread reads or writes
    std::string finalMessage_;
    std::string deviceID_;
    std::string scriptToRun_;
    std::string pendingLine_;
    std::string pendingFailure_;
    std::string falseResultEnd_;

    std::atomic<int32_t> progressPos_[2] = {0, 0};
    std::atomic<int32_t> progressMax_[2] = {0, 0};

    // Run state; only the run thread writes it, except where the UI thread is told to.
    std::atomic<bool> instrBusy_{false};
    std::atomic<uint16_t> deviceType_{0};
    std::string scriptFolder_;
    std::atomic<bool> syncFlag_{false};
    std::atomic<int16_t> deviceFlags_{0};
    std::atomic<bool> instrOK_{false};
    std::atomic<bool> runFailed_{false};
    std::atomic<int16_t> statusBits_{0};
    std::string instrName_;
    std::string instrOperand_;
    std::atomic<int32_t> boardRevision_{0};
    std::string linkMode_;
    std::atomic<bool> abortedByUser_{false};

    std::atomic<TRunState> runState_{TRunState::Idle};
    std::atomic<bool> manualMode_{false};
    std::atomic<bool> debugMode_{false};
    std::atomic<bool> linkOpenResult_{false};
    std::atomic<int> exitCode_{0};

    std::atomic<bool> failurePending_{false};
    std::atomic<bool> unattended_{false};
    // The reply watch: the instruction and the arrival count it last saw, and since when.
    uint64_t instructionSerial_ = 0;
    uint64_t watchedSerial_ = 0;
    uint64_t watchedArrivals_ = 0;
    uint32_t watchedSince_ = 0;

    std::atomic<bool> terminated_{false};
    std::atomic<bool> threadDone_{false};
    std::thread thread_;
};
