/*
 * Checks the text helpers. SplitLines ends lines only at LF. Split keeps every field. Trim cuts
 * blanks and control characters at both ends. SameText folds only ASCII letters.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

using Lines = std::vector<std::string>;

TEST(SplitLines, EndsLinesAtLfDropsTheCrOfCrLfAndKeepsEmptyLines) {
    struct Case {
        const char* text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\n\r\nb\n", {"a", "", "b"}},
        {"\n", {""}},
        {"a\rb\n", {"a\rb"}},  // a lone CR is not a line end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A final line end adds no empty line, so a lone LF gives one empty line and empty text
        // gives none.
        EXPECT_EQ(SplitLines(c.text), c.lines);
    }
}

TEST(Split, KeepsEveryFieldIncludingEmptyOnes) {
    EXPECT_EQ(Split("12,abc,Model twelve", ','), (Lines{"12", "abc", "Model twelve"}));
    EXPECT_EQ(Split("a,,b,", ','), (Lines{"a", "", "b", ""}));
    // Empty text is one empty field here, unlike SplitLines, which gives no lines.
    EXPECT_EQ(Split("", ','), (Lines{""}));
}

TEST(Trim, DropsBlanksAndControlCharactersAtBothEndsOnly) {
    EXPECT_EQ(Trim(" \t\r\n a b \r\n"), "a b");
    EXPECT_EQ(Trim("\xA3"
                   "1 "),
              "\xA3"
              "1");
    EXPECT_TRUE(SameText("Xs_Main", "xS_mAIN"));
    EXPECT_FALSE(SameText("\xC4", "\xE4"));  // only ASCII letters fold
}
