// The two managers that send an image one acknowledged record at a time: "Th" (HEX programming)
// and "Le" (extended boot upload), which share the transfer rules, and what is "Le"'s or "Lu"'s
// own: the checksum compare over the RAM map and the erase.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ManagerFixture.h"
#include "platform/Text.h"
#include "programming/GestProgBootExt.h"
#include "programming/GestProgHEX.h"
#include "programming/IntelHex.h"

namespace {

// Both transfer managers read these as the device's acknowledgement and refusal of a record.
const std::string kAck = ".1\r";
const std::string kNak = ".0\r";
const std::string kChecksumQuery = ":00000019E7\r";

// Three data records inside the default RAM window, between an address record and the end.
const std::vector<std::string> kImage = {
    BuildRecord(kRecExtLinear, 0, "4000"),     BuildRecord(kRecData, 0x0000, "01020304"),
    BuildRecord(kRecData, 0x0010, "A0B0C0D0"), BuildRecord(kRecData, 0x00F0, "5AA5"),
    BuildRecord(kRecEndOfFile, 0, ""),
};

// Ends every line with CRLF, including the last, as a HEX file written on disk would.
std::string Text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// One entry per manager that shares the transfer rules, so each parameterized test runs once for
// "Th" and once for "Le".
struct TransferKind {
    const char* name;
    const char* start;  // the start command, as sent
    // Progress maximum for n lines.
    int (*progressMax)(int n);
};

// With the five lines of kImage, "Th" reports a progress maximum of 4 and "Le" of 5.
const TransferKind kHex{"Th", ":0000001DE3\r", [](int n) { return n - 1; }};
const TransferKind kExt{"Le", ":00000018E8\r", [](int n) { return n; }};

class TransferTest : public ManagerFixture {
  protected:
    // Both managers are attached by hand instead of through Attach, because Attach would leave
    // only one of them in host.Managers.
    TransferTest() {
        hex.ComBuffer = ext.ComBuffer = buffer.get();
        hex.Host = ext.Host = &host;
        // The sequencer's order: the boot upload before the HEX programming.
        host.Managers = {&ext, &hex};
        // Writes the image with CRLF endings; tests that need other endings overwrite it.
        path = WriteFile("Image.hex", Text(kImage));
    }

    // The device's checksum of kImage in the default RAM window.
    static std::string ChecksumReply(uint16_t value) {
        // Builds a record of the checksum command type whose data is the value as four hex digits;
        // 34035, for example, becomes "84F3".
        return BuildRecord(TGestProgBootExt::kCmdChecksum, 0, Format("%04X", value)) + "\r";
    }
    static uint16_t ImageSum() {
        return ImageChecksum(kImage, TGestProgBootExt::kRamWindow, 0x40000000, 0x7500);
    }

    // A device that acknowledges everything and reports the right checksum; lines listed in
    // refuse are refused that many times first.
    void HealthyDevice(const std::string& start) {
        // start and this are captured by value, but refuse and seenProgress are read on each call,
        // so tests may fill refuse after calling HealthyDevice. The checksum query is answered
        // before progress is recorded and before refuse is looked up. It therefore never appears
        // in seenProgress and cannot be refused through the map.
        device = [this, start](const std::string& got) -> std::string {
            if (got == kChecksumQuery)
                return ChecksumReply(ImageSum());
            // Records the progress position the manager had reached when each record arrived, so
            // that the start command is left out.
            if (got != start)
                seenProgress.push_back(host.ProgressPos[0]);
            // Each refusal uses up one count, so a line with a count of n is refused n times and
            // then acknowledged.
            auto it = refuse.find(got);
            if (it != refuse.end() && it->second > 0) {
                --it->second;
                return kNak;
            }
            return kAck;
        };
    }

    // Both managers read time from the fixture's now, so their clocks only move when a test moves
    // now.
    TGestProgHEX hex{[this] { return now; }};
    TGestProgBootExt ext{[this] { return now; }};
    std::string path;
    std::map<std::string, int> refuse;
    std::vector<int> seenProgress;
};

// Lets the TEST_P cases below take a TransferKind as their parameter.
class TransferRules : public TransferTest, public ::testing::WithParamInterface<TransferKind> {};

}  // namespace

// Expects the start command, then each record with a CR in place of the file's line end, and for
// "Le" the checksum query. Every record arrives once, because the healthy device acknowledges each
// one before the next is sent. The five records are seen at progress positions 0 to 4.
TEST_P(TransferRules, SendsTheStartCommandThenEachLineOnceTheLineBeforeIsAcknowledged) {
    const TransferKind& kind = GetParam();
    HealthyDevice(kind.start);
    ASSERT_TRUE(Begin(kind.name, "Image.hex"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
    std::vector<std::string> expected = {kind.start};
    for (const std::string& line : kImage)
        expected.push_back(line + "\r");
    if (std::string(kind.name) == "Le")
        expected.push_back(kChecksumQuery);
    EXPECT_EQ(received, expected);
    EXPECT_EQ(host.ProgressMax[0], kind.progressMax(static_cast<int>(kImage.size())));
    EXPECT_EQ(seenProgress, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(hex.State, TGestProgHEXState::Idle);
    EXPECT_EQ(ext.State, TGestProgBootExtState::Idle);
}

TEST_P(TransferRules, ARefusedLineIsSentAgainAndTheThreeHundredFirstRefusalEndsTheRun) {
    const TransferKind& kind = GetParam();
    for (int refusals : {300, 301}) {
        SCOPED_TRACE(refusals);
        received.clear();
        HealthyDevice(kind.start);
        refuse = {{kImage[1] + "\r", refusals}};
        ASSERT_TRUE(Begin(kind.name, "Image.hex"));
        ASSERT_TRUE(StepUntilReleased(60000));
        const auto sends = std::count(received.begin(), received.end(), kImage[1] + "\r");
        if (refusals == 300) {
            EXPECT_TRUE(host.InstrOK);
            EXPECT_EQ(sends, 301);
        } else {
            EXPECT_TRUE(host.RunFailed);
            EXPECT_EQ(host.FinalMessage, "Too many transmission errors. Please check your cable.");
            EXPECT_EQ(sends, 301);
            EXPECT_EQ(std::count(received.begin(), received.end(), kImage[2] + "\r"), 0);
        }
    }
}

// A refusal or a record-shaped answer to the start command ends the run before any image line is
// sent. The device's progress records before the acknowledgement do not count as an answer.
TEST_P(TransferRules, TheStartCommandsAnswerDecidesWhetherTheTransferBegins) {
    const TransferKind& kind = GetParam();
    struct Case {
        std::string reply;
        bool runFailed;
        const char* message;
    } cases[] = {
        {kNak, true, "Unknown command."},
        {":0000001AE6\r", true, "Invalid response"},
        // The device's own progress while it prepares, then the acknowledgement.
        {":020000240003D7\r:020000250001D8\r" + kAck, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        received.clear();
        HealthyDevice(kind.start);
        const auto healthy = device;
        // [&] captures c, kind and healthy by reference, which is only valid because device is
        // replaced on every iteration before c changes.
        device = [&](const std::string& got) { return got == kind.start ? c.reply : healthy(got); };
        ASSERT_TRUE(Begin(kind.name, "Image.hex"));
        ASSERT_TRUE(StepUntilReleased());
        EXPECT_EQ(host.RunFailed, c.runFailed);
        EXPECT_EQ(host.InstrOK, !c.runFailed);
        EXPECT_EQ(host.FinalMessage, c.message);
        // More than the start datagram means image lines went out after the start was accepted.
        EXPECT_EQ(received.size() > 1, !c.runFailed) << "no line after a refused start";
    }
}

TEST_P(TransferRules, ALineTheDeviceDoesNotKnowEndsTheRun) {
    const TransferKind& kind = GetParam();
    HealthyDevice(kind.start);
    const auto healthy = device;
    device = [&](const std::string& got) {
        return got == kImage[2] + "\r" ? std::string(":00000013ED\r") : healthy(got);
    };
    ASSERT_TRUE(Begin(kind.name, "Image.hex"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "Unknown command.");
    EXPECT_EQ(received.back(), kImage[2] + "\r");
}

TEST_P(TransferRules, EveryKindOfLineEndEndsARecordSoThatARefusedOneIsSentAgain) {
    const TransferKind& kind = GetParam();
    for (const std::string end : {"\r", "\n", "\r\n", "mixed"}) {
        SCOPED_TRACE(::testing::PrintToString(end));
        std::string text;
        for (size_t i = 0; i < kImage.size(); ++i)
            text += kImage[i] + (end != "mixed" ? end : i % 2 ? "\r" : "\n");
        WriteFile("Image.hex", text);
        received.clear();
        HealthyDevice(kind.start);
        refuse = {{kImage[2] + "\r", 1}};
        ASSERT_TRUE(Begin(kind.name, "Image.hex"));
        ASSERT_TRUE(StepUntilReleased());
        EXPECT_TRUE(host.InstrOK) << host.FinalMessage;
        std::vector<std::string> expected = {kind.start};
        for (const std::string& line : kImage)
            expected.push_back(line + "\r");
        // Index 0 is the start and indices 1 to 3 are kImage[0..2], so the repeat of the refused
        // kImage[2] goes at index 4.
        expected.insert(expected.begin() + 4, kImage[2] + "\r");  // refused once, sent again
        if (std::string(kind.name) == "Le")
            expected.push_back(kChecksumQuery);
        EXPECT_EQ(received, expected);
    }
}

TEST_P(TransferRules, ALineLongerThanOneSendEndsTheRunNamingFileAndLineBeforeAnythingIsSent) {
    const TransferKind& kind = GetParam();
    for (size_t length : {TFileLines::kMaxLineLength, TFileLines::kMaxLineLength + 1}) {
        SCOPED_TRACE(length);
        // The line is not a valid record, but the healthy device acknowledges any line, so only
        // its length matters.
        const std::string longLine = ":" + std::string(length - 1, '0');
        WriteFile("Long.hex", kImage[0] + "\r\n" + longLine + "\r\n" + kImage.back() + "\r\n");
        received.clear();
        HealthyDevice(kind.start);
        ASSERT_TRUE(Begin(kind.name, "Long.hex"));
        ASSERT_TRUE(StepUntilReleased());
        if (length == TFileLines::kMaxLineLength) {
            EXPECT_FALSE(host.RunFailed) << host.FinalMessage;
            EXPECT_NE(std::find(received.begin(), received.end(), longLine + "\r"), received.end());
            continue;
        }
        EXPECT_TRUE(host.RunFailed);
        EXPECT_EQ(host.FinalMessage, "Line 2 of " + dir / "Long.hex" +
                                         " is too long to send (8192 characters, at most 8191).");
        for (const std::string& sent : received)
            EXPECT_LE(sent.size(), TFileLines::kMaxLineLength + 1);
    }
}

// The start command is still sent and acknowledged; the empty file then fails only the
// instruction, leaving RunFailed false.
TEST_P(TransferRules, AnEmptyImageFailsTheInstructionOnlyAfterTheStartIsAcknowledged) {
    const TransferKind& kind = GetParam();
    WriteFile("Empty.hex", "");
    HealthyDevice(kind.start);
    ASSERT_TRUE(Begin(kind.name, "Empty.hex"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_FALSE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "File " + dir / "Empty.hex" + " is empty !");
    EXPECT_EQ(received, std::vector<std::string>{kind.start});
}

// A file that cannot be loaded fails the whole run and sends nothing, not even the start command.
TEST_P(TransferRules, AMissingImageEndsTheRunBeforeAnythingIsSent) {
    const TransferKind& kind = GetParam();
    HealthyDevice(kind.start);
    ASSERT_TRUE(Begin(kind.name, "Missing.hex"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "Unable to load " + dir / "Missing.hex" + " !");
    EXPECT_TRUE(received.empty());
}

// The file on disk is "Sub/IMAGE.HEX", but the operand uses a backslash and lowercase, and it is
// still found.
TEST_P(TransferRules, ImageNamesWithBackslashesAndAnotherCaseAreFound) {
    const TransferKind& kind = GetParam();
    WriteFile("Sub/IMAGE.HEX", Text(kImage));
    HealthyDevice(kind.start);
    ASSERT_TRUE(Begin(kind.name, "sub\\image.hex"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK) << host.FinalMessage;
}

TEST_P(TransferRules, ASilentDeviceKeepsTheLineHeldUntilTheRunIsReset) {
    const TransferKind& kind = GetParam();
    HealthyDevice(kind.start);
    const auto healthy = device;
    device = [&](const std::string& got) {
        return got == kImage[2] + "\r" ? std::string() : healthy(got);
    };
    ASSERT_TRUE(Begin(kind.name, "Image.hex"));
    // The condition is never true, so this steps for 300 ms and returns false because the line
    // stays held.
    EXPECT_FALSE(StepUntil([] { return false; }, 300));
    now += 3600 * 1000;  // no deadline: an hour changes nothing
    Steps(20);
    EXPECT_TRUE(host.InstrBusy);
    EXPECT_EQ(received.back(), kImage[2] + "\r");
    // The static_cast gives both branches of the conditional a common type, TGestProg&.
    TGestProg& manager = kind.name == std::string("Th") ? static_cast<TGestProg&>(hex) : ext;
    manager.Reset();
    EXPECT_TRUE(hex.Lines.empty());
    EXPECT_TRUE(ext.Lines.empty());
    EXPECT_EQ(hex.State, TGestProgHEXState::Idle);
    EXPECT_EQ(ext.State, TGestProgBootExtState::Idle);
    EXPECT_TRUE(host.InstrBusy) << "the sequencer clears the run state itself";
}

// Names each instance after the manager letters, "Th" or "Le".
INSTANTIATE_TEST_SUITE_P(HexAndBoot, TransferRules, ::testing::Values(kHex, kExt),
                         [](const auto& info) { return std::string(info.param.name); });

// XOR with 1 flips the lowest bit, so the reported checksum always differs from the image's. A
// mismatch fails only the instruction and clears the loaded lines.
TEST_F(TransferTest, BootUploadFailsTheInstructionWhenTheDeviceChecksumDiffers) {
    HealthyDevice(kExt.start);
    const auto healthy = device;
    device = [&](const std::string& got) {
        return got == kChecksumQuery ? ChecksumReply(ImageSum() ^ 1) : healthy(got);
    };
    ASSERT_TRUE(Begin("Le", "Image.hex"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_FALSE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "Checksum error");
    EXPECT_TRUE(ext.Lines.empty());
}

// The image bytes sum to 10 + 736 + 255 = 1001, and 10 of the window's 0x7500 bytes are covered.
// The expected value is then (1001 + 29942 * 255) % 65536 = 7636211 % 65536 = 34035.
TEST_F(TransferTest, BootChecksumIsTheImageBytesPlusFFForEveryUncoveredByteOfTheMap) {
    ext.Lines.SetText(Text(kImage));
    const int covered = 4 + 4 + 2;
    const int bytes = 1 + 2 + 3 + 4 + 0xA0 + 0xB0 + 0xC0 + 0xD0 + 0x5A + 0xA5;
    EXPECT_EQ(ext.ExpectedChecksum(), (bytes + (0x7500 - covered) * 0xFF) % 65536);

    // The window follows the RAM map; data outside it makes the image invalid (0).
    ext.MemoryMap[13] = 0x40000100;  // MAP_RAM_ITVECTORS_START
    // With the window now starting at 0x40000100, the image's records below that address lie
    // outside it.
    EXPECT_EQ(ext.ExpectedChecksum(), 0);
    ext.MemoryMap[13] = 0x40000000;
    ext.MemoryMap[8] = 0x3FFFFFFF;  // MAP_FUNC_BOOTEXT2MINI_END below the start
    EXPECT_EQ(ext.ExpectedChecksum(), 0);
}

// left is decremented only on checksum queries. Three refusals mean four queries, the last of
// which is answered, so the instruction succeeds. With 301 refusals the 301st refused query fails
// the instruction, but not the run.
TEST_F(TransferTest, ARefusedChecksumQueryIsAskedAgainAndTooManyRefusalsFailOnlyTheInstruction) {
    for (int refusals : {3, 301}) {
        SCOPED_TRACE(refusals);
        received.clear();
        HealthyDevice(kExt.start);
        const auto healthy = device;
        int left = refusals;
        device = [&](const std::string& got) {
            if (got == kChecksumQuery && left-- > 0)
                return kNak;
            return healthy(got);
        };
        ASSERT_TRUE(Begin("Le", "Image.hex"));
        ASSERT_TRUE(StepUntilReleased(60000));
        const auto queries = std::count(received.begin(), received.end(), kChecksumQuery);
        EXPECT_FALSE(host.RunFailed);
        if (refusals == 3) {
            EXPECT_TRUE(host.InstrOK);
            EXPECT_EQ(queries, 4);
        } else {
            EXPECT_FALSE(host.InstrOK);
            EXPECT_EQ(host.FinalMessage, "Too many transmission errors. Please check your cable.");
            EXPECT_EQ(queries, 301);
        }
    }
}

// The device gives the same reply to anything, and the erase sends exactly one command. An
// acknowledgement completes it, a refusal fails the run with "Unknown command.", and a record
// reply fails it with "Invalid response".
TEST_F(TransferTest, EraseEndsByTheDevicesAnswer) {
    struct Case {
        std::string reply;
        bool ok;
        const char* message;
    } cases[] = {
        {kAck, true, ""},
        {kNak, false, "Unknown command."},
        {":00000013ED\r", false, "Invalid response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        received.clear();
        // c is captured by reference, so the device answers with the current case's reply.
        device = [&](const std::string&) { return c.reply; };
        ASSERT_TRUE(Begin("Lu", ""));
        ASSERT_TRUE(StepUntilReleased());
        EXPECT_EQ(received, std::vector<std::string>{":00000028D8\r"});
        EXPECT_EQ(host.InstrOK, c.ok);
        EXPECT_EQ(host.RunFailed, !c.ok);
        EXPECT_EQ(host.FinalMessage, c.message);
    }
}

// Only the exact names are claimed: prefixes, other suffixes and lowercase "th" are left
// unclaimed.
TEST_F(TransferTest, OtherLettersOfTheirFamiliesAreLeftToTheOtherManagers) {
    for (const char* name : {"T", "Tx", "L", "Lx", "T1", "th", "Lm", "Tj"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Begin(name, "Image.hex"));
    }
    // A line another manager holds is left alone.
    host.InstrBusy = true;
    // InstrBusy is already true, so stepping with "Th" published must not start the HEX manager.
    host.SetInstruction("Th", "Image.hex");
    host.StepAll();
    EXPECT_EQ(hex.State, TGestProgHEXState::Idle);
}
