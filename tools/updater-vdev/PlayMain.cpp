// updater-vdev-play: plays the demo update against a running updater-vdev, for rehearsing the
// device and the installation without the program.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DemoPlayer.h"
#include "DeviceLink.h"
#include "platform/Convert.h"

namespace {

const char kUsage[] =
    "Usage: updater-vdev-play INSTALLDIR [--udp PORT | --tcp PORT | --pty PATH]\n"
    "Plays the program's side of the demo update against updater-vdev on 127.0.0.1 and prints\n"
    "a status line per step. Without a link option the link comes from INSTALLDIR/Updater.ini\n"
    "(UDP or TCP to RemotePort; the address must be 127.0.0.1).\n"
    "Exit status: 0 the update went through, 1 it failed, 2 bad arguments or installation.\n";

// Prints the reason and then the usage text to standard error, and returns 2 so that main can
// return it as the exit status for bad arguments or installation.
int Usage(const std::string& reason) {
    std::fprintf(stderr, "updater-vdev-play: %s\n\n%s", reason.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0], the program name, is left out, so args[0] is the installation folder and any link
    // option follows it.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help")
        return Usage("no installation folder");
    TInstallation installation;
    installation.InstallDir = args[0];
    // A failed load reports the installation's FinalMessage as the reason and exits with 2.
    if (!installation.LoadInstallation())
        return Usage(installation.FinalMessage);

    TDeviceLink link;
    bool opened = false;
    // Exactly three arguments mean an explicit link option and its value, exactly one means the
    // link comes from Updater.ini, and any other count is refused.
    if (args.size() == 3) {
        const std::string& kind = args[1];
        if (kind == "--pty") {
            opened = link.OpenPty(args[2]);
        } else if (kind == "--udp" || kind == "--tcp") {
            // -1 is the fallback, which the range check refuses along with 0 and anything above
            // 65535, e.g. "70000" ends with "bad port 70000".
            const int port = StrToIntDef(args[2], -1);
            if (port <= 0 || port > 65535)
                return Usage("bad port " + args[2]);
            opened = kind == "--udp" ? link.OpenUdp(port) : link.OpenTcp(port);
        } else {
            return Usage("unknown option " + kind);
        }
    } else if (args.size() == 1) {
        if (installation.RemoteIP != "127.0.0.1")
            return Usage("Updater.ini names " + installation.RemoteIP + ", not 127.0.0.1");
        // ConType 2 means UDP and 3 means TCP, both to RemotePort; any other value can only be
        // played with --pty.
        if (installation.ConType == 2)
            opened = link.OpenUdp(installation.RemotePort);
        else if (installation.ConType == 3)
            opened = link.OpenTcp(installation.RemotePort);
        else
            return Usage("Updater.ini selects no UDP or TCP link; give --pty PATH");
    } else {
        return Usage("wrong number of arguments");
    }
    if (!opened) {
        std::fprintf(stderr, "updater-vdev-play: cannot open the link to the device\n");
        return 1;
    }
    // Each status line is flushed at once, so a reader on a pipe sees every step as it happens
    // rather than at exit.
    TDemoPlayer player(link, installation, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (player.Run())
        return 0;
    std::printf("Failed: %s\n", player.Message().c_str());
    return 1;
}
