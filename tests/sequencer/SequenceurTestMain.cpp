// Test main for programs whose code needs a Qt event loop on the main thread (the UI thread
// of the program): sockets, timers and the hand-offs from worker threads.

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
