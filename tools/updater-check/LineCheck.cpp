/*
 * Checks one script line the way the run would treat it. Check offers the line to six claim
 * functions in the run's order (sync, boot-ext, boot-mini, HEX, JTAG, executor), and the first
 * that claims it decides which checks apply. Each branch adds errors or warnings to findings_ and
 * hands any data file it names to data_. Lines that change the script folder or load a flash image
 * update TWalkState: ScriptFolder, FolderSetBy, Image and ImageChecksum. Later lines depend on
 * that state, so lines must be checked in script order. The bool result marks lines whose outcome
 * can end their section, as the notes at several returns say.
 */
#include "LineCheck.h"

#include <algorithm>

#include "platform/FileNames.h"
#include "platform/Text.h"
#include "programming/IntelHex.h"
#include "sequencer/RunMessages.h"

namespace {

// Largest span the checksum window may cover. It runs from map[kMapRamItVectorsStart] to
// map[kMapFuncBootExt2MiniEnd] and is tested in Check.
constexpr uint32_t kRamWindow = 32768;
// Positions in the RAM map.
constexpr size_t kMapFuncBootExt2MiniEnd = 8;
// These are indices into TRamMap. Both entries are read as uint32_t addresses.
constexpr size_t kMapRamItVectorsStart = 13;

// Accepts hex digits in either case. The empty string is rejected, so an empty operand also draws
// NotHex wherever this gates it.
bool IsHexText(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

// Accepts decimal digits only, with no sign or spaces. "" and "-5" both fail.
bool IsDecimal(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ASCII-only case change, unaffected by the C locale. Other characters pass through unchanged.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// ASCII-only counterpart of Upper.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether any manager takes a line of this family and variant.
bool Claimed(char family, char variant, const std::string& operand) {
    // Counts a Claim from any of the six managers and ignores Refuse and order. It only serves
    // Unclaimed's guess at a mistyped letter case, not the real dispatch.
    return GestSyncClaim(family, variant, operand).Kind == TClaimKind::Claim ||
           GestProgBootExtClaim(family, variant).Kind == TClaimKind::Claim ||
           GestProgBootMiniClaim(family, variant).Kind == TClaimKind::Claim ||
           GestProgHEXClaim(family, variant).Kind == TClaimKind::Claim ||
           GestProgJTAGClaim(family, variant).Kind == TClaimKind::Claim ||
           GestInstCouranteClaim(family, variant, operand).Kind == TClaimKind::Claim;
}

}  // namespace

// Called once per line in script order. state carries the folder and image effects of earlier
// lines.
bool TLineCheck::Check(const TScriptLine& line, const TWalkContext& context, TWalkState& state) {
    const char f = line.Family, v = line.Variant;
    // Offered to the managers in the run's order; the first that claims it executes it.
    bool refused = false;
    // A Refuse from sync is remembered at 134. At 208 it blocks the executor even if the executor
    // claims the line, so the line ends up reported as unclaimed.
    const auto sync = GestSyncClaim(f, v, line.Operand);
    refused = refused || sync.Kind == TClaimKind::Refuse;
    if (sync.Kind == TClaimKind::Claim)
        return Sync(line, sync.First);

    if (const auto ext = GestProgBootExtClaim(f, v); ext.Kind == TClaimKind::Claim) {
        // An erase line has nothing to check and is not treated as ending its section.
        if (ext.First == TGestProgBootExtState::Erase)
            return false;
        const TRamMap& map = installation_.RamMap();
        const uint32_t base = map[kMapRamItVectorsStart], end = map[kMapFuncBootExt2MiniEnd];
        // The end < base test comes first because end - base is unsigned and would wrap otherwise.
        // Example: base 0x1000 and end 0x9000 give 0x8000, which is 32768 and draws the error. End
        // 0x8FFF gives 32767 and passes.
        if (end < base || end - base >= kRamWindow)
            findings_.Error(line.File, line.Line,
                            Format("%s: the RAM map's checksum window (MAP_RAM_ITVECTORS_START to "
                                   "MAP_FUNC_BOOTEXT2MINI_END) is not within 32768 bytes, so the "
                                   "upload ends with \"Checksum error\"",
                                   line.Text().c_str()));
        // The image is still recorded after a window error, with base passed alongside the path.
        if (const auto path = DataFile(line, state))
            data_.RamImage(*path, base);
        return true;  // "Checksum error" and an empty file end the section
    }

    if (const auto mini = GestProgBootMiniClaim(f, v); mini.Kind == TClaimKind::Claim) {
        // The Start state only records the mini boot file. It returns false.
        if (mini.First == TGestProgBootMiniState::Start) {
            if (const auto path = DataFile(line, state))
                data_.MiniBoot(*path);
            return false;
        }
        // Plain C (blank variant), Cd and Ce are the only forms taken past this point.
        if (v != ' ' && v != 'd' && v != 'e') {
            findings_.Error(line.File, line.Line,
                            Format("Invalid instruction (%s): \"C\" takes no variant but d and e, "
                                   "and the run fails once the device has answered",
                                   line.Text().c_str()));
            return false;
        }
        // Exactly four characters, upper-case hex only. "1a2b" fails, and so does "ABC".
        const bool digits = line.Operand.size() == 4 &&
                            std::all_of(line.Operand.begin(), line.Operand.end(), [](char c) {
                                return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                            });
        // Plain C is never warned about its operand here. Cd with a bad operand always holds, and
        // Ce always fails.
        if (v != ' ' && !digits)
            findings_.Warning(
                line.File, line.Line,
                Format("%s: the boot checksum is compared as four upper-case "
                       "hexadecimal digits, which '%s' never equals, so the test "
                       "always %s",
                       line.Text().c_str(), line.Operand.c_str(), v == 'd' ? "holds" : "fails"));
        // Cd and Ce are tests and may end the section. Plain C is not a test.
        return v != ' ';
    }

    if (GestProgHEXClaim(f, v).Kind == TClaimKind::Claim) {
        // Both are cleared before loading. A missing file then leaves no checksum, and Checksum
        // and WriteChecksum skip their comparisons instead of using a stale image.
        state.Image.clear();
        state.ImageChecksum.reset();
        if (const auto path = DataFile(line, state)) {
            state.Image = findings_.Display(*path);
            // FlashImage gives the checksum the device reports after programming. Checksum and
            // WriteChecksum compare against it.
            state.ImageChecksum = data_.FlashImage(*path);
        }
        return true;  // an empty image ends the section
    }

    if (GestProgJTAGClaim(f, v).Kind == TClaimKind::Claim) {
        // The player makes its command file's path the script folder.
        const std::string path = JoinPath(state.ScriptFolder, line.Operand);
        // The missing-file error here only fires once an earlier such line has replaced the
        // folder. Otherwise the path, with its location, goes to data_.Jtag.
        if (!state.FolderSetBy.empty() && !FileExists(path))
            findings_.Error(line.File, line.Line,
                            Format("Error loading SVF files. (%s; after %s the script folder is "
                                   "that file: enter a script again (Xs) before this line)",
                                   line.Text().c_str(), state.FolderSetBy.c_str()));
        else
            data_.Jtag(path, line.File, line.Line, line.Text());
        // Updated even when the file is missing, as the player does.
        state.ScriptFolder = path;
        state.FolderSetBy = line.Text();
        return true;
    }

    const auto executor = GestInstCouranteClaim(f, v, line.Operand);
    refused = refused || executor.Kind == TClaimKind::Refuse;
    // An executor Claim only counts when sync did not Refuse the line.
    if (executor.Kind == TClaimKind::Claim && !refused)
        return Executor(line, executor.First, context, state);
    Unclaimed(line);
    return false;
}

void TLineCheck::Unclaimed(const TScriptLine& line) {
    std::string why = "no part of the program takes this line, so the run fails here";
    // Upper-cases the family and lower-cases the variant to suggest a case slip. Example: "xS" is
    // retried as "Xs", and if any manager claims that pair the message asks "did you mean Xs?".
    const char family = Upper(line.Family), variant = Lower(line.Variant);
    if ((family != line.Family || variant != line.Variant) &&
        Claimed(family, variant, line.Operand))
        why = Format("family and variant letters are compared exactly: did you mean %c%c?", family,
                     variant);
    else if (line.Family == '#' && line.Variant == 'l')
        why =
            "#l takes exactly three fields, row;column;text, and with another number no part "
            "of the program takes the line, so the run fails here";
    findings_.Error(line.File, line.Line,
                    Format("Invalid instruction (%s): %s", line.Text().c_str(), why.c_str()));
}

// Shared wording for operands the run rejects, reported as errors.
void TLineCheck::InvalidOperand(const TScriptLine& line, const std::string& why) {
    findings_.Error(
        line.File, line.Line,
        Format("Invalid operand (%s): %s; the run fails here", line.Text().c_str(), why.c_str()));
}

// A warning rather than an error, because the run goes on with the value 0.
void TLineCheck::NotHex(const TScriptLine& line) {
    findings_.Warning(line.File, line.Line,
                      Format("%s: '%s' is no hexadecimal number, so it reads as 0",
                             line.Text().c_str(), line.Operand.c_str()));
}

bool TLineCheck::Sync(const TScriptLine& line, TGestSyncState first) {
    const std::string& op = line.Operand;
    switch (first) {
        case TGestSyncState::SetLinkMode:
            // An empty operand is accepted silently, like "p" and "g".
            if (!op.empty() && op != "p" && op != "g")
                findings_.Warning(line.File, line.Line,
                                  Format("%s: only the link modes \"p\" (poll the ROM boot loader "
                                         "until it answers) and \"g\" (keep the link as it is) "
                                         "change what later lines do",
                                         line.Text().c_str()));
            return false;
        case TGestSyncState::RomPoll:
            // The operand is the crystal frequency in kHz and must be plain decimal.
            if (!IsDecimal(op))
                findings_.Warning(line.File, line.Line,
                                  Format("%s: the ROM boot loader expects the crystal frequency "
                                         "in kHz, a decimal number",
                                         line.Text().c_str()));
            return true;  // a silent loader ends the section unless the link mode polls
        case TGestSyncState::TestTerminalOpen:
        case TGestSyncState::TestFirmwareOpen:
            // Empty and "r" are accepted. Anything else only changes which path the test takes.
            if (!op.empty() && op != "r")
                findings_.Warning(line.File, line.Line,
                                  Format("%s: any operand but \"r\" makes the test take the "
                                         "report-mode way",
                                         line.Text().c_str()));
            return true;
        default:
            return false;
    }
}

// Returns the resolved path of an existing data file, or nullopt after reporting why it cannot be
// loaded.
std::optional<std::string> TLineCheck::DataFile(const TScriptLine& line, const TWalkState& state) {
    const std::string path = JoinPath(state.ScriptFolder, line.Operand);
    // The operand is tested for emptiness first. JoinPath of an empty operand names the folder
    // itself, which may exist.
    if (!line.Operand.empty() && FileExists(path))
        return ResolvePath(path);
    if (line.Operand.empty()) {
        findings_.Error(
            line.File, line.Line,
            Format("%s names no file: the run fails here, unable to load it", line.Text().c_str()));
        return std::nullopt;
    }
    std::string where;
    // Explains the failure by the earlier line that turned the folder into a file, or else by the
    // folder searched.
    if (!state.FolderSetBy.empty())
        where = Format(
            "after %s the script folder is that file: enter a script again (Xs) "
            "before this line",
            state.FolderSetBy.c_str());
    else
        where = "looked for in " + FolderName(state.ScriptFolder);
    findings_.Error(
        line.File, line.Line,
        Format("%s (%s; %s)", UnableToLoadText(findings_.Display(ResolvePath(path))).c_str(),
               line.Text().c_str(), where.c_str()));
    return std::nullopt;
}

std::string TLineCheck::FolderName(const std::string& folder) const {
    std::string trimmed = folder;
    // Strips trailing separators but keeps a lone "/" root. Example: "Scripts//" becomes
    // "Scripts".
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.pop_back();
    const std::string shown = findings_.Display(ResolvePath(trimmed));
    // An empty or "." display means the installation folder itself.
    return shown.empty() || shown == "." ? "the installation folder" : shown;
}

void TLineCheck::Checksum(const TScriptLine& line, const TWalkState& state) {
    const char v = line.Variant;
    // The g variant takes no checksum operand.
    if (v == 'g')
        return;
    const auto expected = ParseHexOperand(line.Operand);
    // A parse failure is reported as too many digits. It is only a warning for d, whose test then
    // always holds; for other variants it is an error.
    if (!expected) {
        findings_.Add(
            v == 'd' ? TSeverity::Warning : TSeverity::Error, line.File, line.Line,
            Format("%s: more than four hexadecimal digits never equal the device's "
                   "16-bit checksum, so %s",
                   line.Text().c_str(),
                   v == 'd' ? "the test always holds" : "the run ends with \"Update failed.\""));
        return;
    }
    if (!IsHexText(line.Operand))
        NotHex(line);
    // No comparison is made when no image was loaded earlier in the walk, or for d.
    if (!state.ImageChecksum || v == 'd')
        return;
    // Example: the image checksum is 0x1A2B. Operand "1A2B" passes, while "1A2C" is an error that
    // quotes 1A2B.
    if (*expected == *state.ImageChecksum)
        return;
    findings_.Error(
        line.File, line.Line,
        Format("%s does not match %s, whose checksum the device reports as %04X "
               "after programming it: the run ends with \"Update failed.\"",
               line.Text().c_str(), state.Image.c_str(), unsigned{*state.ImageChecksum}));
}

void TLineCheck::BoardRevision(const TScriptLine& line, const TWalkContext& context,
                               const TWalkState& state) {
    // Without any Rev<n> folder, no revision can satisfy the check.
    if (!context.HasRevision) {
        findings_.Error(line.File, line.Line,
                        Format("%s: the installation has no board revision folder (Rev<n>), so "
                               "every device fails this check",
                               line.Text().c_str()));
        return;
    }
    // Example: revision 3 looks for "Rev3" under the current script folder.
    const std::string folder = Format("Rev%d", static_cast<int>(context.Revision));
    if (DirectoryExists(JoinPath(state.ScriptFolder, folder)))
        return;
    const std::string where =
        state.FolderSetBy.empty()
            ? "no folder " + folder + " in " + FolderName(state.ScriptFolder)
            : Format("after %s the script folder is that file", state.FolderSetBy.c_str());
    findings_.Error(line.File, line.Line,
                    Format("%s: Board revision (%d) not supported by this version. (%s)",
                           line.Text().c_str(), static_cast<int>(context.Revision), where.c_str()));
}

bool TLineCheck::Executor(const TScriptLine& line, TInstAction action, const TWalkContext& context,
                          TWalkState& state) {
    const std::string& op = line.Operand;
    const char v = line.Variant;
    // Reports an InvalidOperand when ParseNumberOperand rejects op for the given maximum.
    const auto number = [&](uint32_t max) {
        if (!ParseNumberOperand(op, max))
            InvalidOperand(line, Format("a number from 0 to %u is expected", max));
    };
    switch (action) {
        case TInstAction::None:
            return false;
        case TInstAction::InvalidInstruction:
            findings_.Error(line.File, line.Line,
                            Format("Invalid instruction (%s): the executor takes every line of "
                                   "family %c and fails the run for a variant it does not know",
                                   line.Text().c_str(), line.Family));
            return false;
        case TInstAction::DisplayLine: {
            const std::vector<std::string> fields = Split(op, ';');
            // Indexing up to fields[2] relies on the claim taking only row;column;text lines, as
            // Unclaimed's #l message states.
            const auto row = ParseNumberOperand(fields[0]);
            const auto column = ParseNumberOperand(fields[1]);
            // Example: row 255 and column 255 give 65535 and pass. Row 256 and column 0 give 65536
            // and fail.
            if (!row || !column || *row * 256 + *column > 0xFFFF)
                InvalidOperand(line,
                               "row and column are numbers, row * 256 + column at most "
                               "65535");
            else if (fields[2].size() > 255)
                InvalidOperand(line, "the text has more than the 255 characters of a record");
            return false;
        }
        case TInstAction::SetBit:
        case TInstAction::SetOutput:
            number(0xFFFF);
            return false;
        // Both are tests of the device and may end the section.
        case TInstAction::DetectComponent:
        case TInstAction::ReadInput:
            number(0xFFFF);
            return true;
        case TInstAction::Delay:
            number(0xFFFF);
            return false;
        case TInstAction::WriteSetting:
            number(0xFF);
            return false;
        // The operand is optional. A number is only checked when one is given.
        case TInstAction::WriteDeviceType:
            if (!op.empty())
                number(0xFFFF);
            return false;
        case TInstAction::ReadDeviceType:
            // Only the d form is treated as a test.
            return v == 'd';
        case TInstAction::AskDeviceType:
            findings_.Warning(line.File, line.Line,
                              Format("%s asks the user for the device type: an unattended run "
                                     "gets no answer and goes on with device type 0",
                                     line.Text().c_str()));
            return false;
        case TInstAction::ScriptFlags:
            // The c and s forms need a 16-bit value. Other variants only get the hex-text warning
            // and count as tests.
            if (v == 'c' || v == 's') {
                if (!ParseHexOperand(op))
                    InvalidOperand(line, "the script flags are 16 bits, at most FFFF");
                else if (!IsHexText(op))
                    NotHex(line);
                return false;
            }
            if (!IsHexText(op))
                NotHex(line);
            return true;
        case TInstAction::TestDeviceFlags:
            if (!ParseHexOperand(op))
                InvalidOperand(line, "the device flags are 16 bits, at most FFFF");
            else if (!IsHexText(op))
                NotHex(line);
            return true;
        case TInstAction::BootLoaderStart:
            // A hex text that converts to 0 while holding a nonzero digit is treated as not
            // fitting 32 bits. Example: "0000" passes silently.
            if (!IsHexText(op) ||
                (HexToInt(op) == 0 && op.find_first_not_of('0') != std::string::npos))
                findings_.Warning(line.File, line.Line,
                                  Format("%s: '%s' is no 32-bit hexadecimal address, so the boot "
                                         "loader is sent \"G 0 T\"",
                                         line.Text().c_str(), op.c_str()));
            return true;
        case TInstAction::SetModemLine:
            // Compared exactly, so "dtr" is rejected.
            if (op != "DTR" && op != "RTS")
                InvalidOperand(line, "DTR or RTS is expected, in capitals");
            return false;
        case TInstAction::TestModemLine:
            if (op != "DSR" && op != "CTS" && op != "DCD" && op != "RI")
                InvalidOperand(line, "DSR, CTS, DCD or RI is expected, in capitals");
            return true;
        case TInstAction::ReadDeviceID:
            // Every variant but g and j still reads the ID, but then fails its section.
            if (v != 'g' && v != 'j') {
                findings_.Warning(line.File, line.Line,
                                  Format("%s reads the device ID and then ends its section with "
                                         "\"Invalid instruction (%s)\": only Ig and Ij succeed",
                                         line.Text().c_str(), line.Text().c_str()));
                return true;
            }
            return false;
        case TInstAction::ReadChecksum:
            Checksum(line, state);
            return v == 'd';
        case TInstAction::WriteChecksum: {
            // The operand goes out as the record's data, as the executor sends it.
            const std::string data = UpperAscii(op);
            if (data.size() % 2 != 0 || data.size() > 510 || (!data.empty() && !IsHexText(data))) {
                InvalidOperand(line, "whole bytes of hexadecimal digits are expected");
                return false;
            }
            if (data.empty()) {
                findings_.Error(line.File, line.Line,
                                Format("%s: without digits the command is the checksum query, "
                                       "whose reply the instruction takes for \"Invalid "
                                       "response\", so the run fails here",
                                       line.Text().c_str()));
                return false;
            }
            // Only a two-byte value is compared with the loaded image's checksum, and a mismatch
            // is only a warning.
            if (state.ImageChecksum && data.size() == 4 && HexToInt(data) != *state.ImageChecksum)
                findings_.Warning(line.File, line.Line,
                                  Format("%s writes a checksum other than the one the device "
                                         "reports for %s (%04X)",
                                         line.Text().c_str(), state.Image.c_str(),
                                         unsigned{*state.ImageChecksum}));
            return false;
        }
        case TInstAction::ReadVersion:
            // The g form has no version operand to check.
            if (v == 'g')
                return false;
            if (!ParseHexOperand(op))
                findings_.Warning(line.File, line.Line,
                                  Format("%s: more than four hexadecimal digits never equal the "
                                         "device's 16-bit version, so the test always %s",
                                         line.Text().c_str(), v == 'd' ? "holds" : "fails"));
            else if (!IsHexText(op))
                NotHex(line);
            return true;
        case TInstAction::ReadBoardRevision:
            BoardRevision(line, context, state);
            return false;
        // These take no operand check and are not treated as ending their section.
        case TInstAction::PostMessage:
        case TInstAction::DisplayClear:
        case TInstAction::DisplayUpdate:
        case TInstAction::StartFirmware:
        case TInstAction::DoNothing:
        case TInstAction::CommandE:
        case TInstAction::CommandGb:
        case TInstAction::CommandGn:
        case TInstAction::Restart:
        case TInstAction::ReadDeviceFlags:
        case TInstAction::WriteVersion:
        case TInstAction::CommandV:
        case TInstAction::CommandZ:
        case TInstAction::CommandZh:
            return false;
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}
