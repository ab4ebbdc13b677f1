#pragma once
// Plays the program's side of the demo update against updater-vdev, in the order of the demo's
// script: synchronisation (with the boot recovery through the ROM boot loader when the device
// has no boot monitor), identification, firmware programming and check, extended boot upload,
// display and outputs, JTAG programming, restart. It is a rehearsal aid for the device and the
// installation, not the program: it follows a fixed path instead of interpreting the script.

#include <functional>
#include <string>
#include <vector>

#include "DeviceLink.h"
#include "sequencer/Installation.h"

class TDemoPlayer {
  public:
    using TStatusFn = std::function<void(const std::string&)>;

    // installation must have been loaded (LoadInstallation).
    TDemoPlayer(TDeviceLink& link, const TInstallation& installation, TStatusFn status);

    // True when every step succeeded; otherwise Message() says why.
    bool Run();
    const std::string& Message() const { return message_; }

  private:
    bool Fail(const std::string& message);
    bool Synchronise(bool allowRecovery);
    // poll: "?" still has to be sent (it has been answered already otherwise).
    bool Recover(bool poll);
    bool Identify();
    bool ProgramFirmware();
    bool UploadExtendedBoot(bool erase);
    bool Panel();
    bool ProgramLogic();
    bool Command(const std::string& record, HexRecord& reply, uint8_t expected);
    bool Value(uint8_t command, uint16_t& value);
    bool Transfer(uint8_t start, const std::vector<std::string>& lines, const std::string& name);
    std::string File(const std::string& name) const;

    TDeviceLink& link_;
    const TInstallation& installation_;
    TStatusFn status_;
    std::string message_;
    uint16_t deviceType_ = 0;
};

// Lines of a text file as the program loads them (CR LF or LF, empty lines kept); false when
// the file cannot be read.
bool LoadLines(const std::string& path, std::vector<std::string>& lines);
