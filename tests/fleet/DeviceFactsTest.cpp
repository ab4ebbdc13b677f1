// The device ID and version that a run's status lines report, for the summary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceFacts.h"

// Of these lines, only the Device ID line sets DeviceId and only the firmware version line sets
// Version. A bare Version: with nothing after it, the panel subversion and the board revision
// leave both unchanged.
TEST(DeviceFacts, TakesTheIdAndTheVersionFromTheLinesThatReportThem) {
    TDeviceFacts facts;
    for (const char* line :
         {"Device : Video processor VP-14 (14)", "Device ID : 281A2B3C4D5E6FF6",
          "JTAG ID : [F66F5E4D][3C2B1A28]", "Checksum : 0000", "Firmware version : 01.00",
          "Subversion of the panel: 7", "Version:", "Board revision 3"})
        facts.Take(line);
    EXPECT_EQ(facts.DeviceId, "281A2B3C4D5E6FF6");
    EXPECT_EQ(facts.Version, "01.00");
}

// Matching ignores case and trailing blanks, and a later version line overwrites an earlier one.
// DeviceId stays empty when no line reports it.
TEST(DeviceFacts, KeepsTheLastVersionReportedSinceProgrammingChangesIt) {
    TDeviceFacts facts;
    facts.Take("version : 01.00");
    facts.Take("Program operation completed");
    facts.Take("VERSION: 02.00 ");
    EXPECT_EQ(facts.Version, "02.00");
    EXPECT_EQ(facts.DeviceId, "");
}
