#include "script/Processor.h"

#include "platform/FileNames.h"
#include "platform/Text.h"
#include "script/FlowControl.h"

void TProcessor::Load(const std::string& fileName, const std::string& section) {
    Stack.Clear();
    Stack.OnScriptFolder = [this](const std::string& folder) { Host->SetScriptFolder(folder); };
    const bool loaded = Stack.Push(fileName, section);
    lastFalseResult_.reset();
    componentsDone_.clear();
    FinishedEvent.Reset();
    State = loaded ? TState::Fetch : TState::Finish;
}

void TProcessor::Step() {
    switch (State) {
        case TState::Idle:
            break;
        case TState::Fetch:
            Fetch();
            break;
        case TState::Execute:
            Execute();
            break;
        case TState::Leave:
            Leave();
            break;
        case TState::Finish:
            FinishedEvent.Set();
            State = TState::Idle;
            break;
        default:
            State = TState::Idle;
            break;
    }
}

void TProcessor::Fetch() {
    std::string name, operand;
    if (!Stack.Next(name, operand)) {
        State = TState::Leave;
        return;
    }
    Host->SetInstruction(name, operand);
    Host->SetInstrOK(false);
    Host->SetRunFailed(false);
    Host->SetFinalMessage(std::string());
    Host->PostDebugMessage(name + "=" + operand);

    const char letter = Host->GetInstrLetter();
    if (letter == ' ')
        return;
    if (letter == 'X') {
        FlowControl(operand);
        return;
    }
    Host->StepAll();
    if (Host->GetInstrBusy()) {
        State = TState::Execute;
        return;
    }
    // A line that nothing can execute is a fault of the installation: the run did not do
    // what its script says.
    Host->SetRunFailed(true);
    Host->SetFinalMessage(Format("Invalid instruction (%s=%s)", name.c_str(), operand.c_str()));
    Unwind();
}

void TProcessor::Execute() {
    Host->StepAll();
    if (Host->GetInstrBusy())
        return;
    if (Host->GetRunFailed()) {
        Unwind();
    } else if (Host->GetInstrOK()) {
        State = TState::Fetch;
    } else if (Host->IsComponentChecked(Stack.CurrentSection())) {
        // A checked component in manual mode runs to its end even past a false result.
        State = TState::Fetch;
    } else {
        lastFalseResult_ = TFalseResult{Stack.CurrentFile(), Stack.CurrentSection(),
                                        Host->GetInstrName() + "=" + Host->GetInstrOperand()};
        State = TState::Leave;
    }
}

void TProcessor::Leave() {
    const std::string section = Stack.CurrentSection();
    // Headers of the component list have no index and are not counted; a component whose
    // section ends again is counted once, so the bar only moves forward.
    if (Host->IsComponentListed(section) && Host->ComponentIndex(section) >= 0) {
        componentsDone_.insert(LowerAscii(section));
        Host->SetProgressPos(1, static_cast<int32_t>(componentsDone_.size()));
    }
    State = Stack.Pop() ? TState::Fetch : TState::Finish;
}

void TProcessor::FlowControl(const std::string& operand) {
    const std::optional<TFlowCall> call = FlowCallOf(
        Host->GetInstrSubLetter(), operand, Host->GetDeviceType(), Host->GetBoardRevision());
    if (!call)
        return;
    if (!call->File.empty())
        Call(call->File, call->Section, true);
    else if (!Host->IsComponentUnchecked(operand))
        Call(Stack.CurrentFile(), call->Section, false);
}

void TProcessor::Call(const std::string& fileName, const std::string& section, bool inFolder) {
    const std::string path = inFolder ? CurrentFolder() + fileName : fileName;
    if (Stack.Depth() >= MaxDepth) {
        Host->SetRunFailed(true);
        Host->SetFinalMessage(Format("Script calls nested too deeply (%s in %s)", section.c_str(),
                                     ResolvePath(path).c_str()));
        Unwind();
        return;
    }
    if (Stack.Push(path, section))
        return;
    // A device type or board revision without its folder, or a misspelt file: the update
    // would silently stop short, so the run fails and says which file it missed.
    Host->SetRunFailed(true);
    Host->SetFinalMessage(Format("Script file %s not found (%s=%s)", fileName.c_str(),
                                 Host->GetInstrName().c_str(), Host->GetInstrOperand().c_str()));
    Unwind();
}

void TProcessor::Unwind() {
    while (Stack.Pop()) {
    }
    State = TState::Finish;
}

std::string TProcessor::CurrentFolder() const {
    return ExtractFilePath(Stack.CurrentFile());
}
