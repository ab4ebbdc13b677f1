#pragma once
// Collects what the system tells about serial ports: the map in force and its devices, their
// stable paths under /dev/serial, their USB descriptors under /sys, whether the user may open
// them and which processes hold them. The roots are parameters so that tests build trees of
// their own.

#include <string>
#include <vector>

#include "PortFacts.h"
#include "comm/SerialDeviceMap.h"

class TPortScanner {
  public:
    TPortScanner(TSerialRoots roots, std::string serialRoot);

    // The ports of the map in force ($UPDATER_DEVICEMAP, the default folder, or generated),
    // in port order.
    std::vector<TPortFacts> MapPorts() const;
    // The serial devices present, in the order (and with the names) of the generated map,
    // whatever map is in force.
    std::vector<TPortFacts> PresentPorts() const;

    // The map folder in force; empty when the map is generated.
    std::string MapFolder() const;

  private:
    std::vector<TPortFacts> Describe(const TSerialDeviceMap::Entries& entries) const;
    void AddUsbFacts(TPortFacts& port) const;
    void AddStablePaths(TPortFacts& port) const;
    void AddAccess(TPortFacts& port) const;
    void AddHolders(std::vector<TPortFacts>& ports) const;

    TSerialRoots roots_;
    std::string serialRoot_;
};
