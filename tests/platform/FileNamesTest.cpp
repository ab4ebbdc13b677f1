/*
 * Checks the path helpers against a real temporary folder. ResolvePath and the existence checks
 * accept backslashes and match names in any letter case. The name splitters treat either separator
 * alike. WriteFileAtomically must replace a file as a whole. Its tests cover kept permissions, a
 * write cut short by a file size limit, a missing folder, chains of symbolic links including
 * dangling and looping ones, and a read-only target. They check the returned flag, the error text
 * and that no temporary file is left.
 */
#include "platform/FileNames.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "TestSupport.h"

TEST(ResolvePath, FindsFilesWrittenWithBackslashesAndOtherLetterCase) {
    TempDir dir;
    WriteTextFile(dir / "Dev12/Script.INI", "x");
    const std::string expected = dir / "Dev12/Script.INI";
    // A backslash path in the wrong letter case resolves to the name as it is spelled on disk.
    EXPECT_EQ(ResolvePath(dir.path() + "\\dev12\\script.ini"), expected);
    EXPECT_EQ(ResolvePath(dir.path() + "/DEV12/SCRIPT.ini"), expected);
    EXPECT_TRUE(FileExists(dir.path() + "\\DEV12\\script.ini"));
    EXPECT_TRUE(DirectoryExists(dir.path() + "/dev12"));
    // FileExists is false for a folder, even when the name matches one.
    EXPECT_FALSE(FileExists(dir.path() + "/dev12"));
}

TEST(ResolvePath, PrefersTheExactNameAndKeepsMissingNamesAsWritten) {
    TempDir dir;
    WriteTextFile(dir / "a.lst", "lower");
    WriteTextFile(dir / "A.lst", "upper");
    // Both a.lst and A.lst exist, so an exact match must win over a case-insensitive one.
    EXPECT_EQ(ResolvePath(dir / "A.lst"), dir / "A.lst");
    EXPECT_EQ(ResolvePath(dir / "a.lst"), dir / "a.lst");
    // Neither spelling: the first in name order, so the choice is stable.
    EXPECT_EQ(ResolvePath(dir / "a.LST"), dir / "A.lst");
    // A name that matches nothing keeps its spelling; only the separators become slashes.
    EXPECT_EQ(ResolvePath(dir.path() + "\\missing\\File.ini"), dir / "missing/File.ini");
    EXPECT_FALSE(FileExists(dir / "missing/File.ini"));
}

TEST(FileNameParts, SplitAtEitherSeparator) {
    // The folder part keeps its trailing separator, slash or backslash. It is empty when there is
    // none.
    EXPECT_EQ(ExtractFilePath("C:\\inst\\Dev1\\script.ini"), "C:\\inst\\Dev1\\");
    EXPECT_EQ(ExtractFilePath("/inst/script.ini"), "/inst/");
    EXPECT_EQ(ExtractFilePath("script.ini"), "");
    EXPECT_EQ(ExtractFileName("sub\\script.ini"), "script.ini");
    EXPECT_EQ(JoinPath("/inst", "a.ini"), "/inst/a.ini");
    // JoinPath adds a slash only when the folder lacks one. For an empty folder it returns the
    // name alone.
    EXPECT_EQ(JoinPath("/inst/", "a.ini"), "/inst/a.ini");
    EXPECT_EQ(JoinPath("", "a.ini"), "a.ini");
}

TEST(WriteFileAtomically, ReplacesTheFileAndKeepsItsPermissions) {
    TempDir dir;
    const std::string path = dir / "Updater.ini";
    WriteTextFile(path, "old");
    ::chmod(path.c_str(), 0600);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, "new contents", &error)) << error;
    EXPECT_EQ(ReadTextFile(path), "new contents");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomically, LeavesTheOldFileWholeWhenTheWriteFails) {
    TempDir dir;
    const std::string path = dir / "Updater.ini";
    WriteTextFile(path, "old");
    // A file size limit makes the write fail even for root, like a full disk would.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write past the file size limit raises SIGXFSZ, which would end the process. Ignoring the
    // signal makes the write fail with an error instead.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit drops, to 1000 bytes, far below the 100000 bytes written next, so the
    // write is cut short.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool written = WriteFileAtomically(path, std::string(100000, 'x'), &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    // The checks come after the limit and the handler are restored, so a failed check leaves the
    // rest of the process writing normally.
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("Updater.ini"), std::string::npos);
    EXPECT_EQ(ReadTextFile(path), "old");
    // No temporary file is left beside it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // Only Updater.ini itself remains in the folder.
    EXPECT_EQ(entries, 1u);
}

TEST(WriteFileAtomically, ReportsAMissingFolder) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(dir / "no/such/folder/x.ini", "x", &error));
    EXPECT_FALSE(error.empty());
}

// An installation whose Updater.ini is a link into a shared folder keeps the link; the
// temporary file goes beside the target, so the rename stays within its folder.
TEST(WriteFileAtomically, WritesThroughSymbolicLinksAndKeepsThem) {
    TempDir dir;
    WriteTextFile(dir / "shared/Updater.ini", "old");
    std::filesystem::create_directory(dir / "inst");
    std::filesystem::create_directory(dir / "other");
    // A relative link, resolved from its own folder other, is reached through an absolute link
    // from inst, so two links must be followed.
    std::filesystem::create_symlink("../shared/Updater.ini", dir / "other/link.ini");
    std::filesystem::create_symlink(dir / "other/link.ini", dir / "inst/Updater.ini");
    std::filesystem::create_symlink("missing.ini", dir / "inst/dangling.ini");
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dir / "inst/Updater.ini", "new", &error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "inst/Updater.ini"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "other/link.ini"));
    // The content lands in the final target, and both links stay links.
    EXPECT_EQ(ReadTextFile(dir / "shared/Updater.ini"), "new");
    // A link to a file not there yet creates that file.
    ASSERT_TRUE(WriteFileAtomically(dir / "inst/dangling.ini", "created", &error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "inst/dangling.ini"));
    EXPECT_EQ(ReadTextFile(dir / "inst/missing.ini"), "created");
    // No temporary file is left anywhere.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        ++entries;
    // The 8 entries are the folders shared, inst and other, the files shared/Updater.ini and
    // inst/missing.ini, and the three links. A leftover temporary file would raise the count.
    EXPECT_EQ(entries, 8u);

    std::filesystem::create_symlink("loop.ini", dir / "inst/loop.ini");
    // A link to itself can't be followed. The error names the path as given and adds the system's
    // text for ELOOP.
    EXPECT_FALSE(WriteFileAtomically(dir / "inst/loop.ini", "x", &error));
    EXPECT_EQ(error,
              "Cannot write file \"" + (dir / "inst/loop.ini") + "\". " + std::strerror(ELOOP));
}

// What a plain write would be refused is refused too, with the same error, and the file kept.
TEST(WriteFileAtomically, AFileAPlainWriteWouldBeRefusedIsLeftWhole) {
    TempDir dir;
    const std::string path = dir / "Updater.ini";
    WriteTextFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // A plain open for writing shows what the system allows this user, so the expectations hold
    // for root and for others alike.
    const int plain = ::open(path.c_str(), O_WRONLY);
    const int plainError = plain < 0 ? errno : 0;
    if (plain >= 0)
        ::close(plain);  // root writes any file: so does the replacement
    std::string error;
    const bool written = WriteFileAtomically(path, "new", &error);
    // The replacement must succeed exactly when the plain open did.
    EXPECT_EQ(written, plainError == 0);
    if (plainError != 0) {
        EXPECT_EQ(error, "Cannot write file \"" + path + "\". " + std::strerror(plainError));
        EXPECT_EQ(ReadTextFile(path), "old");
    }
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Written or not, the file keeps mode 0444.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}
