/*
 * TMain is the main window. It builds its controls in code, reads the command line, loads the
 * installation through a TSequenceur, and then polls the sequencer with a timer to mirror the
 * run's state in buttons, progress bars and status panels. The run itself goes on in a thread. Its
 * status lines arrive through callbacks in StatusLine, which also passes them to the remote
 * channel and, in silent mode, to the console. The end of a run is taken either by TimerTimer or
 * by closeEvent, both through EndOfRun, and the final box comes from a queued FinishRun. Modal
 * counts the open dialogs, so that closing can wait until their loops have ended.
 */
#include "app/FormMain.h"

#include <unistd.h>

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <climits>

#include "app/CommandLine.h"
#include "app/ShowMessageBox.h"
#include "dialogs/Controls.h"
#include "dialogs/FormAbout.h"
#include "dialogs/FormComSetup.h"
#include "dialogs/FormCompSelect.h"
#include "dialogs/ProgramIcon.h"
#include "dialogs/UiText.h"
#include "platform/FileNames.h"
#include "platform/RegistryFile.h"
#include "platform/Text.h"
#include "remote/RecordReceiver.h"
#include "dialogs/FormSelectDevice.h"

namespace {

// Only whether the "Debug" value exists under this key is checked; its content is never read.
const char kRegistryKey[] = "HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Updater";
// Background of the client area in debug mode, set in FirstShow.
const QColor kDebugColour(0xA6, 0xCA, 0xF0);
// The fourth number of the about box's version: the program's own minor version.
constexpr uint16_t kDataVersion = UPDATER_VERSION_MINOR;

std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    // Falls back to "." when getcwd fails, for example when the path does not fit in PATH_MAX.
    return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
}

}  // namespace

// Text of the first status panel. With ctUDP, remote host h, remote port 5000 and local port 5001
// it gives "UDP (h:5000 / Local port : 5001)". An unknown type gives an empty text.
std::string ConnectionText(uint8_t conType, const std::string& comPort, const std::string& remoteIP,
                           int32_t remotePort, int32_t localPort) {
    switch (conType) {
        case ctNONE:
            return "Not connected.";
        case ctRS232:
            return comPort;
        case ctUDP:
            return Format("UDP (%s:%d / Local port : %d)", remoteIP.c_str(), remotePort, localPort);
        case ctTCP:
            return Format("TCP (%s:%d)", remoteIP.c_str(), remotePort);
        default:
            return "";
    }
}

bool ReadDebugFlag() {
    return TRegistryFile(TRegistryFile::Path()).ValueExists(kRegistryKey, "Debug");
}

// --- Creation --------------------------------------------------------------------------------

TMain::TMain(TOptions options) : options_(std::move(options)) {
    setObjectName(QStringLiteral("Main"));
    // CustomizeWindowHint with no maximise hint leaves the window without a maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(ProgramIcon());
    BuildControls();
    FormCreate();
}

void TMain::BuildControls() {
    auto* client = new QWidget(this);
    SetFontPixels(client, 16);
    // The client is the form's 245 pixels less the 19-pixel status bar, whose height is fixed
    // below.
    client->setFixedSize(528, 245 - 19);
    setCentralWidget(client);

    MemoStatus = new QPlainTextEdit(client);
    MemoStatus->setGeometry(22, 8, 484, 121);
    MemoStatus->setReadOnly(true);
    MemoStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SetFontPixels(MemoStatus, 13);
    QPalette memoPalette = MemoStatus->palette();
    // The memo takes the menu's background colour in place of the usual edit background.
    memoPalette.setColor(QPalette::Base, QApplication::palette("QMenu").color(QPalette::Window));
    MemoStatus->setPalette(memoPalette);

    ProgressBarTransfer = new QProgressBar(client);
    ProgressBarTransfer->setGeometry(24, 136, 481, 9);
    ProgressBarComponent = new QProgressBar(client);
    ProgressBarComponent->setGeometry(24, 152, 481, 8);
    for (QProgressBar* bar : {ProgressBarTransfer, ProgressBarComponent}) {
        // Both bars work in percent; TimerTimer clamps the sequencer's values to 100.
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
    }

    BtnReadID = new QPushButton(QStringLiteral("&Read ID"), client);
    BtnReadID->setGeometry(22, 173, 137, 41);
    BtnStart = new QPushButton(QStringLiteral("&Start"), client);
    BtnStart->setGeometry(180, 173, 169, 41);
    BtnStart->setDefault(true);
    BtnQuit = new QPushButton(QStringLiteral("&Quit"), client);
    BtnQuit->setGeometry(369, 173, 137, 41);
    // A focused button takes Enter itself; Enter anywhere else presses Start.
    BtnReadID->setAutoDefault(true);
    BtnQuit->setAutoDefault(true);
    // The lambda discards BtnStartClick's bool result.
    connect(BtnStart, &QPushButton::clicked, this, [this] { BtnStartClick(); });
    connect(BtnReadID, &QPushButton::clicked, this, &TMain::BtnReadIDClick);
    connect(BtnQuit, &QPushButton::clicked, this, &TMain::BtnQuitClick);
    setTabOrder(MemoStatus, BtnReadID);
    setTabOrder(BtnReadID, BtnStart);
    setTabOrder(BtnStart, BtnQuit);

    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(19);
    // The panels' widths were made for the small system font of the original platform.
    QFont barFont = bar->font();
    barFont.setPixelSize(11);
    barFont.setStretch(QFont::SemiCondensed);
    bar->setFont(barFont);
    // The loop goes by reference, so the array holds the new labels.
    for (QLabel*& panel : StatusPanels) {
        panel = new QLabel(bar);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(1);
    }
    StatusPanels[0]->setFixedWidth(330);
    bar->addWidget(StatusPanels[0]);
    // The second panel takes whatever width the fixed 330-pixel first one leaves.
    bar->addWidget(StatusPanels[1], 1);

    MenuPort = menuBar()->addMenu(QStringLiteral("&Port"));
    MenuComSetup = MenuPort->addAction(QStringLiteral("Setup..."));
    connect(MenuComSetup, &QAction::triggered, this, &TMain::MenuComSetupClick);
    MenuMode = menuBar()->addMenu(QStringLiteral("&Mode"));
    auto* modes = new QActionGroup(this);
    // Being exclusive, checking Auto unchecks Manual and the reverse.
    modes->setExclusive(true);
    MenuAuto = MenuMode->addAction(QStringLiteral("&Auto"));
    MenuManual = MenuMode->addAction(QStringLiteral("&Manual..."));
    for (QAction* item : {MenuAuto, MenuManual}) {
        item->setCheckable(true);
        modes->addAction(item);
    }
    MenuAuto->setChecked(true);
    connect(MenuAuto, &QAction::triggered, this, &TMain::MenuAutoClick);
    connect(MenuManual, &QAction::triggered, this, &TMain::MenuManualClick);
    MenuAbout = menuBar()->addMenu(QStringLiteral("&About"));
    MenuAboutUpdater = MenuAbout->addAction(QStringLiteral("&About Updater..."));
    connect(MenuAboutUpdater, &QAction::triggered, this, &TMain::MenuAboutUpdaterClick);

    Timer = new QTimer(this);
    Timer->setInterval(kTimerIntervalMs);
    connect(Timer, &QTimer::timeout, this, &TMain::TimerTimer);

    // The window cannot be resized; its size follows the fixed client, the menu bar and the status
    // bar.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TMain::FormCreate() {
    TMessageBoxMode& boxes = MessageBoxMode();
    // The shared message-box mode is reset before it is set, so nothing carries over from an
    // earlier window.
    boxes = TMessageBoxMode{};
    boxes.Headless = options_.Headless;

    seq_ = std::make_unique<TSequenceur>(options_.Sequencer);
    seq_->OnStatusLine = [this](const std::string& line) { StatusLine(line); };
    seq_->OnClearStatus = [this] { MemoStatus->clear(); };
    seq_->OnShowMessage = [](const std::string& text) {
        ShowMessageBox(text, TMsgDlgType::Custom, mbOK);
    };
    selectDevice_ = new TSelectDevice(this);
    seq_->OnAskDeviceType = [this]() -> uint16_t {
        // Cleared first, so that a dialog closed without a choice, or one never shown, returns 0.
        selectDevice_->SelectedType = 0;
        if (options_.Headless) {
            // Nobody could answer: as if the dialog had been closed without a choice.
            ErrorLine("No display to ask for the device type on: no type chosen.");
        } else if (!closed_) {
            // A run still asking while the program shuts down gets no dialog.
            Modal([this] { return selectDevice_->exec(); });
        }
        return static_cast<uint16_t>(selectDevice_->SelectedType);
    };

    // Remote control is only available when a RemoteFactory was given. An empty CurrentDir means
    // the process's working directory.
    const TCommandLine line = ParseCommandLine(
        options_.Args, options_.CurrentDir.empty() ? CurrentDirectory() : options_.CurrentDir,
        static_cast<bool>(options_.RemoteFactory));
    silent_ = line.Silent;
    autoStart_ = line.AutoStart;
    // Stays true until the auto-started run's end has been taken, in EndOfRun or closeEvent.
    autoRunPending_ = autoStart_;
    boxes.Silent = silent_;
    if (line.Remote) {
        // The channel opens as soon as "-r=" was seen, so that a bad argument after it is
        // reported there.
        remote_ = options_.RemoteFactory(line.RemoteIndex);
        remote_->OnRecord = [this](uint8_t type) {
            // Start records go through BtnStartClick, so one also stops a run that is going on.
            if (type == kRemoteStart || type == kRemoteStartToo)
                BtnStartClick();
            else if (type == kRemoteQuit)
                BtnQuitClick();
        };
        remote_->OpenPeer();
        // The message boxes' texts are also sent to the remote peer.
        boxes.RemoteText = [this](const std::string& text) { remote_->SendText(text); };
    }
    if (line.Bad) {
        // Halt records exit code 3. Returning here leaves the timer stopped, so no run can start;
        // codes 4 and 2 below work the same way.
        ShowMessageBox(UsageText(options_.ProgramName), TMsgDlgType::Error, mbOK);
        Halt(3);
        return;
    }
    if (remote_ && !remote_->Start()) {
        Halt(4);
        return;
    }

    TInstallation& installation = seq_->Installation();
    installation.InstallDir = options_.InstallDir;
    installation.ConfigFile = line.ConfigFile;
    installation.CmdLineScript = line.Script;
    if (!seq_->LoadInstallation()) {
        ShowMessageBox(seq_->TakeFinalMessage(), TMsgDlgType::Error, mbOK);
        Halt(2);
        return;
    }
    // The list belongs to the installation held by seq_.
    selectDevice_->SetMachineList(&installation.Machines);

    // Read ID is hidden when a script was named on the command line or no Read ID script exists.
    if (!line.Script.empty() || !FileExists(installation.ReadIDScriptPath))
        BtnReadID->hide();

    const QString product = UiText(installation.ProductName);
    setWindowTitle(product);
    QGuiApplication::setApplicationDisplayName(product);
    QString aboutCaption = UiText(Format("About %s", installation.ProductName.c_str()));
    // A single "&" in a menu text marks a shortcut; doubling it shows a product name such as "A&B"
    // as written.
    MenuAboutUpdater->setText(aboutCaption.replace(QLatin1Char('&'), QStringLiteral("&&")));

    // The poll only starts once loading has succeeded.
    Timer->start();
}

void TMain::Halt(int code) {
    haltCode_ = code;
    // The welcome line may still be on its way; nobody is to see it now.
    seq_->OnStatusLine = nullptr;
    seq_->OnClearStatus = nullptr;
}

void TMain::ErrorLine(const std::string& text) {
    // Without an ErrorOutput the text goes to WriteConsoleLine with true, where StatusLine passes
    // false.
    if (options_.ErrorOutput)
        options_.ErrorOutput(text);
    else
        WriteConsoleLine(true, text);
}

void TMain::SetDialogs(TAboutBox* about, TCompSelect* compSelect, TComSetup* comSetup) {
    // Any of the dialogs may be null; each use below checks for it first.
    about_ = about;
    compSelect_ = compSelect;
    comSetup_ = comSetup;
}

TMain::~TMain() {
    // The run thread ends before anything it reports to goes away. The remote text hook is dropped
    // before remote_, so no late box reaches a destroyed channel.
    EndRunThread();
    MessageBoxMode().RemoteText = nullptr;
    remote_.reset();
    seq_.reset();
    MessageBoxMode() = TMessageBoxMode{};
}

int TMain::ExitCode() const {
    // A halt code comes first, then exitCode_, then the sequencer's own code. Halt(3) therefore
    // gives 3 even when exitCode_ is 1.
    if (haltCode_)
        return *haltCode_;
    if (exitCode_ != 0)
        return exitCode_;
    return seq_ ? seq_->ExitCode() : 0;
}

// --- Showing and closing ---------------------------------------------------------------------

void TMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (firstShow_) {
        firstShow_ = false;
        FirstShow();
    }
    // Runs on every show, so the setup dialog always reflects the sequencer's current settings.
    LoadComSetup();
}

void TMain::FirstShow() {
    // The DebugFlag option, when given, replaces the registry lookup.
    debug_ = options_.DebugFlag ? options_.DebugFlag() : ReadDebugFlag();
    seq_->SetDebugMode(debug_);
    if (debug_) {
        QPalette sky = centralWidget()->palette();
        sky.setColor(QPalette::Window, kDebugColour);
        centralWidget()->setPalette(sky);
        centralWidget()->setAutoFillBackground(true);
    }

    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // Silent mode starts minimised; otherwise a minimised state is cleared.
    setWindowState(silent_ ? (windowState() | Qt::WindowMinimized)
                           : (windowState() & ~Qt::WindowMinimized));

    if (compSelect_) {
        // The component list is filled before MenuAutoClick, so the dialog shows the sequencer's
        // components.
        seq_->FillComponentList(&compSelect_->Components());
        compSelect_->Refresh();
    }
    MenuAutoClick();

    const TInstallation& installation = seq_->Installation();
    if (about_) {
        about_->SetCompanyName(installation.CompanyName);
        about_->SetProductName(installation.ProductName);
        about_->SetVersion(installation.ProductVersion);
        about_->SetDataVersion(kDataVersion);
    }

    // With no display, no auto start and no remote controller, nothing can ever start a run.
    if (options_.Headless && !autoStart_ && !remote_)
        ErrorLine(
            "No display: nothing can press Start. Start the update with -x (and follow it with "
            "-s), or end the program with Ctrl+C.");

    if (autoStart_) {
        // Nobody watches an unattended run: a device that does not answer fails it, at the
        // first synchronisation retry or after ReplyTimeout seconds of silence.
        seq_->SetUnattended(true);
        seq_->OnSyncRetry = [](TSequenceur& sequencer) {
            sequencer.FailRunNow(
                Format("The device does not answer on %s.", sequencer.LinkName().c_str()));
        };
        // A refused start leaves in refusal_ the status lines RequestStart printed while it ran.
        const bool started = BtnStartClick();
        if (!started)
            autoRunPending_ = false;
        if (!started && options_.Headless) {
            // Without a display nobody could ever close the window: say why and end.
            std::string reason;
            for (const std::string& line : refusal_)
                reason += (reason.empty() ? "" : "\n") + line;
            ErrorLine(reason);
            exitCode_ = 1;
            // Queued, so that the window closes after showEvent has returned.
            QMetaObject::invokeMethod(this, &TMain::close, Qt::QueuedConnection);
        }
    }
}

void TMain::LoadComSetup() {
    if (!comSetup_)
        return;
    comSetup_->SetComPort(seq_->COMPort());
    comSetup_->SetConType(static_cast<TConnectionType>(seq_->ConType()));
    comSetup_->SetRemoteIPAddress(seq_->RemoteIP());
    comSetup_->SetLocalIPPort(static_cast<uint32_t>(seq_->LocalPort()));
    comSetup_->SetRemoteIPPort(static_cast<uint32_t>(seq_->RemotePort()));
}

void TMain::closeEvent(QCloseEvent* event) {
    // modal_ is above 0 while Modal runs a dialog.
    if (modal_ > 0) {
        // A dialog's own loop runs beneath this call, and a hand-off of the run thread may
        // wait on it: waiting for the thread here would wait for ever. Close the dialogs and
        // come back when they are gone.
        event->ignore();
        RequestQuit();
        return;
    }
    // closed_ is set by EndRunThread, so a second close skips the run's end.
    if (!closed_) {
        Timer->stop();  // the run's end is taken here now, not by a tick
        if (seq_->IsRunning()) {
            // Taken through its end, so that the run says it was stopped, the link closes in
            // order and a controller hears the end of the run.
            seq_->RequestStop();
            // Waits at most kStopWaitMs while serving events; if the run has still not finished,
            // EndOfRun is skipped and EndRunThread terminates it.
            QDeadlineTimer deadline(kStopWaitMs);
            while (!seq_->IsRunFinished() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (seq_->IsRunFinished())
            EndOfRun(true);
        // An auto-started run that was not seen through to its end exits with kExitStopped, unless
        // an earlier code is already set.
        if (autoRunPending_ && exitCode_ == 0)
            exitCode_ = kExitStopped;
    }
    EndRunThread();
    event->accept();
}

void TMain::EndRunThread() {
    // Only the first call stops the timer and waits for the thread.
    if (closed_)
        return;
    Timer->stop();
    seq_->Terminate();
    seq_->WaitFor();  // serves the run thread's hand-offs meanwhile
    closed_ = true;
}

void TMain::RequestQuit() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialog->reject();
    // While a dialog's loop is still unwinding, the close is tried again after 10 ms, until modal_
    // reaches 0.
    QTimer::singleShot(modal_ > 0 ? 10 : 0, this, &TMain::close);
}

int TMain::Modal(const std::function<int()>& show) {
    ++modal_;
    // Its destructor lowers the count even if show throws.
    struct Leave {
        int& count;
        ~Leave() { --count; }
    } leave{modal_};
    return show();
}

void TMain::keyPressEvent(QKeyEvent* event) {
    // Enter presses Start only while Start is enabled, and it is never handed on.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (BtnStart->isEnabled())
            BtnStart->click();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// --- Buttons and menus -----------------------------------------------------------------------

bool TMain::BtnStartClick() {
    // Start doubles as Stop while a run is going on, and counts as done.
    if (seq_->IsRunning()) {
        seq_->RequestStop();
        return true;
    }
    refusal_.clear();
    // Only lines printed during RequestStart are kept in refusal_, to explain a refused start.
    capturing_ = true;
    const bool started = seq_->RequestStart();
    capturing_ = false;
    return started;
}

void TMain::BtnReadIDClick() {
    // Ignored while a run is going on.
    if (!seq_->IsRunning())
        seq_->RequestReadID();
}

void TMain::BtnQuitClick() {
    close();
}

void TMain::MenuAutoClick() {
    // Checked here as well, because FirstShow calls this directly.
    MenuAuto->setChecked(true);
    seq_->SetManualMode(false);
}

void TMain::MenuManualClick() {
    MenuManual->setChecked(true);
    seq_->SetManualMode(true);
    // The marks themselves are the choice; how the dialog was closed does not matter.
    if (compSelect_)
        Modal([this] { return compSelect_->exec(); });
}

void TMain::MenuComSetupClick() {
    if (!comSetup_)
        return;
    LoadComSetup();
    // Settings only change when the dialog is accepted.
    if (Modal([this] { return comSetup_->exec(); }) != QDialog::Accepted)
        return;
    // A port name the list did not offer reads back empty; for a network link it is not in
    // use, and the user's name stays rather than being lost to the settings file.
    const std::string port = comSetup_->ComPort().empty() && comSetup_->ConType() != ctRS232
                                 ? seq_->COMPort()
                                 : comSetup_->ComPort();
    seq_->SetCOMPort(port);
    seq_->SetConType(comSetup_->ConType());
    seq_->SetRemoteIP(comSetup_->RemoteIPAddress());
    seq_->SetLocalPort(static_cast<int32_t>(comSetup_->LocalIPPort()));
    seq_->SetRemotePort(static_cast<int32_t>(comSetup_->RemoteIPPort()));
}

void TMain::MenuAboutUpdaterClick() {
    if (about_)
        Modal([this] { return about_->exec(); });
}

// --- The poll --------------------------------------------------------------------------------

void TMain::StatusLine(const std::string& line) {
    // Every line goes to the memo, the remote channel if any, and in silent mode to the console
    // too.
    MemoStatus->appendPlainText(UiText(line));
    if (capturing_)
        refusal_.push_back(line);
    if (remote_)
        remote_->SendText(line);
    if (silent_) {
        if (options_.StatusOutput)
            options_.StatusOutput(line);
        else
            WriteConsoleLine(false, line);
    }
}

void TMain::TimerTimer() {
    // Sampled once, so that all controls agree for this tick.
    const bool running = seq_->IsRunning();
    MenuPort->menuAction()->setEnabled(!running);
    MenuMode->menuAction()->setEnabled(!running);
    BtnQuit->setEnabled(!running);
    BtnReadID->setEnabled(!running);
    if (running) {
        BtnStart->setText(QStringLiteral("&STOP"));
    } else {
        BtnStart->setText(QStringLiteral("&START"));
        if (seq_->IsRunFinished())
            EndOfRun(false);
    }
    // Values above 100 are clamped; the remote channel gets the clamped bar values.
    ProgressBarTransfer->setValue(std::min(seq_->ProgressPercent(0), 100));
    ProgressBarComponent->setValue(std::min(seq_->ProgressPercent(1), 100));
    if (remote_) {
        remote_->SendProgress(0, ProgressBarTransfer->value());
        remote_->SendProgress(1, ProgressBarComponent->value());
    }
    StatusPanels[0]->setText(UiText(Format(
        "Communication : %s", ConnectionText(seq_->ConType(), seq_->COMPort(), seq_->RemoteIP(),
                                             seq_->RemotePort(), seq_->LocalPort())
                                  .c_str())));
    StatusPanels[1]->setText(UiText(Format("Device ID : %s", seq_->DeviceID().c_str())));
}

void TMain::EndOfRun(bool closing) {
    // The remote end-of-run event is sent before the final message is taken.
    if (remote_)
        remote_->SendEvent(kRemoteEndOfRun);
    const std::string message = seq_->TakeFinalMessage();
    const bool aborted = seq_->AbortedByUser();
    const bool success = seq_->InstrOK();
    // Only the first end after an auto start settles its exit code; a run stopped by the user
    // gives kExitStopped.
    if (autoRunPending_) {
        autoRunPending_ = false;
        if (aborted)
            exitCode_ = kExitStopped;
    }
    // A run stopped by the user shows no box.
    bool showBox = !aborted;
    if (showBox && silent_) {
        // Never blocks in silent mode; sent now, so that a controller reads the box's text
        // right after the end of the run, before this tick's progress.
        ShowMessageBox(message, success ? TMsgDlgType::Information : TMsgDlgType::Error, mbOK);
        showBox = false;
    }
    // A false result ends a run normally (scripts use it for "nothing to do"), but whoever
    // follows an unattended run must be able to tell where.
    if (!aborted && !success && !seq_->RunFailed() && (silent_ || options_.Headless)) {
        const std::string where = seq_->FalseResultEnd();
        if (!where.empty())
            ErrorLine("The run ended on a false result: " + where);
    }
    // While closing, no box is queued; closeEvent goes on to end the thread.
    if (closing)
        return;
    // Outside the timer's own call, so that the timer keeps ticking while the box is open (a
    // timer does not fire again inside its own handler).
    QMetaObject::invokeMethod(
        this, [this, message, showBox, success] { FinishRun(message, showBox, success); },
        Qt::QueuedConnection);
}

void TMain::FinishRun(const std::string& message, bool showBox, bool success) {
    if (showBox)
        Modal([&] {
            ShowMessageBox(message, success ? TMsgDlgType::Information : TMsgDlgType::Error, mbOK);
            return 0;
        });
    // After an auto-started run the window closes itself once the box is dismissed.
    if (autoStart_)
        BtnQuitClick();
}
