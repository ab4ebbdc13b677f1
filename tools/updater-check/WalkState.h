#pragma once
// What the script walk carries from line to line, as a run would hold it: the device type and
// board revision it walks for, the script folder that file instructions resolve against, and
// the image the last "Th" programmed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// One device type and board revision, as a device brings them to a run.
struct TWalkContext {
    bool HasType = false;
    uint16_t DeviceType = 0;
    bool HasRevision = false;
    int32_t Revision = 0;
};

struct TWalkState {
    // The run's script folder: the folder of the script file entered last (it does not go back
    // when a call returns), or the command file of the last "Tj".
    std::string ScriptFolder;
    // The instruction that made the script folder a file ("Tj=Logic.jtg"); empty otherwise.
    std::string FolderSetBy;
    // The last image "Th" programmed (as findings show it) and the checksum the device then
    // reports, when the image is one the device takes whole.
    std::string Image;
    std::optional<uint16_t> ImageChecksum;
};

// A script line as the processor fetches it.
struct TScriptLine {
    std::string File;  // the script file, resolved
    size_t Line = 0;   // 1-based
    std::string Name;
    std::string Operand;
    char Family = ' ';
    char Variant = ' ';

    std::string Text() const { return Name + "=" + Operand; }
};
