// updater-fleet: updates many devices of one product at once. For each device of a list it
// writes a settings file, starts the installation's program headless with a remote index of
// its own and follows its run through the remote-control channel; it shows them side by side,
// writes a run record per device and ends with a summary and an exit status that is 0 only
// when every device's run completed.

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DeviceList.h"
#include "DeviceRun.h"
#include "Fleet.h"
#include "FleetView.h"
#include "FleetWork.h"
#include "RemoteIndexPool.h"
#include "control/StopSignals.h"
#include "platform/Text.h"
#include "remote/MailSlot.h"
#include "sequencer/Installation.h"

namespace {

// Also printed by --help, so the link forms and exit statuses listed here are what users rely on.
const char kFooter[] =
    "Device list: one device a line, its name, then its link:\n"
    "  bench-1   COM3                          a serial port of the device map\n"
    "  rack-a2   udp:10.0.4.21:10500           UDP; a free local port is chosen\n"
    "  rack-a3   udp:10.0.4.22:10500:10602     UDP; the device answers to local port 10602\n"
    "  rack-a4   tcp:10.0.4.23:10500           TCP\n"
    "\"#\" begins a comment; blank lines are allowed. A list that would put two devices on\n"
    "one serial port or one local UDP port, or one device twice, is refused.\n"
    "\n"
    "Exit status:\n"
    "  0      every device's run completed\n"
    "  1      a device's run did not complete (the summary says how), or a run record is\n"
    "         incomplete\n"
    "  2      nothing was started: the device list, the installation or a folder cannot be\n"
    "         used\n"
    "  64     bad command line\n"
    "  128+N  interrupted by signal N: every run was stopped and followed to its end\n";

constexpr int kStatusRefused = 2;
constexpr const char kProgramName[] = "updater";

// Every refusal before any program starts goes through this, giving exit status 2.
int Refuse(const std::string& text) {
    std::fprintf(stderr, "updater-fleet: %s\n", text.c_str());
    return kStatusRefused;
}

// Trailing slashes are stripped but "/" itself is kept. Example: "fleet-work/" in /srv gives
// "/srv/fleet-work".
std::string Absolute(const std::string& path) {
    std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    return absolute;
}

// Bit 15 marks a beta, bits 8 to 14 the major number and the low byte the minor. Example: 0x8105
// gives "1.05 Beta" and 0x0312 gives "3.18".
std::string VersionText(uint16_t version) {
    const bool beta = (version & 0x8000) != 0;
    return Format("%u.%02u", unsigned{(version & 0x7FFFu) >> 8}, unsigned{version & 0xFFu}) +
           (beta ? " Beta" : "");
}

// Turns a multi-line message into one line so a refusal stays one line on standard error.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // The signals that stop the fleet, blocked before any thread exists (every thread
    // inherits the mask); one that comes during the checks below is taken once the fleet runs.
    TStopSignals stopSignals;
    // TStopSignals blocks the signals when it is constructed, so it must come before
    // QCoreApplication or anything else that may start threads.
    if (!stopSignals.Ok())
        return Refuse("cannot watch for signals");
    CLI::App app{
        "Updates many devices of one product at once: the installation's program runs once per "
        "device, headless, each followed through its remote-control channel, with a record of "
        "every run.",
        "updater-fleet"};
    app.footer(kFooter);
    std::string listPath, installDir;
    std::string records = "fleet-records", work = "fleet-work";
    // 0 means no limit given; the value goes to TFleet unchanged.
    int jobs = 0;
    // With no --idle-timeout this stays 0, and IdleTimeoutMs is then 0.
    double idleSeconds = 0;
    bool json = false;
    app.add_option("devices", listPath, "the device list file")->required();
    app.add_option("installation", installDir,
                   "the installation folder (it holds updater: a copy, a hard link or a "
                   "symbolic link)")
        ->required();
    app.add_option("-j,--jobs", jobs, "update at most K devices at once (default: all)")
        ->check(CLI::Range(1, 1000000));
    app.add_option("--idle-timeout", idleSeconds,
                   "stop a run that shows no new status line and no progress change for this "
                   "many seconds, and report it stalled")
        ->check(CLI::PositiveNumber);
    app.add_flag("--json", json,
                 "every event as one JSON object per line (UTC time stamps), tagged with the "
                 "device's name");
    app.add_option("--records", records, "folder of the run records (default: fleet-records)");
    app.add_option("--work", work,
                   "work folder: a folder per device with its settings file, where its program "
                   "runs and leaves its trace files (default: fleet-work)");
    // Help exits with CLI11's status; a parse error prints through CLI11 but returns kStatusUsage
    // instead.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kStatusUsage;
    }

    // Created only after parsing, so --help and bad arguments never start Qt.
    QCoreApplication application(argc, argv);

    // Everything is checked before anything starts.
    TDeviceList list;
    if (!list.Load(listPath)) {
        for (const std::string& error : list.Errors())
            std::fprintf(stderr, "updater-fleet: %s: %s\n", listPath.c_str(), error.c_str());
        return Refuse("nothing was started");
    }
    // Conflicts are the shared serial ports, shared local UDP ports and duplicate devices that the
    // footer says are refused.
    const std::vector<std::string> conflicts = list.Conflicts(TDeviceList::MappedSerialDevice);
    if (!conflicts.empty()) {
        for (const std::string& conflict : conflicts)
            std::fprintf(stderr, "updater-fleet: %s: %s\n", listPath.c_str(), conflict.c_str());
        return Refuse("nothing was started");
    }

    const std::string installation = Absolute(installDir);
    const std::string program = installation + "/" + kProgramName;
    // access follows a symbolic link, so a link to a program that can be run passes.
    if (::access(program.c_str(), X_OK) != 0)
        return Refuse(
            Format("\"%s\" holds no program \"%s\" that can be started (an "
                   "installation holds a copy, a hard link or a symbolic link of it)",
                   installation.c_str(), kProgramName));
    TInstallation product;
    product.InstallDir = installation;
    if (!product.LoadInstallation())
        return Refuse(Format("the installation \"%s\" cannot be loaded: %s", installation.c_str(),
                             OneLine(product.FinalMessage).c_str()));

    std::string error;
    // The slot folder must exist before TRemoteIndexPool checks which slots are live.
    if (!TMailSlot::PrepareFolder(TMailSlot::Folder(), &error))
        return Refuse(error);
    // Ports are indexed like list.Devices(), so localPorts[i] belongs to device i when the runs
    // are built below.
    const std::vector<int> localPorts = TFleetWork::ChooseLocalPorts(list.Devices(), &error);
    if (localPorts.empty())
        return Refuse(error);
    const std::string recordsFolder = Absolute(records);
    std::error_code ec;
    std::filesystem::create_directories(recordsFolder, ec);
    // Creating the folder is not enough; a folder that already exists without write and search
    // rights is refused too.
    if (ec || ::access(recordsFolder.c_str(), W_OK | X_OK) != 0)
        return Refuse(Format("cannot write run records in \"%s\"%s", recordsFolder.c_str(),
                             ec ? (": " + ec.message()).c_str() : ""));
    TFleetWork fleetWork(Absolute(work));
    if (!fleetWork.Open(&error))
        return Refuse(error);
    // Taken before any program runs, so the kept bytes are the ones the installation had before
    // this fleet.
    fleetWork.KeepInstallationSettings(product.DefaultSettingsPath());

    TFleetView::TOptions viewing;
    const char* term = std::getenv("TERM");
    // --json wins; otherwise Terminal needs a terminal on standard output and a TERM other than
    // "dumb", and anything else keeps the default Plain.
    if (json)
        viewing.Mode = TFleetView::TMode::Json;
    else if (::isatty(STDOUT_FILENO) && !(term && std::string(term) == "dumb"))
        viewing.Mode = TFleetView::TMode::Terminal;
    TFleetView view(stdout, viewing);

    TDeviceRun::TConfig config;
    config.Program = program;
    config.ProductName = product.ProductName;
    config.ProductVersion = VersionText(product.ProductVersion);
    config.RecordsFolder = recordsFolder;
    config.Work = &fleetWork;
    // Braced in the field order of TFleetWork::TSettings.
    config.BaseSettings = {product.COMPort, product.RemoteIP, product.RemotePort,
                           product.LocalPort, product.ReplyTimeout};
    // Seconds become rounded milliseconds: 2.5 gives 2500.
    config.IdleTimeoutMs = static_cast<int64_t>(std::llround(idleSeconds * 1000.0));
    config.View = &view;
    std::vector<std::unique_ptr<TDeviceRun>> runs;
    for (size_t i = 0; i < list.Devices().size(); ++i)
        runs.push_back(std::make_unique<TDeviceRun>(list.Devices()[i], localPorts[i], config));
    TRemoteIndexPool pool;
    TFleet fleet(std::move(runs), jobs, view, pool);
    // The fleet's exit status becomes the return value of application.exec below.
    fleet.OnFinished = [](int status) { QCoreApplication::exit(status); };

    // Ctrl-C, SIGTERM, a closed terminal and Ctrl-\ stop every run in order (a second one
    // ends the programs at once). The programs have process groups of their own: the
    // terminal's Ctrl-C reaches this process alone, which stops each program once.
    stopSignals.Listen([&fleet](int signal) { fleet.Interrupt(signal); });
    ::signal(SIGPIPE, SIG_IGN);

    fleet.Begin();
    int status = application.exec();
    // Restored only after the event loop ends, once every run has finished. A failure turns
    // success into 1 but leaves other statuses, such as 128+N, as they were.
    if (!fleetWork.RestoreInstallationSettings(&error)) {
        std::fprintf(stderr, "updater-fleet: %s\n", error.c_str());
        if (status == 0)
            status = 1;
    }
    // Printed last, so the status it shows already includes a failed restore.
    view.Summary(fleet.Rows(), status, recordsFolder);
    return status;
}
