#pragma once
// One script line of any family but "X", checked as a run would take it: which manager claims
// it (by the managers' own claim functions, in the run's order), whether its operand is one
// that instruction reads, and the data file it names.

#include "DataFileCheck.h"
#include "Findings.h"
#include "InstallationCheck.h"
#include "WalkState.h"
#include "programming/ManagerClaims.h"
#include "script/InstructionTable.h"

class TLineCheck {
  public:
    TLineCheck(TFindings& findings, TDataFileCheck& data, const TInstallationCheck& installation)
        : findings_(findings), data_(data), installation_(installation) {}

    // True when the line can end its section with a false result on a device that answers
    // (a test), which is what lets a section that calls itself stop.
    bool Check(const TScriptLine& line, const TWalkContext& context, TWalkState& state);

  private:
    bool Sync(const TScriptLine& line, TGestSyncState first);
    bool Executor(const TScriptLine& line, TInstAction action, const TWalkContext& context,
                  TWalkState& state);
    // The data file of a file instruction, resolved; nothing (reported) when a run cannot
    // load it.
    std::optional<std::string> DataFile(const TScriptLine& line, const TWalkState& state);
    void Unclaimed(const TScriptLine& line);
    void InvalidOperand(const TScriptLine& line, const std::string& why);
    // A hexadecimal operand that reads as 0 because it is none.
    void NotHex(const TScriptLine& line);
    void Checksum(const TScriptLine& line, const TWalkState& state);
    void BoardRevision(const TScriptLine& line, const TWalkContext& context,
                       const TWalkState& state);
    std::string FolderName(const std::string& folder) const;

    TFindings& findings_;
    TDataFileCheck& data_;
    const TInstallationCheck& installation_;
};
