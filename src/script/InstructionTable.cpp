/*
 * Maps a script line's family and variant characters to the action the general executor starts,
 * and reads the operand forms its instructions use. GestInstCouranteClaim asks ActionOf for the
 * action, then turns the result into a take, a refusal or a pass. The three operand parsers keep
 * no state, and each one handles bad text in its own way: it either gives nothing or reads the
 * text as 0.
 */
#include "script/InstructionTable.h"

#include <algorithm>

#include "platform/Convert.h"
#include "platform/Text.h"
#include "programming/IntelHex.h"

namespace {

// Both cases are accepted, so "ff" and "FF" pass the all-hex checks of ParseHexOperand and
// ParseHexMask alike.
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Returns None for any line this executor leaves. The families E, I, N, R, V and the delay ignore
// the variant. D and F map an unknown variant to InvalidInstruction, so the line is still taken
// and the run then fails.
TInstAction ActionOf(char family, char variant, const std::string& operand) {
    switch (family) {
        case ';':
            return TInstAction::PostMessage;
        case '#':
            switch (variant) {
                case 'p':
                    return TInstAction::PostMessage;
                case 'c':
                    return TInstAction::DisplayClear;
                case 'u':
                    return TInstAction::DisplayUpdate;
                // With the operand "2;5;Ready", Split gives three fields and the line is a
                // DisplayLine. A text that holds its own ";" gives four fields, and the line is
                // left.
                case 'l':
                    // row;column;text - with another number of fields the line is not ours.
                    return Split(operand, ';').size() == 3 ? TInstAction::DisplayLine
                                                           : TInstAction::None;
                default:
                    return TInstAction::None;
            }
        case 'B':
            if (variant == 'c' || variant == 'o')
                return TInstAction::SetBit;
            return variant == 'g' ? TInstAction::StartFirmware : TInstAction::None;
        case 'D':
            switch (variant) {
                case 'd':
                case 'e':
                    return TInstAction::ReadDeviceType;
                case 's':
                    return TInstAction::WriteDeviceType;
                case 'p':
                    return TInstAction::AskDeviceType;
                case 'i':
                    return TInstAction::DoNothing;
                default:
                    return TInstAction::InvalidInstruction;
            }
        case 'E':
            return TInstAction::CommandE;
        case 'F':
            return variant == 'c' || variant == 's' || variant == 't' || variant == 'z'
                       ? TInstAction::ScriptFlags
                       : TInstAction::InvalidInstruction;
        case 'G':
            if (variant == 'a')
                return TInstAction::BootLoaderStart;
            if (variant == 'b')
                return TInstAction::CommandGb;
            return variant == 'n' ? TInstAction::CommandGn : TInstAction::None;
        case 'H':
            switch (variant) {
                case 'c':
                case 's':
                    return TInstAction::SetModemLine;
                case 't':
                case 'z':
                    return TInstAction::TestModemLine;
                case 'd':
                case 'u':
                    return TInstAction::SetOutput;
                case 'i':
                    return TInstAction::ReadInput;
                default:
                    return TInstAction::None;
            }
        case 'I':
            return TInstAction::ReadDeviceID;
        case 'K':
            if (variant == 'd' || variant == 'e' || variant == 'f' || variant == 'g')
                return TInstAction::ReadChecksum;
            return variant == 's' ? TInstAction::WriteChecksum : TInstAction::None;
        case 'N':
            return TInstAction::Restart;
        case 'P':
            return variant == 'd' || variant == 'p' ? TInstAction::DetectComponent
                                                    : TInstAction::None;
        case 'Q':
            if (variant == 'g')
                return TInstAction::ReadDeviceFlags;
            return variant == 'i' || variant == 'n' ? TInstAction::TestDeviceFlags
                                                    : TInstAction::None;
        case 'R':
            return TInstAction::ReadBoardRevision;
        case 'S':
            return variant == 'b' || variant == 'c' ? TInstAction::WriteSetting : TInstAction::None;
        case 'U':
            if (variant == 'd' || variant == 'e' || variant == 'g')
                return TInstAction::ReadVersion;
            return variant == 's' ? TInstAction::WriteVersion : TInstAction::None;
        case 'V':
            return TInstAction::CommandV;
        case 'Z':
            // Every Z variant but "h" falls to CommandZ, including an unknown one.
            return variant == 'h' ? TInstAction::CommandZh : TInstAction::CommandZ;
        // kDelayFamily is a constant char, so it can stand as a case label beside the letters.
        case kDelayFamily:
            return TInstAction::Delay;
        default:
            return TInstAction::None;
    }
}

}  // namespace

TLineClaim<TInstAction> GestInstCouranteClaim(char family, char variant,
                                              const std::string& operand) {
    const TInstAction action = ActionOf(family, variant, operand);
    // Any action, InvalidInstruction included, takes the line.
    if (action != TInstAction::None)
        return TLineClaim<TInstAction>::Take(action);
    // These two families fail the run for a variant they do not know, without taking the line.
    if (family == 'G' || family == 'H')
        return TLineClaim<TInstAction>::Refused();
    // An empty claim neither takes nor refuses the line: "Xq" ends here, while "Gq" was refused
    // above.
    return {};
}

std::optional<uint32_t> ParseNumberOperand(const std::string& text, uint32_t max) {
    const auto value = ParseInteger(text);
    // The negative test runs before the cast to unsigned. With max 0xFFFF, both 65536 and -1 give
    // nothing, while 255 gives 255.
    if (!value || *value < 0 || *value > static_cast<int64_t>(max))
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

std::optional<uint16_t> ParseHexOperand(const std::string& text) {
    // Empty or non-hex text reads as 0, not as nothing: "" and "1G" both give 0, so only an
    // oversized value yields nullopt.
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsHexDigit))
        return uint16_t{0};
    // Leading zeros don't count toward the four-digit limit. "000FFFF" has four significant digits
    // and reads 0xFFFF, while "10000" has five and gives nothing. An all-zero text leaves first at
    // npos and reads 0.
    const size_t first = text.find_first_not_of('0');
    if (first != std::string::npos && text.size() - first > 4)
        return std::nullopt;
    return static_cast<uint16_t>(HexToInt(text));
}

uint16_t ParseHexMask(const std::string& text) {
    // Empty or non-hex text falls back to 0, as in ParseHexOperand. A longer text keeps only its
    // tail, so "12345" reads as 0x2345.
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsHexDigit))
        return 0;
    // Digits beyond the last four stand for bits above the word, which the AND drops.
    return static_cast<uint16_t>(HexToInt(text.substr(text.size() > 4 ? text.size() - 4 : 0)));
}
