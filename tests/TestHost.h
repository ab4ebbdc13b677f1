/*
 * Implements the run-host interface with plain public fields, so a test sets what the processor
 * and managers read and inspects what they write. Offer is the main entry point. It publishes an
 * instruction name and operand, clears the OK, failure and final-message state, and steps each
 * manager in Managers in order. It then reports the busy flag as the managers left it. Final
 * messages and posted status lines both collect in StatusLines, which Posted searches. Component
 * lookups ignore ASCII case, and checked or unchecked answers need ManualMode.
 */
#pragma once
// A run host for unit tests of the processor and the managers: plain fields instead of the
// sequencer's thread and window, every posted line recorded.

#include <cctype>
#include <string>
#include <vector>

#include "programming/GestProg.h"
#include "programming/GestProgHost.h"

class TestHost : public TGestProgHost {
  public:
    // What StepAll steps, in order (the sequencer's manager list).
    std::vector<TGestProg*> Managers;

    // Last text given to SetFinalMessage; Offer clears it before stepping the managers.
    std::string FinalMessage;
    // Index 0 and 1 are the two progress bars; SetProgressPos and SetProgressMax store nothing for
    // any other index.
    int32_t ProgressPos[2] = {0, 0};
    int32_t ProgressMax[2] = {0, 0};
    std::string InstrName, InstrOperand;
    // Offer resets InstrOK and RunFailed but not InstrBusy, so a claim stays visible until a
    // manager clears the flag.
    bool InstrOK = false, RunFailed = false, InstrBusy = false, DebugMode = false;
    std::string ScriptFolder;
    uint16_t DeviceType = 0;
    bool SyncFlag = false;
    std::string DeviceID;
    int32_t BoardRevision = 0;
    int16_t DeviceFlags = 0;
    uint32_t BaudRate = 0;
    // Starts true, so IsDeviceTypeKnown reports a known type unless a test says otherwise.
    bool DeviceTypeKnown = true;
    // Components: name -> checked; ManualMode decides whether checks count.
    std::vector<std::pair<std::string, bool>> Components;
    bool ManualMode = false;
    // Accumulated mask: SetStatusBits ORs bits in and ClearStatusBits masks them out, so setting
    // 0x3 then clearing 0x1 leaves 0x2.
    int16_t StatusBits = 0;
    uint16_t ProductVersion = 0x0100;
    // The answer AskDeviceType gives; asking also stores it in DeviceType.
    uint16_t AskedType = 0;
    std::string LinkMode;
    // What every SwitchLink call returns.
    bool LinkResult = true;
    // One entry per SwitchLink call, its three flags as digits: (true, false, true) is recorded as
    // "101".
    std::vector<std::string> SwitchCalls;
    std::vector<std::string> StatusLines;
    std::vector<std::string> DebugLines;

    // Publishes a line as the processor does and offers it once to the managers; true when
    // one of them claimed it.
    bool Offer(const std::string& name, const std::string& operand) {
        // Published first because managers read the letter, sub-letter and operand through the
        // getters during their Step.
        SetInstruction(name, operand);
        InstrOK = false;
        RunFailed = false;
        FinalMessage.clear();
        // Every manager is stepped even after one has claimed the line; the result only reflects
        // the busy flag they leave behind.
        StepAll();
        return InstrBusy;
    }
    // Whether line was posted to the status lines.
    bool Posted(const std::string& line) const {
        for (const std::string& s : StatusLines)
            if (s == line)
                return true;
        return false;
    }

    void SetFinalMessage(const std::string& text) override {
        FinalMessage = text;
        // An empty final message is stored but not posted, so clearing it adds no blank status
        // line.
        if (!text.empty())
            StatusLines.push_back(text);
    }
    int SetProgressPos(int index, int32_t value) override {
        // An out-of-range index returns 2 and stores nothing; a valid one returns the index
        // itself.
        if (index < 0 || index >= 2)
            return 2;
        ProgressPos[index] = value;
        return index;
    }
    int SetProgressMax(int index, int32_t value) override {
        if (index < 0 || index >= 2)
            return 2;
        ProgressMax[index] = value;
        return index;
    }
    void SetInstruction(const std::string& name, const std::string& operand) override {
        InstrName = name;
        InstrOperand = operand;
    }
    void StepAll() override {
        for (TGestProg* m : Managers)
            m->Step();
    }
    void SetInstrOK(bool ok) override { InstrOK = ok; }
    bool GetInstrOK() override { return InstrOK; }
    void SetRunFailed(bool failed) override { RunFailed = failed; }
    bool GetRunFailed() override { return RunFailed; }
    void PostStatusLine(const std::string& text) override { StatusLines.push_back(text); }
    bool GetDebugMode() override { return DebugMode; }
    void PostDebugMessage(const std::string& text) override { DebugLines.push_back(text); }
    void SetInstrBusy(bool busy) override { InstrBusy = busy; }
    bool GetInstrBusy() override { return InstrBusy; }
    std::string GetScriptFolder() override { return ScriptFolder; }
    void SetScriptFolder(const std::string& folder) override { ScriptFolder = folder; }
    uint16_t GetDeviceType() override { return DeviceType; }
    void SetDeviceType(uint16_t type) override { DeviceType = type; }
    bool GetSyncFlag() override { return SyncFlag; }
    void SetSyncFlag(bool flag) override { SyncFlag = flag; }
    void SetDeviceID(const std::string& id) override { DeviceID = id; }
    std::string GetDeviceID() override { return DeviceID; }
    void SetBoardRevision(int32_t revision) override { BoardRevision = revision; }
    int32_t GetBoardRevision() override { return BoardRevision; }
    void SetDeviceFlags(int16_t flags) override { DeviceFlags = flags; }
    int16_t GetDeviceFlags() override { return DeviceFlags; }
    void SetBaudRate(uint32_t rate) override { BaudRate = rate; }
    // First character of the instruction name, or a space for an empty name.
    char GetInstrLetter() override { return InstrName.empty() ? ' ' : InstrName[0]; }
    char GetInstrSubLetter() override {
        // The second character counts as sub-letter only when it is not a digit: "Xs1" gives 's',
        // while "F1" and one-letter names give a space.
        if (InstrName.size() < 2 || (InstrName[1] >= '0' && InstrName[1] <= '9'))
            return ' ';
        return InstrName[1];
    }
    std::string GetInstrName() override { return InstrName; }
    std::string GetInstrOperand() override { return InstrOperand; }
    bool IsDeviceTypeKnown() override { return DeviceTypeKnown; }
    bool IsComponentChecked(const std::string& name) override {
        const auto* c = Find(name);
        // Without ManualMode no component counts as checked, whatever its mark.
        return ManualMode && c && c->second;
    }
    bool IsComponentUnchecked(const std::string& name) override {
        const auto* c = Find(name);
        // Unchecked likewise needs ManualMode, so outside it a listed component is neither checked
        // nor unchecked.
        return ManualMode && c && !c->second;
    }
    // Listing ignores ManualMode and the mark; any case-insensitive name match counts.
    bool IsComponentListed(const std::string& name) override { return Find(name) != nullptr; }
    // Position of the first case-insensitive match, or -1 when the name is absent.
    int ComponentIndex(const std::string& name) override {
        for (size_t i = 0; i < Components.size(); ++i)
            if (Same(Components[i].first, name))
                return static_cast<int>(i);
        return -1;
    }
    void SetStatusBits(int16_t bits) override {
        StatusBits = static_cast<int16_t>(StatusBits | bits);
    }
    void ClearStatusBits(int16_t bits) override {
        StatusBits = static_cast<int16_t>(StatusBits & ~bits);
    }
    int16_t GetStatusBits() override { return StatusBits; }
    uint16_t GetProductVersion() override { return ProductVersion; }
    // Goes through SetDeviceType so the stored DeviceType and the returned answer always agree.
    uint16_t AskDeviceType() override {
        SetDeviceType(AskedType);
        return DeviceType;
    }
    void SetLinkMode(const std::string& mode) override { LinkMode = mode; }
    std::string GetLinkMode() override { return LinkMode; }
    bool SwitchLink(bool first, bool second, bool third) override {
        SwitchCalls.push_back(std::string(first ? "1" : "0") + (second ? "1" : "0") +
                              (third ? "1" : "0"));
        return LinkResult;
    }

  private:
    // Lengths must match first; bytes are passed to std::tolower as unsigned char, which keeps
    // values above 127 in its allowed range.
    static bool Same(const std::string& a, const std::string& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
    // Returns a pointer into Components that is valid until the vector changes; with duplicate
    // names the first one wins.
    const std::pair<std::string, bool>* Find(const std::string& name) const {
        for (const auto& c : Components)
            if (Same(c.first, name))
                return &c;
        return nullptr;
    }
};
