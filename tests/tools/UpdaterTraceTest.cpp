// The command line of the built updater-trace binary; what it prints of a trace file is tested
// beside the trace writer (tests/comm).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "ToolRun.h"

TEST(UpdaterTraceTool, BadArgumentsPrintTheUsageAndExitTwoAndAMissingFileOne) {
    // An empty path means UPDATER_TEST_TOOLS is not set, so the test skips instead of failing.
    const std::string tool = ToolPath("updater-trace");
    if (tool.empty())
        GTEST_SKIP() << "UPDATER_TEST_TOOLS is not set";
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {{}, 2, "updater-trace: FILE is required\n"},
        {{"--raw"}, 2, "updater-trace: FILE is required\n"},
        {{"a.dat", "b.dat"}, 2, "updater-trace: The following argument was not expected: b.dat\n"},
        {{"--frob", "a.dat"},
         2,
         "updater-trace: The following argument was not expected: --frob\n"},
        {{dir / "missing.dat"}, 1, "updater-trace: cannot open " + (dir / "missing.dat")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult result = RunTool(tool, c.args, dir);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // A result of 0 puts the expected text at the very start of stderr; for the missing file
        // only the text up to the path is fixed.
        EXPECT_EQ(result.err.find(c.err), 0u) << result.err;
        // The usage text must appear for every status-2 argument error and never for the status-1
        // missing file.
        EXPECT_EQ(result.err.find("Usage: updater-trace") != std::string::npos, c.exitCode == 2);
        EXPECT_EQ(result.out, "");
    }

    // Unlike the argument errors, --help prints its usage on stdout and exits with 0.
    const RunResult help = RunTool(tool, {"--help"}, dir);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: updater-trace [OPTIONS] FILE"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--raw"), std::string::npos);
}
