/*
 * Drives StrToInt and StrToIntDef through one table of texts. Each valid text must give its 32-bit
 * value. Each invalid text must make StrToInt throw EConvertError and make StrToIntDef return the
 * default. A second test pins the exact wording of the exception message.
 */
#include "platform/Convert.h"

#include <gtest/gtest.h>

// One row of the table: the text, whether it parses, and the value expected when it does. The
// value goes unused in invalid rows.
struct IntCase {
    const char* text;
    bool valid;
    int32_t value;
};

TEST(StrToInt, AcceptsDecimalAndBothHexPrefixesAndRejectsTheRest) {
    const IntCase cases[] = {
        {"0", true, 0},
        {"10500", true, 10500},
        {"-1", true, -1},
        {"+7", true, 7},
        {"$40007FFF", true, 0x40007FFF},
        {"0x1f", true, 31},
        {"0X1F", true, 31},
        {"$FFFFFFFF", true, -1},  // a 32-bit pattern, as addresses are written
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},  // decimal beyond 32 bits is not wrapped
        {"$100000000", false, 0},
        {"", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"-", false, 0},
        {"12a", false, 0},
        {" 12", false, 0},
        {"abc", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.valid) {
            EXPECT_EQ(StrToInt(c.text), c.value);
        } else {
            EXPECT_THROW(StrToInt(c.text), EConvertError);
            // 4242 is a value that no valid row yields, so getting it back shows the default was
            // taken and not a parsed result.
            EXPECT_EQ(StrToIntDef(c.text, 4242), 4242);
        }
    }
}

TEST(StrToInt, NamesTheTextInItsMessage) {
    try {
        StrToInt("12a");
        // Reached only if StrToInt threw nothing; FAIL ends the test here.
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
    }
}
