#pragma once
// A driver on the test's main thread with a test clock and a manual poll timer, run in a
// private current directory (the driver writes its trace there), and the device end of a
// loopback UDP link.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QtTestSupport.h"
#include "SocketPeer.h"
#include "TestSupport.h"
#include "UdpOpen.h"
#include "comm/ComDriverTrace.h"
#include "comm/ComDriverUpdater.h"

// Runs the test in a private current directory, restored afterwards.
class InTempDir {
  public:
    InTempDir() {
        char buffer[PATH_MAX];
        if (::getcwd(buffer, sizeof buffer))
            saved_ = buffer;
        if (::chdir(dir_.path().c_str()) != 0)
            throw std::runtime_error("chdir");
    }
    ~InTempDir() {
        if (!saved_.empty() && ::chdir(saved_.c_str()) != 0) {
        }
    }
    const TempDir& Dir() const { return dir_; }

  private:
    std::string saved_;
    TempDir dir_;
};

class DriverTest : public ::testing::Test {
  protected:
    DriverTest() {
        TComDriverOptions options;
        options.Tick = [this] { return now; };
        options.ManualPollTimer = true;
        driver = std::make_unique<TComDriverUpdater>(options);
        driver->OnDataArrived = [this](TComDriver&) { ++arrivals; };
    }

    // Opens a UDP link to the peer.
    void OpenUdp(bool raw) {
        localPort = OpenUdpTo(*driver, peer, raw);
        ASSERT_NE(localPort, 0);
        ASSERT_TRUE(driver->IsOpen());
    }

    // The plain trace, written out first.
    std::string Trace() const {
        driver->FlushTrace();
        return UnscrambleTrace(ReadTextFile(driver->TraceFileName()));
    }

    // The peer sends text; returns once the driver has taken it (it traces every byte it
    // accepts as soon as it has handled it).
    bool Feed(const std::string& text) {
        const size_t before = Trace().size();
        peer.SendTo(localPort, text);
        return WaitUntil([&] {
            const std::string t = Trace();
            return t.size() >= before + text.size() &&
                   t.compare(t.size() - text.size(), text.size(), text) == 0;
        });
    }

    InTempDir cwd;
    uint32_t now = 5000;
    std::unique_ptr<TComDriverUpdater> driver;
    UdpPeer peer;
    uint16_t localPort = 0;
    int arrivals = 0;
};
