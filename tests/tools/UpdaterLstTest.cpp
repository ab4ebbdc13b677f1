// Runs the built updater-lst binary on files in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ToolRun.h"
#include "script/CryptedStringList.h"

namespace {

// Gives each test its own temporary folder, which holds the inputs and the stdout and stderr files
// that RunTool writes.
class UpdaterLstTest : public ::testing::Test {
  protected:
    TempDir dir;

    void SetUp() override {
        tool = ToolPath("updater-lst");
        // ToolPath is empty when UPDATER_TEST_TOOLS is unset, so the test is skipped rather than
        // running an empty command.
        if (tool.empty())
            GTEST_SKIP() << "UPDATER_TEST_TOOLS is not set";
    }

    RunResult Run(const std::vector<std::string>& args) { return RunTool(tool, args, dir); }

    std::string tool;
};

TEST_F(UpdaterLstTest, EncodeDecodeAndCheckRoundTrip) {
    const std::string plain = dir / "dev.txt";
    const std::string list = dir / "Dev.lst";
    // The input has CRLF endings and an empty middle line, and the loader below sees only "AB" and
    // "C", so the empty line is not kept.
    WriteTextFile(plain, "AB\r\n\r\nC");

    const RunResult encode = Run({"encode", plain, list});
    ASSERT_EQ(encode.exitCode, 0) << encode.err;
    EXPECT_EQ(ReadTextFile(plain), "AB\r\n\r\nC") << "the input must stay as it was";

    // The program's loader reads what the tool wrote.
    TCryptedStringList loaded;
    loaded.LoadFromFile(list, kListKey);
    EXPECT_EQ(loaded.Lines, (std::vector<std::string>{"AB", "C"}));
    // The same number must appear in the output of check below, which ties the tool's checksum to
    // the loader's.
    EXPECT_EQ(loaded.Checksum, 198u);

    const RunResult decode = Run({"decode", list});
    ASSERT_EQ(decode.exitCode, 0) << decode.err;
    // decode prints each line with a bare LF, so the input's CRs are not echoed.
    EXPECT_EQ(decode.out, "AB\nC\n");

    const std::string before = ReadTextFile(list);
    const RunResult check = Run({"check", list});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_NE(check.out.find("2 lines"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("198"), std::string::npos) << check.out;
    // check leaves the list file byte for byte as it was.
    EXPECT_EQ(ReadTextFile(list), before);

    // Decoding to a file and encoding that again gives the same list file.
    const std::string decoded = dir / "decoded.txt";
    ASSERT_EQ(Run({"decode", list, decoded}).exitCode, 0);
    EXPECT_EQ(ReadTextFile(decoded), "AB\nC\n");
    const std::string again = dir / "again.lst";
    ASSERT_EQ(Run({"encode", decoded, again}).exitCode, 0);
    // The re-encoded file equals the first one, so encoding did not depend on the dropped empty
    // line or the CRs.
    EXPECT_EQ(ReadTextFile(again), before);
}

// A damaged list, and files that are no list at all, whose last line deciphers to bytes that
// would act on the terminal: each is called corrupt by name, in printable text only.
TEST_F(UpdaterLstTest, CorruptFileIsReportedByNameInPrintableTextWithFailureExit) {
    // XORs each byte with a key that starts at kListKey and rises by one per byte, wrapping at 256
    // through uint8_t; the cases use it to build files that decipher to chosen text.
    auto enciphered = [](const std::string& plain) {
        std::string bytes = plain;
        uint8_t k = kListKey;
        for (char& c : bytes)
            c = static_cast<char>(static_cast<uint8_t>(c) ^ k++);
        return bytes;
    };
    TCryptedStringList lines;
    lines.Lines = {"12,abc,Model twelve"};
    lines.SaveToFile(dir / "Dev.lst", kListKey);
    std::string damaged = ReadTextFile(dir / "Dev.lst");
    // Flips the low bit of one byte of a valid list, so the file no longer checks out.
    damaged[4] = static_cast<char>(damaged[4] ^ 0x01);
    struct Case {
        std::string name;
        std::string bytes;
        std::string shownName;
    } cases[] = {
        {"Dev.lst", damaged, "Dev.lst"},
        {"Other.lst", enciphered("12,abc\r\n\x1b[2J\x07>{\x9b}\r\n"), "Other.lst"},
        {"Text.lst", "[INFO]\r\nName=\x1b]0;x\x07\r\n", "Text.lst"},
        {"Odd\x1bName.lst", enciphered("A\r\nB\r\n"), "Odd\\x1BName.lst"},
    };
    for (const auto& c : cases) {
        WriteTextFile(dir / c.name, c.bytes);
        for (const char* command : {"check", "decode"}) {
            SCOPED_TRACE(std::string(command) + " " + c.shownName);
            const RunResult result = Run({command, dir / c.name});
            EXPECT_EQ(result.exitCode, 1);
            // The expected path shows the name's control byte as the text \x1B, as shownName gives
            // for "Odd\x1bName.lst", so stderr stays printable.
            EXPECT_EQ(result.err, "updater-lst: File '" + (dir / c.shownName) + "' is corrupt\n");
            EXPECT_EQ(result.out, "");
        }
        // Neither check nor decode rewrites a file it called corrupt.
        EXPECT_EQ(ReadTextFile(dir / c.name), c.bytes);
    }
}

TEST_F(UpdaterLstTest, UnreadableFilesFailWithTheReason) {
    const RunResult check = Run({"check", dir / "none.lst"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.err.find("No such file"), std::string::npos) << check.err;

    const RunResult encode = Run({"encode", dir / "none.txt", dir / "out.lst"});
    EXPECT_EQ(encode.exitCode, 1);
    EXPECT_NE(encode.err.find("none.txt"), std::string::npos) << encode.err;
    // A failed encode leaves no output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.lst"));
}

TEST_F(UpdaterLstTest, BadArgumentsPrintUsageAndExitTwo) {
    WriteTextFile(dir / "in.txt", "AB\n");
    // Each case must give exit 2 and the usage text: no arguments, a missing path, one argument
    // too many, an unknown command, or encode onto its own input.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"encode", dir / "in.txt"},
        {"decode"},
        {"check"},
        {"check", "a", "b"},
        {"frobnicate", dir / "in.txt"},
        {"encode", dir / "in.txt", dir / "in.txt"},  // would overwrite the input
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const RunResult result = Run(args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("Usage: updater-lst"), std::string::npos) << result.err;
    }
    // in.txt is unchanged, so encode onto its own input was refused before anything was written.
    EXPECT_EQ(ReadTextFile(dir / "in.txt"), "AB\n");
}

TEST_F(UpdaterLstTest, HelpListsTheCommandsOnStandardOutput) {
    const RunResult result = Run({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    // --help writes to stdout, not stderr, and exits 0.
    for (const char* part : {"Usage: updater-lst", "encode", "decode", "check", "Exit status"})
        EXPECT_NE(result.out.find(part), std::string::npos) << part << "\n" << result.out;
}

}  // namespace
