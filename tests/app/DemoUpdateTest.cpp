// The whole demo update: the built program in a copy of the demo installation, headless and
// silent with auto-start, against the virtual device on 127.0.0.1.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

#include "ProgramProcess.h"
#include "comm/SocketPeer.h"
#include "platform/IniFile.h"
#include "tools/vdev/VdevProcess.h"

TEST(DemoUpdate, CompletesOverTheVirtualDeviceWithStatusLinesOnStandardOutput) {
#ifndef UPDATER_HAS_SYNC_MANAGER
    GTEST_SKIP() << "the synchronisation manager, which opens the link, is not built in";
#endif
    TempDir inst, cwd;
    std::filesystem::copy(UPDATER_DEMO_DIR, inst.path(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    const std::string program = ProgramProcess::Install(inst.path());

    TVdevProcess device;
    ASSERT_TRUE(device.Start({"--udp", "0", "--ram-map", inst / "RamMapping.ini"}))
        << device.Error();
    IniFile settings(inst / "Updater.ini");
    settings.WriteInteger("Config", "ConType", 2);
    settings.WriteString("Config", "RemoteIP", "127.0.0.1");
    settings.WriteInteger("Config", "RemotePort", device.UdpPort());
    settings.WriteInteger("Config", "LocalPort", FreeUdpPort());
    WriteTextFile(inst / "Updater.ini", settings.Text());

    ProgramProcess process;
    ASSERT_TRUE(process.Start(program, {"-s", "-x"}, cwd.path()));
    EXPECT_EQ(process.Wait(280000), 0) << process.Output() << "\ndevice:\n" << device.Log();
    const std::string out = process.Stdout();
    EXPECT_NE(out.find("Updater demo: update of a VP-12 or VP-14 video processor\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Program operation completed\n"), std::string::npos) << out;
    device.Stop(SIGINT);
}
