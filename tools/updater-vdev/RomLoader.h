#pragma once
// The microcontroller's ROM in-system-programming boot loader, the text dialogue the device
// falls back to when it has no boot monitor. "?" gives "Synchronized" CR LF; the line
// "Synchronized" gives "OK"; the crystal frequency gives "OK"; then one command per line, each
// answered with a status line ("0" = success): "A 0|1" echo (this loader never echoes),
// "U <code>" unlock, "W <address> <count>" write to RAM followed by uuencoded data lines in
// blocks of up to 20 lines, each block ended by the decimal sum of its bytes, answered "OK" or
// "RESEND", and "G <address> T|A" go, which starts code loaded by "W" (the mini boot).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DeviceData.h"
#include "DeviceEvent.h"

class TRomLoader {
  public:
    // Status codes of command replies.
    static constexpr int kSuccess = 0;
    static constexpr int kInvalidCommand = 1;
    static constexpr int kAddressError = 2;
    static constexpr int kCountError = 3;
    static constexpr int kLocked = 4;
    static constexpr int kParameterError = 5;
    static constexpr int kLinesPerBlock = 20;

    explicit TRomLoader(TDeviceData& data) : data_(data) {}

    // Back to waiting for "?", as after a reset: locked, nothing loaded.
    void Reset();
    // Forgets a line that was only partly received.
    void ResetLine() { line_.clear(); }
    bool Feed(char c, TDeviceEvent& event);

    bool Unlocked() const { return unlocked_; }
    // Bytes written to RAM by completed "W" commands.
    uint32_t LoadedBytes() const;

  private:
    enum class TStage { Autobaud, SyncLine, Crystal, Command, Data, Checksum };

    void HandleLine(TDeviceEvent& event);
    void Command(const std::string& line, TDeviceEvent& event);
    void DataLine(const std::string& line, TDeviceEvent& event);
    void ChecksumLine(const std::string& line, TDeviceEvent& event);
    bool IsLoaded(uint32_t address) const;

    TDeviceData& data_;
    TStage stage_ = TStage::Autobaud;
    std::string line_;
    bool unlocked_ = false;
    uint32_t writeAddress_ = 0;
    uint32_t writeCount_ = 0;
    uint32_t writeDone_ = 0;
    std::vector<uint8_t> block_;
    int blockLines_ = 0;
    bool blockBad_ = false;
    uint32_t blocks_ = 0;        // data blocks since the loader started, over all its writes
    bool blockAgain_ = false;    // the last block was answered RESEND: this is the same one
    uint32_t blockResends_ = 0;  // RESENDs the fault has given the current block
    std::vector<std::pair<uint32_t, uint32_t>> loaded_;  // start, length
};

// Decodes one uuencoded line (length character, then groups of four characters for three
// bytes); false for a line whose length does not match its characters.
bool UudecodeLine(const std::string& line, std::vector<uint8_t>& bytes);
