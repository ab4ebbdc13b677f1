#pragma once
// The virtual device without its transports: bytes in, bytes out. It routes every received byte
// to the dialogue of its current mode (running firmware, boot monitor, mini boot, ROM boot
// loader), applies the configured faults to the replies, logs each command with what it did,
// and keeps the counts for the summary.

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "BootMonitor.h"
#include "DeviceConfig.h"
#include "DeviceData.h"
#include "DeviceEvent.h"
#include "FirmwareDialogue.h"
#include "RomLoader.h"

class TVirtualDevice {
  public:
    using TLogFn = std::function<void(const std::string&)>;

    struct TStats {
        uint64_t BytesIn = 0;
        uint64_t BytesOut = 0;
        uint64_t Commands = 0;
        uint64_t Silenced = 0;  // replies withheld by the silence fault
        uint64_t Links = 0;     // link losses (clients gone)
    };

    explicit TVirtualDevice(const TDeviceConfig& config, TLogFn log = {});

    // Takes received bytes; returns what the device sends back.
    std::string Receive(std::string_view bytes);
    // Spontaneous output at the time nowMs (the firmware's prompts); usually empty.
    std::string Tick(uint64_t nowMs);
    // The link went away (a client disconnected): a partly received line is forgotten; the
    // device itself stays in its mode, as a real one would.
    void LinkLost(const std::string& why);
    // True once when the drop fault asks the transport to close the connection.
    bool TakeDropRequest();

    TDeviceMode Mode() const { return mode_; }
    const TDeviceData& Data() const { return data_; }
    const TStats& Stats() const { return stats_; }
    const TBootMonitor& Monitor() const { return monitor_; }
    const TRomLoader& RomLoader() const { return rom_; }
    // One line: mode, counts, checksums, variables.
    std::string Summary() const;

  private:
    void Enter(TDeviceMode mode);
    void Log(const std::string& text) const;
    void FlushIgnored(std::string& ignored);
    std::string Noise();

    TDeviceConfig config_;
    TLogFn log_;
    std::mt19937 random_;
    TDeviceData data_;
    TFirmwareDialogue firmware_;
    TBootMonitor monitor_;
    TRomLoader rom_;
    TDeviceMode mode_ = TDeviceMode::Firmware;
    TStats stats_;
    bool dropRequest_ = false;
    uint64_t lastPromptMs_ = 0;
};

// Bytes as readable text: printable characters as they are, CR as \r, LF as \n, others \xNN.
std::string VisibleBytes(std::string_view bytes);
