/*
 * Drives the real main window on the offscreen platform, with message boxes recorded by
 * BoxRecorder and modal dialogs answered through WhenModal. Make builds a TMain from the fixture's
 * fields and gives it its dialogs unless start-up halted. Those fields are the command line,
 * installation folder, headless and debug flags, and an optional fake remote channel. Show waits
 * for the welcome line. RunToEnd clicks Start, waits for the sequencer to finish, then runs a
 * timer tick so the window handles the end. Results are read from the memo, the captured output
 * vectors, recorded boxes or the fake channel's records.
 */
#include "app/FormMain.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TestInstallation.h"
#include "WidgetTestSupport.h"
#include "app/CommandLine.h"
#include "comm/SocketPeer.h"
#include "dialogs/FormAbout.h"
#include "dialogs/FormComSetup.h"
#include "dialogs/FormCompSelect.h"
#include "dialogs/FormSelectDevice.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "remote/RecordReceiver.h"

namespace {

// Line Show waits for; silent mode also copies it to standard output.
const char kWelcome[] = "Click on button START to begin program operation";
// Final message and box text of a successful run.
const char kCompleted[] = "Program operation completed";
// Final message when a run is stopped before its end, whichever way it was stopped.
const char kAborted[] = "Process aborted by user.";
// A generous bound for what normally takes milliseconds.
const int kBoundMs = 30000;
// The delay family: the pound sign of Windows-1252.
const std::string kLongDelay = std::string(1, static_cast<char>(0xA3)) + "=60000";

// The remote channel as the main window sees it, recording what it is given.
class FakeChannel : public TRemoteChannel {
  public:
    // Opening the peer always succeeds; only Start can be made to fail, through StartResult.
    bool OpenPeer() override { return true; }
    bool Start() override { return StartResult; }
    // Text and events go to both Sent and Order, while progress goes only to Order and the
    // counters, so Sent stays free of the per-tick progress records.
    void SendText(const std::string& text) override {
        Sent.push_back("text:" + text);
        Order.push_back(Sent.back());
    }
    void SendProgress(int bar, int percent) override {
        ++ProgressRecords;
        // Latest percent per bar; the -1 start value shows no record has arrived yet.
        LastProgress[bar] = percent;
        Order.push_back("progress:" + std::to_string(bar));
    }
    void SendEvent(uint8_t type) override {
        Sent.push_back("event:" + std::to_string(type));
        Order.push_back(Sent.back());
    }

    bool StartResult = true;
    std::vector<std::string> Sent;
    // Everything sent, progress included, in order.
    std::vector<std::string> Order;
    int ProgressRecords = 0;
    int LastProgress[2] = {-1, -1};
};

class FormMainTest : public ::testing::Test {
  protected:
    // The window owns the channel that remote points to, so Destroy drops both together.
    ~FormMainTest() override { Destroy(); }

    // Creates the window as the program block does, dialogs included.
    void Make(std::vector<std::string> args = {}) {
        // Any earlier window goes first, so a test can call Make again after changing fields.
        Destroy();
        TMain::TOptions options;
        options.Args = std::move(args);
        // Install and current directory are the same folder, so relative command-line names
        // resolve inside the installation.
        options.InstallDir = installDir.empty() ? inst.Path() : installDir;
        options.CurrentDir = options.InstallDir;
        options.Headless = headless;
        // Read through lambdas, so the window sees the fixture's debug flag and output vectors
        // when it asks, not a copy taken here.
        options.DebugFlag = [this] { return debug; };
        options.StatusOutput = [this](const std::string& line) { out.push_back(line); };
        options.ErrorOutput = [this](const std::string& line) { err.push_back(line); };
        if (withRemote)
            options.RemoteFactory = [this](uint8_t index) {
                remoteIndex = index;
                auto channel = std::make_unique<FakeChannel>();
                channel->StartResult = remoteStarts;
                remote = channel.get();
                return channel;
            };
        main = std::make_unique<TMain>(std::move(options));
        // A halted window gets no dialogs; tests of halt codes inspect it as it is.
        if (main->HaltCode())
            return;
        main->SetDialogs(new TAboutBox(main.get()), new TCompSelect(main.get()),
                         new TComSetup(main.get()));
    }

    void Show() {
        main->show();
        // The welcome line shows that the window has finished starting up.
        ASSERT_TRUE(
            WaitUntil([this] { return Memo().find(kWelcome) != std::string::npos; }, kBoundMs));
    }

    void Destroy() {
        main.reset();
        remote = nullptr;
    }

    std::string Memo() const { return main->MemoStatus->toPlainText().toStdString(); }
    bool MemoHas(const std::string& line) const {
        // Wrapping in newlines matches whole lines only: "Hello" matches the line Hello but not
        // Hello world.
        const std::string memo = "\n" + Memo() + "\n";
        return memo.find("\n" + line + "\n") != std::string::npos;
    }

    // Starts with the Start button and waits until the window has handled the end of the run.
    void RunToEnd() {
        QTest::mouseClick(main->BtnStart, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([this] { return main->Sequencer().IsRunFinished(); }, kBoundMs));
        // The window reacts to the end of a run only on a timer tick, so one is run by hand and
        // the events it queues are then processed.
        main->TimerTimer();
        QApplication::processEvents();
    }

    TestInstallation inst;
    // Another installation than inst, when set.
    std::string installDir;
    BoxRecorder boxes;
    // Read by Make or by the callbacks it installs, so a test sets these before calling Make.
    bool headless = false;
    bool debug = false;
    bool withRemote = false;
    bool remoteStarts = true;
    // Stays -1 until the remote factory runs.
    int remoteIndex = -1;
    // Non-owning; null after Destroy.
    FakeChannel* remote = nullptr;
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::unique_ptr<TMain> main;
};

}  // namespace

TEST_F(FormMainTest, TheWindowIsLaidOutAsDesignedAndNamedAfterTheProduct) {
    Make();
    Show();
    const QWidget* client = main->centralWidget();
    EXPECT_EQ(client->size(), QSize(528, 226));
    EXPECT_EQ(main->statusBar()->height(), 19);
    EXPECT_EQ(main->MemoStatus->geometry(), QRect(22, 8, 484, 121));
    EXPECT_EQ(main->ProgressBarTransfer->geometry(), QRect(24, 136, 481, 9));
    EXPECT_EQ(main->ProgressBarComponent->geometry(), QRect(24, 152, 481, 8));
    EXPECT_EQ(main->BtnReadID->geometry(), QRect(22, 173, 137, 41));
    EXPECT_EQ(main->BtnStart->geometry(), QRect(180, 173, 169, 41));
    EXPECT_EQ(main->BtnQuit->geometry(), QRect(369, 173, 137, 41));
    EXPECT_EQ(main->StatusPanels[0]->width(), 330);
    EXPECT_TRUE(main->MemoStatus->isReadOnly());
    EXPECT_EQ(main->BtnReadID->text(), QStringLiteral("&Read ID"));
    EXPECT_EQ(main->BtnQuit->text(), QStringLiteral("&Quit"));
    EXPECT_EQ(main->MemoStatus->font().pixelSize(), 13);
    EXPECT_EQ(main->BtnStart->font().pixelSize(), 16);

    EXPECT_EQ(main->windowTitle(), QStringLiteral("Test product"));
    EXPECT_EQ(main->MenuAboutUpdater->text(), QStringLiteral("About Test product"));
    const QList<QAction*> menus = main->menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("&Port"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("&Mode"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("&About"));
    EXPECT_EQ(main->MenuComSetup->text(), QStringLiteral("Setup..."));
    EXPECT_TRUE(main->MenuAuto->isChecked());
    EXPECT_FALSE(main->MenuManual->isChecked());
    EXPECT_FALSE(main->BtnReadID->isHidden());

    // Button text and status panels are filled on a timer tick, so one is run before they are
    // checked.
    main->TimerTimer();
    EXPECT_EQ(main->BtnStart->text(), QStringLiteral("&START"));
    EXPECT_EQ(main->StatusPanels[0]->text(),
              QStringLiteral("Communication : UDP (127.0.0.1:10501 / Local port : 10502)"));
    EXPECT_EQ(main->StatusPanels[1]->text(), QStringLiteral("Device ID : "));
}

TEST_F(FormMainTest, ReadIdIsHiddenForACommandLineScriptOrWithoutTheReadIdScript) {
    // A script named on the command line hides Read ID; without one, a missing ReadID.ini hides it
    // too.
    Make({"script.ini"});
    EXPECT_TRUE(main->BtnReadID->isHidden());
    std::remove((inst / "ReadID.ini").c_str());
    Make();
    EXPECT_TRUE(main->BtnReadID->isHidden());
}

TEST_F(FormMainTest, TheStatusBarNamesTheConnectionOfEachType) {
    struct Case {
        uint8_t type;
        std::string text;
    } cases[] = {
        {0, "Not connected."},
        {1, "COM3"},
        {2, "UDP (192.168.0.10:10500 / Local port : 10500)"},
        {3, "TCP (192.168.0.10:10500)"},
        {7, ""},
    };
    // Types 0 to 3 each have their own text, and an unknown type such as 7 gives an empty string;
    // only UDP shows the local port.
    for (const auto& c : cases)
        EXPECT_EQ(ConnectionText(c.type, "COM3", "192.168.0.10", 10500, 10500), c.text);
}

TEST_F(FormMainTest, StartTurnsIntoStopAndTheMenusAreDisabledWhileRunning) {
    // The long delay keeps the run going while its running state is examined.
    inst.WriteScript("[MAIN]\r\n;1=Waiting\r\n" + kLongDelay + "\r\n");
    Make();
    Show();
    QTest::mouseClick(main->BtnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return MemoHas("Waiting"); }, kBoundMs));
    main->TimerTimer();
    EXPECT_EQ(main->BtnStart->text(), QStringLiteral("&STOP"));
    // While the run goes on, Start (now STOP) is the only active control.
    EXPECT_FALSE(main->MenuPort->menuAction()->isEnabled());
    EXPECT_FALSE(main->MenuMode->menuAction()->isEnabled());
    EXPECT_FALSE(main->BtnQuit->isEnabled());
    EXPECT_FALSE(main->BtnReadID->isEnabled());
    EXPECT_TRUE(main->BtnStart->isEnabled());

    // The same button stops the run: no box, the abort line in the log.
    QTest::mouseClick(main->BtnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return main->Sequencer().IsRunFinished(); }, kBoundMs));
    main->TimerTimer();
    QApplication::processEvents();
    EXPECT_EQ(main->BtnStart->text(), QStringLiteral("&START"));
    EXPECT_TRUE(main->MenuPort->menuAction()->isEnabled());
    EXPECT_TRUE(main->MenuMode->menuAction()->isEnabled());
    EXPECT_TRUE(main->BtnQuit->isEnabled());
    EXPECT_TRUE(main->BtnReadID->isEnabled());
    EXPECT_TRUE(MemoHas(kAborted));
    EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(FormMainTest, EnterPressesStart) {
    Make();
    Show();
    main->activateWindow();
    main->MemoStatus->setFocus();
    // Return on the memo starts a run, shown by the script's Hello line and the single success
    // box.
    QTest::keyClick(main->MemoStatus, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([this] { return boxes.Boxes.size() == 1; }, kBoundMs));
    EXPECT_TRUE(MemoHas("Hello"));
    EXPECT_EQ(boxes.Boxes[0].Text, kCompleted);
}

TEST_F(FormMainTest, EachOutcomeEndsWithItsFinalBoxOrNone) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> args;
        bool box;
        std::string text;
        TMsgDlgType kind;
    } cases[] = {
        {"success", "[MAIN]\r\n;1=Hello\r\n", {}, true, kCompleted, TMsgDlgType::Information},
        {"invalid instruction",
         "[MAIN]\r\nYq=1\r\n",
         {},
         true,
         "Invalid instruction (Yq=1)",
         TMsgDlgType::Error},
        {"nothing in MAIN", "[MAIN]\r\n[OTHER]\r\n;1=x\r\n", {}, true, "", TMsgDlgType::Error},
        {"silent", "[MAIN]\r\n;1=Hello\r\n", {"-s"}, false, "", TMsgDlgType::Error},
    };
    // A MAIN section with no instruction ends with an empty error box; silent mode shows no box
    // for any outcome.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Boxes.clear();
        inst.WriteScript(c.script);
        Make(c.args);
        Show();
        RunToEnd();
        main->TimerTimer();  // a later tick shows no second box
        QApplication::processEvents();
        ASSERT_EQ(boxes.Boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes.Boxes[0].Text, c.text);
            EXPECT_EQ(boxes.Boxes[0].Kind, c.kind);
        }
    }
}

TEST_F(FormMainTest, TheTimerKeepsTickingWhileTheFinalBoxIsOpen) {
    Make();
    Show();
    int ticksDuringBox = 0;
    // The bar is set to 50 inside the box call, and it only returns to 0 if timer ticks still run
    // while the box is open.
    boxes.OnBox = [this, &ticksDuringBox] {
        main->ProgressBarTransfer->setValue(50);  // the next tick puts it back
        WaitUntil([this] { return main->ProgressBarTransfer->value() == 0; }, kBoundMs);
        ticksDuringBox = main->ProgressBarTransfer->value() == 0 ? 1 : 0;
    };
    QTest::mouseClick(main->BtnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return boxes.Boxes.size() == 1; }, kBoundMs));
    EXPECT_EQ(ticksDuringBox, 1);
}

TEST_F(FormMainTest, ReadIdRunsTheReadIdScript) {
    Make();
    Show();
    // Read ID runs ReadID.ini instead of the main script, so the main script's Hello line must not
    // appear.
    QTest::mouseClick(main->BtnReadID, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return boxes.Boxes.size() == 1; }, kBoundMs));
    EXPECT_TRUE(MemoHas("Reading the ID"));
    EXPECT_FALSE(MemoHas("Hello"));
}

TEST_F(FormMainTest, ManualOpensTheComponentDialogEveryTimeAndAutoLeavesManualMode) {
    Make();
    Show();
    int shown = 0;
    for (int i = 0; i < 2; ++i) {
        // Each trigger opens the component dialog again, and rejecting it still leaves manual mode
        // on.
        WhenModal([&shown](QDialog& dialog) {
            shown += qobject_cast<TCompSelect*>(&dialog) != nullptr;
            dialog.reject();
        });
        main->MenuManual->trigger();
        EXPECT_TRUE(main->MenuManual->isChecked());
        EXPECT_FALSE(main->MenuAuto->isChecked());
        EXPECT_TRUE(main->Sequencer().ManualMode());
    }
    EXPECT_EQ(shown, 2);
    main->MenuAuto->trigger();
    EXPECT_TRUE(main->MenuAuto->isChecked());
    EXPECT_FALSE(main->MenuManual->isChecked());
    EXPECT_FALSE(main->Sequencer().ManualMode());
}

TEST_F(FormMainTest, TheComponentListIsFilledAtTheFirstShowAndItsMarksAreTheChoice) {
    inst.WriteScript("[MAIN]\r\nXs1=A\r\nXs2=B\r\n;1=End\r\n[A]\r\n;1=In A\r\n[B]\r\n;1=In B\r\n");
    Make();
    Show();
    auto* compSelect = main->findChild<TCompSelect*>();
    ASSERT_NE(compSelect, nullptr);
    std::vector<std::string> names;
    // Headers get a # prefix, so order and kind of entry are compared together.
    for (const auto& e : compSelect->Components().Items())
        names.push_back((e.Header ? "#" : "") + e.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"#Grp", "A", "B", "#Other", "X"}));

    // In the list above index 0 is the Grp header, 1 is A and 2 is B, so only section B runs.
    WhenModal([compSelect](QDialog& dialog) {
        compSelect->Components().SetChecked(2, true);  // B only
        dialog.accept();
    });
    main->MenuManual->trigger();
    RunToEnd();
    EXPECT_FALSE(MemoHas("In A"));
    EXPECT_TRUE(MemoHas("In B"));
}

TEST_F(FormMainTest, SetupOkCopiesTheSettingsBackAndCancelLeavesThem) {
    Make();
    Show();
    TSequenceur& seq = main->Sequencer();
    // Changes the dialog to TCP on 127.0.0.2:4000, then leaves it with the button.
    auto changeAndLeave = [](QPushButton* TComSetup::*button) {
        WhenModal([button](QDialog& dialog) {
            auto& setup = static_cast<TComSetup&>(dialog);
            EXPECT_EQ(setup.ConType(), ctUDP);
            EXPECT_EQ(setup.RemoteIPAddress(), "127.0.0.1");
            EXPECT_EQ(setup.RemoteIPPort(), 10501u);
            EXPECT_EQ(setup.LocalIPPort(), 10502u);
            // Choosing RdoItems[3] is what ctTCP reflects after OK.
            QTest::mouseClick(setup.RdoItems[3], Qt::LeftButton);
            setup.EdtRemoteAddr->setText(QStringLiteral("127.0.0.2"));
            setup.EdtRemotePort->setValue(4000);
            QTest::mouseClick(setup.*button, Qt::LeftButton);
        });
    };
    changeAndLeave(&TComSetup::BtnCancel);
    main->MenuComSetup->trigger();
    EXPECT_EQ(seq.ConType(), ctUDP);
    EXPECT_EQ(seq.RemoteIP(), "127.0.0.1");
    EXPECT_EQ(seq.RemotePort(), 10501);

    changeAndLeave(&TComSetup::BtnOK);
    main->MenuComSetup->trigger();
    EXPECT_EQ(seq.ConType(), ctTCP);
    EXPECT_EQ(seq.RemoteIP(), "127.0.0.2");
    EXPECT_EQ(seq.RemotePort(), 4000);
    // Only the changed fields move; the local port stays at 10502.
    EXPECT_EQ(seq.LocalPort(), 10502);
    // The port name the list did not offer is kept for a network link.
    EXPECT_EQ(seq.COMPort(), "COM250");
    main->TimerTimer();
    EXPECT_EQ(main->StatusPanels[0]->text(),
              QStringLiteral("Communication : TCP (127.0.0.2:4000)"));
}

TEST_F(FormMainTest, AScriptAsksForTheDeviceTypeThroughTheSelectDeviceDialog) {
    inst.WriteScript("[MAIN]\r\nDp=\r\n;1=After\r\n");
    struct Case {
        const char* what;
        int button;  // -1: closed without a choice
        bool deviceLine;
    } cases[] = {{"chosen", 1, true}, {"closed", -1, false}};
    // Button 1 gives the device line Beta (13); closing with Escape gives none, but the run still
    // reaches After and succeeds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Boxes.clear();
        Make();
        Show();
        WhenModal([&c](QDialog& dialog) {
            auto& select = static_cast<TSelectDevice&>(dialog);
            ASSERT_EQ(select.Buttons.size(), 2u);
            if (c.button >= 0)
                QTest::mouseClick(select.Buttons[static_cast<size_t>(c.button)], Qt::LeftButton);
            else
                QTest::keyClick(&select, Qt::Key_Escape);
        });
        RunToEnd();
        ASSERT_TRUE(WaitUntil([this] { return boxes.Boxes.size() == 1; }, kBoundMs));
        EXPECT_EQ(MemoHas("Device : Beta (13)"), c.deviceLine);
        EXPECT_TRUE(MemoHas("After"));
        EXPECT_EQ(boxes.Boxes[0].Text, kCompleted);
    }
}

TEST_F(FormMainTest, TheDebugFlagColoursTheWindowSkyBlueAndTurnsOnDebugMode) {
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        debug = flag;
        Make();
        Show();
        EXPECT_EQ(main->DebugMode(), flag);
        EXPECT_EQ(main->Sequencer().GetDebugMode(), flag);
        const QColor colour = main->centralWidget()->palette().color(QPalette::Window);
        // The colour is checked twice, in the palette and in a grabbed pixel; it must be A6CAF0
        // exactly when the flag is on.
        EXPECT_EQ(colour == QColor(0xA6, 0xCA, 0xF0), flag);
        const QImage image = main->centralWidget()->grab().toImage();
        EXPECT_EQ(QColor(image.pixel(3, 3)) == QColor(0xA6, 0xCA, 0xF0), flag);
    }
}

TEST_F(FormMainTest, SilentModeMinimisesTheWindowAndCopiesEveryStatusLineToStandardOutput) {
    Make({"-s"});
    Show();
    EXPECT_TRUE(main->windowState() & Qt::WindowMinimized);
    RunToEnd();
    EXPECT_TRUE(boxes.Boxes.empty());
    // Standard output gets the welcome, script and completion lines, even though no box is shown.
    EXPECT_NE(std::find(out.begin(), out.end(), kWelcome), out.end());
    EXPECT_NE(std::find(out.begin(), out.end(), "Hello"), out.end());
    EXPECT_NE(std::find(out.begin(), out.end(), kCompleted), out.end());
}

TEST_F(FormMainTest, AutoStartRunsAtOnceAndQuitsAfterTheRunWithItsExitCode) {
    struct Case {
        std::string script;
        int exitCode;
        TMsgDlgType kind;
    } cases[] = {{"[MAIN]\r\n;1=Hello\r\n", 0, TMsgDlgType::Information},
                 {"[MAIN]\r\nFs=12345\r\n", 1, TMsgDlgType::Error}};
    // Fs=12345 ends with exit code 1 and an error box; the plain script ends with 0 and an
    // information box.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exitCode);
        boxes.Boxes.clear();
        inst.WriteScript(c.script);
        Make({"-x"});
        main->show();
        // The window hiding shows that auto-start ran the script and quit.
        ASSERT_TRUE(WaitUntil([this] { return !main->isVisible(); }, kBoundMs));
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].Kind, c.kind);
        EXPECT_EQ(main->ExitCode(), c.exitCode);
    }
}

TEST_F(FormMainTest, AnAutoStartedRunStoppedBeforeItsEndEndsWithCode5AndSaysSo) {
    enum class Stop { Button, RemoteStart, RemoteQuit, Close };
    for (Stop stop : {Stop::Button, Stop::RemoteStart, Stop::RemoteQuit, Stop::Close}) {
        SCOPED_TRACE(static_cast<int>(stop));
        inst.WriteScript("[MAIN]\r\n;1=Waiting\r\n" + kLongDelay + "\r\n;2=Never\r\n");
        withRemote = true;
        out.clear();
        // Remote index 5, silent and auto-start: the run starts by itself, and each way of
        // stopping also ends the program.
        Make({"-r=5", "-s", "-x"});
        main->show();
        ASSERT_TRUE(WaitUntil([this] { return MemoHas("Waiting"); }, kBoundMs));
        // Only what is sent after the stop is compared.
        remote->Sent.clear();
        switch (stop) {
            case Stop::Button:
                QTest::mouseClick(main->BtnStart, Qt::LeftButton);
                break;
            case Stop::RemoteStart:
                // A Start record during a run stops it, as the button does.
                remote->OnRecord(kRemoteStart);
                break;
            case Stop::RemoteQuit:
                remote->OnRecord(kRemoteQuit);
                break;
            case Stop::Close:
                main->close();
                break;
        }
        ASSERT_TRUE(WaitUntil([this] { return !main->isVisible(); }, kBoundMs));
        // Code 5 for every way of stopping, and the line after the delay never runs.
        EXPECT_EQ(main->ExitCode(), 5);
        EXPECT_NE(std::find(out.begin(), out.end(), kAborted), out.end());
        EXPECT_EQ(std::find(out.begin(), out.end(), "Never"), out.end());
        // A controller hears the stop and the end of the run, also when the program quits.
        const std::vector<std::string> expected = {"text:" + std::string(kAborted), "event:3"};
        EXPECT_EQ(remote->Sent, expected);
    }
}

TEST_F(FormMainTest, AnUnattendedRunWhoseDeviceDoesNotAnswerFailsNamingTheLink) {
    // A ROM loader polled on a link where a socket of the test's own never answers: the first
    // retry ends the run.
    const UdpPeer silent;
    // The remote end is a socket that never answers; the local port is a free one.
    inst.WriteSettings(2, "127.0.0.1", silent.Port(), FreeUdpPort());
    inst.WriteScript("[MAIN]\r\n%f=p\r\n%p=12000\r\n");
    headless = true;
    Make({"-s", "-x"});
    main->show();
    ASSERT_TRUE(WaitUntil([this] { return !main->isVisible(); }, kBoundMs));
    EXPECT_EQ(main->ExitCode(), 1);
    EXPECT_TRUE(MemoHas(
        "The device does not answer on UDP 127.0.0.1:" + std::to_string(silent.Port()) + "."));
    // A run that fails on its own does not count as aborted.
    EXPECT_FALSE(MemoHas(kAborted));

    // Interactive, the loader is polled until someone stops it.
    headless = false;
    Make({});
    Show();
    QTest::mouseClick(main->BtnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return main->Sequencer().IsRunning(); }, kBoundMs));
    QTest::qWait(1500);  // three polls
    EXPECT_TRUE(main->Sequencer().IsRunning());
    QTest::mouseClick(main->BtnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return main->Sequencer().IsRunFinished(); }, kBoundMs));
    EXPECT_EQ(main->Sequencer().TakeFinalMessage(), kAborted);
    // Stopping an interactive run by hand leaves exit code 0.
    EXPECT_EQ(main->ExitCode(), 0);
}

TEST_F(FormMainTest, ARefusedAutoStartStaysOpenWithADisplayAndEndsWithoutOne) {
    struct Case {
        const char* what;
        bool headless;
        bool missingScript;
        std::string reason;
    } cases[] = {
        {"missing script, display", false, true, "Unable to load %s !"},
        {"missing script, headless", true, true, "Unable to load %s !"},
        {"bad settings, display", false, false, "Please check communication settings."},
        {"bad settings, headless", true, false, "Please check communication settings."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own installation, so the fixture's installation stays intact.
        TestInstallation own;
        if (c.missingScript)
            std::remove((own / "script.ini").c_str());
        else
            own.WriteSettings(0, "127.0.0.1", 10501, 10502);
        installDir = own.Path();
        err.clear();
        headless = c.headless;
        // In the missing-script case the reason names the full path of that installation's
        // script.ini.
        const std::string reason = Format(c.reason.c_str(), (own / "script.ini").c_str());
        Make({"-x"});
        main->show();
        EXPECT_TRUE(MemoHas(reason));
        // Headless, the window closes, the reason goes once to the error output and the code is 1;
        // with a display it stays open at the welcome line with code 0.
        if (c.headless) {
            ASSERT_TRUE(WaitUntil([this] { return !main->isVisible(); }, kBoundMs));
            EXPECT_EQ(err, std::vector<std::string>{reason});
            EXPECT_EQ(main->ExitCode(), 1);
        } else {
            ASSERT_TRUE(WaitUntil([this] { return MemoHas(kWelcome); }, kBoundMs));
            EXPECT_TRUE(main->isVisible());
            EXPECT_TRUE(err.empty());
            EXPECT_EQ(main->ExitCode(), 0);
        }
        Destroy();
        installDir.clear();
    }
}

TEST_F(FormMainTest, ABadCommandLineGivesTheUsageBoxAndCode3) {
    struct Case {
        std::vector<std::string> args;
        bool box;
    } cases[] = {
        {{"missing.ini"}, true},
        {{"-c=missing.ini"}, true},
        {{"-r=1"}, true},  // no remote control given
        {{"-s", "missing.ini"}, false},
    };
    // Each command line is bad and gives code 3; -r=1 is bad because no remote factory is set, and
    // silent mode suppresses the usage box.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        boxes.Boxes.clear();
        Make(c.args);
        EXPECT_EQ(main->HaltCode(), 3);
        EXPECT_EQ(main->ExitCode(), 3);
        ASSERT_EQ(boxes.Boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes.Boxes[0].Text, UsageText("updater"));
            EXPECT_EQ(boxes.Boxes[0].Kind, TMsgDlgType::Error);
        }
    }
}

TEST_F(FormMainTest, ABrokenInstallationGivesItsReasonAndCode2AndWritesNothing) {
    // Without Product.ini the installation counts as broken.
    std::remove((inst / "Product.ini").c_str());
    Make();
    EXPECT_EQ(main->HaltCode(), 2);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text,
              "Invalid installation.\r\nPlease reinstall the software and try again.");
    // The settings file is compared before and after destruction: a window that halted at start-up
    // must not write it back.
    const std::string before = ReadTextFile(inst / "Updater.ini");
    Destroy();
    EXPECT_EQ(ReadTextFile(inst / "Updater.ini"), before);
}

TEST_F(FormMainTest, ClosingStopsARunningRunAndTheSettingsAreWrittenAtTheEnd) {
    inst.WriteScript("[MAIN]\r\n;1=Waiting\r\n" + kLongDelay + "\r\n");
    Make();
    Show();
    // A changed value, so writing the settings at destruction can be seen in the file.
    main->Sequencer().SetRemotePort(4242);
    QTest::mouseClick(main->BtnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return MemoHas("Waiting"); }, kBoundMs));
    main->close();
    // Closing during a run stops the sequencer and shows no box.
    EXPECT_FALSE(main->isVisible());
    EXPECT_TRUE(main->Sequencer().Finished());
    EXPECT_TRUE(boxes.Boxes.empty());
    Destroy();
    EXPECT_EQ(IniFile(inst / "Updater.ini").ReadString("Config", "RemotePort", ""), "4242");
}

TEST_F(FormMainTest, AQuitRequestWhileTheSelectDeviceDialogIsOpenClosesBoth) {
    inst.WriteScript("[MAIN]\r\nDp=\r\n;1=After\r\n");
    Make();
    Show();
    bool asked = false;
    // The quit request arrives from inside the select-device dialog's own event loop, and both
    // windows must then close.
    WhenModal([this, &asked](QDialog&) {
        asked = true;
        main->RequestQuit();
    });
    QTest::mouseClick(main->BtnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return !main->isVisible(); }, kBoundMs));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(main->Sequencer().Finished());
    EXPECT_FALSE(main->SelectDevice().isVisible());
}

TEST_F(FormMainTest, HeadlessTheDeviceTypeQuestionIsAnsweredWithNoChoice) {
    inst.WriteScript("[MAIN]\r\nDp=\r\n;1=After\r\n");
    headless = true;
    Make({"-s", "-x"});
    main->show();
    ASSERT_TRUE(WaitUntil([this] { return !main->isVisible(); }, kBoundMs));
    EXPECT_TRUE(MemoHas("After"));
    // Exactly one error line for the unanswered question; the run still reaches After and ends
    // with code 0.
    EXPECT_EQ(err.size(), 1u);
    EXPECT_EQ(main->ExitCode(), 0);
}

TEST_F(FormMainTest, TheRemoteChannelHearsLinesProgressTheEndOfRunAndBoxTexts) {
    withRemote = true;
    Make({"-r=5", "-s"});
    ASSERT_FALSE(main->HaltCode());
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remoteIndex, 5);
    Show();
    main->TimerTimer();
    // Progress records for both bars arrive on ticks, both at 0 before any run.
    EXPECT_GE(remote->ProgressRecords, 2);
    EXPECT_EQ(remote->LastProgress[0], 0);
    EXPECT_EQ(remote->LastProgress[1], 0);

    // A Start record starts a run, as the button does.
    remote->Sent.clear();
    remote->OnRecord(kRemoteStart);
    ASSERT_TRUE(WaitUntil([this] { return main->Sequencer().IsRunFinished(); }, kBoundMs));
    main->TimerTimer();
    QApplication::processEvents();
    // The completion text is sent twice: once as the run's last status line, and once as the box
    // text that silent mode sends instead of showing a box.
    const std::vector<std::string> expected = {"text:Hello", "text:" + std::string(kCompleted),
                                               "event:3", "text:" + std::string(kCompleted)};
    EXPECT_EQ(remote->Sent, expected);
    EXPECT_TRUE(boxes.Boxes.empty());
    // The box's text follows the end of the run at once, before that tick's progress, so a
    // controller can tell it from a later status line.
    const auto end = std::find(remote->Order.begin(), remote->Order.end(), "event:3");
    ASSERT_GE(std::distance(end, remote->Order.end()), 4);
    const std::vector<std::string> tail(end, end + 4);
    const std::vector<std::string> expectedTail = {"event:3", "text:" + std::string(kCompleted),
                                                   "progress:0", "progress:1"};
    EXPECT_EQ(tail, expectedTail);

    remote->OnRecord(kRemoteQuit);
    // A Quit record hides the window at once.
    EXPECT_FALSE(main->isVisible());
}

TEST_F(FormMainTest, RemoteModeEndsWithCode4WithoutItsSlotAndReportsUsageThere) {
    withRemote = true;
    remoteStarts = false;
    Make({"-r=2"});
    // A channel that fails to start ends start-up with code 4 and shows no box.
    EXPECT_EQ(main->HaltCode(), 4);
    EXPECT_TRUE(boxes.Boxes.empty());

    remoteStarts = true;
    Make({"-r=2", "-s", "missing.ini"});
    EXPECT_EQ(main->HaltCode(), 3);
    ASSERT_NE(remote, nullptr);
    // With a working channel the usage text goes to it rather than to a box.
    EXPECT_EQ(remote->Sent, std::vector<std::string>{"text:" + UsageText("updater")});
    EXPECT_TRUE(boxes.Boxes.empty());
}
