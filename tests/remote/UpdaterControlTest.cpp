#include "remote/UpdaterControl.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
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
    // Writes, trying again while the slot is full (a reader takes a message now and then);
    // false when it stays full for a generous bound, or the slot is gone.
    bool WriteWhenRoom(const std::string& message) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        TMailSlot::TSend sent;
        while ((sent = writer_.Send(message)) == TMailSlot::TSend::Full &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return sent == TMailSlot::TSend::Sent;
    }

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
        ASSERT_TRUE(raw.WriteWhenRoom(m));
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
    // the hand-offs meanwhile; what finds the slot full waits for room in the sender.
    std::thread sender([] {
        TUpdaterControl updater;
        updater.SetSide(true);
        updater.OpenPeer();
        for (int i = 0; i < kRecords; ++i)
            updater.SendText(std::to_string(i));
    });
    const bool all = controller.WaitFor(kRecords);
    sender.join();
    ASSERT_TRUE(all) << controller.records.size();
    for (int i = 0; i < kRecords; ++i)
        ASSERT_EQ(controller.records[i].Data, std::to_string(i)) << i;
    EXPECT_LE(maxHeld, TRecordReceiver::kMaxDigits);
}

// The controller's slot as a controller that has paused (stopped, or its output held up)
// leaves it: nobody reads it until the test does.
class PausedController {
  public:
    PausedController() {
        slot_.SetOwnName(TUpdaterControl::StatusSlotName(1));
        created_ = slot_.CreateOwn();
    }
    bool Created() const { return created_; }
    // Everything waiting now, decoded, one record per message.
    std::vector<Received> Take() {
        std::vector<Received> records;
        std::string message;
        while (slot_.Read(message)) {
            HexRecord r;
            TRecordReceiver receiver;
            if (receiver.Receive(message, r))
                records.push_back({r.Type, r.Address,
                                   std::string(reinterpret_cast<const char*>(r.Data), r.Count)});
        }
        return records;
    }

  private:
    TMailSlot slot_;
    bool created_ = false;
};

TEST(UpdaterControlTest, TextsAndTheEndWaitForAPausedControllerWhileOnlyTheLatestBarsGo) {
    SlotFolder slots;
    PausedController controller;
    ASSERT_TRUE(controller.Created());
    TUpdaterControl updater;
    updater.SetSide(true);
    updater.OpenPeer();
    ASSERT_TRUE(updater.Start()) << updater.Error();
    // Far more than the slot holds, none of them waiting for the controller.
    constexpr int kLines = 300;
    for (int i = 0; i < kLines; ++i) {
        ASSERT_TRUE(updater.SendText("line " + std::to_string(i)));
        ASSERT_TRUE(updater.SendProgress(0, static_cast<uint8_t>(i % 101)));
    }
    ASSERT_TRUE(updater.SendEvent(kRemoteEndOfRun));
    ASSERT_TRUE(updater.SendText("Program operation completed"));
    ASSERT_TRUE(updater.SendProgress(0, 0));
    ASSERT_TRUE(updater.SendProgress(1, 0));
    EXPECT_GT(updater.Waiting(), 0u);

    // The controller goes on: the updater's thread hands it the rest as it takes them.
    std::vector<Received> records;
    ASSERT_TRUE(WaitUntil([&] {
        for (Received& r : controller.Take())
            records.push_back(std::move(r));
        return records.size() >= 2 && records.back().Type == kRemoteProgress &&
               records.back().Address == 1;
    })) << records.size();
    std::vector<std::string> texts;
    int lastTransfer = -1;
    for (const Received& r : records) {
        if (r.Type == kRemoteText)
            texts.push_back(r.Data);
        else if (r.Type == kRemoteEndOfRun)
            texts.push_back("end");
        else if (r.Address == 0)
            lastTransfer = static_cast<uint8_t>(r.Data[0]);
    }
    ASSERT_EQ(texts.size(), kLines + 2u);
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(texts[i], "line " + std::to_string(i));
    EXPECT_EQ(texts[kLines], "end");
    EXPECT_EQ(texts[kLines + 1], "Program operation completed");
    EXPECT_EQ(lastTransfer, 0);
    EXPECT_EQ(updater.Lost(), 0u);
    EXPECT_EQ(updater.Waiting(), 0u);
}

TEST(UpdaterControlTest, WhatWaitsIsGivenUpOnceTheControllerTookNothingForThePatience) {
    SlotFolder slots;
    PausedController controller;
    ASSERT_TRUE(controller.Created());
    int64_t now = 1000;
    TUpdaterControl updater;
    updater.SetClock([&now] { return now; });
    updater.SetSide(true);
    updater.OpenPeer();
    int sent = 0;
    while (updater.Waiting() == 0)
        ASSERT_TRUE(updater.SendText("line " + std::to_string(sent++)));
    ASSERT_TRUE(updater.SendText("waits"));
    const size_t waiting = updater.Waiting();

    now += TUpdaterControl::kPatienceMs - 1;
    EXPECT_FALSE(updater.Pump());
    EXPECT_EQ(updater.Waiting(), waiting);
    EXPECT_EQ(updater.Lost(), 0u);
    now += 1;
    EXPECT_TRUE(updater.Pump());
    EXPECT_EQ(updater.Waiting(), 0u);
    EXPECT_EQ(updater.Lost(), waiting);
    // Still nothing taken: later texts are given up at once, and so leaving waits for nothing.
    EXPECT_FALSE(updater.SendText("given up"));
    updater.Flush();

    // Once the controller reads again, texts go through as before.
    EXPECT_EQ(controller.Take().size(), static_cast<size_t>(sent - 1));
    EXPECT_TRUE(updater.SendText("heard"));
    const std::vector<Received> after = controller.Take();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].Data, "heard");
}

TEST(UpdaterControlTest, LeavingWaitsForAControllerThatTakesNothingNoLongerThanThePatience) {
    SlotFolder slots;
    PausedController controller;
    ASSERT_TRUE(controller.Created());
    // Every look at the clock is a second later.
    int64_t now = 0;
    TUpdaterControl updater;
    updater.SetClock([&now] { return now += 1000; });
    updater.SetSide(true);
    updater.OpenPeer();
    for (int bar = 0; bar < 2; ++bar)
        for (int i = 0; i < 100; ++i)
            updater.SendProgress(static_cast<uint8_t>(bar), static_cast<uint8_t>(i));
    EXPECT_FALSE(updater.Pump());
    updater.Flush();
    EXPECT_TRUE(updater.Pump());
    EXPECT_LE(now, 2 * TUpdaterControl::kPatienceMs);
}

TEST(UpdaterControlTest, ControllerReadsOnWhileItsUiThreadIsHeldUp) {
    SlotFolder slots;
    End controller(false);
    ASSERT_TRUE(controller.Open());
    RawWriter raw(TUpdaterControl::StatusSlotName(1));
    // This (the UI) thread serves nothing while it writes: a controller whose reading waited
    // for it would leave the slot full after a few records.
    constexpr int kRecords = 500;
    for (int i = 0; i < kRecords; ++i)
        ASSERT_TRUE(raw.WriteWhenRoom(BuildRemoteRecord(kRemoteText, 0, std::to_string(i))))
            << "record " << i;
    ASSERT_TRUE(controller.WaitFor(kRecords));
    for (int i = 0; i < kRecords; ++i)
        ASSERT_EQ(controller.records[i].Data, std::to_string(i));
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
