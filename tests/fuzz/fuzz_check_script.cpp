// Any bytes as the scripts of an installation (the main script, and the device-type script that
// "Xd" enters, split at the first NUL byte) for the static checker of updater-check: it must
// never crash, never run away, and always report each finding at a file and line.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Checker.h"
#include "programming/IntelHex.h"
#include "script/CryptedStringList.h"

namespace {

std::string root;

void RemoveRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = std::filesystem::path(root) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        std::abort();
}

// An installation with one of every data file, so that scripts reach every check.
void MakeInstallation() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder =
        tmp && *tmp ? tmp : (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    std::string pattern = folder + "/fuzz-check-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    root = pattern;
    std::atexit(RemoveRoot);
    Write("Product.ini", "[INFO]\r\nProductName=Fuzz\r\nVersion=1.00\r\n");
    TCryptedStringList devices;
    devices.Lines = {"12,main board,Fuzz twelve", "14,main board,Fuzz fourteen"};
    devices.SaveToFile(root + "/Dev.lst", kListKey);
    TCryptedStringList revisions;
    revisions.Lines = {"[Components]", "Firmware=Firmware,Logic", "Boot=Boot"};
    revisions.SaveToFile(root + "/Rev.lst", kListKey);
    const std::string image = BuildRecord(0x04, 0, "0000") + "\r\n" +
                              BuildRecord(0x00, 0x10, "0102030405") + "\r\n" +
                              BuildRecord(0x01, 0, "") + "\r\n";
    Write("Firmware.hex", image);
    Write("Dev12/Firmware.hex", image);
    Write("Boot.hex", BuildRecord(0x04, 0, "4000") + "\r\n" + BuildRecord(0x00, 0, "AABB") +
                          "\r\n" + BuildRecord(0x01, 0, "") + "\r\n");
    Write("MiniBoot.txt", "W 1073742336 4\r\n$`0(#!```\r\nK 10\r\n");
    Write("Logic.jtg", BuildRecord(0x40, 0, "") + "\r\n" + BuildRecord(0x51, 8, "01") + "\r\n");
    Write("Logic.tdo", "\r\n01\r\n");
    Write("Logic.mask", "\r\n03\r\n");
    std::filesystem::create_directories(root + "/Rev3");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (root.empty())
        MakeInstallation();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    Write("script.ini", input.substr(0, split));
    Write("Dev12/script.ini", split == std::string::npos ? input : input.substr(split + 1));

    TChecker::TOptions options;
    options.InstallDir = root;
    options.Flash.Size = 0x10000;  // a small device keeps each run quick
    TChecker checker(options);
    if (!checker.Run())
        std::abort();  // the installation itself is always readable
    for (const TFinding& finding : checker.Findings().All())
        if (finding.File.empty() || finding.Message.empty())
            std::abort();
    return 0;
}
