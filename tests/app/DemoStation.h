#pragma once
// One station of the demo update: a copy of the demo installation holding the built program,
// and its own virtual device on UDP on 127.0.0.1, which the installation's settings lead to.

#include <filesystem>
#include <string>
#include <vector>

#include "ProgramProcess.h"
#include "comm/SocketPeer.h"
#include "platform/IniFile.h"
#include "support/VdevProcess.h"

class DemoStation {
  public:
    explicit DemoStation(const std::vector<std::string>& deviceArgs = {}) {
        std::filesystem::copy(UPDATER_DEMO_DIR, inst_.path(),
                              std::filesystem::copy_options::recursive);
        program_ = ProgramProcess::Install(inst_.path());
        std::vector<std::string> args = {"--udp", "0", "--ram-map", inst_ / "RamMapping.ini"};
        args.insert(args.end(), deviceArgs.begin(), deviceArgs.end());
        deviceReady_ = device_.Start(args);
        if (!deviceReady_)
            return;
        IniFile settings(inst_ / "Updater.ini");
        settings.WriteInteger("Config", "ConType", 2);
        settings.WriteString("Config", "RemoteIP", "127.0.0.1");
        settings.WriteInteger("Config", "RemotePort", device_.UdpPort());
        settings.WriteInteger("Config", "LocalPort", FreeUdpPort());
        WriteTextFile(inst_ / "Updater.ini", settings.Text());
    }

    // False (with the device's output in DeviceError()) when the device did not start.
    bool Ready() const { return deviceReady_; }
    std::string DeviceError() const { return device_.Error(); }
    const std::string& Program() const { return program_; }
    std::string operator/(const std::string& name) const { return inst_ / name; }
    TVdevProcess& Device() { return device_; }
    std::string DeviceLog() const { return device_.Log(); }

  private:
    TempDir inst_;
    std::string program_;
    TVdevProcess device_;
    bool deviceReady_ = false;
};
