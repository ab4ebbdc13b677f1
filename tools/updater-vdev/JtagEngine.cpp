/*
 * Simulates a TAP with one programmable-logic device. Execute splits a record type into reset, IR
 * shift, DR shift or run-test and keeps the current instruction in ir_. PROGRAM DR shifts append
 * to config_, ERASE clears it, and DONE marks it configured when it is not empty. Capture lines
 * return the IR pattern, or the data register chosen by ir_, padded to the line's length.
 */
#include "JtagEngine.h"

#include <algorithm>

#include "platform/Text.h"

bool TJtagEngine::IsJtagType(uint8_t type) {
    // Clearing the capture bit makes 0x51 and 0x41 the same operation.
    const uint8_t op = type & static_cast<uint8_t>(~kCapture);
    if (op < kReset || op > kRunTest)
        return false;
    // Only shifts can capture.
    return !(type & kCapture) || op == kShiftIr || op == kShiftDr;
}

uint16_t TJtagEngine::ConfigSum() const {
    uint32_t sum = 0;
    for (uint8_t b : config_)
        sum += b;
    return static_cast<uint16_t>(sum);
}

std::vector<uint8_t> TJtagEngine::StatusRegister() const {
    const uint16_t sum = ConfigSum();
    // Example: an empty configuration gives byte 0 = 0x02 and a sum of 0. After DONE with data
    // programmed, byte 0 = 0x01.
    return {static_cast<uint8_t>((configured_ ? 0x01 : 0x00) | (config_.empty() ? 0x02 : 0x00)),
            0x00, static_cast<uint8_t>(sum & 0xFF), static_cast<uint8_t>(sum >> 8)};
}

std::vector<uint8_t> TJtagEngine::DataRegister(size_t length) const {
    std::vector<uint8_t> dr;
    switch (ir_) {
        case kIdcode:
            dr = {static_cast<uint8_t>(idcode_), static_cast<uint8_t>(idcode_ >> 8),
                  static_cast<uint8_t>(idcode_ >> 16), static_cast<uint8_t>(idcode_ >> 24)};
            break;
        case kStatus:
            dr = StatusRegister();
            break;
        default:
            break;  // BYPASS and the write registers shift out zeros
    }
    // Pads with zeros or cuts to length: IDCODE read with a length of 2 returns only its two low
    // bytes.
    dr.resize(length, 0x00);
    return dr;
}

bool TJtagEngine::Execute(const HexRecord& rec, std::vector<uint8_t>& captured, std::string& note) {
    if (!IsJtagType(rec.Type))
        return false;
    ++lines_;
    const bool capture = rec.Type & kCapture;
    const uint8_t op = rec.Type & static_cast<uint8_t>(~kCapture);
    // The byte length is the largest of the data count, the bit count rounded up to whole bytes,
    // and 1, capped at 255. For example, 12 bits with no data give 2 bytes.
    const size_t length =
        std::min<size_t>(255, std::max<size_t>({rec.Count, (rec.Address + 7u) / 8u, 1}));
    captured.clear();
    switch (op) {
        case kReset:
            ir_ = kIdcode;
            note = "JTAG reset";
            break;
        case kRunTest:
            note = Format("JTAG run-test %u clocks", rec.Address);
            break;
        case kShiftIr: {
            // An IR shift that carries no data selects BYPASS.
            const uint8_t ir = rec.Count ? rec.Data[0] : kBypass;
            if (capture) {
                captured.assign(length, 0x00);
                captured[0] = 0x01;  // the IR capture pattern ends in binary 01
            }
            ir_ = ir;
            if (ir_ == kErase) {
                config_.clear();
                configured_ = false;
            } else if (ir_ == kDone) {
                // DONE with nothing programmed leaves the device unconfigured.
                configured_ = !config_.empty();
            }
            note = Format("JTAG IR <- %02X", ir_);
            if (ir_ == kDone)
                note += Format(" (done: %zu configuration bytes, sum %04X)", config_.size(),
                               ConfigSum());
            break;
        }
        case kShiftDr:
            if (capture)
                captured = DataRegister(length);
            if (ir_ == kProgram) {
                config_.insert(config_.end(), rec.Data, rec.Data + rec.Count);
                // Each newly appended block leaves the device unconfigured until another DONE.
                configured_ = false;
                note = Format("JTAG program %u bytes (%zu in all)", rec.Count, config_.size());
            } else {
                note = Format("JTAG DR shift, %u bits (IR %02X)", rec.Address, ir_);
            }
            break;
    }
    if (capture)
        note += " -> TDO " + BytesToHex(captured.data(), captured.size());
    return true;
}
