#pragma once
// The boot monitor's JTAG engine with one programmable-logic device on the chain. Command lines
// are records: 0x40 TAP reset, 0x41 shift IR, 0x42 shift DR, 0x43 run-test (address = clock
// count); bit 0x10 of the type (0x51, 0x52) asks for the shifted-out TDO bits. Shift lines carry
// the TDI bits in their data, least significant bit of the first byte first, and the bit count
// in the address field. Instructions (8-bit IR): 0x01 IDCODE, 0x0A PROGRAM (DR data is appended
// to the configuration), 0x0B STATUS, 0x0D ERASE, 0x0F DONE, 0xFF BYPASS.

#include <cstdint>
#include <string>
#include <vector>

#include "programming/IntelHex.h"

class TJtagEngine {
  public:
    static constexpr uint8_t kReset = 0x40;
    static constexpr uint8_t kShiftIr = 0x41;
    static constexpr uint8_t kShiftDr = 0x42;
    static constexpr uint8_t kRunTest = 0x43;
    static constexpr uint8_t kCapture = 0x10;

    static constexpr uint8_t kIdcode = 0x01;
    static constexpr uint8_t kProgram = 0x0A;
    static constexpr uint8_t kStatus = 0x0B;
    static constexpr uint8_t kErase = 0x0D;
    static constexpr uint8_t kDone = 0x0F;
    static constexpr uint8_t kBypass = 0xFF;

    explicit TJtagEngine(uint32_t idcode) : idcode_(idcode) {}

    static bool IsJtagType(uint8_t type);
    // Runs one command line. For a capture line, captured receives the TDO bytes. False for a
    // type that is not a JTAG operation. note describes what happened.
    bool Execute(const HexRecord& rec, std::vector<uint8_t>& captured, std::string& note);

    // STATUS register: byte 0 bit 0 configured, bit 1 empty; byte 1 zero; bytes 2 and 3 the
    // configuration sum, low byte first.
    std::vector<uint8_t> StatusRegister() const;
    uint16_t ConfigSum() const;
    const std::vector<uint8_t>& Config() const { return config_; }
    bool Configured() const { return configured_; }
    uint8_t Instruction() const { return ir_; }
    uint32_t Lines() const { return lines_; }

  private:
    std::vector<uint8_t> DataRegister(size_t length) const;

    uint32_t idcode_;
    uint8_t ir_ = kIdcode;
    std::vector<uint8_t> config_;
    bool configured_ = false;
    uint32_t lines_ = 0;
};
