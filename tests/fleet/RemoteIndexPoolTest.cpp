// The remote indexes of a fleet: never one it holds, never one whose slot a live process has.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "RemoteIndexPool.h"
#include "remote/MailSlot.h"
#include "remote/RemoteTestSupport.h"

TEST(RemoteIndexPool, SkipsIndexesItHoldsAndSlotsOthersHaveOpen) {
    const std::set<std::string> live = {"UpdaterControl0", "UpdaterStatus2"};
    TRemoteIndexPool pool([&live](const std::string& name) { return live.count(name) > 0; });
    EXPECT_EQ(pool.Take(), 1);
    EXPECT_EQ(pool.Take(), 3);
    pool.Release(1);
    EXPECT_EQ(pool.Take(), 1);
    EXPECT_EQ(pool.Take(), 4);
}

TEST(RemoteIndexPool, HasNoneLeftWhenAllAreTaken) {
    TRemoteIndexPool pool([](const std::string&) { return false; });
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(pool.Take(), i);
    EXPECT_EQ(pool.Take(), std::nullopt);
}

TEST(RemoteIndexPool, SeesTheLiveSlotsOfTheSlotFolder) {
    SlotFolder slots;
    TMailSlot updater;
    updater.SetOwnName("UpdaterControl0");
    ASSERT_TRUE(updater.CreateOwn()) << updater.Error();
    TMailSlot controller;
    controller.SetOwnName("UpdaterStatus1");
    ASSERT_TRUE(controller.CreateOwn()) << controller.Error();
    TRemoteIndexPool pool;
    EXPECT_EQ(pool.Take(), 2);
    // A slot whose process has closed it is free again.
    updater.CloseOwn();
    EXPECT_EQ(pool.Take(), 0);
}
