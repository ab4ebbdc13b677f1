#pragma once
// The main window: Start/Stop, Read ID and Quit, the status log, the transfer and component
// bars, the status bar with the connection and the device ID, and the Port, Mode and About
// menus. It drives nothing itself: the buttons and menus place requests with the sequencer,
// and a 100 ms timer polls it.
//
// Creation examines the command line and loads the installation; when either fails, HaltCode
// tells the program block the exit code to end with, and the window is never shown.

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/RemoteChannel.h"
#include "sequencer/Sequenceur.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TAboutBox;
class TCompSelect;
class TComSetup;
class TSelectDevice;

// The connection as the status bar names it, by connection type.
std::string ConnectionText(uint8_t conType, const std::string& comPort, const std::string& remoteIP,
                           int32_t remotePort, int32_t localPort);

// The registry's debug flag: the value "Debug" under the program's key.
bool ReadDebugFlag();

class TMain : public QMainWindow {
    Q_OBJECT
  public:
    struct TOptions {
        // The command line without the program file.
        std::vector<std::string> Args;
        // Folder of the program file, without a trailing separator.
        std::string InstallDir;
        // For the usage text: the program file's name without folder and extension.
        std::string ProgramName = "updater";
        // Where a file named on the command line without a folder is looked for; empty means
        // the process's current directory.
        std::string CurrentDir;
        // There is no display (the offscreen platform was chosen for want of one).
        bool Headless = false;
        TSequenceur::TOptions Sequencer;
        // Remote control; without it "-r=" is a bad argument.
        TRemoteChannelFactory RemoteFactory;
        // Empty: ReadDebugFlag.
        std::function<bool()> DebugFlag;
        // Status lines of silent mode; empty: standard output.
        std::function<void(const std::string&)> StatusOutput;
        // Why a headless auto-start could not start, and the device-type question that a
        // headless run cannot ask; empty: standard error.
        std::function<void(const std::string&)> ErrorOutput;
    };

    static constexpr int kTimerIntervalMs = 100;
    // The exit code of an auto-started run that was stopped before its end.
    static constexpr int kExitStopped = 5;
    // How long closing waits for a run it stopped to end in order.
    static constexpr int kStopWaitMs = 15000;

    explicit TMain(TOptions options);
    ~TMain() override;
    TMain(const TMain&) = delete;
    TMain& operator=(const TMain&) = delete;

    // The exit code that creation ended with (2 installation, 3 command line, 4 remote slot);
    // nothing when the program goes on.
    std::optional<int> HaltCode() const { return haltCode_; }
    // The process exit code as it stands.
    int ExitCode() const;

    // The program block creates the dialogs after the main window and hands them over here,
    // before the window is shown.
    void SetDialogs(TAboutBox* about, TCompSelect* compSelect, TComSetup* comSetup);

    // Closes the window as soon as no dialog or box of the window is open, closing those
    // first (a signal, a remote Quit while a dialog is up).
    void RequestQuit();

    // --- Event handlers ---
    // A stop while running, otherwise a start; false when the start was refused.
    bool BtnStartClick();
    void BtnReadIDClick();
    void BtnQuitClick();
    void MenuAutoClick();
    void MenuManualClick();
    void MenuComSetupClick();
    void MenuAboutUpdaterClick();
    void TimerTimer();

    TSequenceur& Sequencer() { return *seq_; }
    TSelectDevice& SelectDevice() { return *selectDevice_; }
    bool DebugMode() const { return debug_; }

    // --- Controls ---
    QPlainTextEdit* MemoStatus;
    QProgressBar* ProgressBarTransfer;
    QProgressBar* ProgressBarComponent;
    QPushButton* BtnReadID;
    QPushButton* BtnStart;
    QPushButton* BtnQuit;
    QLabel* StatusPanels[2];
    QMenu* MenuPort;
    QAction* MenuComSetup;
    QMenu* MenuMode;
    QAction* MenuAuto;
    QAction* MenuManual;
    QMenu* MenuAbout;
    QAction* MenuAboutUpdater;
    QTimer* Timer;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void BuildControls();
    void FormCreate();
    void FirstShow();
    void LoadComSetup();
    void Halt(int code);
    // Stops the poll and ends the run thread, once.
    void EndRunThread();
    void StatusLine(const std::string& line);
    // A line on standard error (or where the options send it).
    void ErrorLine(const std::string& text);
    // The end of a run, seen by the poll or by a close that waited for it: the end record, the
    // exit code, where a run ended on a false result, the final text in silent mode; the box
    // and the auto-start quit follow after the poll's own call unless closing.
    void EndOfRun(bool closing);
    // The end of a run, after the tick that saw it: the final box, then the auto-start quit.
    void FinishRun(const std::string& message, bool showBox, bool success);
    // Runs a modal dialog or box of the window; the window does not close beneath it.
    int Modal(const std::function<int()>& show);

    TOptions options_;
    std::unique_ptr<TSequenceur> seq_;
    std::unique_ptr<TRemoteChannel> remote_;
    TSelectDevice* selectDevice_ = nullptr;
    TAboutBox* about_ = nullptr;
    TCompSelect* compSelect_ = nullptr;
    TComSetup* comSetup_ = nullptr;

    std::optional<int> haltCode_;
    int exitCode_ = 0;
    bool firstShow_ = true;
    bool silent_ = false;
    bool autoStart_ = false;
    // The auto-started run has not ended yet (nor was its start refused): closing now stops it.
    bool autoRunPending_ = false;
    bool debug_ = false;
    bool closed_ = false;
    int modal_ = 0;
    // The lines a refused start posts, kept as its reason.
    bool capturing_ = false;
    std::vector<std::string> refusal_;
};
