// The line store of the managers' data files.

#include "programming/FileLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Text.h"

TEST(FileLines, SplitsAsEveryOtherTextFileOfTheProjectIsSplit) {
    for (const std::string text :
         {"", "a", "a\r\nb\r\n", "a\nb", "\r\n", "\n\n", "a\r\n\r\nb\r\n", "a\rb\n", "x\r"}) {
        SCOPED_TRACE(text);
        TFileLines lines;
        lines.SetText(text);
        EXPECT_EQ(lines.ToVector(), SplitLines(text));
        EXPECT_EQ(lines.empty(), SplitLines(text).empty());
    }
}

TEST(FileLines, LoadsAFileByItsInstallationNameAndRefusesWhatCannotBeRead) {
    TempDir dir;
    WriteTextFile(dir / "Sub/Image.HEX", ":00000001FF\r\n:00000001FF\r\n");
    TFileLines lines;
    ASSERT_TRUE(lines.LoadFromFile(dir / "sub\\image.hex"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], ":00000001FF");

    EXPECT_FALSE(lines.LoadFromFile(dir / "missing.hex"));
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(lines.LoadFromFile(dir / "Sub"));
}
