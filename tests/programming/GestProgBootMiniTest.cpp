// The mini boot player ("Lm") against a scripted ROM boot loader, and the boot checksum
// instructions ("C", "Cd", "Ce") against a scripted boot monitor.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ManagerFixture.h"
#include "programming/GestProgBootMini.h"

namespace {

using TState = TGestProgBootMiniState;

// Attaches a TGestProgBootMini to the fixture. The fixture's device callback gets each line sent
// and returns the reply, and received collects the sent lines.
class BootMiniTest : public ManagerFixture {
  protected:
    BootMiniTest() { Attach(mini); }

    // A loader that answers command lines "0", checksum lines from replies (in order, "OK"
    // once they are used up) and data lines nothing.
    void Loader(std::vector<std::string> checksumReplies = {}) {
        replies = std::move(checksumReplies);
        device = [this](const std::string& got) -> std::string {
            // Lines starting "W " are command lines and get status 0.
            if (got.rfind("W ", 0) == 0)
                return "0\r\n";
            // A line of only digits and CR is a checksum line as sent, with its first two
            // characters already cut off.
            if (got.find_first_not_of("0123456789\r") == std::string::npos) {
                if (replies.empty())
                    return "OK\r\n";
                const std::string reply = replies.front();
                replies.erase(replies.begin());
                return reply;
            }
            // Data lines get no reply.
            return "";
        };
    }

    // The player's clock returns the fixture's now, so a test reaches timeouts by advancing now.
    TGestProgBootMini mini{[this] { return now; }};
    std::vector<std::string> replies;
};

}  // namespace

TEST_F(BootMiniTest, StreamsDataLinesAndWaitsOnlyAfterCommandAndChecksumLines) {
    WriteFile("Mini.txt", "W 1073742336 8\r\nD1\r\nD2\r\nK 123\r\n");
    Loader();
    ASSERT_TRUE(Begin("Lm", "Mini.txt"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK) << host.FinalMessage;
    // The checksum line goes out without its first two characters.
    EXPECT_EQ(received, (std::vector<std::string>{"W 1073742336 8\r", "D1\r", "D2\r", "123\r"}));
    EXPECT_EQ(host.ProgressMax[0], 4);
    EXPECT_EQ(host.ProgressPos[0], 3);
}

TEST_F(BootMiniTest, ResendSendsTheDataLinesOfItsBlockAgainButNotTheCommandBeforeThem) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> replies;
        std::vector<std::string> sent;
    } cases[] = {
        {"first block",
         "W 1 8\r\nD1\r\nD2\r\nK 12\r\n",
         {"RESEND\r\n"},
         {"W 1 8\r", "D1\r", "D2\r", "12\r", "D1\r", "D2\r", "12\r"}},
        {"second block: back to the checksum line before it",
         "W 1 8\r\nD1\r\nK 1\r\nD2\r\nD3\r\nK 2\r\n",
         {"OK\r\n", "RESEND\r\n", "RESEND\r\n"},
         {"W 1 8\r", "D1\r", "1\r", "D2\r", "D3\r", "2\r", "D2\r", "D3\r", "2\r", "D2\r", "D3\r",
          "2\r"}},
        {"empty lines send nothing",
         "W 1 8\r\n\r\nD1\r\n\r\nK 5\r\n",
         {"RESEND\r\n"},
         {"W 1 8\r", "D1\r", "5\r", "D1\r", "5\r"}},
    };
    // A RESEND after a checksum line sends again the data lines since the last command or checksum
    // line, then the checksum line itself; the command line is not repeated. In the second case OK
    // passes the first block, and each of the two RESENDs repeats D2, D3 and 2. Empty lines are
    // never sent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        received.clear();
        WriteFile("Mini.txt", c.file);
        Loader(c.replies);
        ASSERT_TRUE(Begin("Lm", "Mini.txt"));
        ASSERT_TRUE(StepUntilReleased());
        EXPECT_TRUE(host.InstrOK) << host.FinalMessage;
        EXPECT_EQ(received, c.sent);
    }
}

TEST_F(BootMiniTest, AResendWithNoCommandLineBeforeItsBlockEndsTheRun) {
    WriteFile("Mini.txt", "D1\r\nK 5\r\n");
    Loader({"RESEND\r\n"});
    // With no command line before the block, the run fails and the message names the file.
    ASSERT_TRUE(Begin("Lm", "Mini.txt"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "Invalid boot file " + dir / "Mini.txt" + " !");
}

TEST_F(BootMiniTest, RepliesOtherThanExpectedEndTheRun) {
    struct Case {
        std::string file;
        std::string reply;
        const char* message;
    } cases[] = {
        {"W 1 4\r\n", "1\r\n", "Communication error."},
        // Status codes of the loader that end in 0 are errors all the same.
        {"W 1 4\r\n", "10\r\n", "Communication error."},
        {"W 1 4\r\n", "\r\n20\r\n", "Communication error."},
        {"W 1 4\r\n", "00\r\n", "Communication error."},
        {"K 5\r\n", "FOO\r\n", "Unknown command."},
        {"K 5\r\n", "NOT OK\r\n", "Unknown command."},
        {"K 5\r\n", "NORESEND\r\n", "Unknown command."},
    };
    // Only "0" accepts a command line, and only OK or RESEND a checksum line. Any other reply
    // fails the run, including statuses ending in 0 and texts that merely contain OK or RESEND.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile("Mini.txt", c.file);
        device = [&](const std::string&) { return c.reply; };
        ASSERT_TRUE(Begin("Lm", "Mini.txt"));
        ASSERT_TRUE(StepUntilReleased());
        EXPECT_TRUE(host.RunFailed);
        EXPECT_EQ(host.FinalMessage, c.message);
    }
}

TEST_F(BootMiniTest, ASilentLoaderEndsTheRunFiveSecondsAfterTheLineEvenAfterABareLineEnd) {
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"W 1 4\r\n", "Timeout Result"},
        {"K 5\r\n", "Timeout Checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        received.clear();
        WriteFile("Mini.txt", c.file);
        // A line end alone is no reply.
        device = [](const std::string&) { return std::string("\r\n"); };
        ASSERT_TRUE(Begin("Lm", "Mini.txt"));
        ASSERT_TRUE(StepUntil([&] { return received.size() == 1; }));
        // Once the single line is out, the clock moves to 1 short of five seconds. Ten steps later
        // the run is still busy; the last millisecond then ends it.
        now += 4999;
        Steps(10);
        EXPECT_TRUE(host.InstrBusy);
        now += 1;
        ASSERT_TRUE(StepUntilReleased());
        EXPECT_TRUE(host.RunFailed);
        EXPECT_EQ(host.FinalMessage, c.message);
    }
}

TEST_F(BootMiniTest, AReplyAfterABareLineEndStillCounts) {
    WriteFile("Mini.txt", "W 1 4\r\n");
    // The bare line end is skipped, and the 0 after it accepts the command.
    device = [](const std::string&) { return std::string("\r\n0\r\n"); };
    ASSERT_TRUE(Begin("Lm", "Mini.txt"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK) << host.FinalMessage;
}

TEST_F(BootMiniTest, AMissingFileEndsTheRun) {
    ASSERT_TRUE(Begin("Lm", "Missing.txt"));
    ASSERT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "Unable to load " + dir / "Missing.txt" + " !");
    // Nothing is sent when the file can't be loaded.
    EXPECT_TRUE(received.empty());
}

TEST_F(BootMiniTest, BootChecksumIsPostedAndComparedExactlyWithTheOperand) {
    struct Case {
        const char* name;
        const char* operand;
        bool ok;
        bool runFailed;
    } cases[] = {
        {"C", "", true, false},       {"C7", "", true, false},     {"Cd", "1A2B", false, false},
        {"Cd", "0000", true, false},  {"Ce", "1A2B", true, false}, {"Ce", "1a2b", false, false},
        {"Ce", "0000", false, false}, {"Cx", "1A2B", false, true},
    };
    // C and C7 only post the checksum and succeed. Cd succeeds with operand 0000, and Ce only when
    // the operand equals the checksum, letter case included. Cx is an invalid instruction and
    // fails the run. Every one of them sends the same single query.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.operand);
        received.clear();
        host.StatusLines.clear();
        // Replies of other types are no answer to the query.
        device = [](const std::string&) { return std::string(".1\r:020000171A2BA2\r"); };
        ASSERT_TRUE(Begin(c.name, c.operand));
        ASSERT_TRUE(StepUntilReleased());
        EXPECT_EQ(received, std::vector<std::string>{":00000017E9\r"});
        EXPECT_TRUE(host.Posted("Boot Checksum : 1A2B"));
        EXPECT_EQ(host.InstrOK, c.ok);
        EXPECT_EQ(host.RunFailed, c.runFailed);
        EXPECT_EQ(host.FinalMessage, c.runFailed ? "Invalid instruction (" + std::string(c.name) +
                                                       "=" + c.operand + ")"
                                                 : "");
    }
}

TEST_F(BootMiniTest, OnlyLmAndTheCFamilyAreItsOwn) {
    // Other L instructions, M and a lower-case c are refused, so Begin returns false.
    for (const char* name : {"L", "Le", "Lu", "M", "c"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Begin(name, ""));
    }
}
