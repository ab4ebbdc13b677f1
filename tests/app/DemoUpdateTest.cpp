// The whole demo update: the built program in a copy of the demo installation, headless and
// silent with auto-start, against the virtual device on 127.0.0.1.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "DemoStation.h"

TEST(DemoUpdate, CompletesOverTheVirtualDeviceWithStatusLinesOnStandardOutput) {
    DemoStation station;
    ASSERT_TRUE(station.Ready()) << station.DeviceError();
    TempDir cwd;

    ProgramProcess process;
    ASSERT_TRUE(process.Start(station.Program(), {"-s", "-x"}, cwd.path()));
    EXPECT_EQ(process.Wait(280000), 0) << process.Output() << "\ndevice:\n" << station.DeviceLog();
    const std::string out = process.Stdout();
    EXPECT_NE(out.find("Updater demo: update of a VP-12 or VP-14 video processor\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Program operation completed\n"), std::string::npos) << out;
    station.Device().Stop(SIGINT);
}
