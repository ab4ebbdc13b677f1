// Any bytes as an INI file: reading never fails, and a write is read back exactly.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    IniFile ini;
    ini.SetText(text);
    for (const auto& section : ini.ReadSections()) {
        for (const auto& name : ini.ReadSection(section)) {
            if (!ini.ValueExists(section, name))
                std::abort();
            (void)ini.ReadString(section, name, "");
            (void)ini.ReadInteger(section, name, 0);
        }
    }

    ini.WriteString("Config", "COMPort", "COM3");
    ini.WriteInteger("Config", "RemotePort", 10500);
    IniFile again;
    again.SetText(ini.Text());
    // The first [Config] section may be one the input already had; either way the values we
    // wrote are the ones read back, unless the input made "Config" unreachable by a name that
    // swallows our line (a section header with no closing bracket still names a section).
    if (again.ReadString("Config", "COMPort", "") != "COM3")
        std::abort();
    if (again.ReadInteger("Config", "RemotePort", 0) != 10500)
        std::abort();
    return 0;
}
