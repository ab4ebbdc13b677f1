#pragma once
// Pins the port names of a device-map folder to the adapters present, so that a name stays
// with its adapter across replug and reboot: the folder's names are kept for the adapters it
// knows, and new adapters get the lowest free numbers, in the order of the generated map.

#include <string>
#include <vector>

#include "PortFacts.h"

class TPortPinner {
  public:
    enum class TState {
        Kept,    // the folder already named this adapter
        New,     // a name given now
        Absent,  // a name of the folder whose device is not present; kept for its return
    };
    struct TEntry {
        std::string Name;
        std::string Target;  // where the link points
        std::string Device;  // the device present behind it, if any
        TState State = TState::New;
    };
    struct TPlan {
        std::vector<TEntry> Entries;  // in port order
        // Devices present that have no stable path to pin (no link under /dev/serial).
        std::vector<std::string> Unpinnable;
    };

    // The links of a map folder as written (name, target), read without following them; an
    // entry that is not a link comes with an empty target (its name is taken all the same).
    static std::vector<std::pair<std::string, std::string>> ReadLinks(const std::string& folder);

    // The path a name is pinned to: by-id when the adapter reports a serial number (two
    // adapters without one may share a by-id name), else by-path (the USB socket), else by-id;
    // a built-in port (ttyS*) is stable as it is. Empty when there is none.
    static std::string StablePath(const TPortFacts& port);

    // The folder's links and the devices present (in generated order) make the plan.
    static TPlan Plan(const std::vector<std::pair<std::string, std::string>>& links,
                      const std::vector<TPortFacts>& present);

    // Creates the folder when needed and writes the plan's new links (each replaced
    // atomically); the others are left as they are. False with the reason in error.
    static bool Write(const std::string& folder, const TPlan& plan, std::string* error);

    static const char* StateText(TState state);
};
