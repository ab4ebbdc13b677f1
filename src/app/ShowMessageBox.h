#pragma once
// The one path of every message box of the program.
//
// In silent mode no box is shown and the answer is OK: the text goes to the remote channel when
// there is one, and every text but information (which silent mode's status lines on standard
// output already carry) goes to standard error. Without a display (the program chose the
// offscreen platform itself) nobody could answer a box either: its text goes to standard error
// and the answer is OK. Otherwise the system beep of the kind sounds and a modal box shows the
// text.

#include <cstdint>
#include <functional>
#include <string>

enum class TMsgDlgType : uint8_t { Warning, Error, Information, Confirmation, Custom };

// A set of buttons; the program always passes mbOK.
enum TMsgDlgButtons : unsigned { mbOK = 1, mbCancel = 2, mbYes = 4, mbNo = 8 };
enum class TModalResult : uint8_t { None, OK, Cancel, Yes, No };

// The beep that goes with a kind of box.
enum class TBeepSound : uint8_t { Exclamation, Hand, Asterisk };
TBeepSound SoundOf(TMsgDlgType kind);

// How boxes are shown; the main window sets it from the command line as soon as it knows.
struct TMessageBoxMode {
    bool Silent = false;
    // No display: a box would never be seen.
    bool Headless = false;
    // The remote channel's text record; empty without remote mode.
    std::function<void(const std::string&)> RemoteText;
    // Standard error; empty means the process's own.
    std::function<void(const std::string&)> ErrorOutput;
};
TMessageBoxMode& MessageBoxMode();

// What puts a box on the screen; tests replace it, and an empty one restores the real one.
using TMessageBoxPresenter =
    std::function<TModalResult(const std::string& text, TMsgDlgType kind, unsigned buttons)>;
void SetMessageBoxPresenter(TMessageBoxPresenter presenter);

// text is a Windows-1252 string; "\r\n" breaks lines.
TModalResult ShowMessageBox(const std::string& text, TMsgDlgType kind, unsigned buttons = mbOK);

// A line on standard output or standard error, in UTF-8, flushed at once.
void WriteConsoleLine(bool error, const std::string& text);
