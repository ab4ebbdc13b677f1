#pragma once
// Writes a controller's events: as JSON, one object per line with a time stamp, for programs;
// or as plain lines for a person, with a progress bar redrawn in place on a terminal.
// Texts from the channel are Windows-1252 bytes and are written as UTF-8.

#include <QString>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "control/RemoteEvent.h"

// A text of the channel (Windows-1252 bytes) for the screen.
QString FromWindows1252(std::string_view bytes);
// A text of the channel for a person's terminal: line ends (CR LF, CR, LF) as line ends, or as
// blanks with oneLine; every other control character shown as the JSON output writes it
// ("\u001b", "\t"), so that an installation's text can neither drive the terminal (escape
// sequences) nor cut the line (a NUL).
QString VisibleText(std::string_view bytes, bool oneLine = false);
// The current UTC time in ISO 8601 with milliseconds: the time stamp of an event.
QString UtcTimeStamp();

class TEventPrinter {
  public:
    struct TOptions {
        bool Json = false;
        // Plain output to a terminal: the bars are one line redrawn in place.
        bool Terminal = false;
        int Index = 1;
        // JSON: every event also carries "device" with this name, when it is not empty (a
        // controller of several updaters tells them apart by it).
        std::string Device;
        // Plain error lines begin with this name.
        std::string Name = "updater-remote";
        // The time stamp of an event; the current UTC time in ISO 8601 when empty.
        std::function<QString()> Clock;
    };

    // Events go to out, plain error texts to err.
    TEventPrinter(std::FILE* out, std::FILE* err, TOptions options);
    ~TEventPrinter();
    TEventPrinter(const TEventPrinter&) = delete;
    TEventPrinter& operator=(const TEventPrinter&) = delete;

    void Print(const TRemoteEvent& event);
    // Ends the line of a bar drawn on the terminal.
    void Close();

  private:
    void PrintJson(const TRemoteEvent& event);
    void PrintPlain(const TRemoteEvent& event);
    void Line(const QString& text);
    void DrawBars();

    std::FILE* out_;
    std::FILE* err_;
    TOptions options_;
    int percent_[2] = {0, 0};
    bool barShown_ = false;
};
