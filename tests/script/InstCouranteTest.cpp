// The general instruction executor against a real receive buffer whose driver is open on UDP to
// a device end on 127.0.0.1: every record the executor sends is read back byte for byte from
// the device end's socket, and the device's replies are put into the buffer (or, in one test,
// sent by the device end). Delays run on a test clock.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestHost.h"
#include "TestSupport.h"
#include "comm/SocketPeer.h"
#include "comm/UdpOpen.h"
#include "platform/Text.h"
#include "programming/ComBuffer.h"
#include "script/GestProgInstCourante.h"
#include "script/Processor.h"

namespace {

using TState = TGestInstCourante::TState;

// The executor claims this single byte; the two-byte UTF-8 form of the same sign is left
// unclaimed, as the claiming test shows.
const std::string kDelay = "\xA3";  // the pound sign of Windows-1252
const std::string kAck = ".1\r";
const std::string kNak = ".0\r";
const std::string kOtherRecord = ":00000018E8\r";  // a record of a type nobody asked for

class InstCouranteTest : public ::testing::Test {
  protected:
    // The executor reads time through this lambda, so tests move its clock by changing now.
    InstCouranteTest() : executor([this] { return now; }) {
        TComDriverOptions options;
        options.ManualPollTimer = true;
        buffer = std::make_unique<TCombuffer>(options);
        executor.ComBuffer = buffer.get();
        // StepAll steps only the managers listed here, so this executor alone acts on the offered
        // lines.
        executor.Host = &host;
        host.Managers = {&executor};
    }

    void SetUp() override {
        // Opens the buffer's driver on UDP to the device end and returns the local port, which the
        // device end uses to send a reply; 0 means the open failed.
        localPort = OpenUdpTo(buffer->Driver(), peer, true);
        ASSERT_NE(localPort, 0);
    }

    // Offers the line to the host's managers and reports whether one of them took it.
    bool Begin(const std::string& name, const std::string& operand) {
        return host.Offer(name, operand);
    }

    // Up to count steps while the line is held (once released, the processor would publish
    // the next line rather than step again).
    void Steps(int count) {
        // processEvents runs first so that pending events, such as datagrams reaching the driver,
        // are handled before the executor looks at the buffer.
        for (int i = 0; i < count && host.InstrBusy; ++i) {
            QCoreApplication::processEvents();
            host.StepAll();
        }
    }

    // Steps until the line is released; generous bound, normally a few steps.
    bool StepUntilReleased() {
        // The 10 s bound keeps a stuck executor from hanging the test, and the result tells
        // whether the line was let go.
        QDeadlineTimer deadline(10000);
        while (host.InstrBusy && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            host.StepAll();
        }
        return !host.InstrBusy;
    }

    // Everything the device end has received so far (loopback datagrams are queued by the
    // time the send returns).
    std::string Sent() {
        std::string all;
        while (peer.HasDatagram())
            all += peer.Receive(0);
        return all;
    }

    // Whether the line was claimed, whether it was released within the bound, and every byte the
    // device end received meanwhile.
    struct Result {
        bool claimed = false;
        bool released = false;
        std::string sent;
    };

    // One instruction: offered, stepped until it sends and waits, then given the reply (if
    // any) and stepped until it releases the line.
    Result Execute(const std::string& name, const std::string& operand,
                   const std::optional<std::string>& reply = std::nullopt) {
        Result r;
        r.claimed = Begin(name, operand);
        if (r.claimed) {
            // Three steps take the instruction through sending its record and into its wait, so
            // the record is collected before the reply goes into the buffer.
            Steps(3);
            r.sent = Sent();
            // The reply goes straight into the receive buffer, as if the driver had received it.
            if (reply)
                buffer->Append(*reply);
            r.released = StepUntilReleased();
        }
        // Bytes sent after the reply, or by an instruction that went past its wait within the
        // first steps, are collected here too.
        r.sent += Sent();
        return r;
    }

    // The clock starts away from zero; the wrap test moves it near the top of 32 bits.
    uint32_t now = 1000;
    TestHost host;
    std::unique_ptr<TCombuffer> buffer;
    TGestInstCourante executor;
    UdpPeer peer;
    uint16_t localPort = 0;
};

// --- Commands acknowledged with ".1" --------------------------------------------------------

struct AckCase {
    // One command that is acknowledged with ".1", with its expected record and the final message
    // for each kind of failing reply.
    const char* name;
    const char* operand;
    const char* record;  // what the device end receives, before the CR
    const char* nakMessage;
    const char* otherMessage;
};

const char kUnknown[] = "Unknown command.";
const char kInvalid[] = "Invalid response";
const char kDevError[] = "Error while writing DEV !";

class AckCommandTest : public InstCouranteTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(AckCommandTest, SendsItsRecordAndEndsByTheAcknowledgement) {
    const AckCase& c = GetParam();
    // Set before the loop so that all three reply kinds run against the same host state.
    host.DeviceType = 12;
    host.ProductVersion = 0x0100;
    struct Reply {
        std::string text;
        bool ok;
        const char* message;
    };
    // Each command runs three times: ".1" succeeds, ".0" fails the run with the command's refusal
    // message, and a record of another type fails it with the message for an unexpected reply.
    const std::vector<Reply> replies = {
        {kAck, true, ""}, {kNak, false, c.nakMessage}, {kOtherRecord, false, c.otherMessage}};
    for (const Reply& reply : replies) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.operand + " reply " + reply.text);
        const Result r = Execute(c.name, c.operand, reply.text);
        // Every one of these commands must be claimed; without a claim the rest of the checks
        // would be meaningless.
        ASSERT_TRUE(r.claimed);
        EXPECT_TRUE(r.released);
        // The record goes out once whatever the reply, and nothing else is sent.
        EXPECT_EQ(r.sent, std::string(c.record) + "\r");
        EXPECT_EQ(host.InstrOK, reply.ok);
        EXPECT_EQ(host.RunFailed, !reply.ok);
        EXPECT_EQ(host.FinalMessage, reply.message);
        // After every outcome the executor is back in Idle, ready for the next reply kind in the
        // loop.
        EXPECT_EQ(executor.State, TState::Idle);
    }
}

// Ks takes lower-case hex and sends the same record as for upper case; Z and Zq also send one and
// the same record, and Ds gives the same message for both kinds of failure.
INSTANTIATE_TEST_SUITE_P(
    Commands, AckCommandTest,
    ::testing::Values(AckCase{"#c", "", ":00000031CF", kUnknown, kInvalid},
                      AckCase{"#u", "", ":00000032CE", kUnknown, kInvalid},
                      AckCase{"#l", "1;0;AB", ":0201003041424A", kUnknown, kInvalid},
                      AckCase{"Bc", "5", ":0100051F00DB", kUnknown, kInvalid},
                      AckCase{"Bo", "5", ":0100051F01DA", kUnknown, kInvalid},
                      AckCase{"Ds", "", ":02000015000CDD", kDevError, kDevError},
                      AckCase{"Ds", "$1F", ":02000015001FCA", kDevError, kDevError},
                      AckCase{"E", "", ":0000007F81", kInvalid, kInvalid},
                      AckCase{"Gb", "", ":00000027D9", kUnknown, kInvalid},
                      AckCase{"Gn", "", ":0000002ED2", kUnknown, kInvalid},
                      AckCase{"Hd", "3", ":0100032900D3", kUnknown, kInvalid},
                      AckCase{"Hu", "3", ":0100032901D2", kUnknown, kInvalid},
                      AckCase{"Ks", "1A2B", ":020000171A2BA2", kUnknown, kInvalid},
                      AckCase{"Ks", "1a2b", ":020000171A2BA2", kUnknown, kInvalid},
                      AckCase{"Sb", "255", ":0100001BFFE5", kUnknown, kInvalid},
                      AckCase{"Sc", "16", ":0100001C10D3", kUnknown, kInvalid},
                      AckCase{"Us", "", ":0200001A0100E3", kUnknown, kInvalid},
                      AckCase{"V", "", ":0000001EE2", kUnknown, kInvalid},
                      AckCase{"Zh", "", ":0000002CD4", kInvalid, kInvalid},
                      AckCase{"Z", "", ":00000020E0", kInvalid, kInvalid},
                      AckCase{"Zq", "", ":00000020E0", kInvalid, kInvalid}));

// --- Commands whose reply carries a value ----------------------------------------------------

struct ReplyCase {
    const char* name;
    const char* operand;
    const char* record;
    std::string reply;
    bool ok;
    bool runFailed;
    std::string message;
    const char* statusLine;  // posted on the way, or nullptr
};

class ReplyCommandTest : public InstCouranteTest,
                         public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyCommandTest, ReadsTheReplyIntoTheInstructionsResult) {
    const ReplyCase& c = GetParam();
    // A false result with runFailed false is an ordinary outcome of the instruction, not a failure
    // of the run.
    const Result r = Execute(c.name, c.operand, c.reply);
    ASSERT_TRUE(r.claimed);
    EXPECT_TRUE(r.released);
    EXPECT_EQ(r.sent, std::string(c.record) + "\r");
    EXPECT_EQ(host.InstrOK, c.ok);
    EXPECT_EQ(host.RunFailed, c.runFailed);
    EXPECT_EQ(host.FinalMessage, c.message);
    // Only whether the line was posted is checked, since some outcomes post it and then fail.
    if (c.statusLine) {
        EXPECT_TRUE(host.Posted(c.statusLine)) << c.statusLine;
    }
}

// The only ID reply in the table that is accepted; the other ID replies are posted as read, but
// then refused with Invalid ID (1), which fails the run.
const std::string kValidID = ":0800001628123456789ABC1E32\r";

// Ke and Kf fail the run when the reply differs from the operand, while Kd is true only when it
// differs; Ud is true when the version differs and Ue when it matches; Ij shows the bytes four at
// a time in reverse, and nothing for a three-byte reply; a reply of the wrong type fails the run,
// except for Pd and Pp.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyCommandTest,
    ::testing::Values(
        // Device type: Dd is true while the type is unknown to the script, De once known.
        ReplyCase{"Dd", "", ":00000015EB", ":02000015000CDD\r", false, false, "", nullptr},
        ReplyCase{"De", "", ":00000015EB", ":02000015000CDD\r", true, false, "", nullptr},
        ReplyCase{"Dd", "", ":00000015EB", kNak, false, true, kUnknown, nullptr},
        ReplyCase{"De", "", ":00000015EB", kOtherRecord, false, true, kInvalid, nullptr},
        // Device ID.
        ReplyCase{"Ig", "", ":00000016EA", kValidID, true, false, "",
                  "Device ID : 28123456789ABC1E"},
        ReplyCase{"I", "", ":00000016EA", kValidID, false, false, "Invalid instruction (I=)",
                  "Device ID : 28123456789ABC1E"},
        ReplyCase{"Ig", "", ":00000016EA", ":080000160000000000000000E2\r", false, true,
                  "Invalid ID (1)", "Device ID : 0000000000000000"},
        ReplyCase{"Ig", "", ":00000016EA", ":080000160102030405060708BE\r", false, true,
                  "Invalid ID (1)", "Device ID : 0102030405060708"},
        ReplyCase{"Ig", "", ":00000016EA", ":0400001601020304DC\r", false, true, "Invalid ID (1)",
                  "Device ID : 01020304"},
        ReplyCase{"Ig", "", ":00000016EA", kAck, false, true, kInvalid, nullptr},
        ReplyCase{"Ij", "", ":00000016EA", ":080000160102030405060708BE\r", true, false, "",
                  "JTAG ID : [08070605][04030201]"},
        ReplyCase{"Ij", "", ":00000016EA", ":03000016010203E1\r", true, false, "", "JTAG ID : "},
        // Firmware checksum.
        ReplyCase{"Ke", "1A2B", ":00000017E9", ":020000171A2BA2\r", true, false, "", nullptr},
        ReplyCase{"Ke", "1a2b", ":00000017E9", ":020000171A2BA2\r", true, false, "", nullptr},
        ReplyCase{"Ke", "1A2B", ":00000017E9", ":020000171A2CA1\r", false, true, "Update failed.",
                  nullptr},
        ReplyCase{"Kf", "1A2B", ":00000017E9", ":020000171A2CA1\r", false, true, "Update failed.",
                  nullptr},
        ReplyCase{"Kd", "1A2B", ":00000017E9", ":020000171A2BA2\r", false, false, "", nullptr},
        ReplyCase{"Kd", "1A2B", ":00000017E9", ":020000171A2CA1\r", true, false, "", nullptr},
        ReplyCase{"Kg", "", ":00000017E9", ":020000171A2BA2\r", true, false, "", "Checksum : 1A2B"},
        ReplyCase{"Kd", "1A2B", ":00000017E9", kAck, false, true, kInvalid, nullptr},
        // Firmware version.
        ReplyCase{"Ud", "0102", ":0000001AE6", ":0200001A0102E1\r", false, false, "", nullptr},
        ReplyCase{"Ud", "0102", ":0000001AE6", ":0200001A0103E0\r", true, false, "", nullptr},
        ReplyCase{"Ue", "0102", ":0000001AE6", ":0200001A0102E1\r", true, false, "", nullptr},
        ReplyCase{"Ue", "0102", ":0000001AE6", ":0200001A0103E0\r", false, false, "", nullptr},
        ReplyCase{"Ug", "", ":0000001AE6", ":0200001A0103E0\r", true, false, "", nullptr},
        ReplyCase{"Ue", "0102", ":0000001AE6", kNak, false, true, kInvalid, nullptr},
        // Component detection: anything but ".1" is a plain false result.
        ReplyCase{"Pd", "7", ":010007216473", kAck, true, false, "", nullptr},
        ReplyCase{"Pp", "7", ":010007217067", kNak, false, false, "", nullptr},
        ReplyCase{"Pd", "7", ":010007216473", kOtherRecord, false, false, "", nullptr},
        // Device flags.
        ReplyCase{"Qg", "", ":0000002BD5", ":0200002B800152\r", true, false, "", nullptr},
        ReplyCase{"Qg", "", ":0000002BD5", kAck, false, true, kInvalid, nullptr},
        // Device input: the low byte of the value.
        ReplyCase{"Hi", "9", ":0000092ACD", ":0200002A0001D3\r", true, false, "", nullptr},
        ReplyCase{"Hi", "9", ":0000092ACD", ":0200002A0100D3\r", false, false, "", nullptr},
        ReplyCase{"Hi", "9", ":0000092ACD", kNak, false, true, kUnknown, nullptr},
        ReplyCase{"Hi", "9", ":0000092ACD", kAck, false, true, kInvalid, nullptr}));

TEST_F(InstCouranteTest, DeviceTypeReadIsStoredAndAnUnknownTypeEndsTheRun) {
    // With the type unknown to the script, De still stores the type it read, 12 here, and then
    // fails the run.
    host.DeviceTypeKnown = false;
    const Result r = Execute("De", "", ":02000015000CDD\r");
    EXPECT_TRUE(r.released);
    EXPECT_EQ(host.DeviceType, 12);
    EXPECT_TRUE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "Machine not supported by this software");
}

TEST_F(InstCouranteTest, DeviceIDIsStoredOnlyWhenValid) {
    Execute("Ig", "", ":080000160000000000000000E2\r");
    // A refused ID leaves DeviceID empty; only the valid ID is stored.
    EXPECT_EQ(host.DeviceID, "");
    Execute("Ig", "", kValidID);
    EXPECT_EQ(host.DeviceID, "28123456789ABC1E");
}

TEST_F(InstCouranteTest, DeviceFlagWordIsStored) {
    Execute("Qg", "", ":0200002B800152\r");
    // Cast because the stored word is signed and 0x8001 has its top bit set.
    EXPECT_EQ(static_cast<uint16_t>(host.DeviceFlags), 0x8001);
}

TEST_F(InstCouranteTest, ComponentDetectionIsReportedAsDebugLines) {
    Execute("Pd", "7", kAck);
    Execute("Pd", "7", kNak);
    // Each Pd adds one debug line: detected for ".1" and not detected for ".0".
    EXPECT_EQ(host.DebugLines,
              (std::vector<std::string>{"Component detected", "Component not detected"}));
}

TEST_F(InstCouranteTest, ReplyFromTheDeviceOverTheLinkEndsTheInstruction) {
    ASSERT_TRUE(Begin("De", ""));
    Steps(2);
    // The record has gone out after two steps and is read on the device end's socket.
    EXPECT_EQ(peer.Receive(), ":00000015EB\r");
    // The reply travels over UDP to the buffer's driver instead of being appended, so this test
    // covers the real receive path.
    peer.SendTo(localPort, ":02000015000CDD\r");
    EXPECT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK);
    EXPECT_EQ(host.DeviceType, 12);
}

// --- Board revision ---------------------------------------------------------------------------

TEST_F(InstCouranteTest, BoardRevisionNeedsItsFolderBesideTheScript) {
    TempDir scripts;
    // Revision 3 is supported because rev3/script.ini exists in the script folder; there is no
    // rev4 folder.
    WriteTextFile(scripts / "rev3/script.ini", "[MAIN]\n");
    // The folder is given with and without a trailing separator, and both forms must find rev3.
    for (const std::string& folder : {scripts.path(), scripts.path() + "/"}) {
        host.ScriptFolder = folder;
        const Result r = Execute("R", "", ":0100002603D6\r");
        EXPECT_EQ(r.sent, ":00000026DA\r");
        EXPECT_TRUE(host.InstrOK) << folder;
        EXPECT_EQ(host.BoardRevision, 3);
    }
    // Revision 4 is stored even though it is refused and fails the run.
    Execute("R", "", ":0100002604D5\r");
    EXPECT_EQ(host.BoardRevision, 4);
    EXPECT_TRUE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage,
              "Board revision (4) not supported by this version.\r\n"
              "Please download new version or contact your distributor.");
    // An acknowledgement where a revision record is expected fails with the invalid-response
    // message.
    Execute("R", "", kAck);
    EXPECT_EQ(host.FinalMessage, kInvalid);
}

// --- Instructions without a device reply ----------------------------------------------------

TEST_F(InstCouranteTest, MessagesGoToTheStatusLog) {
    // Each of ;, ;7 and #p posts its operand as a status line, and the digit after ; does not
    // change that.
    Execute(";", "Updating firmware");
    Execute(";7", "second");
    Execute("#p", "Please wait");
    EXPECT_TRUE(host.InstrOK);
    EXPECT_EQ(host.StatusLines,
              (std::vector<std::string>{"Updating firmware", "second", "Please wait"}));
}

TEST_F(InstCouranteTest, ResetAndBreakAreSentWithoutWaitingForAReply) {
    // N completes without waiting for any reply, and Bg sends one raw byte rather than a record.
    Result r = Execute("N", "");
    EXPECT_TRUE(r.released);
    EXPECT_TRUE(host.InstrOK);
    EXPECT_EQ(r.sent, ":00000010F0\r");
    r = Execute("Bg", "");
    EXPECT_TRUE(r.released);
    EXPECT_TRUE(host.InstrOK);
    EXPECT_EQ(r.sent, "\x17");
}

TEST_F(InstCouranteTest, DeviceTypeDialogAndNoOperation) {
    // Dp takes the device type from the host's dialog answer, 7 here.
    host.AskedType = 7;
    Execute("Dp", "");
    EXPECT_TRUE(host.InstrOK);
    EXPECT_EQ(host.DeviceType, 7);
    // Di sends nothing and succeeds.
    const Result r = Execute("Di", "");
    EXPECT_TRUE(host.InstrOK);
    EXPECT_EQ(r.sent, "");
}

TEST_F(InstCouranteTest, StatusBitsAreSetTestedAndCleared) {
    struct Row {
        const char* name;
        bool ok;
        int16_t bits;
    };
    // Row order matters: Fs sets 0x0004 from zero, so Ft is true and Fz false, then Fc clears it
    // and both results reverse; a false test result never fails the run.
    const Row rows[] = {{"Fs", true, 4}, {"Ft", true, 4},  {"Fz", false, 4},
                        {"Fc", true, 0}, {"Ft", false, 0}, {"Fz", true, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Result r = Execute(row.name, "0004");
        EXPECT_TRUE(r.released);
        EXPECT_EQ(host.InstrOK, row.ok);
        EXPECT_FALSE(host.RunFailed);
        EXPECT_EQ(host.StatusBits, row.bits);
    }
}

// A test masks the 16-bit status word: bits of a wider mask beyond it simply match nothing.
TEST_F(InstCouranteTest, StatusBitTestsTakeMasksWiderThanTheWord) {
    struct Row {
        const char* name;
        const char* mask;
        bool ok;
    };
    // Only the mask's low 16 bits count: 10004 and 123450004 test 0x0004, FFFFFFFF0 tests 0xFFF0
    // and misses the set bit, and xyz reads as 0.
    const Row rows[] = {{"Ft", "10004", true},      {"Fz", "10004", false},
                        {"Ft", "10000", false},     {"Fz", "10000", true},
                        {"Ft", "FFFFFFFF0", false}, {"Ft", "123450004", true},
                        {"Fz", "xyz", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + "=" + row.mask);
        // Reset for each row so no row feeds the next; the test instructions must never change the
        // word.
        host.StatusBits = 0x0004;
        const Result r = Execute(row.name, row.mask);
        EXPECT_TRUE(r.released);
        EXPECT_EQ(host.InstrOK, row.ok);
        EXPECT_FALSE(host.RunFailed);
        EXPECT_EQ(host.FinalMessage, "");
        EXPECT_EQ(host.StatusBits, 0x0004);
    }
}

TEST_F(InstCouranteTest, HexOperandsAcceptShortAndPaddedFormsAndReadOtherTextAsZero) {
    struct Row {
        const char* operand;
        int16_t bits;
    };
    // 8000 is the sign bit of the 16-bit word, so StatusBits reads -32768; text that is not hex,
    // and the empty operand, read as 0 and set nothing.
    for (const Row& row : {Row{"4", 4}, Row{"00004", 4}, Row{"8000", -32768}, Row{"a", 10},
                           Row{"zz", 0}, Row{"", 0}}) {
        SCOPED_TRACE(row.operand);
        host.StatusBits = 0;
        Execute("Fs", row.operand);
        EXPECT_TRUE(host.InstrOK);
        EXPECT_EQ(host.StatusBits, row.bits);
    }
}

TEST_F(InstCouranteTest, DeviceFlagTestsLookAtTheStoredFlagWord) {
    struct Row {
        const char* name;
        const char* mask;
        int16_t flags;
        bool ok;
    };
    // Flags 5 has bits 0x0004 and 0x0001 set: Qi is true for a set bit and Qn for a clear one, and
    // 8000 tests the sign bit.
    const Row rows[] = {{"Qi", "0004", 5, true},
                        {"Qi", "0002", 5, false},
                        {"Qn", "0002", 5, true},
                        {"Qn", "0001", 5, false},
                        {"Qi", "8000", -32768, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + "=" + row.mask);
        host.DeviceFlags = row.flags;
        const Result r = Execute(row.name, row.mask);
        EXPECT_TRUE(r.released);
        // Nothing is sent, because these instructions look only at the word stored by an earlier
        // Qg.
        EXPECT_EQ(r.sent, "");
        EXPECT_EQ(host.InstrOK, row.ok);
        EXPECT_FALSE(host.RunFailed);
    }
}

TEST_F(InstCouranteTest, ModemLinesAreSetAndTestedByName) {
    // Over UDP there is no serial port: every input line reads low and setting a line does
    // nothing, yet the instructions run their course.
    for (const char* name : {"Hs", "Hc"})
        for (const char* line : {"DTR", "RTS"}) {
            SCOPED_TRACE(std::string(name) + "=" + line);
            // Setting or clearing a line is claimed and released normally even though it has no
            // effect over UDP.
            EXPECT_TRUE(Execute(name, line).released);
            EXPECT_TRUE(host.InstrOK);
        }
    for (const char* line : {"DSR", "CTS", "DCD", "RI"}) {
        SCOPED_TRACE(line);
        Execute("Ht", line);
        EXPECT_FALSE(host.InstrOK);
        // An input line that reads low is a false result, not a failure of the run.
        EXPECT_FALSE(host.RunFailed);
        Execute("Hz", line);
        EXPECT_TRUE(host.InstrOK);
    }
}

// --- Delay --------------------------------------------------------------------------------------

TEST_F(InstCouranteTest, DelayEndsOnTheFirstStepAfterItsTime) {
    ASSERT_TRUE(Begin(kDelay, "250"));
    // Exactly 250 ms later the delay is still running; it ends only once more than its time has
    // passed.
    now += 250;
    Steps(5);
    EXPECT_TRUE(host.InstrBusy);
    EXPECT_EQ(executor.State, TState::Delay);
    now += 1;
    // At 251 ms this step sets the result; the next step releases the line.
    Steps(1);
    EXPECT_TRUE(host.InstrOK);
    Steps(1);
    EXPECT_FALSE(host.InstrBusy);
}

TEST_F(InstCouranteTest, DelayAcrossTheWrapOfTheTickCountLastsItsTime) {
    // now is 128 ms below the 32-bit wrap, and 0xFFFFFF80 + 251 wraps to 0x7B, so the elapsed time
    // must be taken modulo 2^32.
    now = 0xFFFFFF80u;
    ASSERT_TRUE(Begin(kDelay, "250"));
    for (const uint32_t later : {0xFFFFFF90u, 0x10u}) {  // 16 and 144 ms later
        now = later;
        Steps(3);
        EXPECT_TRUE(host.InstrBusy);
    }
    now = 0xFFFFFF80u + 251;
    EXPECT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK);
}

TEST_F(InstCouranteTest, DelayFamilyIgnoresItsVariant) {
    // Bytes after the sign are ignored, and a delay of 0 ends on the first step after the clock
    // moves by 1 ms.
    ASSERT_TRUE(Begin(kDelay + "x", "0"));
    now += 1;
    EXPECT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK);
}

// --- Boot loader start -----------------------------------------------------------------------

TEST_F(InstCouranteTest, BootLoaderStartUnlocksThenJumpsToTheAddressInDecimal) {
    ASSERT_TRUE(Begin("Ga", "2000"));
    // The unlock command goes out as soon as the line is claimed, before any step.
    EXPECT_EQ(Sent(), "U 09762\r");
    // A reply without its line end is not yet complete, so the executor stays in the unlock state.
    buffer->Append("0");
    Steps(3);
    EXPECT_EQ(executor.State, TState::BootLoaderUnlock);
    buffer->Append("\r\n");
    Steps(1);
    // The address 2000 is read as hex and sent in decimal: 0x2000 = 8192.
    EXPECT_EQ(Sent(), "G 8192 T\r");
    buffer->Append("0\r\n");
    EXPECT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
}

TEST_F(InstCouranteTest, BootLoaderRefusalsEndTheRunOrGiveAFalseResult) {
    // A refused unlock fails the run with the invalid-response message.
    Execute("Ga", "2000", "19\r\n");
    EXPECT_TRUE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, kInvalid);

    ASSERT_TRUE(Begin("Ga", "2000"));
    buffer->Append("0\r\n");
    Steps(2);
    // A refused jump gives a false result without failing the run or setting a message.
    buffer->Append("1\r\n");
    EXPECT_TRUE(StepUntilReleased());
    EXPECT_EQ(Sent(), "U 09762\rG 8192 T\r");
    EXPECT_FALSE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "");
}

// --- Claiming, waiting and reset -------------------------------------------------------------

TEST_F(InstCouranteTest, LinesOfOtherManagersAndUnlistedVariantsAreNotClaimed) {
    // Lines of other managers, unknown variants of the executor's own letters, #l with two or four
    // fields, an empty or blank name, and the UTF-8 pound sign are all left unclaimed, with
    // nothing sent and no failure.
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"#x", ""},  {"#l", "1;AB"}, {"#l", "1;2;A;B"}, {"Bx", "1"},      {"B", "1"},
        {"Kq", "1"}, {"Pz", "1"},    {"Qx", "1"},       {"Sx", "1"},      {"Ux", ""},
        {"Th", "a"}, {"Lm", "b"},    {"Cd", ""},        {"%a", ""},       {"Xs", "S"},
        {"dd", ""},  {" ", ""},      {"", ""},          {"\xC2\xA3", "1"}};
    for (const auto& [name, operand] : lines) {
        SCOPED_TRACE(name + "=" + operand);
        const Result r = Execute(name, operand);
        EXPECT_FALSE(r.claimed);
        EXPECT_FALSE(host.RunFailed);
        EXPECT_EQ(host.FinalMessage, "");
        EXPECT_EQ(r.sent, "");
        EXPECT_EQ(executor.State, TState::Idle);
    }
}

TEST_F(InstCouranteTest, UnknownVariantsOfDAndFAreClaimedAndEndTheRun) {
    // D and F lines are claimed even with an unknown variant, then released with the run failed
    // and the whole line quoted in the message.
    for (const std::string name : {"Dx", "D", "D2", "Fx", "F"}) {
        SCOPED_TRACE(name);
        const Result r = Execute(name, "1");
        EXPECT_TRUE(r.claimed);
        EXPECT_TRUE(r.released);
        EXPECT_TRUE(host.RunFailed);
        EXPECT_EQ(host.FinalMessage, "Invalid instruction (" + name + "=1)");
    }
}

TEST_F(InstCouranteTest, UnknownVariantsOfGAndHEndTheRunWithoutClaimingTheLine) {
    // Unknown G and H variants fail the run at the offer, yet the line is not claimed.
    for (const std::string name : {"Gx", "G", "Hx", "H1"}) {
        SCOPED_TRACE(name);
        const Result r = Execute(name, "op");
        EXPECT_FALSE(r.claimed);
        EXPECT_TRUE(host.RunFailed);
        EXPECT_EQ(host.FinalMessage, "Invalid instruction (" + name + "=op)");
        // A line that another manager holds later is never released by this one.
        host.InstrBusy = true;
        Steps(2);
        EXPECT_TRUE(host.InstrBusy);
        host.InstrBusy = false;
    }
}

TEST_F(InstCouranteTest, BusyLineOfAnotherManagerIsLeftAlone) {
    // The line is already busy when it appears, so it belongs to another manager and this executor
    // must not act on it.
    host.SetInstruction("V", "");
    host.InstrBusy = true;
    Steps(3);
    EXPECT_EQ(executor.State, TState::Idle);
    EXPECT_EQ(Sent(), "");
}

TEST_F(InstCouranteTest, WaitingForAReplyHasNoTimeOutAndEachStepReturns) {
    ASSERT_TRUE(Begin("V", ""));
    // An hour on the clock changes nothing, since only a reply ends the wait.
    now += 3600 * 1000;
    Steps(50);
    EXPECT_TRUE(host.InstrBusy);
    EXPECT_EQ(executor.State, TState::WaitAck);
    buffer->Append(kAck);
    EXPECT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK);
}

TEST_F(InstCouranteTest, TextReceivedBeforeTheCommandIsNotTakenForItsReply) {
    // A NAK left in the buffer before the command must not count as its answer.
    buffer->Append(kNak);
    ASSERT_TRUE(Begin("V", ""));
    Steps(5);
    EXPECT_TRUE(host.InstrBusy);
    buffer->Append(":02000025012CAC\r" + kAck);  // a progress record, then the acknowledgement
    EXPECT_TRUE(StepUntilReleased());
    EXPECT_TRUE(host.InstrOK);
    // The buffer is empty afterwards, so both the record of the other type and the acknowledgement
    // were consumed.
    EXPECT_EQ(buffer->GetText(), "");
}

TEST_F(InstCouranteTest, ResetDuringAWaitMakesTheExecutorIdle) {
    ASSERT_TRUE(Begin("V", ""));
    Steps(2);
    // Reset drops the wait, but the busy flag belongs to the host, so the test clears it before
    // the next instruction.
    executor.Reset();
    EXPECT_EQ(executor.State, TState::Idle);
    host.InstrBusy = false;
    Execute("#p", "next");
    EXPECT_TRUE(host.InstrOK);
    EXPECT_EQ(host.StatusLines.back(), "next");
}

TEST_F(InstCouranteTest, StatesWithoutMeaningReturnToIdle) {
    for (const TState state : {TState::Unused10, TState::Unused20}) {
        executor.State = state;
        host.InstrBusy = true;
        executor.Step();
        // Neither state has any work to do, and one step returns each of them to Idle.
        EXPECT_EQ(executor.State, TState::Idle);
    }
}

// --- Operands ----------------------------------------------------------------------------------

TEST_F(InstCouranteTest, NumberOperandsAreDecimalOrDollarHexUpTo65535) {
    // Decimal and $-prefixed hex in either case give the same record, and 65535 or $FFFF is the
    // top of the range.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"0", ":0100001F00E0"},   {"5", ":0100051F00DB"},     {"$1F", ":01001F1F00C1"},
        {"$1f", ":01001F1F00C1"}, {"65535", ":01FFFF1F00E2"}, {"$FFFF", ":01FFFF1F00E2"}};
    for (const auto& [operand, record] : rows) {
        SCOPED_TRACE(operand);
        const Result r = Execute("Bc", operand, kAck);
        EXPECT_EQ(r.sent, record + "\r");
        EXPECT_TRUE(host.InstrOK);
    }
}

TEST_F(InstCouranteTest, BadOperandsEndTheRunWithoutSendingAnything) {
    const std::string longText(256, 'A');
    // Each operand is out of range or malformed for its instruction: numbers above 65535 or below
    // zero, bytes above 255, #l fields that are not numbers or text over 255 bytes, hex beyond 16
    // bits for Fs, Fc and the Q tests, and modem line names that are unknown or in lower case.
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"Bc", "abc"},     {"Bc", "65536"},     {"Bo", "-1"},
        {"Bo", ""},        {"Ds", "x"},         {"Ds", "70000"},
        {"Pd", "1.5"},     {"Pp", "65536"},     {"Sb", "256"},
        {"Sc", "-1"},      {"Sb", ""},          {"Sc", "$100"},
        {kDelay, "-5"},    {kDelay, "abc"},     {kDelay, "70000"},
        {kDelay, ""},      {"#l", "x;0;AB"},    {"#l", "1;;AB"},
        {"#l", "256;0;A"}, {"#l", "255;256;A"}, {"#l", "0;0;" + longText},
        {"Hd", "DTR"},     {"Hu", "65536"},     {"Hi", ""},
        {"Hi", "-3"},      {"Ks", "ABC"},       {"Ks", "GG"},
        {"Fs", "10000"},   {"Fc", "123456789"}, {"Qi", "10000"},
        {"Qn", "FFFFF"},   {"Hs", "dtr"},       {"Hc", ""},
        {"Ht", "XYZ"},     {"Hz", "dsr"}};
    for (const auto& [name, operand] : lines) {
        SCOPED_TRACE(name + "=" + operand);
        // StatusBits is kept so the check can show that a refused Fs or Fc changed nothing.
        const int16_t bits = host.StatusBits;
        const Result r = Execute(name, operand);
        EXPECT_TRUE(r.claimed);
        EXPECT_TRUE(r.released);
        EXPECT_EQ(r.sent, "");
        EXPECT_FALSE(host.InstrOK);
        EXPECT_TRUE(host.RunFailed);
        // The message quotes the name and operand exactly as given, so an empty operand shows as
        // nothing after the =.
        EXPECT_EQ(host.FinalMessage, "Invalid operand (" + name + "=" + operand + ")");
        EXPECT_EQ(host.StatusBits, bits);
        EXPECT_EQ(executor.State, TState::Idle);
    }
}

TEST_F(InstCouranteTest, DisplayTextOfTheLongestRecordIsSent) {
    // 255 bytes is the longest text #l takes; 256 is refused as a bad operand.
    const std::string text(255, 'A');
    const Result r = Execute("#l", "0;0;" + text, kAck);
    EXPECT_TRUE(host.InstrOK);
    // Eleven characters of framing, plus two hex digits for each text byte and the final CR.
    ASSERT_EQ(r.sent.size(), 11u + 2 * 255 + 1);
    EXPECT_EQ(r.sent.substr(0, 9), ":FF000030");
}

// --- Under the processor ---------------------------------------------------------------------

struct ScriptCase {
    const char* script;  // section MAIN
    bool runFailed;
    const char* finalMessage;
    std::vector<std::string> statusLines;  // messages posted, the final message included
};

class ProcessorRunTest : public InstCouranteTest,
                         public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ProcessorRunTest, ProcessorKeepsControlOfTheRunAfterEachOutcome) {
    const ScriptCase& c = GetParam();
    TempDir scripts;
    // Each case runs a one-section script through the real processor, with this executor as the
    // host's only manager.
    WriteTextFile(scripts / "script.ini", std::string("[MAIN]\n") + c.script);
    TProcessor processor;
    processor.Host = &host;
    processor.Load(scripts / "script.ini", "MAIN");
    QDeadlineTimer deadline(10000);
    // The clock moves 1 ms per step, so the 20 ms delay in the first case ends after about twenty
    // steps.
    while (!processor.IsFinished() && !deadline.hasExpired()) {
        processor.Step();
        now += 1;
    }
    // Whatever the outcome, the processor must reach its end with the line released and the
    // executor idle.
    ASSERT_TRUE(processor.IsFinished());
    EXPECT_FALSE(host.InstrBusy);
    EXPECT_EQ(executor.State, TState::Idle);
    EXPECT_EQ(host.RunFailed, c.runFailed);
    EXPECT_EQ(host.FinalMessage, c.finalMessage);
    EXPECT_EQ(host.StatusLines, c.statusLines);
}

// A clean run posts both messages; a false Fz stops the run before ;2=b without failing it;
// claimed failures post their message once; the unclaimed Gx posts it twice; and Dq behaves like
// the other claimed failures.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ProcessorRunTest,
    ::testing::Values(ScriptCase{";1=a\n\xA3=20\nFs=0004\nFt=0004\n;2=b\n", false, "", {"a", "b"}},
                      ScriptCase{";1=a\nFs=0001\nFz=0001\n;2=b\n", false, "", {"a"}},
                      ScriptCase{";1=a\nBc=abc\n;2=b\n",
                                 true,
                                 "Invalid operand (Bc=abc)",
                                 {"a", "Invalid operand (Bc=abc)"}},
                      ScriptCase{";1=a\n\xA3=-1\n;2=b\n",
                                 true,
                                 "Invalid operand (\xA3=-1)",
                                 {"a", "Invalid operand (\xA3=-1)"}},
                      ScriptCase{";1=a\nKq=1\n;2=b\n",
                                 true,
                                 "Invalid instruction (Kq=1)",
                                 {"a", "Invalid instruction (Kq=1)"}},
                      ScriptCase{";1=a\nGx=1\n;2=b\n",
                                 true,
                                 "Invalid instruction (Gx=1)",
                                 {"a", "Invalid instruction (Gx=1)", "Invalid instruction (Gx=1)"}},
                      ScriptCase{";1=a\nDq=1\n;2=b\n",
                                 true,
                                 "Invalid instruction (Dq=1)",
                                 {"a", "Invalid instruction (Dq=1)"}}));

}  // namespace
