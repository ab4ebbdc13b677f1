// The slot folder as another local user attacks it: a symbolic link planted in a shared,
// sticky folder (as /tmp is) where a process without XDG_RUNTIME_DIR, such as one started by
// cron or a service, looks for its slot folder. Needs root, to be two users at once.

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "remote/MailSlot.h"

namespace {

constexpr uid_t kOtherUser = 65534;

// A folder made by mkdtemp in /tmp, removed with everything in it at the end.
class SharedFolder {
  public:
    SharedFolder() {
        char name[] = "/tmp/updater-slots-XXXXXX";
        if (::mkdtemp(name))
            path_ = name;
    }
    ~SharedFolder() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// Runs action as the other user in a child process; true when it succeeded there.
template <typename Action>
bool AsOtherUser(Action action) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
            ::_exit(2);
        ::_exit(action() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(MailSlotRootTest, LinkPlantedByAnotherUserInAStickyFolderIsNeverTheSlotFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to plant the link as another user";
    SharedFolder sticky, target;
    ASSERT_FALSE(sticky.Path().empty());
    ASSERT_FALSE(target.Path().empty());
    ASSERT_EQ(::chmod(sticky.Path().c_str(), 01777), 0);
    // A folder of root's that passes every check of a slot folder: owned by root, mode 0700.
    ASSERT_EQ(::chmod(target.Path().c_str(), 0700), 0);
    const std::string planted = sticky.Path() + "/mailslot-0";
    ASSERT_TRUE(
        AsOtherUser([&] { return ::symlink(target.Path().c_str(), planted.c_str()) == 0; }));

    ASSERT_EQ(::setenv("UPDATER_MAILSLOTS", planted.c_str(), 1), 0);
    TMailSlot control, status;
    control.SetOwnName("UpdaterControl11");
    status.SetPeerName("UpdaterStatus11");
    EXPECT_FALSE(control.CreateOwn());
    EXPECT_NE(control.Error().find("is a symbolic link"), std::string::npos) << control.Error();
    EXPECT_FALSE(status.OpenPeer());
    EXPECT_FALSE(status.Write("Device ID : 281A2B3C4D5E6FF6\r\n"));
    EXPECT_TRUE(std::filesystem::is_empty(target.Path()));
    ::unsetenv("UPDATER_MAILSLOTS");
}
