/*
 * Drives TProcessor through INI-style scripts with fake managers and a recording host, checking
 * which lines run and how a run ends. The processor fetches each line of the current section and
 * publishes its name and operand to the host. It then waits while a manager claims and completes
 * the line, while X-family lines instead call a section, another file, or a device or revision
 * script, pushing a level onto its stack. A false result ends the current section and returns to
 * the caller, ending the run only at MAIN, unless a checked component runs in manual mode; a run
 * failure unwinds every level. Fixtures share one host between the processor and the managers, and
 * step until IsFinished within a bound so a hung run fails instead of looping.
 */
#include "script/Processor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TestHost.h"
#include "TestSupport.h"
#include "platform/Text.h"

namespace {

// Installation files end their lines with CR LF; tests write "\n" for readability.
std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Only LF gets a CR before it, so "a\nb" becomes "a\r\nb", and a CR already present is
        // kept as it is.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// A manager that claims every instruction of its family letter. The operand says how the
// instruction ends: "ok", "fail" (false result) or "run" (the run fails), optionally followed
// by ":" and the message. It works WorkSteps steps before ending, like a device exchange.
class FakeManager : public TGestProg {
  public:
    FakeManager(char letter, std::vector<std::string>* log) : letter_(letter), log_(log) {}

    // State 0 waits for a free instruction of its own letter and claims it by setting busy; state
    // 1 counts steps up to WorkSteps and then sets the result; the next step clears busy and goes
    // back to state 0. With WorkSteps 1 an instruction takes a claiming step, a result step and a
    // releasing step.
    void Step() override {
        switch (state_) {
            case 0:
                // A claim by another manager or a line of another family leaves this one waiting,
                // so the three fakes can share one host.
                if (Host->GetInstrBusy() || Host->GetInstrLetter() != letter_)
                    return;
                Host->SetInstrBusy(true);
                // Logged as "name=operand", for example "B1=ok:one", which is the form the
                // expected logs use.
                log_->push_back(Host->GetInstrName() + "=" + Host->GetInstrOperand());
                steps_ = 0;
                state_ = 1;
                return;
            case 1: {
                // steps_ restarts at zero on each claim; with WorkSteps 3 the result comes on the
                // third step after the claim.
                if (++steps_ < WorkSteps)
                    return;
                const std::string operand = Host->GetInstrOperand();
                const size_t colon = operand.find(':');
                // Without a colon, npos makes substr take the whole operand and the message stays
                // empty, so "fail" fails with no message.
                const std::string verb = operand.substr(0, colon);
                const std::string message =
                    colon == std::string::npos ? std::string() : operand.substr(colon + 1);
                // SucceedFirst is checked before the verb, so a polling test can hold an input
                // true for a fixed number of passes even though the operand says "fail".
                if (SucceedFirst > 0) {
                    --SucceedFirst;
                    Succeed();
                } else if (verb == "fail")
                    Fail(message);
                else if (verb == "run")
                    FailRun(message);
                else
                    Succeed();
                state_ = 2;
                return;
            }
            default:
                // Busy is only cleared on the step after the result was set.
                Host->SetInstrBusy(false);
                state_ = 0;
                return;
        }
    }

    int WorkSteps = 1;
    // This many instructions succeed first, whatever their operand says.
    int SucceedFirst = 0;

  private:
    char letter_;
    std::vector<std::string>* log_;
    int state_ = 0;
    int steps_ = 0;
};

// The test host with header entries in the component list and a record of bar 1.
class ProcessorHost : public TestHost {
  public:
    std::vector<std::string> Headers;
    std::vector<int32_t> ComponentBar;

    // A listed header gets -1, the same answer as a name that is no component, so its section
    // never moves the component bar; names compare without regard to case.
    int ComponentIndex(const std::string& name) override {
        for (const auto& header : Headers)
            if (SameText(header, name))
                return -1;
        return TestHost::ComponentIndex(name);
    }
    // Only index 1, the component bar, is recorded; the call then goes on to TestHost, so
    // ProgressPos still updates.
    int SetProgressPos(int index, int32_t value) override {
        if (index == 1)
            ComponentBar.push_back(value);
        return TestHost::SetProgressPos(index, value);
    }
};

class ProcessorTest : public ::testing::Test {
  protected:
    // The processor and all three managers point at the one host, which is how a published line
    // reaches the managers and their results reach the processor.
    ProcessorTest() {
        host.Managers = {&bManager, &tManager, &delayManager};
        for (TGestProg* m :
             {static_cast<TGestProg*>(&processor), static_cast<TGestProg*>(&bManager),
              static_cast<TGestProg*>(&tManager), static_cast<TGestProg*>(&delayManager)})
            m->Host = &host;
    }

    // Converts the text to CR LF and returns the full path, which Load and the path comparisons
    // use.
    std::string Write(const std::string& name, const std::string& text) {
        WriteTextFile(dir / name, Crlf(text));
        return dir / name;
    }

    // Loads fileName at "MAIN" and steps until the run has finished (bounded).
    void Run(const std::string& fileName) {
        processor.Load(fileName, "MAIN");
        RunToEnd();
    }
    void RunToEnd() {
        // The 100000-step bound turns a hang into a failed assertion, and a finished run must have
        // gone back to Idle.
        for (int i = 0; i < 100000 && !processor.IsFinished(); ++i)
            processor.Step();
        ASSERT_TRUE(processor.IsFinished());
        EXPECT_EQ(processor.State, TProcessor::TState::Idle);
    }

    TempDir dir;
    ProcessorHost host;
    std::vector<std::string> log;
    FakeManager bManager{'B', &log};
    FakeManager tManager{'T', &log};
    // The delay family uses this byte as its letter, as the case DelayFamilyByteIsAFamilyLetter
    // checks.
    FakeManager delayManager{'\xA3', &log};
    TProcessor processor;
};

// ---------------------------------------------------------------------------------------------
// Whole scripts: what runs, and how the run ends.

struct Component {
    std::string name;
    bool checked;
};

// One whole-script case: the files to write, the mode and components, then the expected log and
// end state of the host.
struct ScriptCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // first one is the entry script
    bool manualMode;
    std::vector<Component> components;
    // The expected log in order, each entry "name=operand" as the managers logged it.
    std::vector<std::string> executed;
    bool instrOK;
    // Whether the run ended with an error, through a manager's FailRun or the processor's own
    // check.
    bool runFailed;
    std::string finalMessage;
};

// gtest prints a parameter through this, so failures name the case by its what text.
void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.what;
}

class ProcessorScriptTest : public ProcessorTest,
                            public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ProcessorScriptTest, RunsTheExpectedLinesAndEndsAsExpected) {
    const ScriptCase& c = GetParam();
    host.ManualMode = c.manualMode;
    for (const auto& component : c.components)
        host.Components.emplace_back(component.name, component.checked);
    std::string entry;
    for (const auto& [name, text] : c.files) {
        const std::string path = Write(name, text);
        if (entry.empty())
            entry = path;
    }
    Run(entry);
    EXPECT_EQ(log, c.executed);
    EXPECT_EQ(host.InstrOK, c.instrOK);
    EXPECT_EQ(host.RunFailed, c.runFailed);
    EXPECT_EQ(host.FinalMessage, c.finalMessage);
    // Normal ends and failures alike leave the stack back at the entry level.
    EXPECT_EQ(processor.Stack.Depth(), 1);
}

// Xs calls a section, Xf a file, and Xd and Xu a device or revision script; digits after the
// family letters only keep INI keys apart, as with B1 and B2. A line that no manager claims fails
// the run with "Invalid instruction (name=operand)", and a caller resumes after its call when the
// called section ends on a false result.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ProcessorScriptTest,
    ::testing::Values(
        ScriptCase{"B1AndB2AreTwoInstructionsWithTheirOwnOperands",
                   {{"script.ini", "[MAIN]\nB1=ok:one\nB2=ok:two\n"}},
                   false,
                   {},
                   {"B1=ok:one", "B2=ok:two"},
                   true,
                   false,
                   ""},
        ScriptCase{"FalseResultInACalledSectionReturnsAfterTheCall",
                   {{"script.ini",
                     "[MAIN]\nB1=ok:m1\nXs=SUB\nB2=ok:m2\n"
                     "[SUB]\nB1=fail:s1\nB2=ok:s2\n"}},
                   false,
                   {},
                   {"B1=ok:m1", "B1=fail:s1", "B2=ok:m2"},
                   true,
                   false,
                   ""},
        ScriptCase{"FalseResultInMainEndsTheRunNormally",
                   {{"script.ini", "[MAIN]\nB1=ok\nT1=fail:Check failed\nB2=ok\n"}},
                   false,
                   {},
                   {"B1=ok", "T1=fail:Check failed"},
                   false,
                   false,
                   "Check failed"},
        ScriptCase{"FalseResultWithoutMessageLeavesTheMessageEmpty",
                   {{"script.ini", "[MAIN]\nT=fail\nB=ok\n"}},
                   false,
                   {},
                   {"T=fail"},
                   false,
                   false,
                   ""},
        ScriptCase{"EmptyNameAndFlowControlWithoutVariantAreSkipped",
                   {{"script.ini",
                     "[MAIN]\nB1=ok:a\n=ignored\nX9=SUB\nX=SUB\nB2=ok:b\n"
                     "[SUB]\nB=ok:never\n"}},
                   false,
                   {},
                   {"B1=ok:a", "B2=ok:b"},
                   true,
                   false,
                   ""},
        ScriptCase{"UnclaimedLineFailsTheRun",
                   {{"script.ini", "[MAIN]\nB1=ok\nQ1=some thing\nB2=ok\n"}},
                   false,
                   {},
                   {"B1=ok"},
                   false,
                   true,
                   "Invalid instruction (Q1=some thing)"},
        ScriptCase{"UnclaimedLineInACalledSectionFailsTheWholeRun",
                   {{"script.ini", "[MAIN]\nXs=SUB\nB1=ok:never\n[SUB]\nQ1=x\nB2=ok:never\n"}},
                   false,
                   {},
                   {},
                   false,
                   true,
                   "Invalid instruction (Q1=x)"},
        ScriptCase{"LowerCaseFamilyIsNotFlowControl",
                   {{"script.ini", "[MAIN]\nxs=SUB\n[SUB]\nB=ok\n"}},
                   false,
                   {},
                   {},
                   false,
                   true,
                   "Invalid instruction (xs=SUB)"},
        ScriptCase{"RunFailureUnwindsToTheEntryLevel",
                   {{"script.ini",
                     "[MAIN]\nXs=SUB\nB9=ok:never\n"
                     "[SUB]\nXs=DEEP\nB8=ok:never\n"
                     "[DEEP]\nB1=run:Transfer aborted\nB2=ok:never\n"}},
                   false,
                   {},
                   {"B1=run:Transfer aborted"},
                   false,
                   true,
                   "Transfer aborted"},
        ScriptCase{"CallOfAMissingSectionRunsAnEmptySection",
                   {{"script.ini", "[MAIN]\nXs=NOWHERE\nB=ok\n"}},
                   false,
                   {},
                   {"B=ok"},
                   true,
                   false,
                   ""},
        ScriptCase{"CallOfAMissingFileFailsTheRunNamingTheFileAsWritten",
                   {{"script.ini", "[MAIN]\nB1=ok\nXs=SUB\nB2=ok\n[SUB]\nXf=Sub\\missing.ini\n"}},
                   false,
                   {},
                   {"B1=ok"},
                   false,
                   true,
                   "Script file Sub\\missing.ini not found (Xf=Sub\\missing.ini)"},
        ScriptCase{"CallOfAMissingDeviceScriptFailsTheRun",
                   {{"script.ini", "[MAIN]\nB1=ok\nXd=\nB2=ok\n"}},
                   false,
                   {},
                   {"B1=ok"},
                   false,
                   true,
                   "Script file Dev0/script.ini not found (Xd=)"},
        ScriptCase{"CallOfAMissingRevisionScriptFailsTheRun",
                   {{"script.ini", "[MAIN]\nXu1=x\n"}},
                   false,
                   {},
                   {},
                   false,
                   true,
                   "Script file Rev0/script.ini not found (Xu1=x)"},
        ScriptCase{"FileCallAcceptsBackslashesAndAnotherLetterCase",
                   {{"script.ini", "[MAIN]\nXf=Boot\\LOADER.ini\nB=ok:after\n"},
                    {"boot/Loader.INI", "[main]\nB=ok:in\n"}},
                   false,
                   {},
                   {"B=ok:in", "B=ok:after"},
                   true,
                   false,
                   ""},
        ScriptCase{"DelayFamilyByteIsAFamilyLetter",
                   {{"script.ini",
                     "[MAIN]\n\xA3"
                     "1=250\nB=ok\n"}},
                   false,
                   {},
                   {"\xA3"
                    "1=250",
                    "B=ok"},
                   true,
                   false,
                   ""},
        ScriptCase{
            "UncheckedComponentIsSkippedInManualMode",
            {{"script.ini", "[MAIN]\nXs1=FPGA\nXs2=DSP\n[FPGA]\nB=ok:fpga\n[DSP]\nB=ok:dsp\n"}},
            true,
            {{"FPGA", false}, {"DSP", true}},
            {"B=ok:dsp"},
            true,
            false,
            ""},
        ScriptCase{
            "UncheckedComponentIsCalledInAutoMode",
            {{"script.ini", "[MAIN]\nXs1=FPGA\nXs2=DSP\n[FPGA]\nB=ok:fpga\n[DSP]\nB=ok:dsp\n"}},
            false,
            {{"FPGA", false}, {"DSP", true}},
            {"B=ok:fpga", "B=ok:dsp"},
            true,
            false,
            ""},
        ScriptCase{"CheckedComponentRunsOnPastAFalseResultInManualMode",
                   {{"script.ini", "[MAIN]\nXs=fpga\nB=ok:main\n[FPGA]\nT1=fail:f1\nT2=ok:f2\n"}},
                   true,
                   {{"FPGA", true}},
                   {"T1=fail:f1", "T2=ok:f2", "B=ok:main"},
                   true,
                   false,
                   ""},
        ScriptCase{"ComponentSectionEndsAtAFalseResultInAutoMode",
                   {{"script.ini", "[MAIN]\nXs=FPGA\nB=ok:main\n[FPGA]\nT1=fail:f1\nT2=ok:f2\n"}},
                   false,
                   {{"FPGA", true}},
                   {"T1=fail:f1", "B=ok:main"},
                   true,
                   false,
                   ""}),
    [](const auto& info) { return std::string(info.param.what); });

// Scripts written on this platform end their lines with LF, the last one perhaps with none.
TEST_F(ProcessorTest, ScriptWithBareLineFeedsAndNoFinalLineEndRuns) {
    // Written without Crlf, so lines end in a bare LF and the last line has none.
    WriteTextFile(dir / "script.ini", "[MAIN]\nB1=ok:a\nXs=SUB\n[SUB]\nB2=ok:b");
    Run(dir / "script.ini");
    EXPECT_EQ(log, (std::vector<std::string>{"B1=ok:a", "B2=ok:b"}));
    EXPECT_TRUE(host.InstrOK);
}

// ---------------------------------------------------------------------------------------------
// Steps and states.

TEST_F(ProcessorTest, StepsFollowTheStateTableForOneInstruction) {
    Write("script.ini", "[MAIN]\nB=ok\n");
    processor.Load(dir / "script.ini", "MAIN");
    // Load alone puts the processor at Fetch without running any line.
    EXPECT_EQ(processor.State, TProcessor::TState::Fetch);
    bManager.WorkSteps = 3;
    std::vector<TProcessor::TState> states;
    // With WorkSteps 3, the one instruction and the end of the run take exactly eight steps, and
    // IsFinished turns true only on the last of them.
    for (int i = 0; i < 8; ++i) {
        processor.Step();
        states.push_back(processor.State);
        EXPECT_EQ(processor.IsFinished(), i == 7) << "after step " << i + 1;
    }
    using S = TProcessor::TState;
    // Claimed on the fetch, busy for three working steps and the manager's finishing step.
    EXPECT_EQ(states, (std::vector<S>{S::Execute, S::Execute, S::Execute, S::Execute, S::Fetch,
                                      S::Leave, S::Finish, S::Idle}));
}

TEST_F(ProcessorTest, EachLineIsPublishedWithClearedResultsAndADebugLine) {
    Write("script.ini", "[MAIN]\nB1=fail:first\nB2=ok:second\n");
    // Stale results from before the load, which the first fetch must clear.
    host.InstrOK = true;
    host.RunFailed = true;
    host.FinalMessage = "left from before";
    processor.Load(dir / "script.ini", "MAIN");
    processor.Step();
    EXPECT_EQ(host.InstrName, "B1");
    EXPECT_EQ(host.InstrOperand, "fail:first");
    EXPECT_FALSE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "");
    RunToEnd();
    // B1's false result in MAIN ends the run, so B2 is never fetched and only one debug line is
    // written.
    EXPECT_EQ(host.DebugLines, (std::vector<std::string>{"B1=fail:first"}));
}

TEST_F(ProcessorTest, LoadOfAMissingFileSimplyFinishesTheRun) {
    // A missing entry file is no run failure: nothing runs, InstrOK stays false and no message is
    // set.
    processor.Load(dir / "missing.ini", "MAIN");
    RunToEnd();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "");
}

TEST_F(ProcessorTest, LoadStartsAFreshRunAfterAnEarlierOne) {
    // The first run fails two levels deep; Load must still start the second at depth 1 with
    // RunFailed cleared.
    Write("first.ini", "[MAIN]\nXs=SUB\n[SUB]\nB=run:broken\n");
    Write("second.ini", "[MAIN]\nB=ok:second\n");
    Run(dir / "first.ini");
    ASSERT_TRUE(host.RunFailed);

    processor.Load(dir / "second.ini", "MAIN");
    EXPECT_FALSE(processor.IsFinished());
    EXPECT_EQ(processor.Stack.Depth(), 1);
    RunToEnd();
    // The fixture's log is never cleared, so it holds the lines of both runs.
    EXPECT_EQ(log, (std::vector<std::string>{"B=run:broken", "B=ok:second"}));
    EXPECT_FALSE(host.RunFailed);
    EXPECT_TRUE(host.InstrOK);
}

TEST_F(ProcessorTest, ScriptWithAnEmptyMainEndsWithNeitherSuccessNorMessage) {
    // MAIN has no lines, so the run ends at once and [OTHER] is never called.
    Write("script.ini", "[MAIN]\n[OTHER]\nB=ok\n");
    Run(dir / "script.ini");
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(host.InstrOK);
    EXPECT_EQ(host.FinalMessage, "");
}

// ---------------------------------------------------------------------------------------------
// Component bar.

TEST_F(ProcessorTest, ComponentBarCountsTheComponentsDoneSoItOnlyMovesForward) {
    // Listed in an order other than the script's, a header among them.
    host.Components = {{"Boards", false}, {"DSP", true}, {"CPLD", true}, {"FPGA", true}};
    host.Headers = {"Boards"};
    // A stale bar value that the run must replace, since its first recorded value is 1.
    host.ProgressPos[1] = 7;
    Write("script.ini",
          "[MAIN]\nXs1=FPGA\nXs2=Boards\nXs3=dsp\nXs4=FPGA\nXs5=OTHER\nB=ok:main\n"
          "[FPGA]\nT=fail:bad\nB=ok:never\n"
          "[Boards]\nB=ok:header\n"
          "[DSP]\nB=ok:dsp\n"
          "[OTHER]\nB=ok:other\n");
    Run(dir / "script.ini");
    // ManualMode is false here, so FPGA's false result ends FPGA both times and MAIN goes on to
    // its next call.
    EXPECT_EQ(log, (std::vector<std::string>{"T=fail:bad", "B=ok:header", "B=ok:dsp", "T=fail:bad",
                                             "B=ok:other", "B=ok:main"}));
    // FPGA ended by its false result counts; the header section, a section that is no
    // component and MAIN leave the bar alone; FPGA again is not counted twice.
    EXPECT_EQ(host.ComponentBar, (std::vector<int32_t>{1, 2, 2}));
    // CPLD is never called, so the bar ends at 2 of the three listed non-header components.
    EXPECT_EQ(host.ProgressPos[1], 2);
    EXPECT_TRUE(host.InstrOK);

    // A new run counts from nothing.
    host.ComponentBar.clear();
    Write("again.ini", "[MAIN]\nXs=CPLD\n[CPLD]\nB=ok:cpld\n");
    Run(dir / "again.ini");
    EXPECT_EQ(host.ComponentBar, (std::vector<int32_t>{1}));
}

// LastFalseResult holds the file, section and line of the most recent false result that ended a
// section. In the first run CHECK's "T1=fail:" in sub/part.ini comes first, and MAIN's T7 later
// replaces it.
TEST_F(ProcessorTest, RemembersWhereTheLastFalseResultEndedASection) {
    // B2 still runs, because the false result in CHECK ended only CHECK, and part.ini's MAIN had
    // no lines left after its call.
    Write("script.ini", "[MAIN]\nB1=ok\nXf=sub/part.ini\nB2=ok:main\nT7=fail:no\nB3=ok:never\n");
    Write("sub/part.ini", "[MAIN]\nXs=CHECK\n[CHECK]\nT1=fail:\nB=ok:never\n");
    Run(dir / "script.ini");
    ASSERT_TRUE(processor.LastFalseResult());
    EXPECT_EQ(processor.LastFalseResult()->File, dir / "script.ini");
    EXPECT_EQ(processor.LastFalseResult()->Section, "MAIN");
    // The line is kept as written, name and operand joined by "=".
    EXPECT_EQ(processor.LastFalseResult()->Line, "T7=fail:no");

    Write("inner.ini", "[MAIN]\nXs=CHECK\n[CHECK]\nT1=fail:\nB=ok:never\n");
    Run(dir / "inner.ini");
    ASSERT_TRUE(processor.LastFalseResult());
    EXPECT_EQ(processor.LastFalseResult()->Section, "CHECK");
    EXPECT_EQ(processor.LastFalseResult()->Line, "T1=fail:");

    Write("fine.ini", "[MAIN]\nB=ok\n");
    Run(dir / "fine.ini");
    EXPECT_FALSE(processor.LastFalseResult()) << "a new run forgets the last one's";
}

// ---------------------------------------------------------------------------------------------
// Device and revision scripts, script folder.

struct TargetCase {
    const char* what;
    const char* line;
    uint16_t deviceType;
    int32_t boardRevision;
    const char* folder;
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.what;
}

class ProcessorTargetTest : public ProcessorTest,
                            public ::testing::WithParamInterface<TargetCase> {};

// Xd runs script.ini in "Dev" plus DeviceType, and Xu runs it in "Rev" plus BoardRevision, in a
// folder beside the calling file, here sub/. The folder's letter case need not match, 65535 shows
// the type read as unsigned, and "Xd1=ignored" shows the operand plays no part.
TEST_P(ProcessorTargetTest, CallsScriptIniInTheSubfolderBesideTheCallingFile) {
    const TargetCase& c = GetParam();
    host.DeviceType = c.deviceType;
    host.BoardRevision = c.boardRevision;
    Write("script.ini", "[MAIN]\nXf=sub\\part.ini\nB=ok:main\n");
    Write("sub/part.ini", std::string("[MAIN]\n") + c.line + "\nB=ok:part\n");
    // The same folder beside the entry script must not be the one used.
    Write(std::string(c.folder) + "/script.ini", "[MAIN]\nB=ok:wrong\n");
    // The target script runs first, then part.ini's own line, then MAIN's remaining line.
    Write("sub/" + std::string(c.folder) + "/script.ini", "[MAIN]\nB=ok:target\n");
    Run(dir / "script.ini");
    EXPECT_EQ(log, (std::vector<std::string>{"B=ok:target", "B=ok:part", "B=ok:main"}));
    EXPECT_TRUE(host.InstrOK);
    // The script folder stays with the file pushed last, also after the calls returned.
    EXPECT_EQ(host.ScriptFolder, dir / "sub/" + c.folder + "/");
}

INSTANTIATE_TEST_SUITE_P(Targets, ProcessorTargetTest,
                         ::testing::Values(TargetCase{"DeviceType12", "Xd=", 12, 0, "Dev12"},
                                           TargetCase{"DeviceTypeIsUnsigned", "Xd1=ignored", 65535,
                                                      0, "Dev65535"},
                                           TargetCase{"BoardRevision3", "Xu=", 0, 3, "Rev3"},
                                           TargetCase{"FolderOfAnotherCase", "Xu=", 0, 4, "rev4"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(ProcessorTest, ScriptFolderIsTheFolderOfTheFilePushedLastDuringTheCaller) {
    Write("script.ini", "[MAIN]\nXf=sub/other.ini\nB=ok:main\n");
    Write("sub/other.ini", "[MAIN]\nB=ok:sub\n");
    processor.Load(dir / "script.ini", "MAIN");
    // Right after Load the folder is the entry file's, with a trailing slash.
    EXPECT_EQ(host.ScriptFolder, dir.path() + "/");
    std::string folderAtMain;
    for (int i = 0; i < 1000 && !processor.IsFinished(); ++i) {
        processor.Step();
        // Captured when MAIN's last line is published, after the call into sub/other.ini has
        // returned; the folder is then still sub/.
        if (folderAtMain.empty() && host.InstrOperand == "ok:main")
            folderAtMain = host.ScriptFolder;
    }
    ASSERT_TRUE(processor.IsFinished());
    EXPECT_EQ(folderAtMain, dir / "sub/");
}

// ---------------------------------------------------------------------------------------------
// Nesting limit.

TEST_F(ProcessorTest, CallsNestedUpToTheLimitRun) {
    // MAIN plus L1 to L63 make 64 levels, so the deepest section sits exactly at the limit and
    // must still run.
    processor.MaxDepth = 64;
    std::string text = "[MAIN]\nXs=L1\nB=ok:main\n";
    // Levels 1 to 62 each call the next; L63 holds the only instruction.
    for (int level = 1; level < processor.MaxDepth - 1; ++level)
        text += Format("[L%d]\nXs=L%d\n", level, level + 1);
    text += Format("[L%d]\nB=ok:deepest\n", processor.MaxDepth - 1);
    Write("script.ini", text);
    processor.Load(dir / "script.ini", "MAIN");
    int deepest = 0;
    for (int i = 0; i < 100000 && !processor.IsFinished(); ++i) {
        processor.Step();
        deepest = std::max(deepest, processor.Stack.Depth());
    }
    ASSERT_TRUE(processor.IsFinished());
    EXPECT_EQ(deepest, processor.MaxDepth);
    EXPECT_EQ(log, (std::vector<std::string>{"B=ok:deepest", "B=ok:main"}));
    EXPECT_FALSE(host.RunFailed);
    EXPECT_TRUE(host.InstrOK);
}

// There is no loop instruction: a section that calls itself until a test fails is how a
// script waits for an input or a device state.
TEST_F(ProcessorTest, APollingSectionCallingItselfAHundredThousandTimesRunsToItsEnd) {
    constexpr int kPasses = 100000;
    // T succeeds on passes 1 to 99999 and fails on pass 100000, which ends that POLL. Each calling
    // POLL then ends too, since Xs=POLL is its last line, until MAIN goes on to "B=ok:after".
    tManager.SucceedFirst = kPasses - 1;  // the input holds until the last pass
    Write("script.ini", "[MAIN]\nXs=POLL\nB=ok:after\n[POLL]\nT=fail\nXs=POLL\n");
    // An hour on: the file is old enough to be trusted by its timestamps, as installed
    // scripts are, so it is not read again at every fetch.
    processor.Stack.WallClock = [] { return TStack::SystemNanoseconds() + 3'600'000'000'000; };
    processor.Load(dir / "script.ini", "MAIN");
    int deepest = 0;
    for (int i = 0; i < 10 * kPasses && !processor.IsFinished(); ++i) {
        processor.Step();
        const int depth = processor.Stack.Depth();
        if (depth <= deepest)
            continue;
        deepest = depth;
        // Pass k runs at depth k+1, so the last pass sits at depth 100001.
        if (depth == kPasses + 1) {
            // Every level reads the one copy of the file, parsed once.
            EXPECT_EQ(&processor.Stack.Reader(1), &processor.Stack.Reader(depth - 1));
            EXPECT_EQ(processor.Stack.FileCount(), 1u);
            EXPECT_EQ(processor.Stack.Parses(), 1u);
        }
    }
    ASSERT_TRUE(processor.IsFinished());
    EXPECT_EQ(deepest, kPasses + 1);
    // 100000 T lines plus the final B line.
    ASSERT_EQ(log.size(), kPasses + 1u);
    EXPECT_EQ(log[kPasses - 1], "T=fail");
    EXPECT_EQ(log.back(), "B=ok:after");
    EXPECT_FALSE(host.RunFailed);
    EXPECT_TRUE(host.InstrOK);
    EXPECT_EQ(host.FinalMessage, "");
    EXPECT_EQ(processor.Stack.Depth(), 1);
}

struct RecursionCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string messageSection;
    std::string messageFile;
};

void PrintTo(const RecursionCase& c, std::ostream* os) {
    *os << c.what;
}

class ProcessorRecursionTest : public ProcessorTest,
                               public ::testing::WithParamInterface<RecursionCase> {};

// With the limit at 64, endless calls reach depth 64 and the call that would go deeper fails the
// run. The message names the section being called, as written in the call, and the full path of
// its file.
TEST_P(ProcessorRecursionTest, EndlessCallsEndTheRunWithAnError) {
    const RecursionCase& c = GetParam();
    for (const auto& [name, text] : c.files)
        Write(name, text);
    processor.MaxDepth = 64;
    processor.Load(dir / c.files.front().first, "MAIN");
    int deepest = 0;
    for (int i = 0; i < 100000 && !processor.IsFinished(); ++i) {
        processor.Step();
        deepest = std::max(deepest, processor.Stack.Depth());
    }
    ASSERT_TRUE(processor.IsFinished());
    EXPECT_EQ(deepest, processor.MaxDepth);
    EXPECT_TRUE(host.RunFailed);
    EXPECT_FALSE(host.InstrOK);
    // In FilesCallingEachOther the 64th level is b.ini, whose call into a.ini is refused, hence
    // MAIN in a.ini; "B.INI" also shows the file lookup ignores letter case.
    EXPECT_EQ(host.FinalMessage, "Script calls nested too deeply (" + c.messageSection + " in " +
                                     (dir / c.messageFile) + ")");
    EXPECT_EQ(processor.Stack.Depth(), 1);
    // No B line runs, because every section calls onward before reaching its B line.
    EXPECT_TRUE(log.empty());
}

INSTANTIATE_TEST_SUITE_P(Recursion, ProcessorRecursionTest,
                         ::testing::Values(
                             RecursionCase{
                                 "SectionCallingItself",
                                 {{"script.ini", "[MAIN]\nXs=LOOP\n[LOOP]\nXs=loop\nB=ok:never\n"}},
                                 "loop",
                                 "script.ini"},
                             RecursionCase{"FilesCallingEachOther",
                                           {{"a.ini", "[MAIN]\nXf=B.INI\nB=ok:never\n"},
                                            {"b.ini", "[MAIN]\nXf=a.ini\nB=ok:never\n"}},
                                           "MAIN",
                                           "a.ini"}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------------------------
// Manager base behaviour, seen through a manager that uses it unchanged.

class ManagerBaseTest : public ::testing::Test {
  protected:
    // The base behaviour needs only a host, so no processor is set up.
    ManagerBaseTest() { manager.Host = &host; }
    TestHost host;
    std::vector<std::string> log;
    FakeManager manager{'B', &log};
};

// An empty message clears the earlier one and writes no status line.
TEST_F(ManagerBaseTest, FailWithAnEmptyMessageClearsInstrOKAndLeavesNoMessage) {
    host.InstrOK = true;
    host.FinalMessage = "earlier";
    manager.Fail("");
    EXPECT_FALSE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "");
    EXPECT_TRUE(host.StatusLines.empty());
}

// Each non-empty message also appends a status line; only FailRun sets RunFailed.
TEST_F(ManagerBaseTest, FailAndFailRunSetTheMessageAndOnlyFailRunEndsTheRun) {
    host.InstrOK = true;
    manager.Fail("Checksum error");
    EXPECT_FALSE(host.InstrOK);
    EXPECT_FALSE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "Checksum error");

    host.InstrOK = true;
    manager.FailRun("Too many errors");
    EXPECT_FALSE(host.InstrOK);
    EXPECT_TRUE(host.RunFailed);
    EXPECT_EQ(host.FinalMessage, "Too many errors");
    EXPECT_EQ(host.StatusLines, (std::vector<std::string>{"Checksum error", "Too many errors"}));
}

// Succeed leaves FinalMessage untouched; Reset sets RetryCount back to 0.
TEST_F(ManagerBaseTest, SucceedSetsInstrOKAndResetClearsTheRetryCount) {
    host.FinalMessage = "kept";
    manager.Succeed();
    EXPECT_TRUE(host.InstrOK);
    EXPECT_EQ(host.FinalMessage, "kept");

    manager.RetryCount = 17;
    manager.Reset();
    EXPECT_EQ(manager.RetryCount, 0);
}

}  // namespace
