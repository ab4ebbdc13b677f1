// What the controller library does for a fleet when it starts a program: the folder it runs
// in, its standard error in a file, and a process group of its own.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "TestSupport.h"
#include "platform/ChildProcess.h"

TEST(LaunchOptions, StartTheProgramInItsFolderWithItsErrorsInAFileAndAGroupOfItsOwn) {
    TempDir dir;
    TChildProcess::TStartOptions options;
    options.Stdout = dir / "out";
    options.Stderr = dir / "err";
    options.WorkingDir = dir.path();
    options.OwnProcessGroup = true;
    TChildProcess child;
    std::string error;
    // The fifth field of /proc/PID/stat is the process group.
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", "pwd; cut -d' ' -f5 /proc/$$/stat; echo oops >&2"},
                            &error, options))
        << error;
    ASSERT_TRUE(child.Wait(60000));
    EXPECT_EQ(child.ExitCode(), 0);
    EXPECT_EQ(ReadTextFile(dir / "out"), dir.path() + "\n" + std::to_string(child.Pid()) + "\n");
    EXPECT_EQ(ReadTextFile(dir / "err"), "oops\n");
}

TEST(LaunchOptions, LeaveTheProgramInTheControllersGroupByDefault) {
    TempDir dir;
    TChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", "cut -d' ' -f5 /proc/$$/stat"}, &error, dir / "out"))
        << error;
    ASSERT_TRUE(child.Wait(60000));
    EXPECT_EQ(ReadTextFile(dir / "out"), std::to_string(::getpgrp()) + "\n");
}
