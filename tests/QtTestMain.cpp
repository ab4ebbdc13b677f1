// Test main for programs whose code needs a Qt event loop on the main thread (the UI thread of
// the program): sockets, timers and the hand-offs from worker threads. Every driver writes its
// trace file into the current directory, so the tests run in a private folder.

#include <unistd.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "TestSupport.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    TempDir cwd;
    if (::chdir(cwd.path().c_str()) != 0)
        return 2;
    const int result = RUN_ALL_TESTS();
    if (::chdir("/") != 0)
        return 2;
    return result;
}
