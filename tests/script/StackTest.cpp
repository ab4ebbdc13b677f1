/*
 * Tests TStack, a call stack of script levels that each walk one section of an INI-style file and
 * yield its lines as name and operand pairs. Push opens a level on a file and section, Next hands
 * out the top level's lines in file order, and Pop returns to the level below, which resumes where
 * it stopped. Levels of the same file share one parsed reader and one parse count, while operands
 * are fetched from the file again at each Next. Each successful Push reports the script's folder
 * through OnScriptFolder, and Clear resets all of this.
 */
#include "script/Stack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// Calls Next until it returns false, so the result is the rest of the top level's section, in
// order, from wherever that level had got to.
Lines Drain(TStack& stack) {
    Lines lines;
    std::string name, operand;
    while (stack.Next(name, operand))
        lines.emplace_back(name, operand);
    return lines;
}

// Each test gets a fresh temporary folder and stack, and the stack's folder callback records every
// folder it is told into folders.
class StackTest : public ::testing::Test {
  protected:
    StackTest() {
        stack.OnScriptFolder = [this](const std::string& folder) { folders.push_back(folder); };
    }
    // Writes the text to a file in the temporary folder and returns its full path, ready to pass
    // to Push.
    std::string Write(const std::string& name, const std::string& text) {
        WriteTextFile(dir / name, text);
        return dir / name;
    }

    TempDir dir;
    TStack stack;
    std::vector<std::string> folders;
};

TEST_F(StackTest, PushOfAMissingFileFailsAndChangesNothing) {
    const std::string file = Write("script.ini", "[MAIN]\r\nA=1\r\n");
    ASSERT_TRUE(stack.Push(file, "MAIN"));
    EXPECT_FALSE(stack.Push(dir / "missing.ini", "MAIN"));
    EXPECT_FALSE(stack.Push(dir.path(), "MAIN"));  // a folder is not a script
    // The failed pushes leave the depth, the file count, the folder reports and the first level's
    // position as they were, so the first level still yields A.
    EXPECT_EQ(stack.Depth(), 1);
    EXPECT_EQ(stack.FileCount(), 1u);
    EXPECT_EQ(folders.size(), 1u);
    EXPECT_EQ(Drain(stack), (Lines{{"A", "1"}}));
}

TEST_F(StackTest, NextGivesTheLinesOfTheSectionInFileOrderEachWithItsOwnOperand) {
    const std::string file = Write("script.ini",
                                   "[OTHER]\r\nA=other\r\n"
                                   "[MAIN]\r\nB1=first\r\nB2=second\r\nXs = SUB \r\nD=\r\n"
                                   "[SUB]\r\nC=sub\r\n");
    ASSERT_TRUE(stack.Push(file, "main"));  // section names match without regard to case
    // Keys lists the section's names in file order, so the called section's name in Xs counts as a
    // plain key here.
    EXPECT_EQ(stack.Keys(), (std::vector<std::string>{"B1", "B2", "Xs", "D"}));
    EXPECT_EQ(Drain(stack), (Lines{{"B1", "first"}, {"B2", "second"}, {"Xs", "SUB"}, {"D", ""}}));
    std::string name = "unchanged", operand = "unchanged";
    // At the end of the section Next returns false and leaves both out arguments as they were.
    EXPECT_FALSE(stack.Next(name, operand));
    EXPECT_EQ(name, "unchanged");
    // CurrentSection gives the section name as it was passed to Push, not as it is spelt in the
    // file.
    EXPECT_EQ(stack.CurrentSection(), "main");
}

struct LayoutCase {
    const char* what;
    std::string text;
    Lines expected;
};

class StackLayoutTest : public StackTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(StackLayoutTest, LinesAreReadWhateverTheLineEndsAndBytes) {
    const std::string file = Write("script.ini", GetParam().text);
    ASSERT_TRUE(stack.Push(file, "MAIN"));
    EXPECT_EQ(Drain(stack), GetParam().expected);
}

// Across these cases, CRLF and LF endings and a missing final line end are all accepted, and blank
// lines and spaces around names and operands are ignored. Bytes above 127 pass through unchanged,
// and a section stops at the next header. A repeated name yields one line holding its first
// operand, and a missing section or an empty file yields no lines.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StackLayoutTest,
    ::testing::Values(
        LayoutCase{"CrLf", "[MAIN]\r\nA=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        LayoutCase{"Lf", "[MAIN]\nA=1\nB=2\n", {{"A", "1"}, {"B", "2"}}},
        LayoutCase{"NoFinalLineEnd", "[MAIN]\r\nA=1\r\nB=2", {{"A", "1"}, {"B", "2"}}},
        LayoutCase{"HighBytes",
                   "[MAIN]\r\n\xA3=100\r\nM=Caf\xE9 \xFF\r\n",
                   {{"\xA3", "100"}, {"M", "Caf\xE9 \xFF"}}},
        LayoutCase{"BlankLinesAndSpaces",
                   "\r\n[MAIN]\r\n\r\n  A =  1 \r\n\r\n[NEXT]\r\nB=2\r\n",
                   {{"A", "1"}}},
        LayoutCase{"RepeatedNameKeepsItsFirstOperand", "[MAIN]\r\nA=1\r\nA=2\r\n", {{"A", "1"}}},
        LayoutCase{"MissingSectionIsEmpty", "[OTHER]\r\nA=1\r\n", {}},
        LayoutCase{"EmptyFile", "", {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(StackTest, OperandIsReadFromTheFileAtEveryFetch) {
    const std::string file = Write("script.ini", "[MAIN]\r\nA=1\r\nB=2\r\n");
    ASSERT_TRUE(stack.Push(file, "MAIN"));
    std::string name, operand;
    ASSERT_TRUE(stack.Next(name, operand));
    EXPECT_EQ(operand, "1");
    // The rewrite comes after A was fetched, and Next then gives B's new operand, so operands are
    // not kept from the first read.
    Write("script.ini", "[MAIN]\r\nA=1\r\nB=changed\r\n");
    ASSERT_TRUE(stack.Next(name, operand));
    EXPECT_EQ(name, "B");
    EXPECT_EQ(operand, "changed");
}

TEST_F(StackTest, AFileThatVanishesDuringTheRunGivesEmptyOperands) {
    const std::string file = Write("script.ini", "[MAIN]\r\nA=1\r\nB=2\r\n");
    ASSERT_TRUE(stack.Push(file, "MAIN"));
    std::filesystem::remove(file);
    // The names still come from the parsed copy, but with the file gone every operand comes back
    // empty.
    EXPECT_EQ(Drain(stack), (Lines{{"A", ""}, {"B", ""}}));
}

TEST_F(StackTest, PopResumesAfterTheCallAndReadsTheCallersNamesAgain) {
    const std::string file = Write("script.ini",
                                   "[MAIN]\r\nA=1\r\nXs=SUB\r\nC=3\r\n"
                                   "[SUB]\r\nS=sub\r\n");
    ASSERT_TRUE(stack.Push(file, "MAIN"));
    std::string name, operand;
    ASSERT_TRUE(stack.Next(name, operand));
    ASSERT_TRUE(stack.Next(name, operand));
    ASSERT_EQ(name, "Xs");
    ASSERT_TRUE(stack.Push(file, operand));
    EXPECT_EQ(stack.Depth(), 2);
    // The caller had fetched A and Xs, so its position is 2, which is the index of C, while the
    // new level starts at 0.
    EXPECT_EQ(stack.Position(0), 2);
    EXPECT_EQ(stack.Position(1), 0);
    EXPECT_EQ(stack.SectionName(1), "SUB");
    EXPECT_EQ(Drain(stack), (Lines{{"S", "sub"}}));

    // Lines added to the caller while the called section ran are seen after the return.
    Write("script.ini", "[MAIN]\r\nA=1\r\nXs=SUB\r\nC=3\r\nD=4\r\n[SUB]\r\nS=sub\r\n");
    ASSERT_TRUE(stack.Pop());
    EXPECT_EQ(stack.Depth(), 1);
    EXPECT_EQ(stack.CurrentSection(), "MAIN");
    EXPECT_EQ(Drain(stack), (Lines{{"C", "3"}, {"D", "4"}}));
    // The bottom level cannot be popped, so Pop returns false and the depth stays 1.
    EXPECT_FALSE(stack.Pop());
    EXPECT_EQ(stack.Depth(), 1);
}

// A section that calls itself is how a script polls: its levels must cost next to nothing.
TEST_F(StackTest, LevelsOfOneFileShareOneParsedCopyAndKeepTheirOwnPositions) {
    const std::string file = Write("script.ini", "[MAIN]\r\nA=1\r\nB=2\r\n");
    ASSERT_TRUE(stack.Push(file, "MAIN"));
    std::string name, operand;
    ASSERT_TRUE(stack.Next(name, operand));
    ASSERT_TRUE(stack.Push(file, "main"));
    ASSERT_TRUE(stack.Push(dir.path() + "\\SCRIPT.INI", "MAIN"));  // the same file, spelt otherwise
    // Reader returns the shared reader, so equal addresses show that the three levels use one
    // object even though the file name was spelt three ways.
    EXPECT_EQ(&stack.Reader(0), &stack.Reader(1));
    EXPECT_EQ(&stack.Reader(0), &stack.Reader(2));
    EXPECT_EQ(stack.FileCount(), 1u);
    EXPECT_EQ(stack.Parses(), 1u);
    // The size limit on TLevel keeps deep chains of self-calls cheap.
    EXPECT_LE(sizeof(TStack::TLevel), 16u);
    EXPECT_EQ(Drain(stack), (Lines{{"A", "1"}, {"B", "2"}}));
    ASSERT_TRUE(stack.Pop());
    EXPECT_EQ(stack.CurrentSection(), "main");
    EXPECT_EQ(Drain(stack), (Lines{{"A", "1"}, {"B", "2"}}));
    ASSERT_TRUE(stack.Pop());
    // The bottom level had fetched A before the other pushes, so only B is left for it.
    EXPECT_EQ(Drain(stack), (Lines{{"B", "2"}}));
    EXPECT_EQ(stack.Parses(), 1u);
}

// The change shows for every level of the file; an unchanged file is not parsed again, also
// when its timestamps say it could have changed unnoticed.
TEST_F(StackTest, AChangedFileIsParsedOnceMoreForAllItsLevels) {
    const std::string file = Write("script.ini", "[MAIN]\r\nA=1\r\nB=2\r\n");
    ASSERT_TRUE(stack.Push(file, "MAIN"));
    ASSERT_TRUE(stack.Push(file, "MAIN"));
    std::string name, operand;
    ASSERT_TRUE(stack.Next(name, operand));
    EXPECT_EQ(stack.Parses(), 1u);
    Write("script.ini", "[MAIN]\r\nA=1\r\nB=3\r\n");  // same size, same moment
    // Level 1 notices the rewrite on this fetch and yields B with its new operand.
    ASSERT_TRUE(stack.Next(name, operand));
    EXPECT_EQ(operand, "3");
    ASSERT_TRUE(stack.Pop());
    EXPECT_EQ(Drain(stack), (Lines{{"A", "1"}, {"B", "3"}}));
    // The lower level reads the new content from its start without another parse, so one reparse
    // served both levels.
    EXPECT_EQ(stack.Parses(), 2u);

    // An editor that saves by writing a new file and renaming it over the old one.
    const std::string replacement = Write("new.ini", "[MAIN]\r\nA=new\r\n");
    // The rename puts a new file under the old name, and the next push parses it as a third
    // version.
    std::filesystem::rename(replacement, file);
    ASSERT_TRUE(stack.Push(file, "MAIN"));
    EXPECT_EQ(Drain(stack), (Lines{{"A", "new"}}));
    EXPECT_EQ(stack.Parses(), 3u);
}

TEST_F(StackTest, OnScriptFolderIsToldTheFolderOfEveryPushButNotOfAPop) {
    const std::string main = Write("script.ini", "[MAIN]\r\n");
    const std::string sub = Write("sub/other.ini", "[MAIN]\r\n");
    ASSERT_TRUE(stack.Push(main, "MAIN"));
    ASSERT_TRUE(stack.Push(sub, "MAIN"));
    ASSERT_TRUE(stack.Pop());
    // Folders are reported with forward slashes and a trailing slash, one per push, and the pop
    // adds nothing.
    EXPECT_EQ(folders, (std::vector<std::string>{dir.path() + "/", dir.path() + "/sub/"}));
    EXPECT_EQ(stack.CurrentFile(), main);
}

TEST_F(StackTest, FileNamesWithBackslashesAndAnotherLetterCaseFindTheFile) {
    const std::string real = Write("Sub/Script.ini", "[MAIN]\r\nA=1\r\n");
    ASSERT_TRUE(stack.Push(dir.path() + "\\sub\\SCRIPT.INI", "MAIN"));
    // CurrentFile reports the file's real spelling on disk, not the backslashed and differently
    // cased name that was given.
    EXPECT_EQ(stack.CurrentFile(), real);
    EXPECT_EQ(folders, (std::vector<std::string>{dir.path() + "/Sub/"}));
    EXPECT_EQ(Drain(stack), (Lines{{"A", "1"}}));
}

TEST_F(StackTest, ClearForgetsEveryLevelAndTheFolderCallback) {
    const std::string file = Write("script.ini", "[MAIN]\r\nA=1\r\n");
    ASSERT_TRUE(stack.Push(file, "MAIN"));
    ASSERT_TRUE(stack.Push(file, "MAIN"));
    stack.Clear();
    EXPECT_EQ(stack.Depth(), 0);
    EXPECT_EQ(stack.FileCount(), 0u);
    EXPECT_TRUE(stack.Keys().empty());
    EXPECT_EQ(stack.CurrentFile(), "");
    EXPECT_EQ(stack.CurrentSection(), "");
    std::string name, operand;
    EXPECT_FALSE(stack.Next(name, operand));
    EXPECT_FALSE(stack.Pop());

    ASSERT_TRUE(stack.Push(file, "MAIN"));
    // The two pushes before Clear gave two reports, so a count still at 2 shows this push reported
    // nothing.
    EXPECT_EQ(folders.size(), 2u);  // the callback was forgotten
}

}  // namespace
