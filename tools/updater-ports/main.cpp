// updater-ports: lists the serial ports as the program names them, with what the system knows
// of each, and pins the names of USB adapters in a device-map folder so that they survive
// replug and reboot.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "PortPinner.h"
#include "PortReport.h"
#include "PortScanner.h"

namespace {

constexpr int kStatusOk = 0;
constexpr int kStatusNotAllPinned = 1;
constexpr int kStatusFolder = 2;
// 64 is the usage-error value of the sysexits convention (EX_USAGE).
constexpr int kStatusUsage = 64;

const char kFooter[] =
    "Without --pin it lists every port of the serial device map in force ($UPDATER_DEVICEMAP,\n"
    "else /etc/updater/devicemap, else the names given to the devices present): its device,\n"
    "its stable paths under /dev/serial, the adapter's USB vendor, product and serial number,\n"
    "whether you can open it (and if not, the group to join) and which processes hold it\n"
    "(only your own, unless you are root).\n"
    "--pin DIR writes a device-map folder from the ports present: names DIR already has for an\n"
    "adapter are kept, new adapters get the lowest free numbers; names of adapters that are\n"
    "not plugged in are kept for them. Point UPDATER_DEVICEMAP at DIR, or pin\n"
    "/etc/updater/devicemap (as root), for the program and updater-fleet to use it.\n"
    "Exit status: 0 done; 1 a port present has no stable path and was not pinned; 2 the\n"
    "folder cannot be read or written; 64 bad command line.";

void Print(const std::string& text) {
    // fwrite writes the exact byte count, so a % in a device or command name is never read as a
    // format directive.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Lists the serial ports as the updater names them, and pins their names.",
                 "updater-ports"};
    app.footer(kFooter);
    bool json = false;
    std::string pinFolder;
    TSerialRoots roots;
    std::string serialRoot;
    app.add_flag("--json", json, "one JSON object per port (or per pinned name) a line");
    app.add_option("--pin", pinFolder,
                   "write the device-map folder DIR from the ports present, keeping its names")
        ->type_name("DIR");
    // Roots of a tree that stands for the system's own, for tests.
    app.add_option("--sys-root", roots.Sys)->group("");
    app.add_option("--dev-root", roots.Dev)->group("");
    app.add_option("--serial-root", serialRoot)->group("");
    app.add_option("--default-map", roots.DefaultMapFolder)->group("");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // For a help request, app.exit prints the help and returns its own status.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The parse error is printed by CLI11, but the exit status is always replaced with 64.
        app.exit(e);
        return kStatusUsage;
    }
    if (serialRoot.empty())
        serialRoot = roots.Dev + "/serial";
    const TPortScanner scanner(roots, serialRoot);

    // Listing mode always exits with 0, even when there are no ports.
    if (pinFolder.empty()) {
        const std::string folder = scanner.MapFolder();
        const auto ports = scanner.MapPorts();
        Print(json ? TPortReport::ListJson(ports, folder) : TPortReport::ListText(ports, folder));
        return kStatusOk;
    }

    std::error_code ec;
    // Only an existing non-folder is refused here; a missing folder passes on and Write creates
    // it.
    if (std::filesystem::exists(pinFolder, ec) && !std::filesystem::is_directory(pinFolder, ec)) {
        std::fprintf(stderr, "updater-ports: \"%s\" is not a folder\n", pinFolder.c_str());
        return kStatusFolder;
    }
    const TPortPinner::TPlan plan =
        TPortPinner::Plan(TPortPinner::ReadLinks(pinFolder), scanner.PresentPorts());
    std::string error;
    // Nothing is printed to standard output unless every new link has been written.
    if (!TPortPinner::Write(pinFolder, plan, &error)) {
        std::fprintf(stderr, "updater-ports: %s\n", error.c_str());
        return kStatusFolder;
    }
    Print(json ? TPortReport::PinJson(pinFolder, plan) : TPortReport::PinText(pinFolder, plan));
    // Status 1 is returned only after all other links are written, when some present port had no
    // stable path.
    return plan.Unpinnable.empty() ? kStatusOk : kStatusNotAllPinned;
}
