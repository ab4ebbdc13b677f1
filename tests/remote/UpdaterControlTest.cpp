#include "remote/UpdaterControl.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../comm/QtTestSupport.h"
#include "RemoteTestSupport.h"

namespace {

struct Received {
    uint8_t Type;
    uint16_t Address;
    std::string Data;
};

// One end of the channel that records what its handler gets, and on which thread.
class End {
  public:
    End(bool updater, uint8_t index = 1) {
        control = std::make_unique<TUpdaterControl>();
        control->SetIndex(index);
        control->SetSide(updater);
        control->OnRecord = [this](TUpdaterControl& sender, uint8_t type, uint8_t count,
                                   const uint8_t* data, uint16_t address) {
            EXPECT_EQ(&sender, control.get());
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                offUiThread = true;
            records.push_back(
                {type, address, std::string(reinterpret_cast<const char*>(data), count)});
        };
    }
    bool Open() {
        control->OpenPeer();
        return control->Start();
    }
    bool WaitFor(size_t count) {
        return WaitUntil([&] { return records.size() >= count; });
    }

    std::unique_ptr<TUpdaterControl> control;
    std::vector<Received> records;
    bool offUiThread = false;
};

// A raw writer into a slot, for what a well-behaved peer never sends.
class RawWriter {
  public:
    explicit RawWriter(const std::string& slot) {
        writer_.SetPeerName(slot);
        writer_.OpenPeer();
    }
    bool Write(const std::string& message) { return writer_.Write(message); }

  private:
    TMailSlot writer_;
};

}  // namespace

TEST(UpdaterControlTest, SlotNamesFollowTheSideAndTheIndex) {
    struct Case {
        bool updater;
        uint8_t index;
        const char* own;
        const char* peer;
    } cases[] = {
        {true, 3, "UpdaterControl3", "UpdaterStatus3"},
        {false, 3, "UpdaterStatus3", "UpdaterControl3"},
        {true, 0, "UpdaterControl0", "UpdaterStatus0"},
        {false, 255, "UpdaterStatus255", "UpdaterControl255"},
    };
    for (const auto& c : cases) {
        TUpdaterControl control;
        EXPECT_EQ(control.Index(), TUpdaterControl::kDefaultIndex);
        control.SetIndex(c.index);
        control.SetSide(c.updater);
        EXPECT_EQ(control.MailSlot().OwnName(), c.own);
        EXPECT_EQ(control.MailSlot().PeerName(), c.peer);
    }
}

TEST(UpdaterControlTest, ControllerPressesStartAndQuitAndFollowsTheRun) {
    SlotFolder slots;
    End updater(true, 4), controller(false, 4);
    ASSERT_TRUE(controller.Open()) << controller.control->Error();
    ASSERT_TRUE(updater.Open()) << updater.control->Error();

    controller.control->SendEvent(kRemoteStart);
    controller.control->SendEvent(kRemoteStartToo);
    controller.control->SendEvent(kRemoteQuit);
    ASSERT_TRUE(updater.WaitFor(3));
    EXPECT_EQ(updater.records[0].Type, kRemoteStart);
    EXPECT_EQ(updater.records[1].Type, kRemoteStartToo);
    EXPECT_EQ(updater.records[2].Type, kRemoteQuit);

    updater.control->SendProgress(0, 42);
    updater.control->SendProgress(1, 100);
    updater.control->SendText("Program operation completed");
    updater.control->SendEvent(kRemoteEndOfRun);
    ASSERT_TRUE(controller.WaitFor(4));
    const std::vector<Received>& r = controller.records;
    EXPECT_EQ(r[0].Type, kRemoteProgress);
    EXPECT_EQ(r[0].Address, 0);
    EXPECT_EQ(r[0].Data, std::string(1, 42));
    EXPECT_EQ(r[1].Address, 1);
    EXPECT_EQ(r[1].Data, std::string(1, 100));
    EXPECT_EQ(r[2].Type, kRemoteText);
    EXPECT_EQ(r[2].Data, "Program operation completed");
    EXPECT_EQ(r[3].Type, kRemoteEndOfRun);
    EXPECT_FALSE(updater.offUiThread);
    EXPECT_FALSE(controller.offUiThread);
}

TEST(UpdaterControlTest, LongTextArrivesAsContinuedPiecesInOrder) {
    SlotFolder slots;
    End updater(true), controller(false);
    ASSERT_TRUE(controller.Open());
    ASSERT_TRUE(updater.Open());
    std::string text;
    for (int i = 0; i < 700; ++i)
        text += static_cast<char>('A' + i % 26);
    updater.control->SendText(text);
    ASSERT_TRUE(controller.WaitFor(3));
    std::string joined;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(controller.records[i].Type, kRemoteText);
        EXPECT_EQ(controller.records[i].Address, i < 2 ? kTextContinued : 0);
        joined += controller.records[i].Data;
    }
    EXPECT_EQ(joined, text);
}

TEST(UpdaterControlTest, ControllerStartedAfterTheUpdaterStillHearsIt) {
    SlotFolder slots;
    End updater(true, 2);
    // No controller yet: opening the status slot fails, which the updater ignores.
    EXPECT_FALSE(updater.control->OpenPeer());
    ASSERT_TRUE(updater.control->Start());
    updater.control->SendText("nobody hears this");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);  // a first controller, then one that replaces it
        End controller(false, 2);
        ASSERT_TRUE(controller.Open()) << controller.control->Error();
        updater.control->SendText("line " + std::to_string(round));
        ASSERT_TRUE(controller.WaitFor(1));
        EXPECT_EQ(controller.records[0].Data, "line " + std::to_string(round));
    }
}

TEST(UpdaterControlTest, SecondUpdaterWithTheSameIndexCannotCreateItsSlot) {
    SlotFolder slots;
    End first(true, 9), second(true, 9), other(true, 10);
    ASSERT_TRUE(first.Open());
    EXPECT_FALSE(second.Open());
    EXPECT_NE(second.control->Error().find("held by a running process"), std::string::npos);
    EXPECT_TRUE(other.Open());
}

TEST(UpdaterControlTest, BadInputIsHandledOneRecordPerMessage) {
    SlotFolder slots;
    End updater(true);
    ASSERT_TRUE(updater.Open());
    RawWriter raw("UpdaterControl1");
    const std::string start = BuildRemoteRecord(kRemoteStart, 0);
    const std::string quit = BuildRemoteRecord(kRemoteQuit, 0);
    std::string lowerCount = BuildRemoteRecord(kRemoteText, 0, "OKOKOKOKOK");
    lowerCount[2] = 'a';
    const std::vector<std::string> messages = {
        lowerCount,                                  // ignored
        ":00000004FD\r\n",                           // wrong checksum
        BuildRemoteRecord(7, 0),                     // type 7
        BuildRemoteRecord(0xFF, 0),                  // type 255
        "garbage\x01\xfe:zz\r\n",                    // garbage
        "",                                          // empty datagram
        std::string(64 * 1024, '7'),                 // 64 KiB of digits
        start.substr(0, 5),                          // a record split over two ...
        start.substr(5),                             // ... messages: 1
        start + quit,                                // two in one message: 2 (start)
        "",                                          // 3 (the quit left over)
        BuildRemoteRecord(kRemoteText, 0, "after"),  // 4
    };
    for (const std::string& m : messages)
        ASSERT_TRUE(raw.Write(m));
    ASSERT_TRUE(updater.WaitFor(4));
    ServeEvents(200);
    ASSERT_EQ(updater.records.size(), 4u);
    EXPECT_EQ(updater.records[0].Type, kRemoteStart);
    EXPECT_EQ(updater.records[1].Type, kRemoteStart);
    EXPECT_EQ(updater.records[2].Type, kRemoteQuit);
    EXPECT_EQ(updater.records[3].Data, "after");
    EXPECT_EQ(updater.control->HeldBytes(), 0u);
}

TEST(UpdaterControlTest, FloodOfTenThousandRecordsArrivesWholeWithBoundedMemory) {
    SlotFolder slots;
    End controller(false);
    ASSERT_TRUE(controller.Open());
    size_t maxHeld = 0;
    controller.control->OnRecord = [&](TUpdaterControl& sender, uint8_t, uint8_t count,
                                       const uint8_t* data, uint16_t address) {
        maxHeld = std::max(maxHeld, sender.HeldBytes());
        controller.records.push_back(
            {kRemoteProgress, address, std::string(reinterpret_cast<const char*>(data), count)});
    };
    constexpr int kRecords = 10000;
    // The updater side sends from its own thread here, so that this (the UI) thread serves
    // the hand-offs meanwhile; a full slot makes the sender wait for room.
    std::thread sender([] {
        TUpdaterControl updater;
        updater.SetSide(true);
        updater.OpenPeer();
        for (int i = 0; i < kRecords; ++i)
            updater.SendProgress(static_cast<uint8_t>(i % 2), static_cast<uint8_t>(i % 101));
    });
    const bool all = controller.WaitFor(kRecords);
    sender.join();
    ASSERT_TRUE(all) << controller.records.size();
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_EQ(controller.records[i].Address, i % 2) << i;
        ASSERT_EQ(controller.records[i].Data, std::string(1, static_cast<char>(i % 101))) << i;
    }
    EXPECT_LE(maxHeld, TRecordReceiver::kMaxDigits);
}

TEST(UpdaterControlTest, AllHandledOnlyOnceEveryArrivedMessageWentThroughTheStep) {
    SlotFolder slots;
    End controller(false);
    ASSERT_TRUE(controller.Open());
    EXPECT_TRUE(controller.control->AllHandled());
    {
        // A peer that sends its last records and goes.
        TUpdaterControl updater;
        updater.SetSide(true);
        updater.OpenPeer();
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(updater.SendText("line " + std::to_string(i)));
    }
    // Nothing has been served yet: the records wait in the slot or for this thread.
    EXPECT_FALSE(controller.control->AllHandled());
    ASSERT_TRUE(WaitUntil([&] { return controller.control->AllHandled(); }));
    ASSERT_EQ(controller.records.size(), 5u);
    EXPECT_EQ(controller.records[4].Data, "line 4");
}

TEST(UpdaterControlTest, DestructionWhileAMessageWaitsForTheUiThreadDoesNotHang) {
    SlotFolder slots;
    bool handled = false;
    {
        TUpdaterControl updater;
        updater.SetSide(true);
        ASSERT_TRUE(updater.Start());
        updater.OnRecord = [&](TUpdaterControl&, uint8_t, uint8_t, const uint8_t*, uint16_t) {
            handled = true;
        };
        RawWriter raw("UpdaterControl1");
        ASSERT_TRUE(raw.Write(BuildRemoteRecord(kRemoteQuit, 0)));
        // Give the thread time to read it and wait for this thread, which serves nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * TUpdaterControl::kPollMs));
    }
    EXPECT_FALSE(handled);
}
