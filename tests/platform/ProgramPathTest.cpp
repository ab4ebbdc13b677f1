#include "platform/ProgramPath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A packaged program in lib/updater/updater and installation folders that reach it: inst
// through a relative symbolic link (as the package's demo does), hard through a hard link,
// copy through a copy of its own, linked-folder as a link to inst.
class ProgramPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteTextFile(root / "lib/updater/updater", "#!/bin/sh\n");
        ::chmod((root / "lib/updater/updater").c_str(), 0755);
        fs::create_directories(root / "inst");
        fs::create_symlink("../lib/updater/updater", root / "inst/updater");
        fs::create_directories(root / "hard");
        fs::create_hard_link(root / "lib/updater/updater", root / "hard/updater");
        fs::create_directories(root / "copy");
        fs::copy_file(root / "lib/updater/updater", root / "copy/updater");
        fs::create_directory_symlink(root / "inst", root / "linked-folder");
        fs::create_directories(root / "empty");
        fs::create_directories(root / "other");
        fs::create_symlink(root / "copy/updater", root / "other/updater");
    }

    std::string Started(const std::string& argv0, const std::string& cwd,
                        std::optional<std::string> searchPath = std::nullopt) {
        TProgramStart start;
        start.Argv0 = argv0;
        start.CurrentDir = cwd;
        start.SearchPath = searchPath ? std::optional<std::string>(Expand(*searchPath))
                                      : std::optional<std::string>(root / "empty");
        start.RunningFile = root / "lib/updater/updater";
        return StartedProgramPath(start);
    }
    // "@" in a search path stands for the test's root folder.
    std::string Expand(std::string text) const {
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
            text.replace(at, 1, root.path());
        return text;
    }

    TempDir root;
};

struct StartCase {
    const char* argv0;
    const char* cwd;         // below the root
    const char* searchPath;  // "@" is the root; nullptr: a folder without the program
    const char* expected;    // below the root
};

}  // namespace

TEST_F(ProgramPathTest, TheFolderOfThePathStartedByIsTheInstallationFolder) {
    const StartCase cases[] = {
        {"@/inst/updater", "empty", nullptr, "inst/updater"},
        {"../inst/updater", "empty", nullptr, "inst/updater"},
        {"./updater", "inst", nullptr, "inst/updater"},
        {"updater", "empty", "/nonexistent:@/empty:@/inst:@/hard", "inst/updater"},
        {"updater", "inst", "@/empty::@/hard", "inst/updater"},  // an empty entry: here
        {"updater", "empty", "../hard", "hard/updater"},         // a relative entry
        {"@/hard/updater", "empty", nullptr, "hard/updater"},
        // Folders on the way are resolved as the system walked them, the name kept.
        {"@/linked-folder/updater", "empty", nullptr, "inst/updater"},
        {"@/linked-folder/../hard/updater", "empty", nullptr, "hard/updater"},
    };
    for (const StartCase& c : cases) {
        const std::string argv0 = Expand(c.argv0);
        const std::string got =
            Started(argv0, root / c.cwd,
                    c.searchPath ? std::optional<std::string>(c.searchPath) : std::nullopt);
        // The installation's own folder, not the real one of a linked folder.
        EXPECT_EQ(got,
                  fs::canonical(fs::path(root / c.expected).parent_path()).string() + "/updater")
            << argv0 << " from " << c.cwd;
    }
}

TEST_F(ProgramPathTest, AnArgv0ThatDoesNotLeadToTheRunningFileIsNotTaken) {
    const StartCase cases[] = {
        {"", "inst", nullptr, nullptr},
        {"updater", "inst", nullptr, nullptr},           // not on the search path
        {"@/copy/updater", "empty", nullptr, nullptr},   // another file of that name
        {"@/other/updater", "empty", nullptr, nullptr},  // a link to another file
        {"updater", "empty", "@/copy:@/inst", nullptr},  // the shell would have run the copy
        {"@/inst", "empty", nullptr, nullptr},           // a folder
        {"-bash", "inst", "@/inst", nullptr},            // a login shell's convention
    };
    for (const StartCase& c : cases)
        EXPECT_EQ(Started(Expand(c.argv0), root / c.cwd,
                          c.searchPath ? std::optional<std::string>(c.searchPath) : std::nullopt),
                  "")
            << c.argv0;
}

TEST(ProgramPath, FallsBackToTheRunningFileWhenArgv0CannotBeFollowed) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(ProgramPath(nullptr), self);
    EXPECT_EQ(ProgramPath("no-such-program-on-any-path"), self);
    EXPECT_EQ(ProgramPath(self.c_str()), self);
}
