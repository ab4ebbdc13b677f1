#pragma once
// The outcome of one unit of input (a record line, a report command, a handshake character, a
// boot loader line) as a dialogue of the virtual device reports it.

#include <cstdint>
#include <string>

// The device's dialogues; each owns the link while the device is in it.
enum class TDeviceMode : uint8_t { Firmware, Monitor, MiniBoot, RomLoader, Hung };

const char* ModeName(TDeviceMode mode);

struct TDeviceEvent {
    std::string Input;       // what was received, for the log
    std::string Reply;       // bytes to send back (may be empty)
    std::string Note;        // what the device did, for the log
    TDeviceMode Next;        // mode after this unit
    bool ImageLine = false;  // one line of an image transfer (logged only when verbose)
    bool Ignored = false;    // set with no unit completed: the byte meant nothing here
};
