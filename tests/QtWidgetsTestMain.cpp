// Test main for programs that drive real widgets: a QApplication on Qt's offscreen platform
// (whatever display the machine has), in a private working folder, with no registry file and
// an empty serial device map unless a test sets its own.

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>

#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TempDir cwd;
    std::filesystem::create_directories(cwd / "devicemap");
    ::setenv("UPDATER_DEVICEMAP", (cwd / "devicemap").c_str(), 1);
    ::setenv("UPDATER_REGISTRY", (cwd / "no-registry.reg").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", cwd.path().c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (::chdir(cwd.path().c_str()) != 0)
        return 2;
    const int result = RUN_ALL_TESTS();
    if (::chdir("/") != 0)
        return 2;
    return result;
}
