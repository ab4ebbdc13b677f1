#pragma once
// What updater-fleet shows while it works and when it has finished:
//   Terminal  one line per device (name, current status line, transfer and component bars,
//             elapsed time), the block redrawn in place;
//   Plain     (standard output is no terminal) a line per status line, progress step and end,
//             each beginning with the device's name;
//   Json      every event as one JSON object per line, tagged with the device's name.
// Then the summary table (Json: a closing "fleet" object).
// Texts from the channel are Windows-1252 bytes and are written as UTF-8.

#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/EventPrinter.h"
#include "control/RemoteEvent.h"

// One device as the view shows it.
struct TDeviceRow {
    enum class TState : uint8_t { Waiting, Running, Done };

    std::string Name;
    TState State = TState::Waiting;
    int Index = -1;      // remote index while it has one
    std::string Status;  // the current status line (or what went wrong)
    int Transfer = 0;    // percent
    int Components = 0;  // percent
    int64_t ElapsedMs = 0;
    // Once done:
    std::string Result;  // "completed", "failed", "stalled", "crashed", "interrupted", ...
    bool Success = false;
    std::string Message;  // the run's final message
    std::string DeviceId;
    std::string Version;
    std::string Record;       // the run record's path; empty when none was begun
    std::string RecordError;  // why the record is not complete
    // The records of the run's end never reached the fleet; the result is the exit code's.
    bool RecordsIncomplete = false;
};

class TFleetView {
  public:
    enum class TMode : uint8_t { Terminal, Plain, Json };

    struct TOptions {
        TMode Mode = TMode::Plain;
        // Terminal size; 0: asked of the terminal behind the stream (else 100 by 40).
        int Width = 0;
        int Height = 0;
        // The time stamp of a JSON object; the current UTC time in ISO 8601 when empty.
        std::function<QString()> Clock;
    };

    TFleetView(std::FILE* out, TOptions options);

    TMode Mode() const { return options_.Mode; }

    // Terminal: the rows, in place of those drawn before.
    void Draw(const std::vector<TDeviceRow>& rows);
    // Plain and Json: an event of a device's run, as it comes.
    void Event(const TDeviceRow& row, const TRemoteEvent& event);
    // Plain and Json: a device's run is over (its row is done).
    void Ended(const TDeviceRow& row);
    // The summary table of every device, with the fleet's exit status and the records folder;
    // Json: one "fleet" object.
    void Summary(const std::vector<TDeviceRow>& rows, int status, const std::string& records);

    // A terminal line for a row at a width (without the line end).
    static QString RowLine(const TDeviceRow& row, int nameWidth, int width);

  private:
    struct TSteps {
        int Transfer = -1;
        int Components = -1;
    };

    void Plain(const TDeviceRow& row, const QString& text);
    void TerminalSize(int& width, int& height) const;

    std::FILE* out_;
    TOptions options_;
    int drawnLines_ = 0;
    // Plain: the tens of percent last printed, per device.
    std::map<std::string, TSteps> steps_;
    // Json: one printer per device, which tags its events.
    std::map<std::string, std::unique_ptr<TEventPrinter>> printers_;
};

// A duration as "12.3 s", or "2:05.4" from a minute on.
QString DurationText(int64_t ms);
