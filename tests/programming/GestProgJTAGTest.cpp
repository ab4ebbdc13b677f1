// The JTAG command player ("Tj") against a scripted JTAG engine.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ManagerFixture.h"
#include "programming/GestProgJTAG.h"
#include "programming/IntelHex.h"

namespace {

// First line the player sends on every run, before any command line; the engine's answer to it
// decides whether the files are played at all, as the start-answer test shows.
const std::string kStart = ":0000001DE3\r";
// Plain acknowledgement the scripted engines give to lines that carry no captured data; ".0\r" in
// its place is taken as a refusal.
const std::string kAck = ".1\r";

// A reset, a capture of 8 bits, an instruction, a capture of 16 bits.
const std::vector<std::string> kCommands = {
    BuildRecord(0x40, 0, ""),
    BuildRecord(0x51, 8, "01"),
    BuildRecord(0x41, 8, "0D"),
    BuildRecord(0x52, 16, "0000"),
};

// Puts a CRLF after each line, so {"", "01"} becomes "\r\n01\r\n" and an empty vector gives an
// empty file; an empty tdo or mask line still counts as a line for the alignment checks.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

class JtagTest : public ManagerFixture {
  protected:
    // Attaching the player lets the fixture's Begin and Step drive it against the scripted device.
    JtagTest() { Attach(jtag); }

    // The three files, named Logic.*; tdo and mask line by line. Each "Tj" makes its command
    // file the script folder, so the folder is set again for the next one.
    void Files(const std::vector<std::string>& tdo, const std::vector<std::string>& mask,
               const std::vector<std::string>& commands = kCommands) {
        host.ScriptFolder = dir.path();
        // All three share one base name because the operand names only the .jtg file; removing one
        // of the others ends the run.
        WriteFile("Logic.jtg", Lines(commands));
        WriteFile("Logic.tdo", Lines(tdo));
        WriteFile("Logic.mask", Lines(mask));
    }

    // An engine that acknowledges every line and answers captures from captures (by line).
    void Engine() {
        // Lines are looked up exactly as received, trailing "\r" included, which is why keys in
        // captures are a command plus "\r".
        device = [this](const std::string& got) -> std::string {
            const auto it = captures.find(got);
            if (it != captures.end())
                return it->second;
            return kAck;
        };
    }

    // Builds the engine's reply to the capture command at index line: a record of the same type at
    // address 0 carrying dataHex, so Capture(1, "11") is a type 0x51 record with data 11.
    std::string Capture(size_t line, const std::string& dataHex) {
        HexRecord rec;
        DecodeRecord(kCommands[line], rec);
        return BuildRecord(rec.Type, 0, dataHex) + "\r";
    }

    // The player reads the fixture's now through this callback, so each test moves time itself.
    TGestProgJTAG jtag{[this] { return now; }};
    // Keyed by the full line sent, "\r" included; any line not found here gets kAck.
    std::map<std::string, std::string> captures;
};

}  // namespace

TEST_F(JtagTest, PlaysEveryLineOnceItsAnswerHasComeAndChecksCapturesUnderTheirMasks) {
    Files({"", "01", "", "A55A"}, {"", "03", "", "FFF0"});
    captures = {{kCommands[1] + "\r", Capture(1, "11")}, {kCommands[3] + "\r", Capture(3, "A55F")}};
    Engine();
    ASSERT_TRUE(Begin("Tj", "Logic.jtg"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK) << host.FinalMessage;
    // The start line, then each command once in file order.
    std::vector<std::string> expected = {kStart};
    for (const std::string& line : kCommands)
        expected.push_back(line + "\r");
    EXPECT_EQ(received, expected);
    // With four commands both the maximum and the final position are 3.
    EXPECT_EQ(host.ProgressMax[0], 3);
    EXPECT_EQ(host.ProgressPos[0], 3);
    // The command file's path is the script folder from now on.
    EXPECT_EQ(host.ScriptFolder, dir / "Logic.jtg");
    // The loaded lines are cleared once the run is over.
    EXPECT_TRUE(jtag.Lines.empty() && jtag.TdoLines.empty() && jtag.MaskLines.empty());
}

TEST_F(JtagTest, ComparesCapturedDataWithTheExpectedDataUnderTheMask) {
    // F0 compares only the high digit, so A0 matches A5 and B5 does not; an empty mask checks
    // nothing; a mask of another length leaves the data unmasked, so F compares the whole byte;
    // data is compared as text, so a5 fails against A5 under FF but passes against 75 under 0F,
    // where both high digits mask to 0.
    struct Case {
        const char* mask;
        const char* expected;
        const char* captured;
        bool ok;
    } cases[] = {
        {"F0", "A5", "A0", true}, {"F0", "A5", "B5", false}, {"", "A5", "FF", true},
        {"F", "A5", "A5", true},  {"F", "A5", "A4", false},  {"FF", "a5", "A5", false},
        {"0F", "a5", "75", true},
    };
    // A single capture command, so each case needs one tdo line and one mask line.
    const std::vector<std::string> commands = {BuildRecord(0x51, 8, "01")};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " " + c.expected + " " + c.captured);
        Files({c.expected}, {c.mask}, commands);
        device = [&](const std::string& got) {
            // Every line but the start gets the case's captured data as a record of the command's
            // type.
            return got == kStart ? kAck : BuildRecord(0x51, 0, c.captured) + "\r";
        };
        ASSERT_TRUE(Begin("Tj", "Logic.jtg"));
        ASSERT_TRUE(StepUntilReleased());
        EXPECT_EQ(host.InstrOK, c.ok);
        EXPECT_FALSE(host.RunFailed);
        // Outside debug mode a mismatch fails the instruction silently and leaves the run going.
        EXPECT_EQ(host.FinalMessage, "") << "no text outside debug mode";
    }
}

TEST_F(JtagTest, InDebugModeAMismatchNamesTheZeroBasedLine) {
    Files({"", "01", "", "A55A"}, {"", "03", "", "FFFF"});
    captures = {{kCommands[1] + "\r", Capture(1, "01")}, {kCommands[3] + "\r", Capture(3, "A55B")}};
    Engine();
    host.DebugMode = true;
    ASSERT_TRUE(Begin("Tj", "Logic.jtg"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_FALSE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "Error while executing SVF line 3.");
}

TEST_F(JtagTest, ACaptureLineAnsweredWithoutDataIsSentAgain) {
    Files({"", "01", "", ""}, {"", "03", "", ""});
    // The first two sends of command 1 get only an acknowledgement and the third its capture, so
    // that line goes out three times before the run moves on.
    int bare = 2;
    device = [&](const std::string& got) -> std::string {
        if (got == kCommands[1] + "\r")
            return bare-- > 0 ? kAck : Capture(1, "01");
        return got == kCommands[3] + "\r" ? Capture(3, "0000") : kAck;
    };
    ASSERT_TRUE(Begin("Tj", "Logic.jtg"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK);
    EXPECT_EQ(std::count(received.begin(), received.end(), kCommands[1] + "\r"), 3);
}

TEST_F(JtagTest, ALineThatIsNotAcknowledgedFailsTheInstructionWithNack) {
    Files({"", "", "", ""}, {"", "", "", ""});
    device = [&](const std::string& got) {
        // Command 2 is refused; command 1 still gets its capture so that the run gets as far as
        // command 2.
        return got == kCommands[2] + "\r"   ? std::string(".0\r")
               : got == kCommands[1] + "\r" ? Capture(1, "01")
                                            : kAck;
    };
    ASSERT_TRUE(Begin("Tj", "Logic.jtg"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_FALSE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "NACK");
    // Nothing is sent after the refused line.
    EXPECT_EQ(received.back(), kCommands[2] + "\r");
}

TEST_F(JtagTest, AnInvalidCommandLineFailsTheInstructionAndIsNotSent) {
    // The second command fails record validation; the tdo and mask files have two lines each so
    // that only the bad line can stop the run.
    Files({"", ""}, {"", ""}, {kCommands[0], ":0000004001"});
    Engine();
    ASSERT_TRUE(Begin("Tj", "Logic.jtg"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_FALSE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "Commande JTAG invalide");
    // Only the start and the valid line before the bad one reach the engine.
    EXPECT_EQ(received, (std::vector<std::string>{kStart, kCommands[0] + "\r"}));
}

TEST_F(JtagTest, MissingOrMisalignedFilesEndTheRunAfterTheStartIsAcknowledged) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
    } cases[] = {
        {"no mask file", [&] { std::filesystem::remove(dir / "Logic.mask"); }},
        {"no tdo file", [&] { std::filesystem::remove(dir / "Logic.tdo"); }},
        {"a tdo line more",
         [&] {
             // Five tdo lines against four commands.
             WriteFile("Logic.tdo", Lines({"", "", "", "", ""}));
         }},
        {"a mask line fewer",
         [&] {
             // Three mask lines against four commands.
             WriteFile("Logic.mask", Lines({"", "", ""}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        received.clear();
        // Files rewrites all three files, undoing the previous case's removal or resizing before
        // prepare breaks one of them.
        Files({"", "", "", ""}, {"", "", "", ""});
        c.prepare();
        Engine();
        ASSERT_TRUE(Begin("Tj", "Logic.jtg"));
        ASSERT_TRUE(StepUntilReleased());
        EXPECT_TRUE(host.RunFailed);
        EXPECT_EQ(host.FinalMessage, "Error loading SVF files.");
        // The files are checked only after the start line is acknowledged, and no command goes out
        // when they fail.
        EXPECT_EQ(received, std::vector<std::string>{kStart});
    }
}

TEST_F(JtagTest, TheStartCommandsAnswerDecidesWhetherTheFilesArePlayed) {
    struct Case {
        std::string reply;
        const char* message;
    } cases[] = {{".0\r", "Unknown command."}, {":00000013ED\r", "Invalid response"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Files({"", "", "", ""}, {"", "", "", ""});
        device = [&](const std::string&) { return c.reply; };
        ASSERT_TRUE(Begin("Tj", "Logic.jtg"));
        ASSERT_TRUE(StepUntilReleased());
        EXPECT_TRUE(host.RunFailed);
        EXPECT_EQ(host.FinalMessage, c.message);
    }
}

TEST_F(JtagTest, ThreeEmptyFilesSucceedAtOnce) {
    Files({}, {}, {});
    Engine();
    ASSERT_TRUE(Begin("Tj", "Logic.jtg"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK);
    // With no commands the maximum is 0 and only the start line is sent.
    EXPECT_EQ(host.ProgressMax[0], 0);
    EXPECT_EQ(received, std::vector<std::string>{kStart});
}
