// updater-vdev: the virtual device that plays the far side of every dialogue of Updater.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DeviceLog.h"
#include "VdevOptions.h"
#include "VdevServer.h"
#include "platform/Text.h"
#include "programming/IntelHex.h"

namespace {

// Only the signal handler sets this flag; it is handed to server.Run as its stop signal, and
// volatile sig_atomic_t keeps the write valid inside a handler.
volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
    gStop = 1;
}

// Exit code 2 marks a bad command line, apart from the 1 used for runtime failures.
int Usage(const std::string& reason) {
    std::fprintf(stderr, "updater-vdev: %s\n\n%s", reason.c_str(), VdevUsage().c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // An unset variable is passed to the parser as an empty map.
    const char* map = std::getenv("UPDATER_DEVICEMAP");
    TVdevOptions options;
    std::string error;
    if (!ParseVdevOptions(args, map ? map : "", options, error))
        return Usage(error);
    if (options.Help) {
        std::fputs(VdevUsage().c_str(), stdout);
        return 0;
    }
    for (const std::string& warning : options.Warnings)
        std::fprintf(stderr, "updater-vdev: warning: %s\n", warning.c_str());

    TDeviceLog log;
    if (!log.Open(options.LogFile, error)) {
        std::fprintf(stderr, "updater-vdev: %s\n", error.c_str());
        return 1;
    }
    // The log file is opened even when Quiet is set, and the closing summary goes through
    // WriteAlways rather than Write.
    log.SetEnabled(!options.Quiet);

    // sa_flags stays zero, so SA_RESTART is not set; ignoring SIGPIPE makes writes to a closed
    // peer fail with an error rather than end the process.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    TVdevServer server(options, log);
    if (!server.Open(error)) {
        std::fprintf(stderr, "updater-vdev: %s\n", error.c_str());
        return 1;
    }
    const TDeviceConfig& d = options.Device;
    for (const std::string& endpoint : server.Endpoints())
        std::printf("updater-vdev: %s\n", endpoint.c_str());
    const std::string identity = Format(
        "device type %u, ID %s, board revision %u, version %04X, starts in %s%s", d.DeviceType,
        BytesToHex(d.Id.data(), d.Id.size()).c_str(), d.BoardRevision, d.Version,
        ModeName(server.Device().Mode()), d.HasMonitor ? "" : ", no boot monitor");
    std::printf("updater-vdev: %s\nupdater-vdev: ready\n", identity.c_str());
    // The flush lets a process reading stdout through a pipe see the endpoints and ready line
    // before Run blocks.
    std::fflush(stdout);
    log.Write("ready: " + identity);

    server.Run(gStop);

    // This runs once Run returns, for example after SIGINT or SIGTERM.
    const std::string summary = "summary: " + server.Device().Summary();
    log.WriteAlways(summary);
    std::printf("updater-vdev: %s\n", summary.c_str());
    return 0;
}
