/*
 * Builds the virtual device's state from its configuration. Identity fields start as copies of the
 * configuration, so commands can change them while the shared configuration stays as it was.
 */
#include "DeviceData.h"

#include "programming/IntelHex.h"

std::array<uint8_t, 8> WithIdCrc(std::array<uint8_t, 8> id) {
    // The CRC covers bytes 0 to 6, and any eighth byte passed in is overwritten.
    id[7] = OneWireCrc8(id.data(), 7);
    return id;
}

TDeviceData::TDeviceData(const TDeviceConfig& config)
    : Config(config),
      DeviceType(config.DeviceType),
      Id(config.Id),
      BoardRevision(config.BoardRevision),
      Version(config.Version),
      MonitorInstalled(config.HasMonitor),
      Flash(config.FlashBase, config.FlashSize),
      Ram(config.RamBase, TDeviceConfig::kRamWindow),
      Jtag(config.JtagIdcode),
      Display(kDisplayRows, std::string(kDisplayColumns, ' ')) {}

uint16_t TDeviceData::FirmwareChecksum() const {
    return FlashReprogrammed ? Flash.Sum() : Config.FirmwareChecksum;
}
