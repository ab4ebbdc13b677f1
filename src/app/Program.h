#pragma once
// The program block of "updater": the display choice, the forms in their order, the message
// loop and the exit code.

#include <string>

#include "app/RemoteChannel.h"

// How the program reaches a screen, chosen before the application object is created: a
// platform the user named in QT_QPA_PLATFORM; Qt's offscreen platform when there is no display
// at all (the program is then headless); or the display of DISPLAY or WAYLAND_DISPLAY with the
// offscreen platform behind it, for a display that is set but cannot be reached.
enum class TPlatformChoice : uint8_t { User, Offscreen, Display };
TPlatformChoice ChoosePlatform();
// After the application object exists: whether the program runs without a screen. A display
// that could not be reached says so in one line on standard error.
bool IsHeadless(TPlatformChoice choice);

// Creates the main window and the dialogs, runs the message loop until the main window has
// closed and returns the process exit code. argc and argv as the program was started; remote
// makes the remote-control channel ("-r=" is refused without one).
int RunProgram(int argc, char** argv, bool headless, TRemoteChannelFactory remote = {});
