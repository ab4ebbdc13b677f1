#pragma once
// The program's remote-control channel on the real slots: TUpdaterControl on the updater side.

#include <cstdint>
#include <memory>

#include "app/RemoteChannel.h"

class TUpdaterControl;

class TUpdaterControlChannel : public TRemoteChannel {
  public:
    explicit TUpdaterControlChannel(uint8_t index);
    ~TUpdaterControlChannel() override;

    bool OpenPeer() override;
    // False with the reason on standard error: a live updater with the same index, or a slot
    // folder that is not private.
    bool Start() override;
    void SendText(const std::string& text) override;
    void SendProgress(int bar, int percent) override;
    void SendEvent(uint8_t type) override;

  private:
    std::unique_ptr<TUpdaterControl> control_;
};

// The factory main() hands to the program.
std::unique_ptr<TRemoteChannel> MakeUpdaterControlChannel(uint8_t index);
