// updater: brings firmware, boot code and programmable-logic contents into a device.

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Program.h"
#include "app/UpdaterControlChannel.h"
#include "platform/ProgramPath.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (const auto text =
            InformationText(args, ProgramName(ProgramPath(argc > 0 ? argv[0] : nullptr)))) {
        std::fputs(text->c_str(), stdout);
        return 0;
    }
    const TPlatformChoice platform = ChoosePlatform();
    // The command line is the program's own, examined as the user gave it: Qt is shown none of
    // it, so that "-style x" or "-platform y" are no options nobody asked for.
    int qtArgc = std::min(argc, 1);
    QApplication app(qtArgc, argv);
    const bool headless = IsHeadless(platform);
    return RunProgram(argc, argv, headless, MakeUpdaterControlChannel);
}
