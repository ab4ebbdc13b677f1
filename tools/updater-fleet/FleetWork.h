#pragma once
// What updater-fleet writes besides the run records. The work folder holds a folder per
// device: its settings file "Updater.ini" (the program's "-c="), and it is where the device's
// program runs, so that the device's trace files and the program's output ("output.txt",
// "errors.txt") land there. A lock file in the work folder keeps a second updater-fleet out of
// it while this one works.
//
// Every program writes the settings it ran with back to the installation's "Updater.ini" when
// it ends; the fleet keeps that file's bytes at the start and puts them back once every
// program has ended, so that an installation leaves a fleet run as it entered it.
//
// Plain C++.

#include <optional>
#include <string>
#include <vector>

#include "DeviceList.h"
#include "sequencer/Installation.h"

class TFleetWork {
  public:
    // The settings that a device's link does not set (the serial port of a network device,
    // the address of a serial one): the installation's own.
    struct TSettings {
        std::string COMPort;
        std::string RemoteIP;
        int RemotePort = 0;
        int LocalPort = 0;
        int ReplyTimeout = kDefaultReplyTimeout;
    };

    explicit TFleetWork(std::string folder) : folder_(std::move(folder)) {}
    ~TFleetWork();
    TFleetWork(const TFleetWork&) = delete;
    TFleetWork& operator=(const TFleetWork&) = delete;

    // Creates the work folder and takes its lock; false with the reason.
    bool Open(std::string* error);

    std::string DeviceFolder(const std::string& name) const;
    std::string SettingsFile(const std::string& name) const;

    // Creates the device's folder and writes its settings file for its link (localPort for a
    // UDP link); false with the reason.
    bool WriteSettings(const TFleetDevice& device, int localPort, const TSettings& base,
                       std::string* error) const;

    // The local UDP port of each device (0 for serial and TCP links): the one its line names,
    // else a port free now that no other device uses. Empty with the reason when the system
    // gives none.
    static std::vector<int> ChooseLocalPorts(const std::vector<TFleetDevice>& devices,
                                             std::string* error);

    // Keeps the bytes of the installation's settings file (or that there was none).
    void KeepInstallationSettings(const std::string& path);
    // Puts them back when the file has changed since; false with the reason.
    bool RestoreInstallationSettings(std::string* error);

  private:
    std::string folder_;
    int lockFd_ = -1;
    std::string settingsPath_;
    std::optional<std::string> settingsBytes_;
    bool settingsKept_ = false;
};
