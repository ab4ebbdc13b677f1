// updater: brings firmware, boot code and programmable-logic contents into a device.

#include <QApplication>

#include "app/Program.h"

int main(int argc, char** argv) {
    const bool headless = UseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    // Remote control plugs in here, as the factory of its channel.
    return RunProgram(argc, argv, headless);
}
