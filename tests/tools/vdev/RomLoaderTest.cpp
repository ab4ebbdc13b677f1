// The ROM boot loader dialogue of the device model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RomLoader.h"
#include "VirtualDevice.h"
#include "platform/Text.h"

namespace {

// One exchange of a scripted dialogue: the bytes handed to the device and the exact reply
// expected, where an empty reply means the device stays silent.
struct Step {
    std::string send;
    std::string reply;
};

// Each call builds a fresh device that starts in the ROM boot loader, so no test sees state left
// by another.
TVirtualDevice RomDevice() {
    TDeviceConfig config;
    config.Start = TStartMode::RomLoader;
    return TVirtualDevice(config);
}

// Encodes one uuencoded line: a length character, then four characters per group of three bytes, a
// short last group padded with zero bytes. For {1, 2, 3, 42} the length character is put(4) = '$',
// and the groups 1,2,3 and 42,0,0 give "`0(#" and "*@``".
std::string Uuencode(const std::vector<uint8_t>& bytes) {
    // Maps a 6-bit value to a printable character by adding 0x20, except that zero becomes 0x60,
    // the backquote, rather than a space.
    auto put = [](int v) { return static_cast<char>(v ? v + 0x20 : 0x60); };
    std::string line(1, put(static_cast<int>(bytes.size())));
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes past the end read as zero, so a group of fewer than three bytes still yields four
        // characters.
        const int a = bytes[i], b = i + 1 < bytes.size() ? bytes[i + 1] : 0,
                  c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        line += put(a >> 2);
        line += put(((a & 3) << 4) | (b >> 4));
        line += put(((b & 15) << 2) | (c >> 6));
        line += put(c & 63);
    }
    return line;
}

// Feeds the steps in order to the same device, so each reply depends on the steps before it; a
// mismatch names the step by its sent bytes.
void Play(TVirtualDevice& device, const std::vector<Step>& steps) {
    for (const Step& step : steps)
        EXPECT_EQ(device.Receive(step.send), step.reply) << VisibleBytes(step.send);
}

}  // namespace

TEST(RomLoader, SynchronisesAsTheProgramExpectsWithoutEchoing) {
    TVirtualDevice device = RomDevice();
    // The leading "%" gets no answer, and no line is echoed back: each reply is only the status or
    // acknowledgement line.
    Play(device, {{"%", ""},
                  {"?", "Synchronized\r\n"},
                  {"Synchronized\r", "OK\r\n"},
                  {"12000\r", "OK\r\n"},
                  {"A 0\r", "0\r\n"},
                  {"U 09762\r", "0\r\n"},
                  {"X 1\r", "1\r\n"}});
}

TEST(RomLoader, APollDuringSynchronisationStartsItAgain) {
    TVirtualDevice device = RomDevice();
    // A "?" arriving during synchronisation restarts it, an unexpected line gets no reply, and in
    // "%%%?" the characters before the poll are ignored.
    Play(device, {{"?", "Synchronized\r\n"},
                  {"?", "Synchronized\r\n"},
                  {"Nonsense\r", ""},
                  {"?", "Synchronized\r\n"},
                  {"%%%?", "Synchronized\r\n"},
                  {"Synchronized\r", "OK\r\n"}});
}

TEST(RomLoader, RefusesBadCommandsWithAStatusOtherThanZero) {
    struct Case {
        const char* command;
        int status;
    };
    // 1073742336 is 0x40000200, the address the block test reads back. Every case runs on a device
    // that is synchronised but never unlocked with "U", which is why the go command reports
    // kLocked.
    const Case cases[] = {
        {"U 23130\r", TRomLoader::kParameterError},
        {"G 1073742336 T\r", TRomLoader::kLocked},
        {"W 4096 4\r", TRomLoader::kAddressError},
        {"W 1073741824 3\r", TRomLoader::kCountError},
        {"W 1073774588 8\r", TRomLoader::kCountError},  // runs past the RAM window
        {"W 1073741824 x\r", TRomLoader::kCountError},
        {"Q\r", TRomLoader::kInvalidCommand},
    };
    for (const Case& c : cases) {
        TVirtualDevice device = RomDevice();
        device.Receive("?Synchronized\r12000\r");
        // The loader answers each command with its status in decimal followed by CR LF.
        EXPECT_EQ(device.Receive(c.command), Format("%d\r\n", c.status)) << c.command;
    }
}

TEST(RomLoader, ChecksBlocksAsksForThemAgainAndStartsTheLoadedMiniBoot) {
    TVirtualDevice device = RomDevice();
    device.Receive("?Synchronized\r12000\rU 09762\r");
    // A pattern that is not constant, so a misplaced or dropped byte changes both the checksum and
    // the byte read back.
    std::vector<uint8_t> code(1000);
    for (size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<uint8_t>(i * 13 + 5);
    EXPECT_EQ(device.Receive("W 1073742336 1000\r"), "0\r\n");
    // 20 lines of 45 bytes, then 100 bytes in three lines.
    auto lines = [&](size_t from, size_t to, uint32_t& sum) {
        // Encodes code[from, to) in lines of at most 45 bytes and returns their byte sum through
        // sum, which the loader checks for each block.
        std::string text;
        sum = 0;
        for (size_t at = from; at < to; at += 45) {
            const size_t end = std::min(to, at + 45);
            text += Uuencode(std::vector<uint8_t>(code.begin() + at, code.begin() + end)) + "\r";
            for (size_t i = at; i < end; ++i)
                sum += code[i];
        }
        return text;
    };
    uint32_t sum = 0;
    const std::string block1 = lines(0, 900, sum);
    // The data lines of a block get no reply, because the loader waits for the checksum line.
    EXPECT_EQ(device.Receive(block1), "");
    // A checksum that is off by one makes the loader ask for the block again, and it then takes
    // the whole block once more.
    EXPECT_EQ(device.Receive(Format("%u\r", sum + 1)), "RESEND\r\n");
    EXPECT_EQ(device.Receive(block1 + Format("%u\r", sum)), "OK\r\n");
    // The remaining 100 bytes go as lines of 45, 45 and 10 bytes, and this shorter block ends the
    // write.
    const std::string block2 = lines(900, 1000, sum);
    EXPECT_EQ(device.Receive(block2 + Format("%u\r", sum)), "OK\r\n");
    EXPECT_EQ(device.RomLoader().LoadedBytes(), 1000u);
    EXPECT_EQ(device.Data().Ram.Read(0x40000200 + 999), code[999]);
    EXPECT_EQ(device.Receive("G 1073742336 T\r"), "0\r\n");
    EXPECT_EQ(device.Mode(), TDeviceMode::MiniBoot);
}

TEST(RomLoader, AGoToAnAddressWithNothingLoadedHangsTheDevice) {
    TVirtualDevice device = RomDevice();
    device.Receive("?Synchronized\r12000\rU 09762\r");
    // The go command is accepted with status 0 even though nothing was written there; the device
    // then hangs.
    EXPECT_EQ(device.Receive("G 1073742336 T\r"), "0\r\n");
    EXPECT_EQ(device.Mode(), TDeviceMode::Hung);
    // A hung device answers nothing, whatever it is sent.
    EXPECT_EQ(device.Receive("?%.:00000015EB\r"), "");
}

TEST(RomLoader, UudecodesLinesAndRejectsShortOnes) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(UudecodeLine(Uuencode({1, 2, 3, 42}), bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 42}));
    // 'M' announces 45 bytes but no data follows, so the line is refused; an empty line lacks even
    // the length character.
    EXPECT_FALSE(UudecodeLine("M`", bytes));
    EXPECT_FALSE(UudecodeLine("", bytes));
}

TEST(RomLoaderFaults, ASilentLoaderNeverAnswersThePoll) {
    TDeviceConfig config;
    config.Start = TStartMode::RomLoader;
    config.RomSilent = true;
    TVirtualDevice device(config);
    // With RomSilent set, neither the poll nor a full synchronisation gets a reply, and the device
    // stays in the ROM boot loader.
    EXPECT_EQ(device.Receive("?"), "");
    EXPECT_EQ(device.Receive("?Synchronized\r"), "");
    EXPECT_EQ(device.Mode(), TDeviceMode::RomLoader);
}

TEST(RomLoaderFaults, TheGivenBlockIsAnsweredResendTheGivenNumberOfTimes) {
    TDeviceConfig config;
    config.Start = TStartMode::RomLoader;
    // Block 2, counted from the first block of the first write, is refused twice before it is
    // taken.
    config.ResendBlock = 2;
    config.ResendTimes = 2;
    TVirtualDevice device(config);
    device.Receive("?Synchronized\r12000\r");
    // Three writes of one block each; blocks are counted over all writes.
    const std::string block = Uuencode({1, 2, 3, 4}) + "\r";
    // 10 is the byte sum 1 + 2 + 3 + 4 of the block.
    const std::string checksum = "10\r";
    EXPECT_EQ(device.Receive("W 1073742336 4\r" + block + checksum), "0\r\nOK\r\n");
    // The write's status 0 comes before the first RESEND; the next sends carry only the block and
    // its checksum, as the loader still awaits that block.
    EXPECT_EQ(device.Receive("W 1073742340 4\r" + block + checksum), "0\r\nRESEND\r\n");
    EXPECT_EQ(device.Receive(block + checksum), "RESEND\r\n");
    EXPECT_EQ(device.Receive(block + checksum), "OK\r\n");
    EXPECT_EQ(device.Receive("W 1073742344 4\r" + block + checksum), "0\r\nOK\r\n");
    // Only accepted blocks count: three writes of 4 bytes give 12, and the refused copies of block
    // 2 add nothing.
    EXPECT_EQ(device.RomLoader().LoadedBytes(), 12u);
}
