// The line store of the managers' data files.

#include "programming/FileLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

// Unlike SplitLines, a lone CR ends a line here too, and a CR LF pair counts as a single end.
TEST(FileLines, ACrAnLfOrACrLfEachEndALineAndEmptyLinesAreKept) {
    using Lines = std::vector<std::string>;
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"\r\n", {""}},
        {"\n\n", {"", ""}},
        {"\r\r", {"", ""}},
        {"a\n\rb", {"a", "", "b"}},  // LF CR is two line ends
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"x\r", {"x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        TFileLines lines;
        lines.SetText(c.text);
        EXPECT_EQ(lines.ToVector(), c.lines);
        // empty() agrees with the split, so a text holding only a line end is not empty.
        EXPECT_EQ(lines.empty(), c.lines.empty());
    }
}

TEST(FileLines, TellsTheFirstLineTooLongForOneSend) {
    TFileLines lines;
    // A line of exactly kMaxLineLength characters still fits.
    const std::string fits(TFileLines::kMaxLineLength, 'a');
    lines.SetText(fits + "\r" + fits + "\n");
    EXPECT_FALSE(lines.FirstOverlongLine());
    lines.SetText("a\r" + fits + "b\rc\r" + fits + "cc");
    EXPECT_EQ(lines.FirstOverlongLine(), 1u);
}

TEST(FileLines, LoadsAFileByItsInstallationNameAndRefusesWhatCannotBeRead) {
    TempDir dir;
    WriteTextFile(dir / "Sub/Image.HEX", ":00000001FF\r\n:00000001FF\r\n");
    TFileLines lines;
    // The file is found despite the backslash and the different letter case.
    ASSERT_TRUE(lines.LoadFromFile(dir / "sub\\image.hex"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], ":00000001FF");

    EXPECT_FALSE(lines.LoadFromFile(dir / "missing.hex"));
    // A failed load also clears what the earlier load held.
    EXPECT_TRUE(lines.empty());
    // A folder can't be loaded either.
    EXPECT_FALSE(lines.LoadFromFile(dir / "Sub"));
}
