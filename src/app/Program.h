#pragma once
// The program block of "updater": the display choice, the forms in their order, the message
// loop and the exit code.

#include <string>

#include "app/RemoteChannel.h"

// Without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM, chooses Qt's offscreen platform so the
// program can run without a screen. True when it did (the program is then headless). Call
// before the application object is created.
bool UseOffscreenWithoutDisplay();

// Creates the main window and the dialogs, runs the message loop until the main window has
// closed and returns the process exit code. argc and argv as the application object left
// them; remote makes the remote-control channel ("-r=" is refused without one).
int RunProgram(int argc, char** argv, bool headless, TRemoteChannelFactory remote = {});
