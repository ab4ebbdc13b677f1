#pragma once
// What the virtual device is (identity, memory geometry, where it starts) and which faults it
// plays. Filled from the command line; the device model only reads it.

#include <array>
#include <cstdint>
#include <set>
#include <string>

// Where the device is when the link first reaches it.
enum class TStartMode : uint8_t { Firmware, Monitor, RomLoader };

struct TDeviceConfig {
    // Identity.
    uint16_t DeviceType = 12;
    std::array<uint8_t, 8> Id = {0x28, 0x1A, 0x2B, 0x3C,
                                 0x4D, 0x5E, 0x6F, 0xF6};  // last byte: 1-Wire CRC
    uint8_t BoardRevision = 3;
    uint16_t Version = 0x0100;
    uint16_t FirmwareChecksum = 0x0000;  // reported until the flash is reprogrammed
    uint16_t BootChecksum = 0x1A2B;      // reported by the mini boot
    uint16_t Flags = 0x0001;
    uint16_t Inputs = 0x0005;  // bit n = input n
    std::set<uint16_t> Components = {1, 2};
    uint32_t JtagIdcode = 0x0A12B0DDu;

    TStartMode Start = TStartMode::Firmware;
    bool HasMonitor = true;
    // Milliseconds between the "?" prompts of the firmware's terminal mode; 0 = none.
    uint32_t PromptMs = 0;

    // Memory: the flash that HEX images program, and the RAM window of the boot uploads.
    uint32_t FlashBase = 0x00000000;
    uint32_t FlashSize = 0x00200000;
    uint32_t RamBase = 0x40000000;   // MAP_RAM_ITVECTORS_START
    uint32_t RamSumLength = 0x7500;  // MAP_FUNC_BOOTEXT2MINI_END - base + 1
    static constexpr uint32_t kRamWindow = 32768;
    std::string UnlockCode = "09762";

    // Faults.
    uint32_t NakLine = 0;   // 1-based line of each image transfer to refuse; 0 = none
    uint32_t NakTimes = 1;  // how often that line is refused
    double NakRate = 0.0;   // probability of refusing any image line
    uint32_t Seed = 1;
    bool RefuseCommands = false;  // ".0" to every command record
    int64_t SilentAfter = -1;     // stop answering after this many commands; -1 = never
    bool Garbage = false;         // noise before every reply
    int64_t DropAfter = -1;       // close the TCP connection after this many commands
    bool CorruptRam = false;      // one RAM byte of every boot upload is stored wrong
    uint16_t EraseProgress = 0;   // progress records sent while preparing a programming
    uint32_t ResendBlock = 0;     // 1-based data block of the ROM boot loader to refuse; 0 = none
    uint32_t ResendTimes = 1;     // how often its checksum is answered "RESEND"
    bool RomSilent = false;       // the ROM boot loader never answers "?"
    bool Verbose = false;         // log every image line, not only the transfer's summary
};

// The ID bytes with their eighth byte replaced by the 1-Wire CRC of the first seven.
std::array<uint8_t, 8> WithIdCrc(std::array<uint8_t, 8> id);
