// An installation whose program file is a symbolic link to the one installed program: the
// link's folder is the installation, however the program was named when it was started.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ProgramProcess.h"
#include "TestInstallation.h"
#include "platform/IniFile.h"

namespace {

struct LinkStart {
    const char* name;
    const char* argv0;  // "@" is the installation folder
    bool cwdInInstallation;
    bool installationOnPath;
};

}  // namespace

TEST(ProgramLinkTest, AnInstallationLinkingTheProgramRunsFromTheLinksFolder) {
    const LinkStart starts[] = {
        {"absolute path", "@/updater", false, false},
        {"relative path", "./updater", true, false},
        {"found on PATH", "updater", false, true},
    };
    for (const LinkStart& start : starts) {
        SCOPED_TRACE(start.name);
        TestInstallation inst;
        inst.WriteScript("[MAIN]\r\n;1=From the linked installation\r\n");
        inst.WriteSettings(2, "127.0.0.1", 4321, 1234, "other.ini");
        const std::string link = inst / "updater";
        std::filesystem::create_symlink(std::filesystem::absolute(UPDATER_PROGRAM), link);
        TempDir elsewhere;

        ProgramProcess process;
        std::string argv0 = start.argv0;
        if (argv0[0] == '@')
            argv0 = inst.Path() + argv0.substr(1);
        process.Argv0 = argv0;
        if (start.installationOnPath)
            process.Env["PATH"] = elsewhere.path() + ":" + inst.Path() + ":/usr/bin:/bin";
        const int status = process.Run(link, {"-s", "-x", "-c=" + (inst / "other.ini")},
                                       start.cwdInInstallation ? inst.Path() : elsewhere.path());
        EXPECT_EQ(status, 0) << process.Output();
        EXPECT_NE(process.Stdout().find("From the linked installation\n"), std::string::npos)
            << process.Output();
        // The settings go back to the installation's own file, not beside the program's target.
        EXPECT_EQ(IniFile(inst / "Updater.ini").ReadString("Config", "RemotePort", ""), "4321");
        EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
}
