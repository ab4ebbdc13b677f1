// updater-fleet as a built binary: a copy of the demo installation (with the built program in
// it) updating several updater-vdev processes at once, over UDP, TCP and pseudo-terminals named
// in a private serial device map, with a private slot folder. Each device is a VP-14, whose
// firmware image is 128 KiB, so that a run takes seconds.

#include <signal.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/ProgramProcess.h"
#include "comm/QtTestSupport.h"
#include "remote/RemoteTestSupport.h"
#include "support/VdevProcess.h"

namespace {

// Generous: a run takes a few seconds, several at once on a loaded machine somewhat more.
constexpr int kEndBoundMs = 240000;

// Returns the key's value as a string, or an empty string when the key is absent or holds another
// type.
std::string Str(const QJsonObject& o, const char* key) {
    return o[QLatin1String(key)].toString().toStdString();
}

// True if any line is a status event whose text equals the given text exactly.
bool HasStatus(const std::vector<QJsonObject>& record, const std::string& text) {
    for (const QJsonObject& line : record)
        if (Str(line, "event") == "status" && Str(line, "text") == text)
            return true;
    return false;
}

// An empty text does not count as all digits.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "20240506-070809-NAME.jsonl"
bool IsRecordName(const std::string& file, const std::string& device) {
    // The name is eight digits, a dash, six digits, then -NAME.jsonl. The length check makes the
    // device name match whole, so the record of ab is not taken for b.
    const std::string end = "-" + device + ".jsonl";
    return file.size() == 15 + end.size() && AllDigits(file.substr(0, 8)) && file[8] == '-' &&
           AllDigits(file.substr(9, 6)) && file.compare(15, end.size(), end) == 0;
}

// "12.3 s"
bool IsSeconds(const std::string& text) {
    // The text needs digits before the point, then exactly one digit followed by " s". 12.3 s
    // passes, 12.34 s fails because "34 s" differs from "3 s", and 12 s fails for want of a point.
    const size_t point = text.find('.');
    return point != std::string::npos && AllDigits(text.substr(0, point)) &&
           text.substr(point + 1) == text.substr(point + 1, 1) + " s" &&
           AllDigits(text.substr(point + 1, 1));
}

QDateTime TimeOf(const QJsonObject& line) {
    // Yields an invalid QDateTime when the time field is missing or is not ISO with milliseconds;
    // the tests check this with isValid.
    return QDateTime::fromString(line[QStringLiteral("time")].toString(), Qt::ISODateWithMs);
}

}  // namespace

// Each test gets its own installation copy, working folder and serial device map, all in temporary
// folders. The fleet runs with the working folder as its current directory, so fleet-records and
// fleet-work appear there.
class FleetTool : public ::testing::Test {
  protected:
    FleetTool() {
        // The copy is recursive, so the installation can be changed without touching the demo
        // folder.
        std::filesystem::copy(UPDATER_DEMO_DIR, inst.path(),
                              std::filesystem::copy_options::recursive);
        // The installation links the program, as a product installed beside the package does.
        std::filesystem::create_symlink(std::filesystem::absolute(UPDATER_PROGRAM),
                                        inst / "updater");
        // The demo posts no version line; this copy posts the version it has just written, as
        // a product's script would, for the summary's version column.
        WriteTextFile(inst / "Dev14/script.ini",
                      ReadTextFile(inst / "Dev14/script.ini") + "#p=Firmware version : 02.00\r\n");
        std::filesystem::create_directories(map.path());
        // Only the fleet process gets this variable. The virtual serial devices are given the same
        // folder with --device-map, so both sides resolve COMn names there.
        fleet.Env["UPDATER_DEVICEMAP"] = map.path();
    }

    // Starts a virtual VP-14 on "udp", "tcp" or a serial port "COMn" of the device map and
    // returns its link as the device list writes it.
    std::string Device(TVdevProcess& device, const std::string& link,
                       const std::vector<std::string>& faults = {}) {
        // The RAM mapping comes from the copied installation.
        std::vector<std::string> args = {"--type", "14", "--ram-map", inst / "RamMapping.ini"};
        // For UDP or TCP the device is asked for port 0, and the port it then holds is read back
        // into the link. For a serial name it opens a pseudo-terminal and is given the port name
        // and the map folder.
        if (link == "udp" || link == "tcp")
            args.insert(args.end(), {"--" + link, "0"});
        else
            args.insert(args.end(), {"--pty", "--com", link, "--device-map", map.path()});
        // Fault options go last, after the link options.
        args.insert(args.end(), faults.begin(), faults.end());
        // This uses EXPECT, not ASSERT, because gtest's ASSERT macros work only in functions that
        // return void.
        EXPECT_TRUE(device.Start(args)) << device.Error();
        if (link == "udp")
            return "udp:127.0.0.1:" + std::to_string(device.UdpPort());
        if (link == "tcp")
            return "tcp:127.0.0.1:" + std::to_string(device.TcpPort());
        return link;
    }

    // Writes the lines, each ending in a newline, to devices.txt in the working folder and returns
    // its path. Refusals name the list by this file name.
    std::string List(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        WriteTextFile(cwd / "devices.txt", text);
        return cwd / "devices.txt";
    }

    int Run(const std::vector<std::string>& args) {
        // Gives -1 when the binary cannot be started, and otherwise its exit status after waiting
        // at most kEndBoundMs.
        return fleet.Start(UPDATER_FLEET_BINARY, args, cwd.path()) ? fleet.Wait(kEndBoundMs) : -1;
    }

    // Returns empty when fleet-records does not exist or holds no file for the device. This lets
    // tests check that nothing was recorded.
    std::string RecordPath(const std::string& device) const {
        const std::string records = cwd / "fleet-records";
        if (!std::filesystem::exists(records))
            return {};
        for (const auto& entry : std::filesystem::directory_iterator(records))
            if (IsRecordName(entry.path().filename().string(), device))
                return entry.path();
        return {};
    }

    std::vector<QJsonObject> Record(const std::string& device) const {
        const std::string path = RecordPath(device);
        // A missing record fails the test but returns an empty vector, so the callers' size
        // assertions stop them before they index it.
        EXPECT_FALSE(path.empty()) << "no record for " << device;
        return path.empty() ? std::vector<QJsonObject>{} : JsonLines(ReadTextFile(path));
    }

    // Waits until the device's record holds a status line and returns its program's pid.
    int64_t PidOnceRecorded(const std::string& device, const std::string& status) {
        // Rereads the record on each poll until the status text appears. The pid comes from the
        // last launched line read, and 0 is returned if the wait runs out.
        int64_t pid = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::string path = RecordPath(device);
                if (path.empty() || ReadTextFile(path).find(status) == std::string::npos)
                    return false;
                for (const QJsonObject& line : JsonLines(ReadTextFile(path)))
                    if (Str(line, "event") == "launched")
                        pid = line[QStringLiteral("pid")].toInteger();
                return true;
            },
            kEndBoundMs))
            << fleet.Output();
        return pid;
    }

    // The summary row of a device: its cells, split at runs of two blanks.
    std::vector<std::string> SummaryRow(const std::string& device) const {
        // Finds the table by its header line, which starts with Device. It then takes the first
        // later line that starts with the device name and a blank.
        const std::string out = fleet.Stdout();
        const size_t table = out.find("\nDevice ");
        const size_t at = out.find("\n" + device + " ", table);
        if (table == std::string::npos || at == std::string::npos)
            return {};
        const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        std::vector<std::string> cells;
        // Cells are split at runs of two or more blanks, so single blanks inside a cell stay:
        // "alpha  completed  4.2 s" gives alpha, completed and 4.2 s. When no gap remains, gap is
        // npos, the last cell runs to the end, and start becomes npos, which ends the loop.
        for (size_t start = 0; start < line.size();) {
            const size_t gap = line.find("  ", start);
            cells.push_back(line.substr(start, gap - start));
            start = line.find_first_not_of(' ', gap);
        }
        return cells;
    }

    SlotFolder slots;
    // inst is the installation copy, cwd is the fleet's working folder, and map is the serial
    // device map.
    TempDir inst, cwd, map;
    ProgramProcess fleet;
};

TEST_F(FleetTool, UpdatesDevicesOnUdpTcpAndSerialAtOnceAndRecordsEveryRun) {
    TVdevProcess udp, tcp, serial;
    const std::string list = List({"# the bench", "alpha " + Device(udp, "udp"),
                                   "beta\t" + Device(tcp, "tcp") + "   # the TCP one", "",
                                   "gamma " + Device(serial, "COM7")});
    // Read before the run, to check afterwards that the installation's settings come back
    // unchanged.
    const std::string settingsBefore = ReadTextFile(inst / "Updater.ini");

    // --jobs 2 lets two devices run at once. An exit status of 0 means every device completed.
    ASSERT_EQ(Run({"--jobs", "2", list, inst.path()}), 0) << fleet.Output();

    // Every device now holds the image its script checks.
    for (TVdevProcess* device : {&udp, &tcp, &serial}) {
        // Each virtual device is stopped before its output is read, and the checksum line must be
        // in that output.
        device->Stop(SIGINT);
        EXPECT_NE(device->Stdout().find("flash checksum F33C"), std::string::npos)
            << device->Stdout();
    }
    for (const char* name : {"alpha", "beta", "gamma"}) {
        const std::vector<std::string> row = SummaryRow(name);
        // The six cells are name, result, duration, device ID, version and last message.
        ASSERT_EQ(row.size(), 6u) << fleet.Stdout();
        EXPECT_EQ(row[1], "completed");
        EXPECT_TRUE(IsSeconds(row[2])) << row[2];
        EXPECT_EQ(row[3], "281A2B3C4D5E6FF6");
        EXPECT_EQ(row[4], "02.00");
        EXPECT_EQ(row[5], "Program operation completed");
    }
    EXPECT_NE(fleet.Stdout().find("3 of 3 devices completed."), std::string::npos);

    for (const std::string name : {"alpha", "beta", "gamma"}) {
        const std::vector<QJsonObject> record = Record(name);
        // At least a start line, the two status lines checked below, and an end line.
        ASSERT_GE(record.size(), 4u);
        const QJsonObject& start = record.front();
        EXPECT_EQ(Str(start, "event"), "start");
        EXPECT_EQ(Str(start, "device"), name);
        EXPECT_EQ(Str(start, "product"), "Updater Demo");
        EXPECT_EQ(Str(start, "version"), "2.00");
        EXPECT_TRUE(HasStatus(record, "Device ID : 281A2B3C4D5E6FF6"));
        EXPECT_TRUE(HasStatus(record, "Program operation completed"));
        for (const QJsonObject& line : record)
            EXPECT_TRUE(TimeOf(line).isValid()) << Str(line, "event");
        const QJsonObject& end = record.back();
        EXPECT_EQ(Str(end, "event"), "end");
        EXPECT_EQ(Str(end, "result"), "completed");
        EXPECT_TRUE(end[QStringLiteral("success")].toBool());
        EXPECT_EQ(end[QStringLiteral("exit_code")].toInt(-1), 0);
        EXPECT_EQ(Str(end, "message"), "Program operation completed");
        EXPECT_EQ(Str(end, "device_id"), "281A2B3C4D5E6FF6");
        EXPECT_EQ(Str(end, "version"), "02.00");
        EXPECT_GT(end[QStringLiteral("duration_seconds")].toDouble(), 0.0);
        // The program ran in the device's own folder: its trace is there.
        bool trace = false;
        // The work folder must exist, or directory_iterator throws. A file there whose name starts
        // with temp_ is the program's trace.
        for (const auto& entry : std::filesystem::directory_iterator(cwd / ("fleet-work/" + name)))
            trace = trace || entry.path().filename().string().rfind("temp_", 0) == 0;
        EXPECT_TRUE(trace) << name;
    }
    EXPECT_EQ(Str(Record("alpha").front(), "link"),
              "udp:127.0.0.1:" + std::to_string(udp.UdpPort()));
    EXPECT_EQ(Str(Record("gamma").front(), "link"), "COM7");
    // Each device's settings are written into its own work folder. The serial device gets COMPort
    // followed by ConType=1; the TCP device gets ConType=3 followed by its address and port.
    const std::string gammaSettings = ReadTextFile(cwd / "fleet-work/gamma/Updater.ini");
    EXPECT_NE(gammaSettings.find("COMPort=COM7\r\nConType=1\r\n"), std::string::npos)
        << gammaSettings;
    EXPECT_NE(ReadTextFile(cwd / "fleet-work/beta/Updater.ini")
                  .find("ConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=" +
                        std::to_string(tcp.TcpPort()) + "\r\n"),
              std::string::npos);

    // Two at once: the third began once one of the first two had ended.
    const QDateTime firstEnd =
        std::min(TimeOf(Record("alpha").back()), TimeOf(Record("beta").back()));
    EXPECT_GE(TimeOf(Record("gamma").front()), firstEnd);
    // Each program wrote its settings back to the installation; the fleet put them back.
    EXPECT_EQ(ReadTextFile(inst / "Updater.ini"), settingsBefore);
}

TEST_F(FleetTool, ADeviceThatRefusesALineTooOftenFailsAloneAndTheSummaryAndStatusSaySo) {
    TVdevProcess good, storm;
    const std::string list = List({"good " + Device(good, "udp"),
                                   "storm " + Device(storm, "udp", {"--nak-line", "100:301"})});

    // Exit status 1 means the run went through but a device did not complete.
    EXPECT_EQ(Run({list, inst.path()}), 1) << fleet.Output();

    const char* reason = "Too many transmission errors. Please check your cable.";
    // good still completes, while storm's failure stays in its own row and its own record.
    EXPECT_EQ(SummaryRow("good").at(1), "completed") << fleet.Stdout();
    const std::vector<std::string> row = SummaryRow("storm");
    ASSERT_EQ(row.size(), 6u) << fleet.Stdout();
    EXPECT_EQ(row[1], "failed");
    EXPECT_EQ(row[5], reason);
    EXPECT_NE(fleet.Stdout().find("1 of 2 devices completed."), std::string::npos);
    const QJsonObject end = Record("storm").back();
    EXPECT_EQ(Str(end, "result"), "failed");
    EXPECT_EQ(end[QStringLiteral("exit_code")].toInt(), 1);
    EXPECT_EQ(Str(end, "message"), reason);
    EXPECT_EQ(Str(Record("good").back(), "result"), "completed");
}

TEST_F(FleetTool, StopsASilentDeviceAtTheIdleTimeOutAndKeepsTheRecordOfACrashedProgramWhole) {
    TVdevProcess quiet, slow;
    // quiet stops answering through its fault option, and the fleet's --idle-timeout of 8 must end
    // its run. crashy answers each request after a delay, which leaves time to kill its program
    // during the run.
    const std::string list = List({"quiet " + Device(quiet, "udp", {"--silent-after", "40"}),
                                   "crashy " + Device(slow, "tcp", {"--reply-delay", "2000"})});
    ASSERT_TRUE(
        fleet.Start(UPDATER_FLEET_BINARY, {"--idle-timeout", "8", list, inst.path()}, cwd.path()));
    // The program of the slow device dies in the middle of its run.
    const int64_t pid = PidOnceRecorded("crashy", "Device type 14");
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);

    // Exit status 1 here too, with one device stalled and one crashed.
    EXPECT_EQ(fleet.Wait(kEndBoundMs), 1) << fleet.Output();

    const std::vector<QJsonObject> quietRecord = Record("quiet");
    bool stalled = false;
    for (const QJsonObject& line : quietRecord)
        stalled = stalled || Str(line, "event") == "stalled";
    EXPECT_TRUE(stalled);
    // A stalled event is recorded, and the record still closes with an end line.
    EXPECT_EQ(Str(quietRecord.back(), "event"), "end");
    EXPECT_EQ(Str(quietRecord.back(), "result"), "stalled");
    EXPECT_EQ(SummaryRow("quiet").at(1), "stalled") << fleet.Stdout();

    const std::vector<QJsonObject> crashRecord = Record("crashy");
    EXPECT_TRUE(HasStatus(crashRecord, "Device type 14"));
    const QJsonObject& end = crashRecord.back();
    EXPECT_EQ(Str(end, "event"), "end");
    EXPECT_EQ(Str(end, "result"), "crashed");
    // The end line gives the signal number and a message that spells it out.
    EXPECT_EQ(end[QStringLiteral("signal")].toInt(), SIGKILL);
    EXPECT_EQ(Str(end, "message"), "the program was ended by signal 9 (Killed)");
    EXPECT_EQ(SummaryRow("crashy").at(1), "crashed") << fleet.Stdout();
}

// Ctrl-C, and Ctrl-\ (SIGQUIT), which would otherwise end the fleet at once and leave its
// programs running without it.
class FleetToolStop : public FleetTool, public ::testing::WithParamInterface<int> {};

TEST_P(FleetToolStop, StopsEveryRunFollowsThemToTheirEndAndLeavesCompleteRecords) {
    // The signal sent to the fleet: SIGINT or SIGQUIT.
    const int signal = GetParam();
    const std::string settings = ReadTextFile(inst / "Updater.ini");
    TVdevProcess a, b, c;
    // a and b answer slowly, so both are still running when the signal arrives. c waits behind
    // them because of --jobs 2.
    const std::string list =
        List({"a " + Device(a, "udp", {"--reply-delay", "2000"}),
              "b " + Device(b, "tcp", {"--reply-delay", "2000"}), "c " + Device(c, "udp")});
    // --json makes the fleet print its events as JSON lines, which are read back below.
    ASSERT_TRUE(fleet.Start(UPDATER_FLEET_BINARY, {"--json", "--jobs", "2", list, inst.path()},
                            cwd.path()));
    const int64_t pidA = PidOnceRecorded("a", "Device type 14");
    const int64_t pidB = PidOnceRecorded("b", "Device type 14");
    // The signal is sent only once both programs have recorded the device type status.
    fleet.Signal(signal);

    // The exit status is 128 plus the signal number, the shell's convention for a process ended by
    // a signal.
    EXPECT_EQ(fleet.Wait(kEndBoundMs), 128 + signal) << fleet.Output();
    // Every program wrote its settings back at its end; the installation's are as they were.
    EXPECT_EQ(ReadTextFile(inst / "Updater.ini"), settings);

    for (const int64_t pid : {pidA, pidB}) {
        ASSERT_GT(pid, 0);
        // kill with signal 0 only checks the pid; ESRCH means no such process remains.
        EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "program " << pid << " left running";
        EXPECT_EQ(errno, ESRCH);
    }
    for (const std::string name : {"a", "b"}) {
        const std::vector<QJsonObject> record = Record(name);
        ASSERT_GE(record.size(), 3u);
        std::vector<std::string> events;
        for (const QJsonObject& line : record)
            events.push_back(Str(line, "event"));
        EXPECT_NE(std::find(events.begin(), events.end(), "interrupt"), events.end());
        EXPECT_NE(std::find(events.begin(), events.end(), "exit"), events.end());
        EXPECT_EQ(events.back(), "end");
        EXPECT_EQ(Str(record.back(), "result"), "interrupted");
    }
    // The third never started: no program, no record.
    EXPECT_TRUE(RecordPath("c").empty());

    const std::vector<QJsonObject> events = JsonLines(fleet.Stdout());
    ASSERT_FALSE(events.empty());
    // Every event but the last must name one of the three devices.
    for (size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_TRUE(Str(events[i], "device") == "a" || Str(events[i], "device") == "b" ||
                    Str(events[i], "device") == "c")
            << Str(events[i], "event");
    bool cNotStarted = false;
    for (const QJsonObject& e : events)
        cNotStarted = cNotStarted || (Str(e, "event") == "finished" && Str(e, "device") == "c" &&
                                      Str(e, "result") == "not-started");
    EXPECT_TRUE(cNotStarted);
    // The final event is the fleet's own, carrying the same status as the exit.
    EXPECT_EQ(Str(events.back(), "event"), "fleet");
    EXPECT_EQ(events.back()[QStringLiteral("status")].toInt(), 128 + signal);
}

INSTANTIATE_TEST_SUITE_P(Signals, FleetToolStop, ::testing::Values(SIGINT, SIGQUIT),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "CtrlC" : "CtrlBackslash");
                         });

// name supplies the test's suffix and, for NoProgram, picks the folder passed as the installation.
struct Refusal {
    const char* name;
    std::vector<std::string> list;
    const char* reason;
};

class FleetToolRefusal : public FleetTool, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FleetToolRefusal, ComesBeforeAnythingStarts) {
    // COM3 and COM4 lead to one adapter.
    WriteTextFile(map / "adapter", "");
    std::filesystem::create_symlink(map / "adapter", map / "COM3");
    std::filesystem::create_symlink(map / "adapter", map / "COM4");
    const std::string list = List(GetParam().list);
    const bool noProgram = std::string(GetParam().name) == "NoProgram";
    // Exit status 2 marks a refusal. NoProgram passes the working folder as the installation, and
    // that folder holds no updater link.
    EXPECT_EQ(Run({list, noProgram ? cwd.path() : inst.path()}), 2) << fleet.Output();
    EXPECT_NE(fleet.Stderr().find(GetParam().reason), std::string::npos) << fleet.Stderr();
    // Nothing may be created, because refusals come before any record or work folder.
    EXPECT_FALSE(std::filesystem::exists(cwd / "fleet-records"));
    EXPECT_FALSE(std::filesystem::exists(cwd / "fleet-work"));
}

// The TwoNamesOfOneAdapter reason stops before the adapter's path, which lies in a temporary
// folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, FleetToolRefusal,
    ::testing::Values(
        Refusal{"SharedSerialPort",
                {"a COM3", "b udp:127.0.0.1:5000", "c COM3"},
                "devices.txt: lines 1 and 3: a and c would share the serial port COM3"},
        Refusal{"TwoNamesOfOneAdapter",
                {"a COM3", "b COM4"},
                "lines 1 and 2: a and b would share one serial port: COM3 and COM4 both lead to"},
        Refusal{"SharedLocalUdpPort",
                {"a udp:127.0.0.1:5000:6000", "b udp:127.0.0.1:5001:6000"},
                "lines 1 and 2: a and b would share the local UDP port 6000"},
        Refusal{"BadLine", {"a COM3", "b udp:127.0.0.1"}, "devices.txt: line 2: "},
        Refusal{"NoProgram", {"a COM3"}, "holds no program \"updater\""}),
    [](const auto& info) { return std::string(info.param.name); });
