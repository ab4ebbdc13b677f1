#pragma once
// A manager under test against a real receive buffer whose driver is open on UDP to a device
// end on 127.0.0.1. The device end is a function of the test: it gets every datagram the
// manager sends and returns the reply (possibly nothing), which travels back over the socket
// to the driver. Deadlines run on a test clock that only the test moves. Link switches keep the
// one UDP link open and set the driver's raw or report mode as the sequencer's profiles would.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestHost.h"
#include "TestSupport.h"
#include "comm/SocketPeer.h"
#include "comm/UdpOpen.h"
#include "programming/ComBuffer.h"
#include "programming/GestProg.h"

// The sequencer's link profiles, as far as a UDP link has them: raw or report mode.
class LinkHost : public TestHost {
  public:
    TCombuffer* Buffer = nullptr;
    bool SwitchLink(bool first, bool second, bool third) override {
        const bool result = TestHost::SwitchLink(first, second, third);
        if (Buffer) {
            Buffer->Driver().SetRawMode(first || third);
            Buffer->Clear();
        }
        return result;
    }
};

class ManagerFixture : public ::testing::Test {
  protected:
    using TDevice = std::function<std::string(const std::string& received)>;

    ManagerFixture() {
        TComDriverOptions options;
        options.ManualPollTimer = true;
        buffer = std::make_unique<TCombuffer>(options);
        host.Buffer = buffer.get();
        host.ScriptFolder = dir.path();
    }

    void SetUp() override {
        localPort = OpenUdpTo(buffer->Driver(), peer, true);
        ASSERT_NE(localPort, 0);
    }

    void Attach(TGestProg& manager) {
        manager.ComBuffer = buffer.get();
        manager.Host = &host;
        host.Managers = {&manager};
    }

    // Publishes a line as the processor does and offers it once; true when it was claimed.
    bool Begin(const std::string& name, const std::string& operand) {
        host.Offer(name, operand);
        Serve();
        return host.InstrBusy;
    }

    // One step of the run: the device end answers what came, the driver delivers, the
    // managers step.
    void Step() {
        Serve();
        host.StepAll();
        Serve();
    }

    // Steps while the line is held, until condition holds; false when it does not within a
    // generous bound (normally a few steps).
    bool StepUntil(const std::function<bool()>& condition, int boundMs = 10000) {
        QDeadlineTimer deadline(boundMs);
        while (!condition()) {
            if (deadline.hasExpired() || !host.InstrBusy)
                return condition();
            Step();
        }
        return true;
    }

    bool StepUntilReleased(int boundMs = 10000) {
        QDeadlineTimer deadline(boundMs);
        while (host.InstrBusy && !deadline.hasExpired())
            Step();
        return !host.InstrBusy;
    }

    // A fixed number of steps, for checks that something does not happen.
    void Steps(int count) {
        for (int i = 0; i < count && host.InstrBusy; ++i)
            Step();
    }

    // Lets the device end answer what it received and the driver deliver the replies.
    void Serve() {
        for (int round = 0; round < 3; ++round) {
            bool any = false;
            while (peer.HasDatagram()) {
                const std::string got = peer.Receive(0);
                received.push_back(got);
                any = true;
                const std::string reply = device ? device(got) : std::string();
                if (!reply.empty())
                    peer.SendTo(localPort, reply);
            }
            QCoreApplication::processEvents();
            if (!any)
                break;
        }
    }

    // Everything received by the device end, in order, as one text.
    std::string Received() const {
        std::string all;
        for (const std::string& r : received)
            all += r;
        return all;
    }

    std::string WriteFile(const std::string& name, const std::string& text) {
        WriteTextFile(dir / name, text);
        return dir / name;
    }

    TempDir dir;
    uint32_t now = 1000;
    LinkHost host;
    std::unique_ptr<TCombuffer> buffer;
    UdpPeer peer;
    uint16_t localPort = 0;
    TDevice device;
    std::vector<std::string> received;
};
