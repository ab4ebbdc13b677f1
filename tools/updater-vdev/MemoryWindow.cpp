/*
 * Backs flash or RAM with a byte vector indexed by address minus base. Erase refills it with 0xFF
 * and restarts the write count.
 */
#include "MemoryWindow.h"

#include <algorithm>

void TMemoryWindow::Erase() {
    std::fill(bytes_.begin(), bytes_.end(), 0xFF);
    written_ = 0;
}

bool TMemoryWindow::Write(uint64_t address, uint8_t value) {
    if (!Contains(address))
        return false;
    bytes_[address - base_] = value;
    // Every write is counted, so writing one address twice counts two.
    ++written_;
    return true;
}

uint8_t TMemoryWindow::Read(uint64_t address) const {
    return Contains(address) ? bytes_[address - base_] : 0xFF;
}

uint16_t TMemoryWindow::Sum(uint32_t length) const {
    const size_t n = std::min<size_t>(length, bytes_.size());
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += bytes_[i];
    return static_cast<uint16_t>(sum);
}
