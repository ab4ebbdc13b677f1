#pragma once
// The services through which the processor and the managers reach the state of a run. The
// sequencer implements them; a test can implement them too. The managers never talk to each
// other or to the sequencer in any other way.

#include <cstdint>
#include <string>

class TGestProgHost {
  public:
    virtual ~TGestProgHost() = default;

    // Messages, progress and instruction flow.
    virtual void SetFinalMessage(const std::string& text) = 0;
    // index 0 = transfer bar, 1 = component bar; returns index, or 2 when index is out of range.
    virtual int SetProgressPos(int index, int32_t value) = 0;
    virtual int SetProgressMax(int index, int32_t value) = 0;
    virtual void SetInstruction(const std::string& name, const std::string& operand) = 0;
    virtual void StepAll() = 0;
    virtual void SetInstrOK(bool ok) = 0;
    virtual bool GetInstrOK() = 0;
    virtual void SetRunFailed(bool failed) = 0;
    virtual bool GetRunFailed() = 0;
    virtual void PostStatusLine(const std::string& text) = 0;
    virtual bool GetDebugMode() = 0;
    virtual void PostDebugMessage(const std::string& text) = 0;
    virtual void SetInstrBusy(bool busy) = 0;
    virtual bool GetInstrBusy() = 0;
    virtual std::string GetScriptFolder() = 0;
    virtual void SetScriptFolder(const std::string& folder) = 0;

    // Device state.
    virtual uint16_t GetDeviceType() = 0;
    virtual void SetDeviceType(uint16_t type) = 0;
    virtual bool GetSyncFlag() = 0;
    virtual void SetSyncFlag(bool flag) = 0;
    virtual void SetDeviceID(const std::string& id) = 0;
    virtual std::string GetDeviceID() = 0;
    virtual void SetBoardRevision(int32_t revision) = 0;
    virtual int32_t GetBoardRevision() = 0;
    virtual void SetDeviceFlags(int16_t flags) = 0;
    virtual int16_t GetDeviceFlags() = 0;
    virtual void SetBaudRate(uint32_t rate) = 0;
    // First character of the instruction name, or a blank.
    virtual char GetInstrLetter() = 0;
    // Second character; a blank when the name is shorter or that character is a digit.
    virtual char GetInstrSubLetter() = 0;
    virtual std::string GetInstrName() = 0;
    virtual std::string GetInstrOperand() = 0;
    virtual bool IsDeviceTypeKnown() = 0;

    // Components, version, dialog and link.
    virtual bool IsComponentChecked(const std::string& name) = 0;
    virtual bool IsComponentUnchecked(const std::string& name) = 0;
    virtual bool IsComponentListed(const std::string& name) = 0;
    virtual int ComponentIndex(const std::string& name) = 0;
    virtual void SetStatusBits(int16_t bits) = 0;
    virtual void ClearStatusBits(int16_t bits) = 0;
    virtual int16_t GetStatusBits() = 0;
    virtual uint16_t GetProductVersion() = 0;
    virtual uint16_t AskDeviceType() = 0;
    virtual void SetLinkMode(const std::string& mode) = 0;
    virtual std::string GetLinkMode() = 0;
    virtual bool SwitchLink(bool first, bool second, bool third) = 0;
};
