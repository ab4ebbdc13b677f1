#pragma once
// What the checker found, one finding a place: the file (relative to the installation), the
// line (1-based; 0 for the file as a whole), error or warning, and a message in the program's
// own words where the program has them. A finding reported again (another device type walking
// the same line) is kept once.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

enum class TSeverity : uint8_t { Warning, Error };

struct TFinding {
    std::string File;
    size_t Line = 0;
    TSeverity Severity = TSeverity::Error;
    std::string Message;
};

// "FILE:LINE: error|warning: message" ("FILE: ..." for the file as a whole), on one line.
std::string FindingText(const TFinding& finding);

class TFindings {
  public:
    explicit TFindings(std::string installDir = std::string());

    // path: a full path (shown relative to the installation) or already relative.
    void Add(TSeverity severity, const std::string& path, size_t line, const std::string& message);
    void Error(const std::string& path, size_t line, const std::string& message) {
        Add(TSeverity::Error, path, line, message);
    }
    void Warning(const std::string& path, size_t line, const std::string& message) {
        Add(TSeverity::Warning, path, line, message);
    }

    const std::vector<TFinding>& All() const { return findings_; }
    size_t Errors() const;
    size_t Warnings() const;
    // The path as findings show it: relative to the installation folder when inside it.
    std::string Display(const std::string& path) const;

  private:
    std::string installDir_;
    std::vector<TFinding> findings_;
    std::set<std::tuple<std::string, size_t, std::string>> seen_;
};
