// Writes the demo installation's generated data files: the firmware images, the extended boot
// image, the mini boot file and the JTAG command file with its ".tdo" and ".mask" companions.
// Everything is derived from fixed seeds, so every build produces the same bytes and the
// checksums written in the demo scripts stay right.
//
// Usage: make-demo-files OUTDIR

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "programming/IntelHex.h"

namespace {

constexpr uint32_t kFlashSize = 0x200000;  // the virtual device's default flash
constexpr uint32_t kRamBase = 0x40000000;
constexpr uint32_t kRamWindow = 32768;
constexpr uint32_t kRamSumLength = 0x7500;
constexpr uint32_t kMiniBootAddress = 0x40000200;

// A small deterministic generator; firmware-like bytes without any real code.
class TBytes {
  public:
    explicit TBytes(uint32_t seed) : state_(seed) {}
    uint8_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state_ >> 24);
    }

  private:
    uint32_t state_;
};

std::string Hex(const std::vector<uint8_t>& bytes) {
    return BytesToHex(bytes.data(), bytes.size());
}

std::string Be16(uint16_t value) {
    return Format("%04X", value);
}

bool WriteLines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Installations are authored with CR LF line ends.
    for (const std::string& line : lines)
        out << line << "\r\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "make-demo-files: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// An Intel HEX image of size bytes at base, recordSize bytes a line, with extended linear
// address records at every 64 KiB boundary; a start-address record when startAddress is set.
std::vector<std::string> HexImage(uint32_t base, uint32_t size, uint8_t recordSize, uint32_t seed,
                                  bool startAddress) {
    std::vector<std::string> lines;
    TBytes random(seed);
    uint32_t upper = 0xFFFFFFFF;
    for (uint32_t offset = 0; offset < size; offset += recordSize) {
        const uint32_t address = base + offset;
        if (address >> 16 != upper) {
            upper = address >> 16;
            lines.push_back(BuildRecord(kRecExtLinear, 0, Be16(static_cast<uint16_t>(upper))));
        }
        std::vector<uint8_t> data;
        for (uint32_t i = 0; i < recordSize && offset + i < size; ++i) {
            // Leave some erased stretches, as linked firmware has.
            const bool gap = ((offset / 4096) % 7) == 6;
            data.push_back(gap ? 0xFF : random.Next());
        }
        lines.push_back(BuildRecord(kRecData, static_cast<uint16_t>(address), Hex(data)));
    }
    if (startAddress)
        lines.push_back(BuildRecord(0x05, 0, Format("%08X", base)));
    lines.push_back(BuildRecord(kRecEndOfFile, 0, ""));
    return lines;
}

std::string Uuencode(const uint8_t* bytes, size_t count) {
    // "`" instead of the blank for 0, so that no data line contains a blank.
    auto put = [](uint8_t v) { return static_cast<char>(v ? v + 0x20 : 0x60); };
    std::string line(1, put(static_cast<uint8_t>(count)));
    for (size_t i = 0; i < count; i += 3) {
        const uint8_t a = bytes[i], b = i + 1 < count ? bytes[i + 1] : 0,
                      c = i + 2 < count ? bytes[i + 2] : 0;
        line += put(a >> 2);
        line += put(static_cast<uint8_t>(((a & 0x03) << 4) | (b >> 4)));
        line += put(static_cast<uint8_t>(((b & 0x0F) << 2) | (c >> 6)));
        line += put(c & 0x3F);
    }
    return line;
}

// The mini boot file: one write command, then uuencoded lines in blocks of 20, each block
// followed by its checksum line.
std::vector<std::string> MiniBoot(uint32_t address, uint32_t size, uint32_t seed) {
    std::vector<uint8_t> code;
    TBytes random(seed);
    for (uint32_t i = 0; i < size; ++i)
        code.push_back(random.Next());
    std::vector<std::string> lines = {Format("W %u %u", address, size)};
    uint32_t sum = 0;
    int blockLines = 0;
    for (size_t offset = 0; offset < code.size(); offset += 45) {
        const size_t n = std::min<size_t>(45, code.size() - offset);
        lines.push_back(Uuencode(code.data() + offset, n));
        for (size_t i = 0; i < n; ++i)
            sum += code[offset + i];
        if (++blockLines == 20 || offset + n == code.size()) {
            lines.push_back(Format("K %u", sum));
            sum = 0;
            blockLines = 0;
        }
    }
    return lines;
}

struct TJtagFiles {
    std::vector<std::string> Commands, Tdo, Mask;
    void Add(uint8_t type, uint16_t address, const std::string& data, const std::string& tdo = "",
             const std::string& mask = "") {
        Commands.push_back(BuildRecord(type, address, data));
        Tdo.push_back(tdo);
        Mask.push_back(mask);
    }
};

// Reads the IDCODE, erases, programs 4 KiB of configuration and checks the status register.
TJtagFiles JtagFiles(uint32_t idcode, uint32_t seed) {
    constexpr uint8_t kReset = 0x40, kShiftIr = 0x41, kShiftDr = 0x42, kRunTest = 0x43,
                      kCapture = 0x10;
    TJtagFiles f;
    f.Add(kReset, 0, "");
    f.Add(kShiftIr | kCapture, 8, "01", "01", "03");  // IDCODE; the IR capture ends in 01
    const std::string id = Format("%02X%02X%02X%02X", idcode & 0xFF, (idcode >> 8) & 0xFF,
                                  (idcode >> 16) & 0xFF, idcode >> 24);
    f.Add(kShiftDr | kCapture, 32, "00000000", id, "FFFFFF0F");  // version nibble ignored
    f.Add(kShiftIr | kCapture, 8, "FF", "", "");  // BYPASS, captured but not compared
    f.Add(kShiftIr, 8, "0D");                     // ERASE
    f.Add(kRunTest, 1000, "");
    f.Add(kShiftIr, 8, "0A");  // PROGRAM
    TBytes random(seed);
    uint32_t sum = 0;
    for (int line = 0; line < 64; ++line) {
        std::vector<uint8_t> data;
        for (int i = 0; i < 64; ++i) {
            data.push_back(random.Next());
            sum += data.back();
        }
        f.Add(kShiftDr, 512, Hex(data));
    }
    f.Add(kShiftIr, 8, "0F");  // DONE
    f.Add(kRunTest, 100, "");
    f.Add(kShiftIr, 8, "0B");  // STATUS: configured, not empty, configuration sum
    f.Add(kShiftDr | kCapture, 32, "00000000",
          Format("0100%02X%02X", sum & 0xFF, (sum >> 8) & 0xFF), "FFFFFFFF");
    f.Add(kReset, 0, "");
    return f;
}

// The checksum the device reports after programming the image into its erased flash. The
// start-address record carries no data, and the image checksum would refuse it.
uint16_t FlashChecksum(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& line) { return line.compare(7, 2, "05") == 0; });
    return ImageChecksum(lines, kFlashSize, 0, kFlashSize);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make-demo-files OUTDIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    bool ok = true;

    const std::vector<std::string> fw12 = HexImage(0x00000000, 0x100000, 32, 12, true);
    const std::vector<std::string> fw14 = HexImage(0x00000000, 0x20000, 16, 14, true);
    const std::vector<std::string> bootExt = HexImage(kRamBase, 0x6000, 32, 0xB007, false);
    ok &= WriteLines(out / "Dev12" / "Firmware.hex", fw12);
    ok &= WriteLines(out / "Dev14" / "Firmware.hex", fw14);
    ok &= WriteLines(out / "BootExt.hex", bootExt);
    ok &= WriteLines(out / "MiniBoot.txt", MiniBoot(kMiniBootAddress, 1024, 0x313));
    const TJtagFiles jtag = JtagFiles(0x0A12B0DDu, 0x7A6);
    ok &= WriteLines(out / "Logic.jtg", jtag.Commands);
    ok &= WriteLines(out / "Logic.tdo", jtag.Tdo);
    ok &= WriteLines(out / "Logic.mask", jtag.Mask);
    if (!ok)
        return 1;

    std::printf("Dev12/Firmware.hex: %zu lines, device checksum %04X\n", fw12.size(),
                FlashChecksum(fw12));
    std::printf("Dev14/Firmware.hex: %zu lines, device checksum %04X\n", fw14.size(),
                FlashChecksum(fw14));
    std::printf("BootExt.hex: %zu lines, RAM checksum %04X\n", bootExt.size(),
                ImageChecksum(bootExt, kRamWindow, kRamBase, kRamSumLength));
    std::printf("Logic.jtg: %zu lines\n", jtag.Commands.size());
    return 0;
}
