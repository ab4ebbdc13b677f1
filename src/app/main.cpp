// updater: brings firmware, boot code and programmable-logic contents into a device.

#include <QApplication>

#include "app/Program.h"
#include "app/UpdaterControlChannel.h"

int main(int argc, char** argv) {
    const bool headless = UseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    return RunProgram(argc, argv, headless, MakeUpdaterControlChannel);
}
