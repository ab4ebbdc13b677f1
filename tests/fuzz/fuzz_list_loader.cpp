// Feeds arbitrary bytes as a list file to the device-list, string-list and INI loaders.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Convert.h"
#include "platform/IniFile.h"
#include "script/CryptedIniFile.h"
#include "script/CryptedStringList.h"
#include "script/MachineList.h"

namespace {

// The file is created once and rewritten for each input, then removed at exit.
std::string tempFile;

void RemoveTempFile() {
    ::unlink(tempFile.c_str());
}

const std::string& TempFileName() {
    if (tempFile.empty()) {
        // A memory file system keeps the many small writes cheap.
        const char* tmp = std::getenv("TMPDIR");
        const std::string folder =
            tmp && *tmp ? tmp : (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        std::string pattern = folder + "/fuzz-list-XXXXXX";
        // mkstemp fills in the XXXXXX of pattern in place, so pattern becomes the file's name.
        // Only the name is kept, and the descriptor is closed.
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            std::abort();
        ::close(fd);
        tempFile = pattern;
        std::atexit(RemoveTempFile);
    }
    return tempFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = TempFileName();
    // Mode "wb" truncates, so each input replaces the last one. An empty input leaves an empty
    // file and skips fwrite.
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        if (size > 0 && std::fwrite(data, 1, size, f) != size)
            std::abort();
        std::fclose(f);
    } else {
        std::abort();
    }

    // These two exceptions are the expected way to reject bad input. Any other exception escapes
    // and the fuzzer reports it.
    try {
        TCryptedStringList list;
        list.LoadFromFile(file, kListKey);
        // A loaded list is checked, so its checksum must agree with its lines.
        if (list.ComputeChecksum() != list.Checksum)
            std::abort();
    } catch (const ECryptedFileError&) {
    } catch (const EConvertError&) {
    }

    TMachineList machines;
    // Looking up an item's type must find that item or an earlier one of the same type. A later
    // index means the list's lookup disagrees with its own contents.
    if (machines.LoadFromFile(file, kListKey)) {
        for (int i = 0; i < machines.Count(); ++i)
            if (machines.IndexOfType(machines.Items(i).MachineType) > i)
                std::abort();
    }

    // The same bytes are read a third time, as an encrypted INI file. Reload is where a bad file
    // can throw.
    TCryptedIniFile ini(file, kListKey);
    try {
        ini.Reload();
        for (const auto& section : ini.ReadSections())
            for (const auto& name : ini.ReadSection(section))
                ini.ReadString(section, name, "");
    } catch (const ECryptedFileError&) {
    } catch (const EConvertError&) {
    }
    return 0;
}
