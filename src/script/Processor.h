#pragma once
// Walks an update script one line per step on the sequencer thread. Lines of the flow-control
// family "X" (call a section, a file, or the script of the connected device type or board
// revision) are handled here; every other line is offered to the managers through the host's
// StepAll, and the manager that claims it is stepped until it ends the instruction.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/ManualResetEvent.h"
#include "programming/GestProg.h"
#include "script/Stack.h"

class TProcessor : public TGestProg {
  public:
    enum class TState : uint8_t {
        Idle = 0,
        Fetch = 1,    // take the next line of the top section
        Execute = 2,  // a manager is executing the current line
        Leave = 3,    // the top section has ended
        Finish = 4,   // the script has ended
    };

    // Calls nested deeper than MaxDepth end the run with an error: a script that calls itself
    // without end, or two files that call each other, would otherwise grow until memory runs
    // out. A section that calls itself is also how a script polls (there is no loop
    // instruction), so the default leaves room for a million passes, at a few bytes each.
    static constexpr int32_t kMaxDepth = 1'000'000;
    int32_t MaxDepth = kMaxDepth;

    TProcessor() = default;

    // Starts a run at section of fileName. A missing file ends the run at the next step.
    void Load(const std::string& fileName, const std::string& section);
    void Step() override;
    bool IsFinished() const { return FinishedEvent.IsSet(); }

    // Where an instruction's false result ended a section: the file as found on disk, the
    // section as called, and the line as name=operand.
    struct TFalseResult {
        std::string File;
        std::string Section;
        std::string Line;
    };
    // The last false result of the run, which tells where a run that ended on one stopped.
    const std::optional<TFalseResult>& LastFalseResult() const { return lastFalseResult_; }

    TState State = TState::Idle;
    TStack Stack;
    // Signalled when the script has ended; reset by Load.
    TEvent FinishedEvent;

  private:
    void Fetch();
    void Execute();
    void Leave();
    void FlowControl(const std::string& operand);
    // Pushes a level for a flow-control line (fileName in the current script's folder when
    // inFolder); ends the run with an error when that is impossible.
    void Call(const std::string& fileName, const std::string& section, bool inFolder);
    // A failed run: back to the entry level, then the script ends.
    void Unwind();
    std::string CurrentFolder() const;

    std::optional<TFalseResult> lastFalseResult_;
    // Components whose sections have ended in this run, by name in lower case: the component
    // bar counts them, as its maximum counts the components of the list.
    std::set<std::string> componentsDone_;
};
