#pragma once
// Follows a script as the processor would, from its entry section through every call: "Xs"
// sections of the same file, "Xf" files, and the "Dev<n>" and "Rev<n>" scripts of one device
// type and board revision. Every line reached is checked once per script folder it can meet;
// calls that can only nest for ever are found by the call stack the walk keeps, like the run's.

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Findings.h"
#include "LineCheck.h"
#include "WalkState.h"
#include "platform/IniFile.h"

class TScriptWalk {
  public:
    // An "Xs" line: the section it names, and where it stands.
    struct TSectionCall {
        std::string Section;
        std::string File;
        size_t Line = 0;
    };

    TScriptWalk(TFindings& findings, TLineCheck& lines) : findings_(findings), lines_(lines) {}

    // Walks the script file (resolved) from its section "MAIN" for one device.
    void Walk(const std::string& file, const TWalkContext& context);
    const std::vector<TSectionCall>& SectionCalls() const { return sectionCalls_; }

    // Lines a check walks at most, and calls it follows inside each other: a script made to
    // be endless (or a fuzzer's) still ends its check.
    static constexpr size_t kMaxLines = 200000;
    static constexpr size_t kMaxDepth = 200;

  private:
    struct TFrame {
        std::string File;
        std::string Section;  // lower case
        std::string Name;     // as called
        bool CanEnd = false;  // a line so far can end the section with a false result
    };

    TWalkState Section(const std::string& file, const std::string& section, TWalkState state,
                       const TWalkContext& context);
    void Flow(const TScriptLine& line, TWalkState& state, const TWalkContext& context);
    // Parsed once; lines outside any section and repeated headers reported then.
    const IniFile& Script(const std::string& file);
    // Repeated names of a section, reported the first time the section is walked.
    void CheckNames(const std::string& file, const std::string& section, const IniFile& ini);
    std::string ContextText(const TWalkContext& context, char variant) const;

    TFindings& findings_;
    TLineCheck& lines_;
    std::vector<TFrame> frames_;
    std::map<std::string, TWalkState> walked_;
    std::map<std::string, std::unique_ptr<IniFile>> scripts_;
    std::set<std::string> namesChecked_;
    std::vector<TSectionCall> sectionCalls_;
    std::set<std::tuple<std::string, size_t, std::string>> callsSeen_;
    size_t lineCount_ = 0;
    bool tooMany_ = false;
};
