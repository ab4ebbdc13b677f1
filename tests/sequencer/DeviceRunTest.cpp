// Whole headless runs of the sequencer against the real updater-vdev binary: the demo
// installation's full update over UDP, TCP and a serial line (a pseudo-terminal mapped through
// a private device map), and then the faults the virtual device plays, each ending as the
// managers say it must.
//
// The full updates run on the real clock and the real link pauses, as a user's run does. The
// fault runs use a clock that runs five times faster, with the run thread's pauses shortened
// to match, so that the second-long waits of the synchronisation cost a fifth of that.

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "comm/QtTestSupport.h"
#include "comm/SocketPeer.h"
#include "platform/Text.h"
#include "programming/ComBuffer.h"
#include "sequencer/Sequenceur.h"
#include "support/VdevLink.h"
#include "support/VdevProcess.h"

namespace {

const std::string kDemo = UPDATER_DEMO_DIR;
const char kCompleted[] = "Program operation completed";
const char kAborted[] = "Process aborted by user.";
// Generous: a full update under the sanitizers on a busy machine.
const int kRunBoundMs = 240000;

// How much faster than real time the fault runs' clock goes.
constexpr uint32_t kFast = 5;

class DeviceRunTest : public ::testing::Test {
  protected:
    DeviceRunTest() {
        std::filesystem::copy(kDemo, inst, std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(deviceMap);
        ::setenv("UPDATER_DEVICEMAP", deviceMap.c_str(), 1);
    }
    ~DeviceRunTest() override {
        seq.reset();
        vdev.reset();
    }

    // Starts the virtual device on link with the extra options, and points the installation's
    // settings at it.
    void StartDevice(TLink link, std::vector<std::string> extra = {}) {
        // A sequencer writes its settings when it goes: the one of a previous case must be gone
        // before the settings of this one are written.
        seq.reset();
        std::vector<std::string> args = VdevLinkArgs(link, deviceMap);
        args.insert(args.end(), {"--ram-map", inst + "/RamMapping.ini"});
        args.insert(args.end(), extra.begin(), extra.end());
        vdev = std::make_unique<TVdevProcess>();
        ASSERT_TRUE(vdev->Start(args)) << vdev->Error();
        WriteTextFile(inst + "/Updater.ini", VdevLinkSettings(link, *vdev));
    }

    // A sequencer on the installation; fast runs its clock kFast times faster.
    void MakeSequencer(bool fast) {
        TSequenceur::TOptions options;
        if (fast) {
            const uint32_t start = SteadyTickMs();
            options.Tick = [start] { return 1000 + (SteadyTickMs() - start) * kFast; };
            options.Sleep = [](uint32_t ms) {
                if (ms == 0)
                    std::this_thread::yield();
                else
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds((ms + kFast - 1) / kFast));
            };
            tick = options.Tick;
        }
        seq = std::make_unique<TSequenceur>(options);
        // The run thread waits while a line is shown: the component bar stands still then.
        seq->OnStatusLine = [this](const std::string& line) {
            lines.push_back(line);
            componentBar.push_back(seq->ProgressPercent(1));
        };
        seq->OnClearStatus = [this] {
            lines.clear();
            componentBar.clear();
        };
        seq->Installation().InstallDir = inst;
        ASSERT_TRUE(seq->LoadInstallation()) << seq->TakeFinalMessage();
        seq->FillComponentList(&components);
    }

    // Runs script (the installation's main script when empty) to its end.
    std::string Run(const std::string& script = "") {
        if (!script.empty()) {
            WriteTextFile(inst + "/Test.ini", script);
            seq->Installation().CmdLineScript = inst + "/Test.ini";
        }
        EXPECT_TRUE(seq->RequestStart());
        polledBar.clear();
        EXPECT_TRUE(WaitUntil(
            [this] {
                // Only what the bar showed while the run was running (its end zeroes it).
                const bool before = seq->RunState() == TSequenceur::TRunState::Running;
                const int percent = seq->ProgressPercent(1);
                if (before && seq->RunState() == TSequenceur::TRunState::Running)
                    polledBar.push_back(percent);
                return seq->IsRunFinished();
            },
            kRunBoundMs))
            << "the run did not end; last lines: " << Tail();
        return seq->TakeFinalMessage();
    }

    bool Shown(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string Tail() const {
        std::string tail;
        for (size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i)
            tail += "\n  " + lines[i];
        return tail;
    }
    // The device's summary line, once it has been stopped.
    std::string StopDevice() {
        EXPECT_EQ(vdev->Stop(SIGTERM), 0);
        return vdev->Stdout();
    }
    size_t LogCount(const std::string& text) const {
        const std::string log = vdev->Log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

    TempDir dir;
    const std::string inst = dir / "inst";
    const std::string deviceMap = dir / "devicemap";
    std::unique_ptr<TVdevProcess> vdev;
    TComponentList components;  // as the window's component dialog holds it
    std::unique_ptr<TSequenceur> seq;
    TTickSource tick;
    std::vector<std::string> lines;
    // The component bar's percentage as each line was shown, and as the test saw it meanwhile.
    std::vector<int> componentBar;
    std::vector<int> polledBar;
};

class DemoUpdate : public DeviceRunTest, public ::testing::WithParamInterface<TLink> {};

}  // namespace

TEST_P(DemoUpdate, RunsEveryStepOfTheDemoInstallationToCompletion) {
    StartDevice(GetParam());
    MakeSequencer(false);
    EXPECT_EQ(Run(), kCompleted) << Tail();
    EXPECT_TRUE(seq->InstrOK());
    EXPECT_EQ(seq->ExitCode(), 0);
    for (const char* line : {
             "Updater demo: update of a VP-12 or VP-14 video processor",
             "Device : Video processor VP-12 (12)",
             "Device ID : 281A2B3C4D5E6FF6",
             "JTAG ID : [F66F5E4D][3C2B1A28]",
             "Board revision 3",
             "Checksum : 0000",
             "Device type 12",
             "Update finished, the device restarts its firmware",
             kCompleted,
         })
        EXPECT_TRUE(Shown(line)) << line << Tail();
    // The recovery of a missing boot monitor was not needed.
    EXPECT_FALSE(Shown("No boot monitor: loading the mini boot through the ROM boot loader"));
    // The component bar only moved forward, a quarter for each of the four components (the
    // extended boot's upload takes long enough to be seen at a quarter), and was full once the
    // last one was done.
    std::vector<int> steps = polledBar;
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end())) << ::testing::PrintToString(steps);
    EXPECT_NE(std::find(steps.begin(), steps.end(), 25), steps.end())
        << ::testing::PrintToString(steps);
    for (int percent : steps)
        EXPECT_EQ(percent % 25, 0) << ::testing::PrintToString(steps);
    const auto finished =
        std::find(lines.begin(), lines.end(), "Update finished, the device restarts its firmware");
    ASSERT_NE(finished, lines.end());
    EXPECT_EQ(componentBar[static_cast<size_t>(finished - lines.begin())], 100);
    EXPECT_EQ(seq->ProgressPercent(0), 0);
    EXPECT_FALSE(seq->ComBuffer().Driver().IsOpen());

    const std::string summary = StopDevice();
    // Programmed with the image the script checks, restarted into the firmware, the extended
    // boot uploaded (and erased again), the logic configured.
    EXPECT_NE(summary.find("summary: mode firmware"), std::string::npos) << summary;
    EXPECT_NE(summary.find("flash checksum 8F2F"), std::string::npos) << summary;
    EXPECT_NE(summary.find(" 0 NAKs"), std::string::npos) << summary;
    EXPECT_EQ(LogCount("end of image after 32786 lines, flash checksum 8F2F"), 1u);
    EXPECT_EQ(LogCount("extended boot erased"), 1u);
    EXPECT_EQ(LogCount("version set to 0200"), 1u);
}

INSTANTIATE_TEST_SUITE_P(OverEachLink, DemoUpdate,
                         ::testing::Values(TLink::Udp, TLink::Tcp, TLink::Pty),
                         [](const auto& info) { return std::string(LinkName(info.param)); });

TEST_F(DeviceRunTest, ADeviceWithoutBootMonitorIsRecoveredThroughTheRomBootLoaderDespiteAResend) {
    StartDevice(TLink::Udp, {"--no-monitor", "--resend-block", "2"});
    MakeSequencer(true);
    EXPECT_EQ(Run(), kCompleted) << Tail();
    EXPECT_TRUE(Shown("No boot monitor: loading the mini boot through the ROM boot loader"));
    EXPECT_TRUE(Shown("Boot Checksum : 1A2B"));
    EXPECT_TRUE(Shown("Update finished, the device restarts its firmware"));
    StopDevice();
    // The loader asked for the second block again, and got its data lines once more.
    EXPECT_EQ(LogCount("block 2 refused (fault, 1 of 1): resend"), 1u);
    EXPECT_EQ(LogCount("1024 bytes written at 40000200"), 1u);
    EXPECT_EQ(LogCount("the mini boot has written the extended boot as boot monitor"), 1u);
}

TEST_F(DeviceRunTest, RefusalsUpToTheLimitAreSentAgainAndOneMoreEndsTheRun) {
    const std::string script = "[MAIN]\r\n%a=\r\nTh=Dev14\\Firmware.hex\r\n;1=Programmed\r\n";
    struct Case {
        const char* refusals;
        const char* final;
        int exitCode;
    } cases[] = {
        {"100:300", kCompleted, 0},
        {"100:301", "Too many transmission errors. Please check your cable.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        StartDevice(TLink::Udp, {"--nak-line", c.refusals});
        MakeSequencer(true);
        EXPECT_EQ(Run(script), c.final) << Tail();
        EXPECT_EQ(seq->ExitCode(), c.exitCode);
        EXPECT_EQ(Shown("Programmed"), c.exitCode == 0);
        const std::string summary = StopDevice();
        EXPECT_NE(summary.find(c.exitCode == 0 ? " 300 NAKs" : " 301 NAKs"), std::string::npos)
            << summary;
    }
}

TEST_F(DeviceRunTest, ADeviceFallingSilentMidTransferLeavesTheRunWaitingUntilItIsStopped) {
    StartDevice(TLink::Udp, {"--silent-after", "100"});
    MakeSequencer(true);
    WriteTextFile(inst + "/Test.ini", "[MAIN]\r\n%a=\r\nTh=Dev14\\Firmware.hex\r\n;1=Never\r\n");
    seq->Installation().CmdLineScript = inst + "/Test.ini";
    ASSERT_TRUE(seq->RequestStart());
    ASSERT_TRUE(
        WaitUntil([this] { return LogCount("reply withheld: silent fault") > 0; }, kRunBoundMs));
    const int percent = seq->ProgressPercent(0);
    // An hour on the run's clock would change nothing: there is no time-out.
    ServeEvents(500);
    EXPECT_TRUE(seq->IsRunning());
    EXPECT_EQ(seq->ProgressPercent(0), percent);
    seq->RequestStop();
    ASSERT_TRUE(WaitUntil([this] { return seq->IsRunFinished(); }, kRunBoundMs));
    EXPECT_EQ(seq->TakeFinalMessage(), kAborted);
    EXPECT_TRUE(seq->AbortedByUser());
    EXPECT_EQ(seq->ExitCode(), 0);
    EXPECT_FALSE(Shown("Never"));
    EXPECT_FALSE(seq->ComBuffer().Driver().IsOpen());
    EXPECT_EQ(LogCount("reply withheld: silent fault"), 1u) << "one line in flight, never two";
}

TEST_F(DeviceRunTest, CorruptedBootRamFailsTheUploadWithAChecksumError) {
    StartDevice(TLink::Udp, {"--corrupt-ram"});
    MakeSequencer(true);
    EXPECT_EQ(Run("[MAIN]\r\n%a=\r\nLe=BootExt.hex\r\n;1=Never\r\n"), "Checksum error");
    EXPECT_FALSE(seq->InstrOK());
    EXPECT_FALSE(seq->RunFailed());
    EXPECT_TRUE(Shown("Checksum error"));
    EXPECT_FALSE(Shown("Never"));
}

TEST_F(DeviceRunTest, ACaptureThatDiffersUnderItsMaskFailsTheJtagInstruction) {
    const std::string script = "[MAIN]\r\n%a=\r\nTj=Logic.jtg\r\n;1=Configured\r\n";
    struct Case {
        const char* idcode;
        bool debug;
        std::string final;
    } cases[] = {
        // Only the version nibble differs: the mask ignores it.
        {"1A12B0DD", false, kCompleted},
        {"0A12B0DE", false, ""},
        {"0A12B0DE", true, "Error while executing SVF line 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.idcode) + (c.debug ? " debug" : ""));
        StartDevice(TLink::Udp, {"--jtag-idcode", c.idcode});
        MakeSequencer(true);
        seq->SetDebugMode(c.debug);
        EXPECT_EQ(Run(script), c.final) << Tail();
        EXPECT_EQ(seq->InstrOK(), c.final == kCompleted);
        EXPECT_FALSE(seq->RunFailed());
        EXPECT_EQ(Shown("Configured"), c.final == kCompleted);
        StopDevice();
    }
}

TEST_F(DeviceRunTest, ARomBootLoaderThatNeverAnswersIsPolledAboutOnceASecondUntilStopped) {
    StartDevice(TLink::Udp, {"--start", "rom", "--rom-silent"});
    MakeSequencer(true);
    std::mutex mutex;
    std::vector<uint32_t> retries;  // on the run's clock
    seq->OnSyncRetry = [&](TSequenceur&) {
        std::lock_guard<std::mutex> lock(mutex);
        retries.push_back(tick());
    };
    WriteTextFile(inst + "/Test.ini", "[MAIN]\r\n%o=\r\n%f=p\r\n%p=12000\r\n");
    seq->Installation().CmdLineScript = inst + "/Test.ini";
    ASSERT_TRUE(seq->RequestStart());
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return retries.size() >= 3;
        },
        kRunBoundMs));
    EXPECT_TRUE(seq->IsRunning());
    seq->RequestStop();
    ASSERT_TRUE(WaitUntil([this] { return seq->IsRunFinished(); }, kRunBoundMs));
    EXPECT_EQ(seq->TakeFinalMessage(), kAborted);
    // Half a second of waiting and half a second of link pause between two polls.
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 1; i < retries.size(); ++i)
        EXPECT_GE(retries[i] - retries[i - 1], 1000u) << i;
    StopDevice();
    EXPECT_GE(LogCount("rom-loader ? -> (none)  ignored"), retries.size());
}

TEST_F(DeviceRunTest, AnAutoStartedRunFailsAtTheFirstRetryOfTheRomBootLoader) {
    StartDevice(TLink::Udp, {"--start", "rom", "--rom-silent"});
    MakeSequencer(true);
    int retries = 0;
    // What the program does in auto-start mode.
    seq->OnSyncRetry = [&](TSequenceur& sender) {
        ++retries;
        sender.FailRunNow("The device does not answer on " + sender.LinkName() + ".");
    };
    EXPECT_EQ(
        Run("[MAIN]\r\n%o=\r\n%f=p\r\n%p=12000\r\n;1=Never\r\n"),
        "The device does not answer on UDP 127.0.0.1:" + std::to_string(vdev->UdpPort()) + ".");
    EXPECT_EQ(retries, 1);
    EXPECT_FALSE(seq->AbortedByUser());
    EXPECT_EQ(seq->ExitCode(), 1);
    StopDevice();
    EXPECT_EQ(LogCount("rom-loader ? -> (none)  ignored"), 1u);
}

// Unattended, every wait for a device that has gone quiet ends: the run fails once nothing has
// come for ReplyTimeout seconds, naming what it waited on.
TEST_F(DeviceRunTest, AnUnattendedRunFailsWhenTheDeviceFallsSilent) {
    struct Case {
        const char* what;
        TLink link;
        std::vector<std::string> fault;
        std::string script;
        std::string instruction;
    } cases[] = {
        {"silent in the middle of a transfer",
         TLink::Udp,
         {"--silent-after", "40"},
         "[MAIN]\r\n%a=\r\nTh=Dev14\\Firmware.hex\r\n;1=Never\r\n",
         "Th=Dev14\\Firmware.hex"},
        {"connection closed in the middle of a transfer",
         TLink::Tcp,
         {"--drop-after", "200"},
         "[MAIN]\r\n%a=\r\nTh=Dev14\\Firmware.hex\r\n;1=Never\r\n",
         "Th=Dev14\\Firmware.hex"},
        {"a boot checksum refused",
         TLink::Udp,
         {"--refuse-commands"},
         "[MAIN]\r\n%a=\r\nC=\r\n;1=Never\r\n",
         "C="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartDevice(c.link, c.fault);
        WriteTextFile(inst + "/Updater.ini",
                      ReadTextFile(inst + "/Updater.ini") + "ReplyTimeout=2\r\n");
        MakeSequencer(true);
        seq->SetUnattended(true);
        const std::string final = Run(c.script);
        EXPECT_EQ(final.rfind("No reply from the device for 2 s (" + c.instruction + ") on ", 0),
                  0u)
            << final << Tail();
        EXPECT_TRUE(seq->RunFailed());
        EXPECT_EQ(seq->ExitCode(), 1);
        EXPECT_FALSE(Shown("Never"));
        StopDevice();
    }
}

TEST_F(DeviceRunTest, ADeviceTypeMissingFromTheDeviceListEndsTheRun) {
    StartDevice(TLink::Udp, {"--type", "99"});
    MakeSequencer(true);
    EXPECT_EQ(Run(), "Device not supported !");
    EXPECT_TRUE(seq->RunFailed());
    EXPECT_EQ(seq->ExitCode(), 1);
    EXPECT_TRUE(Shown("Device : Unknown (99)"));
    EXPECT_FALSE(Shown("Update finished, the device restarts its firmware"));
}
