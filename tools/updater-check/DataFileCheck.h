#pragma once
// The data files that instructions name, checked as the device will take them: HEX images
// ("Th" into the flash, "Le" into the RAM window), mini boot files ("Lm") and JTAG command
// files with their ".tdo" and ".mask" companions ("Tj"). Lines are read as the program reads
// them (TFileLines) and records checked with the program's codec. Each file is checked once,
// whatever number of lines and device types name it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Findings.h"
#include "programming/FileLines.h"

class TDataFileCheck {
  public:
    // The memory the device programs a "Th" image into (updater-vdev's defaults).
    struct TFlash {
        uint32_t Base = 0;
        uint32_t Size = 0x200000;
    };

    TDataFileCheck(TFindings& findings, TFlash flash) : findings_(findings), flash_(flash) {}

    // A "Th" image at path (already found). The checksum the device reports after programming
    // it, when every record is one the device takes.
    std::optional<uint16_t> FlashImage(const std::string& path);
    // An "Le" image, loaded into the 32768-byte RAM window at ramBase.
    void RamImage(const std::string& path, uint32_t ramBase);
    // An "Lm" mini boot file.
    void MiniBoot(const std::string& path);
    // A "Tj" command file as the run names it (companions beside it); scriptFile and line name
    // the instruction, which missing companions are reported at. False when the run cannot
    // load the three files.
    bool Jtag(const std::string& path, const std::string& scriptFile, size_t line,
              const std::string& instruction);

    // The companions the JTAG player loads beside a command file: its path without extension,
    // then ".tdo" and ".mask".
    static std::string CompanionPath(const std::string& path, const char* extension);

  private:
    // Reads the file into lines; reports line ends and overlong lines. False when it cannot be
    // read.
    bool Load(const std::string& path, TFileLines& lines);
    // The checks every record of an image goes through; false when the line is no record the
    // device takes.
    bool ImageRecord(const std::string& path, size_t index, std::string_view line, bool flash,
                     uint64_t& extended, uint32_t windowBase, uint32_t windowSize);
    // A finding about a line of path; after the first few of one kind in a file, one summary.
    void LineFinding(TSeverity severity, const std::string& path, size_t line,
                     const std::string& kind, const std::string& message);
    void Summarise(const std::string& path);

    TFindings& findings_;
    TFlash flash_;
    std::map<std::string, std::optional<uint16_t>> flashImages_;
    std::map<std::string, bool> checked_;
    std::map<std::pair<std::string, std::string>, size_t> kinds_;
};
