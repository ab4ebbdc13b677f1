#pragma once
// A window of device memory (flash or RAM) at a fixed base address; bytes never written read as
// 0xFF, like erased flash.

#include <cstdint>
#include <vector>

class TMemoryWindow {
  public:
    TMemoryWindow(uint32_t base, uint32_t size) : base_(base), bytes_(size, 0xFF) {}

    uint32_t Base() const { return base_; }
    uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
    bool Contains(uint64_t address) const {
        return address >= base_ && address - base_ < bytes_.size();
    }

    void Erase();
    // False, changing nothing, when the address is outside the window.
    bool Write(uint64_t address, uint8_t value);
    uint8_t Read(uint64_t address) const;
    // Sum modulo 65536 of the first length bytes (at most the whole window).
    uint16_t Sum(uint32_t length) const;
    uint16_t Sum() const { return Sum(Size()); }
    // Number of bytes written since the last erase.
    uint32_t Written() const { return written_; }

  private:
    uint32_t base_;
    std::vector<uint8_t> bytes_;
    uint32_t written_ = 0;
};
