// updater-check INSTALLDIR [--script FILE] [--json] [--simulate]: an installation checked
// before a device is on the bench, statically and, with --simulate, by dry runs of the real
// program against updater-vdev on 127.0.0.1.

#include <CLI/CLI.hpp>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Checker.h"
#include "Report.h"
#include "Simulation.h"
#include "SimulationView.h"
#include "platform/FileNames.h"

namespace {

// These are the statuses the footer lists; a signal instead gives 128 plus its number.
constexpr int kStatusClean = 0;
constexpr int kStatusFindings = 1;
constexpr int kStatusUnreadable = 2;
constexpr int kStatusUsage = 64;

const char kFooter[] =
    "Each finding is one line, FILE:LINE: error|warning: message, with FILE relative to the\n"
    "installation; a summary line follows. --simulate then runs the program headless against\n"
    "updater-vdev for every device type of the device list and every board revision folder\n"
    "(Rev<n>), each on its own link on 127.0.0.1, and prints a table of the runs.\n"
    "\n"
    "Exit status:\n"
    "  0      no errors (warnings allowed), and every simulated run completed\n"
    "  1      errors found, or a simulated run did not complete\n"
    "  2      the installation cannot be read at all (no folder, no Product.ini)\n"
    "  64     bad command line, or --simulate without the program or updater-vdev\n"
    "  128+N  interrupted by signal N during the simulation\n";

// Holds the number of the last caught signal, 0 until one arrives. The simulation's Interrupted
// callback reads it between polls, so a signal ends the runs in order instead of ending the
// program.
std::atomic<int> interrupted{0};

void OnSignal(int signal) {
    interrupted = signal;
}

// The folder of this program's file.
std::string OwnFolder() {
    std::error_code ec;
    // When the link cannot be read, the candidates resolve against the current folder.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

// The first of the candidates (relative to this program's folder) that is an executable file.
std::string FindBeside(const std::vector<std::string>& candidates) {
    const std::string folder = OwnFolder();
    for (const std::string& candidate : candidates) {
        // Normalising folds the "../" steps, so "../../src/app/updater" comes back as a plain
        // path.
        const std::string path =
            std::filesystem::path(folder + "/" + candidate).lexically_normal().string();
        // The file must exist and be executable. The first match wins, so a file beside
        // updater-check comes before one in the build tree.
        if (FileExists(path) && ::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::string();
}

bool ParseHex32(const std::string& text, uint32_t& value) {
    // Example: "0x1000" loses its prefix and gives 4096. "0x" alone keeps its prefix, because the
    // size must exceed 2, and then fails the digit test.
    std::string digits = text;
    if (digits.size() > 2 && (digits.compare(0, 2, "0x") == 0 || digits.compare(0, 2, "0X") == 0))
        digits = digits.substr(2);
    // At most 8 hex digits fit in 32 bits. "FFFFFFFF" gives 4294967295, and the validated digits
    // never make stoul throw.
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Checks an Updater installation end to end before a device is on the bench: the "
        "installation files, every script reachable from the main and read-ID scripts for each "
        "device type and board revision, and the data files they name; with --simulate, also "
        "dry runs of the real program against the virtual device.",
        "updater-check"};
    app.footer(kFooter);
    TChecker::TOptions check;
    TSimulation::TOptions sim;
    bool json = false, simulate = false;
    std::vector<int> types, revisions;
    std::string link = "tcp", flashBase;
    app.add_option("installation", check.InstallDir, "the installation folder")->required();
    app.add_option("--script", check.Script,
                   "check this script instead of the main script (as the program's ScriptFile)");
    app.add_flag("--json", json, "one JSON object a line: each finding, each device, a summary");
    app.add_flag("--simulate", simulate,
                 "run the program against updater-vdev for each device type and board revision");
    app.add_option("--type", types, "only this device type (repeatable)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--revision", revisions, "only this board revision (repeatable)")
        ->check(CLI::Range(0, 255));
    app.add_option("--program", sim.Program,
                   "the program file updater (default: beside updater-check, or in its build "
                   "tree)");
    app.add_option("--vdev", sim.Vdev,
                   "updater-vdev (default: beside updater-check, or in its build tree)");
    app.add_option("-j,--jobs", sim.Jobs, "simulate at most N devices at once (default 1)")
        ->check(CLI::Range(1, 64));
    app.add_option("--timeout", sim.TimeoutSeconds,
                   "stop a simulated run after this many seconds (default 600)")
        ->check(CLI::Range(1, 86400));
    app.add_option("--link", link, "the simulated devices' link: tcp (default) or udp")
        ->check(CLI::IsMember({"tcp", "udp"}));
    app.add_option("--flash-base", flashBase,
                   "the device's flash base address, hexadecimal (default 0)");
    app.add_option("--flash-size", check.Flash.Size,
                   "the device's flash size in bytes (default 2097152)")
        ->check(CLI::Range(1u, 16u * 1024 * 1024));
    try {
        app.parse(argc, argv);
        // This check sits inside the try, so a bad address is reported like any other parse error,
        // with status 64.
        if (!flashBase.empty() && !ParseHex32(flashBase, check.Flash.Base))
            throw CLI::ValidationError("--flash-base",
                                       "\"" + flashBase + "\" is not a hexadecimal address");
    } catch (const CLI::CallForHelp& e) {
        // Help is printed and returned with the status app.exit gives it. Every other parse error
        // exits with kStatusUsage.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kStatusUsage;
    }
    // The range check keeps each type within 0 to 65535, so the narrowing keeps its value.
    for (const int type : types)
        check.Types.push_back(static_cast<uint16_t>(type));
    check.Revisions.assign(revisions.begin(), revisions.end());
    // The dry runs use the same flash base and size as the static check.
    sim.Flash = check.Flash;
    sim.Link = link == "udp" ? TSimulation::TLink::Udp : TSimulation::TLink::Tcp;
    // Only missing paths are searched for. Paths named with --program or --vdev are used as given.
    if (simulate) {
        if (sim.Program.empty())
            sim.Program =
                FindBeside({"updater", UPDATER_PROGRAM_FROM_BIN, "../../src/app/updater"});
        if (sim.Vdev.empty())
            sim.Vdev = FindBeside({"updater-vdev", "../updater-vdev/updater-vdev"});
        if (sim.Program.empty() || sim.Vdev.empty()) {
            std::fprintf(stderr,
                         "updater-check: --simulate needs the program \"updater\" and "
                         "\"updater-vdev\"; neither was found beside updater-check for %s: name "
                         "them with --program and --vdev\n",
                         sim.Program.empty() ? "the first" : "the second");
            return kStatusUsage;
        }
    }

    TReport report(stdout, json);
    TChecker checker(check);
    // False means the installation cannot be read at all. With --json the fatal record goes to
    // stdout with the other records; otherwise it goes to stderr.
    if (!checker.Run()) {
        if (json)
            report.Fatal(checker.FatalMessage(), kStatusUnreadable);
        else
            TReport(stderr, false).Fatal(checker.FatalMessage(), kStatusUnreadable);
        return kStatusUnreadable;
    }
    report.Findings(checker.Findings());

    TReport::TSummary summary;
    summary.Errors = checker.Findings().Errors();
    summary.Warnings = checker.Findings().Warnings();
    summary.Types = checker.Types();
    summary.Revisions = checker.Revisions();
    // Warnings alone keep the status at 0.
    int status = summary.Errors ? kStatusFindings : kStatusClean;

    if (simulate) {
        // Handlers are installed only for the simulation, so a signal during the static check
        // keeps its default action.
        struct sigaction action {};
        action.sa_handler = OnSignal;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &action, nullptr);
        // The simulation runs the script the checker resolved, so --script applies to both.
        sim.Script = checker.Script();
        TSimulation simulation(checker.InstallDir(), sim);
        std::unique_ptr<TSimulationView> view;
        // The in-place view appears only on a terminal without --json, so piped or JSON output
        // carries only the report.
        if (!json && ::isatty(STDOUT_FILENO)) {
            view = std::make_unique<TSimulationView>(stdout);
            // The lambdas capture view by reference. They are used only inside Run, which returns
            // before view is reset.
            simulation.OnProgress = [&](const auto& running) { view->Progress(running); };
            simulation.OnResult = [&](const auto& result) { view->Result(result); };
        }
        simulation.Interrupted = [] { return interrupted.load() != 0; };
        const auto results = simulation.Run(checker.Devices());
        // Destroying the view erases its last progress lines before the device table is printed.
        view.reset();
        report.Devices(results);
        summary.Simulated = true;
        summary.Devices = results.size();
        for (const auto& result : results)
            summary.Completed += result.Completed() ? 1 : 0;
        // Any run that did not complete, whether failed, timed out or interrupted, sets status 1.
        if (summary.Completed < summary.Devices)
            status = kStatusFindings;
        // The signal outranks the findings: SIGINT, signal 2, gives 130.
        if (interrupted)
            status = 128 + interrupted;
    }
    summary.Status = status;
    report.Summary(summary);
    return status;
}
