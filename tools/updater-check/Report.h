#pragma once
// What updater-check prints: one finding a line, "FILE:LINE: error|warning: message", like a
// compiler, then the dry run's table and each failure's status lines, then a one-line summary.
// With JSON, one object a line instead: each finding, each simulated device, the summary.
// Texts are Windows-1252 bytes; they leave as UTF-8.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Findings.h"
#include "Simulation.h"

class TReport {
  public:
    struct TSummary {
        size_t Errors = 0;
        size_t Warnings = 0;
        std::vector<uint16_t> Types;
        std::vector<int32_t> Revisions;
        bool Simulated = false;
        size_t Devices = 0;
        size_t Completed = 0;
        int Status = 0;
    };

    TReport(FILE* out, bool json) : out_(out), json_(json) {}

    void Findings(const TFindings& findings);
    void Devices(const std::vector<TSimulation::TResult>& results);
    void Summary(const TSummary& summary);
    // The installation cannot be read at all.
    void Fatal(const std::string& message, int status);

    // A JSON string literal of a Windows-1252 text.
    static std::string JsonString(std::string_view text);

  private:
    FILE* out_;
    bool json_;
};
