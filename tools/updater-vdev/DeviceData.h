#pragma once
// Everything the virtual device remembers across its dialogues: its identity as changed by
// commands, its variables, its flash and RAM, its JTAG chain, its outputs and its display.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DeviceConfig.h"
#include "JtagEngine.h"
#include "MemoryWindow.h"

struct TDeviceData {
    static constexpr size_t kDisplayRows = 4;
    static constexpr size_t kDisplayColumns = 40;

    explicit TDeviceData(const TDeviceConfig& config);

    // Until the first programming erases the flash, the checksum is that of the firmware the
    // device was built with (not modelled byte by byte); afterwards it is the flash's own sum.
    uint16_t FirmwareChecksum() const;
    uint16_t RamChecksum() const { return Ram.Sum(Config.RamSumLength); }

    const TDeviceConfig& Config;
    uint16_t DeviceType;
    std::array<uint8_t, 8> Id;
    uint8_t BoardRevision;
    uint16_t Version;
    uint16_t UpdaterValue = 0;    // the firmware's variable "UPDATER"
    uint16_t StoredChecksum = 0;  // last value written with command 0x17
    bool FlashReprogrammed = false;
    // A device without a boot monitor gets one when its mini boot restarts after an
    // extended boot upload.
    bool MonitorInstalled;
    TMemoryWindow Flash;
    TMemoryWindow Ram;
    TJtagEngine Jtag;
    uint8_t SettingB = 0;                       // command 0x1B
    uint8_t SettingC = 0;                       // command 0x1C
    std::map<uint16_t, uint8_t> Outputs;        // command 0x1F
    std::map<uint16_t, uint8_t> DeviceOutputs;  // command 0x29
    std::vector<std::string> Display;
};
