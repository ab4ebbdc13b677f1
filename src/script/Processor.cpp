#include "script/Processor.h"

#include "platform/FileNames.h"
#include "platform/Text.h"
#include "script/FlowControl.h"

void TProcessor::Load(const std::string& fileName, const std::string& section) {
    Stack.Clear();
    Stack.OnScriptFolder = [this](const std::string& folder) { Host->SetScriptFolder(folder); };
    const bool loaded = Stack.Push(fileName, section);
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
    Host->SetFinalMessage(Format("Invalid instruction (%s=%s)", name.c_str(), operand.c_str()));
    State = TState::Finish;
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
        State = TState::Leave;
    }
}

void TProcessor::Leave() {
    const std::string section = Stack.CurrentSection();
    if (Host->IsComponentListed(section)) {
        // Headers of the component list have no index; the bar then stays where it is.
        const int index = Host->ComponentIndex(section);
        if (index >= 0)
            Host->SetProgressPos(1, index);
    }
    State = Stack.Pop() ? TState::Fetch : TState::Finish;
}

void TProcessor::FlowControl(const std::string& operand) {
    const std::optional<TFlowCall> call = FlowCallOf(
        Host->GetInstrSubLetter(), operand, Host->GetDeviceType(), Host->GetBoardRevision());
    if (!call)
        return;
    if (!call->File.empty())
        Call(CurrentFolder() + call->File, call->Section);
    else if (!Host->IsComponentUnchecked(operand))
        Call(Stack.CurrentFile(), call->Section);
}

void TProcessor::Call(const std::string& fileName, const std::string& section) {
    if (Stack.Depth() >= MaxDepth) {
        Host->SetRunFailed(true);
        Host->SetFinalMessage(Format("Script calls nested too deeply (%s in %s)", section.c_str(),
                                     ResolvePath(fileName).c_str()));
        Unwind();
        return;
    }
    // A target that does not exist ends the run without a message.
    if (!Stack.Push(fileName, section))
        State = TState::Finish;
}

void TProcessor::Unwind() {
    while (Stack.Pop()) {
    }
    State = TState::Finish;
}

std::string TProcessor::CurrentFolder() const {
    return ExtractFilePath(Stack.CurrentFile());
}
