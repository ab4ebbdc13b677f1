#pragma once
// The general instruction executor: the last manager of the run, taking every family that the
// synchronisation, boot upload and programming managers leave: device identification and
// checks, the script's status bits, delays, messages, the serial modem lines and the device's
// one-record commands. Each command is one record; the reply is read back as a record through
// the shared receive buffer, one look of at most 1 ms per step, so that a stop of the run is
// seen within one sequencer cycle whatever the executor waits for.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comm/ComDriverTypes.h"
#include "programming/GestProg.h"
#include "script/InstructionTable.h"

struct HexRecord;

class TGestInstCourante : public TGestProg {
  public:
    enum class TState : uint8_t {
        Idle = 0,                 // examines each new line
        SendDeviceTypeWrite = 1,  // Ds
        WaitDeviceTypeWrite = 2,  // acknowledgement of Ds
        SendDeviceTypeRead = 3,   // Dd, De
        WaitDeviceType = 4,       // reply to Dd, De
        WaitDeviceID = 5,         // reply to I
        WaitChecksum = 6,         // reply to Kd, Ke, Kf, Kg
        WaitVersion = 7,          // reply to Ud, Ue, Ug
        Delay = 8,                // a delay is running
        WaitComponent = 9,        // reply to Pd, Pp
        Unused10 = 10,            // no meaning: back to Idle
        WaitDeviceFlags = 11,     // reply to Qg
        TestDeviceFlags = 12,     // Qi, Qn
        WaitBoardRevision = 13,   // reply to R
        WaitAckStrict = 14,       // acknowledgement of E, Z, Zh
        WaitAck = 15,             // acknowledgement of most commands
        BootLoaderUnlock = 16,    // Ga: reply to the unlock line
        BootLoaderGo = 17,        // Ga: reply to the go line
        SetModemLine = 18,        // Hc, Hs
        TestModemLine = 19,       // Ht, Hz
        Unused20 = 20,            // no meaning: back to Idle
        SendOutput = 21,          // Hd, Hu
        WaitOutputAck = 22,       // acknowledgement of Hd, Hu
        SendInputQuery = 23,      // Hi
        WaitInput = 24,           // reply to Hi
        Finished = 25,            // the instruction has ended; the line is released next
    };

    // Command codes (record types) sent to the device.
    static constexpr uint8_t kCmdReset = 0x10;
    static constexpr uint8_t kCmdDeviceType = 0x15;
    static constexpr uint8_t kCmdDeviceID = 0x16;
    static constexpr uint8_t kCmdChecksum = 0x17;
    static constexpr uint8_t kCmdVersion = 0x1A;
    static constexpr uint8_t kCmdSetB = 0x1B;
    static constexpr uint8_t kCmdSetC = 0x1C;
    static constexpr uint8_t kCmdV = 0x1E;
    static constexpr uint8_t kCmdBit = 0x1F;
    static constexpr uint8_t kCmdZ = 0x20;
    static constexpr uint8_t kCmdDetect = 0x21;
    static constexpr uint8_t kCmdBoardRevision = 0x26;
    static constexpr uint8_t kCmdGb = 0x27;
    static constexpr uint8_t kCmdOutput = 0x29;
    static constexpr uint8_t kCmdInput = 0x2A;
    static constexpr uint8_t kCmdDeviceFlags = 0x2B;
    static constexpr uint8_t kCmdZh = 0x2C;
    static constexpr uint8_t kCmdGn = 0x2E;
    static constexpr uint8_t kCmdDisplayLine = 0x30;
    static constexpr uint8_t kCmdDisplayClear = 0x31;
    static constexpr uint8_t kCmdDisplayUpdate = 0x32;
    static constexpr uint8_t kCmdE = 0x7F;
    // Bg sends this byte alone, without a line end.
    static constexpr char kBreakByte = 0x17;
    // Family of the delay: the pound sign of Windows-1252.
    static constexpr char kDelayFamily = ::kDelayFamily;

    // tick: the millisecond clock of the delays; a steady clock when empty.
    explicit TGestInstCourante(TTickSource tick = {});

    void Fail(const std::string& message) override;
    void FailRun(const std::string& message) override;
    void Succeed() override;
    void Reset() override;
    void Step() override;

    TState State = TState::Idle;
    // Tick at which a running delay has passed once the clock is beyond it.
    uint32_t Deadline = 0;
    // The operand of #l split at ";".
    std::vector<std::string> Fields;

  private:
    // Claims the line by the instruction table and starts what it names.
    void Start();
    void StartDisplayLine();
    void StartFlags(char variant);
    // Sends a command with a number operand as address, or fails the instruction when the
    // operand is not one.
    void StartAddressed(uint8_t type, const std::string& dataHex, TState next);

    void Claim();
    void Send(uint8_t type, uint16_t address, const std::string& dataHex, TState next);
    void SendText(const std::string& line, bool lineEnd);
    // Ends the instruction with a result of its own (the tests); the line is released next.
    void Conclude(bool ok);
    // format with the current line's name and operand for its two "%s".
    std::string LineMessage(const char* format);
    void InvalidOperand();
    void InvalidInstruction();
    // FailRun without claiming the line: the processor then finds it unclaimed.
    void RejectUnclaimed();
    // The next record the device sent, if one is complete (waits at most 1 ms).
    const HexRecord* NextRecord();

    void WaitAcknowledge(const char* nakMessage, const char* otherMessage);
    void OnDeviceType();
    void OnDeviceID();
    void OnChecksum();
    void OnVersion();
    void OnDelay();
    void OnComponent();
    void OnDeviceFlags();
    void OnTestDeviceFlags();
    void OnBoardRevision();
    void OnBootLoader(bool go);
    void OnSetModemLine();
    void OnTestModemLine();
    void OnSendOutput();
    void OnSendInputQuery();
    void OnInput();

    TTickSource tick_;
};
