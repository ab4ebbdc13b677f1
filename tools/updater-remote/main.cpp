// updater-remote: the controller end of the program's remote-control channel. Presses Start
// or Quit on an updater started with "-r=N", follows its runs, or starts the program itself
// and follows it, and tells by its exit status how the run ended.

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control/EventPrinter.h"
#include "control/RemoteSession.h"
#include "control/StopSignals.h"
#include "remote/RemoteIndex.h"

namespace {

const char kFooter[] =
    "The updater must run with -r=N (silent mode -s for unattended use: its final message then\n"
    "comes as text, not as a box). -r=N may also be written -r N or --index N; N is read as\n"
    "the program reads it: decimal, 0 to 255, leading zeros allowed (-r=010 is 10).\n"
    "\n"
    "Exit status:\n"
    "  0   the run completed (\"Program operation completed\"); start, quit: the record was sent\n"
    "  1   the run failed, or the updater refused to start it (launch: also its exit code 1)\n"
    "  2-4 launch only: the program's own exit code (2 installation not loadable, 3 bad\n"
    "      command line, 4 its control slot in use)\n"
    "  5   the run was stopped by someone else (launch: also the program's exit code 5 when\n"
    "      this controller did not stop it)\n"
    "  6   --idle-timeout stopped a run that had stalled\n"
    "  7   no updater with this index is running, or it went away before the run ended;\n"
    "      watch --wait S: none answered within S seconds\n"
    "  8   this controller's slot cannot be had (another controller of this index runs, or\n"
    "      the slot folder is not private)\n"
    "  9   launch: the program could not be started, was ended by a signal, or had to be\n"
    "      terminated after the run\n"
    "  10  run: a run is already in progress; Start was not pressed (or, when the run showed\n"
    "      nothing for the settling time of 1 s, pressing it stopped that run)\n"
    "  64  bad command line\n"
    "  128+N  ended by signal N (launch: the program got one SIGTERM, which stops its run in\n"
    "         order, and was followed to its end; a second signal ends it at once)\n"
    "launch: with the program's exit code 0 and the records of the run's end lost, a program\n"
    "started with -x counts as completed, and the JSON result says \"records_incomplete\".\n";

// "-r=3" reaches the option as "=3".
std::string DropEqualsSign(std::string value) {
    if (!value.empty() && value.front() == '=')
        value.erase(0, 1);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists (every thread inherits the blocked signals).
    TStopSignals stopSignals;
    if (!stopSignals.Ok()) {
        std::perror("updater-remote: signalfd");
        return kStatusChannel;
    }
    CLI::App app{
        "Controller of Updater's remote-control channel: press its buttons and follow "
        "its runs.",
        "updater-remote"};
    app.footer(kFooter);
    app.require_subcommand(1, 1);
    app.fallthrough();

    int index = TUpdaterControl::kDefaultIndex;
    bool json = false;
    double idleSeconds = 0;
    // Read as the program reads its own "-r=": a leading 0 is no octal, "0x0A" no number.
    const CLI::Validator remoteIndex(
        [](std::string& text) {
            return ParseRemoteIndex(text) ? std::string()
                                          : "the remote index is a decimal number from 0 to 255";
        },
        "0..255");
    app.add_option_function<std::string>(
           "-r,--index", [&index](const std::string& text) { index = *ParseRemoteIndex(text); },
           "remote index of the updater (0 to 255, default 1)")
        ->transform(DropEqualsSign)
        ->check(remoteIndex);
    app.add_flag("--json", json,
                 "every event as one JSON object per line, with a time stamp (UTC)");
    CLI::Option* idle =
        app.add_option("--idle-timeout", idleSeconds,
                       "run, launch: press Start to stop a run that shows no new status line "
                       "and no progress change for this many seconds, and report it stalled")
            ->check(CLI::PositiveNumber);

    std::vector<std::string> program;
    CLI::App* start =
        app.add_subcommand("start", "press Start (starts a run, or stops the run in progress)");
    CLI::App* quit = app.add_subcommand("quit", "press Quit (the updater closes)");
    CLI::App* watch =
        app.add_subcommand("watch", "print status lines and both bars' progress until a run ends");
    double waitSeconds = 0;
    watch
        ->add_option("--wait", waitSeconds,
                     "give up with status 7 when no updater has answered within this many "
                     "seconds (default: wait for ever)")
        ->check(CLI::PositiveNumber);
    CLI::App* run = app.add_subcommand("run", "press Start and follow the run to its end");
    CLI::App* launch = app.add_subcommand(
        "launch", "start PROGRAM with -r=N added, follow its run like run, end with it");
    launch->add_option("program", program, "-- PROGRAM [ARGS...] (put -- before PROGRAM)")
        ->required();
    for (CLI::App* sub : {start, quit, watch, run, launch})
        sub->fallthrough();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kStatusUsage;
    }

    TRemoteSession::TOptions options;
    options.Index = static_cast<uint8_t>(index);
    options.Program = program;
    if (start->parsed())
        options.Command = TRemoteSession::TCommand::Start;
    else if (quit->parsed())
        options.Command = TRemoteSession::TCommand::Quit;
    else if (watch->parsed())
        options.Command = TRemoteSession::TCommand::Watch;
    else if (run->parsed())
        options.Command = TRemoteSession::TCommand::Run;
    else
        options.Command = TRemoteSession::TCommand::Launch;
    if (idle->count() > 0) {
        if (!run->parsed() && !launch->parsed()) {
            std::fprintf(stderr, "updater-remote: --idle-timeout applies to run and launch only\n");
            return kStatusUsage;
        }
        options.IdleTimeoutMs = static_cast<int64_t>(std::llround(idleSeconds * 1000.0));
    }
    if (waitSeconds > 0)
        options.WaitMs = std::max<int64_t>(1, std::llround(waitSeconds * 1000.0));

    QCoreApplication application(argc, argv);
    TEventPrinter::TOptions printing;
    printing.Json = json;
    printing.Terminal = !json && ::isatty(STDOUT_FILENO);
    printing.Index = index;
    TEventPrinter printer(stdout, stderr, printing);
    TRemoteSession session(options);
    session.OnEvent = [&printer](const TRemoteEvent& event) { printer.Print(event); };
    session.OnFinished = [](int status) { QCoreApplication::exit(status); };

    // Ctrl-C, SIGTERM, a closed terminal or Ctrl-\ stop the session in order (a launched
    // program is stopped once and followed to its end); a second one ends it at once.
    bool stopping = false;
    stopSignals.Listen([&session, &stopping](int signal) {
        if (!stopping)
            session.Stop(signal);
        else
            session.Interrupt(signal);
        stopping = true;
    });
    ::signal(SIGPIPE, SIG_IGN);
    // A launched program runs in a background process group of this terminal, with this
    // standard error: where the terminal stops background writers ("stty tostop"), it would
    // stop at its first line there. Ignored, which it inherits, its writes go through.
    ::signal(SIGTTOU, SIG_IGN);

    session.Begin();
    const int status = application.exec();
    printer.Close();
    return status;
}
