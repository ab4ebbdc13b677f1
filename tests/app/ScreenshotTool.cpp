// updater-screenshots OUTDIR DEMODIR: takes the documentation's screenshots of the real
// widgets on a real X server (scripts/screenshots.sh runs it under Xvfb). The running window
// needs the virtual device ($UPDATER_TEST_TOOLS/updater-vdev/updater-vdev) and a build whose
// managers open the link; without them that one picture is left out, and the tool says so.

#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "WidgetTestSupport.h"
#include "app/FormMain.h"
#include "app/ShowMessageBox.h"
#include "comm/QtTestSupport.h"
#include "comm/SocketPeer.h"
#include "dialogs/FormAbout.h"
#include "dialogs/FormComSetup.h"
#include "dialogs/FormCompSelect.h"
#include "dialogs/FormSelectDevice.h"
#include "platform/IniFile.h"
#include "support/VdevProcess.h"

namespace {

// The absolute output folder, set once in main before any Shoot call; Shoot adds the name, so
// "main-idle" becomes OUTDIR/main-idle.png.
std::string outDir;

// What the X server shows of the window now.
void Shoot(QWidget* window, const std::string& name) {
    (void)QTest::qWaitForWindowExposed(window);
    ServeEvents(300);  // let it paint
    // Grabs the window by its id from the screen, so the picture is what the X server displays and
    // not a render of the widget.
    const QPixmap shot = window->screen()->grabWindow(window->winId());
    const std::string path = outDir + "/" + name + ".png";
    // A failed save is only printed: the tool goes on to the next picture and still exits with 0.
    if (shot.save(QString::fromStdString(path)))
        std::printf("screenshots: %s\n", path.c_str());
    else
        std::printf("screenshots: could not write %s\n", path.c_str());
}

// Shoots the next modal dialog that the window opens, then closes it.
void ShootModal(const std::string& name, std::function<void(QDialog&)> prepare = {}) {
    // The lambda keeps its own copies of name and prepare because it runs later, once the dialog
    // is up and ShootModal has returned.
    WhenModal([name, prepare](QDialog& dialog) {
        // prepare is optional; main uses it to switch the setup dialog to RS232 on COM7 before the
        // grab.
        if (prepare)
            prepare(dialog);
        Shoot(&dialog, name);
        // Rejecting closes the dialog as cancelled, so nothing it shows is applied and the call
        // that opened it returns.
        dialog.reject();
    });
}

// A private copy of the demo folder, so settings that Point or a run writes never reach DEMODIR;
// each window gets a fresh copy.
class Installation {
  public:
    explicit Installation(const std::string& demo) {
        std::filesystem::copy(demo, dir.path(), std::filesystem::copy_options::recursive);
    }
    // Points the copy's settings at a device listening on remotePort and gives it a local port
    // that FreeUdpPort reports free.
    void Point(int remotePort) {
        IniFile settings(dir / "Updater.ini");
        settings.WriteInteger("Config", "RemotePort", remotePort);
        settings.WriteInteger("Config", "LocalPort", FreeUdpPort());
        WriteTextFile(dir / "Updater.ini", settings.Text());
    }
    TempDir dir;
};

// Builds the main window on an installation. The dialogs are handed over only when HaltCode is
// zero, so callers check HaltCode before they use them.
std::unique_ptr<TMain> MakeMain(const Installation& inst, bool debug) {
    TMain::TOptions options;
    options.InstallDir = inst.dir.path();
    // DebugFlag is a callable; capturing debug by value fixes its answer for the window's whole
    // life.
    options.DebugFlag = [debug] { return debug; };
    auto main = std::make_unique<TMain>(std::move(options));
    if (!main->HaltCode())
        main->SetDialogs(new TAboutBox(main.get()), new TCompSelect(main.get()),
                         new TComSetup(main.get()));
    return main;
}

// Shows the window and waits up to 10 s for the first status text, then runs the timer handler
// once by hand instead of waiting for the timer.
void ShowIdle(TMain& main) {
    main.show();
    WaitUntil([&main] { return !main.MemoStatus->toPlainText().isEmpty(); }, 10000);
    main.TimerTimer();
}

// Starts the virtual device with UDP port 0 and the demo's RAM map, reads back the port it got,
// and points a fresh installation at it. It then starts a run and shoots only while the run is
// still going and both progress bars have moved.
void ShootRunning(const std::string& demo) {
    TVdevProcess device;
    if (!device.Start({"--udp", "0", "--ram-map", demo + "/RamMapping.ini", "--quiet"})) {
        std::printf("screenshots: main-running left out: the virtual device did not start\n");
        return;
    }
    Installation inst(demo);
    inst.Point(device.UdpPort());
    auto main = MakeMain(inst, false);
    ShowIdle(*main);
    main->BtnStart->click();
    WaitUntil([&main] { return main->Sequencer().IsRunning(); }, 10000);
    main->TimerTimer();
    // WaitUntil ends when both bars are above zero or the run stops, within two minutes; the
    // IsRunning check after it tells these apart, so a run that ended early gives no picture.
    const bool moving = WaitUntil(
                            [&main] {
                                return (main->ProgressBarTransfer->value() > 0 &&
                                        main->ProgressBarComponent->value() > 0) ||
                                       !main->Sequencer().IsRunning();
                            },
                            120000) &&
                        main->Sequencer().IsRunning();
    if (moving)
        Shoot(main.get(), "main-running");
    else
        std::printf("screenshots: main-running left out: the run did not move both bars (%s)\n",
                    main->MemoStatus->toPlainText().toStdString().c_str());
    BoxRecorder boxes;  // a final box, should the run end first, is answered unseen
    // Start is clicked again to stop a run still going; the run then gets 20 s to end before the
    // window closes.
    if (main->Sequencer().IsRunning())
        main->BtnStart->click();
    WaitUntil([&main] { return !main->Sequencer().IsRunning(); }, 20000);
    main->close();
}

}  // namespace

int main(int argc, char** argv) {
    // Line-buffered stdout makes each progress line appear at once, even when the output goes to a
    // pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // QApplication comes before the argument check because it may remove Qt's own options from
    // argc and argv.
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: updater-screenshots OUTDIR DEMODIR\n");
        return 2;
    }
    // Both paths are made absolute now because the current folder changes a few lines below.
    outDir = std::filesystem::absolute(argv[1]).string();
    const std::string demo = std::filesystem::absolute(argv[2]).string();
    std::filesystem::create_directories(outDir);
    // Runs write their trace files into the current folder: not into the caller's.
    TempDir cwd;
    std::filesystem::current_path(cwd.path());
    // A private device map in which COM1, COM3 and COM7 each link to /dev/null, so these port
    // names resolve without serial hardware.
    TempDir devicemap;
    for (const char* port : {"COM1", "COM3", "COM7"})
        std::filesystem::create_symlink("/dev/null", devicemap / port);
    ::setenv("UPDATER_DEVICEMAP", devicemap.path().c_str(), 1);

    {
        // The first window gives the idle picture and every dialog picture; it is closed before
        // the debug window is made.
        Installation inst(demo);
        auto main = MakeMain(inst, false);
        if (main->HaltCode()) {
            std::fprintf(stderr, "screenshots: the demo installation did not load\n");
            return 1;
        }
        ShowIdle(*main);
        Shoot(main.get(), "main-idle");

        // Each ShootModal is set up before the call that opens its dialog, since that call blocks
        // until the dialog closes.
        ShootModal("comsetup-udp");
        main->MenuComSetupClick();
        ShootModal("comsetup-rs232", [](QDialog& dialog) {
            auto& setup = static_cast<TComSetup&>(dialog);
            setup.SetConType(ctRS232);
            setup.SetComPort("COM7");
        });
        main->MenuComSetupClick();
        // The component dialog is found among the window's children. Toggling the "Main firmware"
        // group and refreshing makes the picture show a changed selection.
        auto* compSelect = main->findChild<TCompSelect*>();
        compSelect->Components().ToggleGroup(compSelect->Components().IndexOf("Main firmware"));
        compSelect->Refresh();
        ShootModal("compselect");
        main->MenuManualClick();
        ShootModal("about");
        main->MenuAboutUpdaterClick();
        ShootModal("selectdevice");
        main->SelectDevice().exec();
        ShootModal("messagebox");
        ShowMessageBox("Program operation completed", TMsgDlgType::Information, mbOK);
        ShootModal("messagebox-error");
        ShowMessageBox(
            "Bad communication settings.\r\nPlease check settings in the Port/Setup menu.",
            TMsgDlgType::Error, mbOK);
        main->close();
    }
    {
        Installation inst(demo);
        // A second window on its own copy, this time with DebugFlag true.
        auto main = MakeMain(inst, true);
        ShowIdle(*main);
        Shoot(main.get(), "main-debug");
        main->close();
    }
    // The running picture comes last because it needs the virtual device and may be left out
    // without failing the tool.
    ShootRunning(demo);
    return 0;
}
