#pragma once
// The general executor's instruction table: which lines it takes and what it starts for each,
// and the operand forms it reads. Its idle step claims by this table, and a tool that reads
// scripts without a device checks lines by the same table and the same operand readers.

#include <cstdint>
#include <optional>
#include <string>

#include "programming/LineClaim.h"

enum class TInstAction : uint8_t {
    None = 0,
    InvalidInstruction,  // "D" and "F" with a variant they do not know: taken, then the run fails
    PostMessage,         // ";" (any variant), "#p"
    DisplayClear,        // "#c"
    DisplayUpdate,       // "#u"
    DisplayLine,         // "#l" with exactly three ";" fields (with others it is not taken)
    SetBit,              // "Bc", "Bo"
    StartFirmware,       // "Bg": the single byte 0x17
    ReadDeviceType,      // "Dd", "De"
    WriteDeviceType,     // "Ds"
    AskDeviceType,       // "Dp"
    DoNothing,           // "Di"
    CommandE,            // "E" (any variant)
    ScriptFlags,         // "Fc", "Fs", "Ft", "Fz"
    BootLoaderStart,     // "Ga"
    CommandGb,           // "Gb"
    CommandGn,           // "Gn"
    SetModemLine,        // "Hc", "Hs"
    TestModemLine,       // "Ht", "Hz"
    SetOutput,           // "Hd", "Hu"
    ReadInput,           // "Hi"
    ReadDeviceID,        // "I" (any variant; only "Ig" and "Ij" succeed)
    ReadChecksum,        // "Kd", "Ke", "Kf", "Kg"
    WriteChecksum,       // "Ks"
    Restart,             // "N" (any variant)
    DetectComponent,     // "Pd", "Pp"
    ReadDeviceFlags,     // "Qg"
    TestDeviceFlags,     // "Qi", "Qn"
    ReadBoardRevision,   // "R" (any variant)
    WriteSetting,        // "Sb", "Sc"
    ReadVersion,         // "Ud", "Ue", "Ug"
    WriteVersion,        // "Us"
    CommandV,            // "V" (any variant)
    CommandZ,            // "Z" with any variant but "h"
    CommandZh,           // "Zh"
    Delay,               // the pound sign of Windows-1252 (any variant)
};

// Family of the delay: the pound sign of Windows-1252.
inline constexpr char kDelayFamily = static_cast<char>(0xA3);

// What the executor does with a line nobody before it took. "G" and "H" lines with a variant
// it does not know are refused; families and variants it does not know are left.
TLineClaim<TInstAction> GestInstCouranteClaim(char family, char variant,
                                              const std::string& operand);

// A number operand: decimal, or hexadecimal after "$", from 0 to max; nothing otherwise.
std::optional<uint32_t> ParseNumberOperand(const std::string& text, uint32_t max = 0xFFFF);
// A hex operand of at most four significant digits (either case); a text that is not a
// hexadecimal number reads as 0. Nothing when the value is above FFFF.
std::optional<uint16_t> ParseHexOperand(const std::string& text);
// A hex mask of any length as the 16-bit status word sees it: its last four digits; a text
// that is not a hexadecimal number reads as 0.
uint16_t ParseHexMask(const std::string& text);
