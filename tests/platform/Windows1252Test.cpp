/*
 * Checks conversion between Windows-1252 bytes and UTF-8. Every non-zero byte must survive a round
 * trip. Bytes 0x80 to 0x9F map to the code page's own characters, or stay controls where it
 * defines none. Anything the page can't hold, and any broken UTF-8, becomes '?'.
 */
#include "platform/Windows1252.h"

#include <gtest/gtest.h>

#include <string>

TEST(Windows1252, EveryByteSurvivesTheTripThroughUtf8) {
    std::string all;
    // The loop starts at 1, so the zero byte is not part of the round trip.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(all)), all);
}

TEST(Windows1252, TheHighControlRangeHoldsTheCodePagesOwnCharacters) {
    EXPECT_EQ(Windows1252ToUtf8("\x80 5"), "\xE2\x82\xAC 5");  // euro sign
    EXPECT_EQ(Windows1252ToUtf8("\xA3"), "\xC2\xA3");          // pound sign
    EXPECT_EQ(Windows1252ToUtf8("\x99"), "\xE2\x84\xA2");      // trade mark
    EXPECT_EQ(Windows1252ToUtf8("\x81"), "\xC2\x81");          // undefined: the control
    EXPECT_EQ(Utf8ToWindows1252("\xE2\x82\xAC"), "\x80");
}

TEST(Windows1252, WhatTheCodePageLacksOrBrokenUtf8BecomesAQuestionMark) {
    struct Case {
        const char* what;
        std::string utf8;
        std::string bytes;
    } cases[] = {
        {"CJK",
         "a\xE4\xB8\xAD"
         "b",
         "a?b"},
        {"emoji", "\xF0\x9F\x98\x80", "?"},
        {"lone continuation", "\x80x", "?x"},
        {"cut sequence", "x\xC3", "x?"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"U+0080 has no byte", "\xC2\x80", "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each byte of a broken or overlong sequence gives its own '?', so the overlong pair gives
        // two. U+0080 has no byte because 0x80 holds the euro sign.
        EXPECT_EQ(Utf8ToWindows1252(c.utf8), c.bytes);
    }
}
