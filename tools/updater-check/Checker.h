#pragma once
// The static check of an installation, no device needed: the installation files as the
// program loads them, then every script reachable from the main script and the read-ID script
// for each device type and board revision, the data files they name, and the component list
// against the scripts' calls.

#include <cstdint>
#include <string>
#include <vector>

#include "DataFileCheck.h"
#include "Findings.h"

class TChecker {
  public:
    struct TOptions {
        std::string InstallDir;
        // A script to check instead of the main script (a run's [ScriptFile]).
        std::string Script;
        TDataFileCheck::TFlash Flash;
        // Only these device types and board revisions; all when empty.
        std::vector<uint16_t> Types;
        std::vector<int32_t> Revisions;
    };
    // A device the walk checked, which a simulation can play.
    struct TDevice {
        uint16_t Type = 0;
        int32_t Revision = 0;
    };

    explicit TChecker(TOptions options);

    // False when the installation cannot be read at all (FatalMessage says why).
    bool Run();
    const std::string& FatalMessage() const { return fatal_; }
    const TFindings& Findings() const { return findings_; }
    // The installation folder as an absolute path.
    const std::string& InstallDir() const { return installDir_; }
    // The script checked instead of the main script, as an absolute path; empty for none.
    const std::string& Script() const { return script_; }
    const std::vector<uint16_t>& Types() const { return types_; }
    const std::vector<int32_t>& Revisions() const { return revisions_; }
    // Every device type with every board revision (revision 0 when there is none).
    std::vector<TDevice> Devices() const;

  private:
    TOptions options_;
    std::string installDir_;
    TFindings findings_;
    std::string fatal_;
    std::string script_;
    std::vector<uint16_t> types_;
    std::vector<int32_t> revisions_;
};
