#pragma once
// The device list of updater-fleet: one device a line, its name, blanks, then its link.
//
//     # rack A
//     bench-1   COM3
//     rack-a2   udp:10.0.4.21:10500          (a free local port is chosen)
//     rack-a3   udp:10.0.4.22:10500:10602    (the device answers to local port 10602)
//     rack-a4   tcp:10.0.4.23:10500
//
// "#" begins a comment, on a line of its own or after the link; blank lines are allowed.
// Names hold letters, digits, ".", "_" and "-" and begin with a letter or a digit: they name
// files (the device's work folder, its run records). Serial ports are written in capitals, as
// the settings need them.
//
// Plain C++: no Qt.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct TFleetLink {
    enum class TKind : uint8_t { Serial, Udp, Tcp };

    TKind Kind = TKind::Serial;
    std::string ComPort;  // Serial: "COMn"
    std::string Address;  // Udp, Tcp: dotted IPv4, each part without leading zeros
    int RemotePort = 0;   // Udp, Tcp
    int LocalPort = 0;    // Udp: 0 when the line names none

    // The link as a list line writes it.
    std::string Text() const;
};

struct TFleetDevice {
    std::string Name;
    TFleetLink Link;
    int Line = 0;  // in the list file, from 1
};

class TDeviceList {
  public:
    static constexpr size_t kMaxNameLength = 64;
    // More problems than this are not listed one by one.
    static constexpr size_t kMaxErrors = 20;

    // The serial device a port name stands for (through the serial device map), empty when
    // the map has none; two names that lead to one device are one port.
    using TSerialResolver = std::function<std::string(const std::string& port)>;
    // The resolver of the serial device map in force: the device behind the name with every
    // link followed.
    static std::string MappedSerialDevice(const std::string& port);

    // Reads the list from a file; false with the problems in Errors().
    bool Load(const std::string& path);
    // Reads the list from its text; false with the problems in Errors(), each beginning with
    // "line N: ". A list without a single device is refused too.
    bool Parse(std::string_view text);

    // What must not run side by side, one text per pair: two devices on one serial port or on
    // one local UDP port, or one device (the same link) listed twice.
    std::vector<std::string> Conflicts(const TSerialResolver& resolve) const;

    const std::vector<TFleetDevice>& Devices() const { return devices_; }
    const std::vector<std::string>& Errors() const { return errors_; }

  private:
    void ParseLine(std::string_view line, int number);
    bool ParseLink(std::string_view text, TFleetLink& link, std::string& error) const;
    void AddError(int line, const std::string& text);

    std::vector<TFleetDevice> devices_;
    std::vector<std::string> errors_;
    size_t errorCount_ = 0;
};
