/*
 * Tests TMailSlot, a named message slot kept as a Unix-domain datagram socket file in a folder of
 * its own user. FolderFor and PrepareFolder pick and check that folder. CreateOwn and Read serve
 * the slot a process listens on. SetPeerName, OpenPeer, Write and Send serve the slot it writes
 * to. Each test works in a fresh SlotFolder, and OwnPath shows that slots made without a path land
 * in it, so the environment must name that folder before any slot is created.
 */
#include "remote/MailSlot.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "RemoteTestSupport.h"

namespace {

// Keeps only the permission bits, so 0700 compares directly. stat follows a symbolic link. A
// failed stat is reported as a test failure and yields 0 from the zeroed struct.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// lstat does not follow a link, so a planted link or a socket file with nobody bound to it both
// count as present.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// What a process that died leaves behind: the socket file, nobody bound to it, and an unlocked
// lock file.
void LeaveDeadSlot(const std::string& path) {
    // Binding a datagram socket creates the socket file, and closing the descriptor leaves that
    // file on disk with nobody bound to it. The empty lock file is held by no process, so it reads
    // as unlocked.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed and at most size - 1 bytes are copied, so sun_path always stays
    // NUL-terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // A failed ASSERT here returns only from this helper; the calling test goes on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    WriteTextFile(path + ".lock", "");
}

}  // namespace

// The first argument wins when non-empty, with a trailing slash stripped. Otherwise a non-empty
// runtime folder gets "/mailslot" appended. Otherwise the result is /tmp/mailslot-<uid>, here
// /tmp/mailslot-7. An empty string counts the same as an unset one.
TEST(MailSlotFolderTest, FolderComesFromTheEnvironmentInOrder) {
    struct Case {
        const char* mailslots;
        const char* runtime;
        std::string folder;
    } cases[] = {
        {"/x/slots", "/run/user/7", "/x/slots"},
        {"/x/slots/", nullptr, "/x/slots"},
        {"", "/run/user/7", "/run/user/7/mailslot"},
        {nullptr, "/run/user/7", "/run/user/7/mailslot"},
        {nullptr, "", "/tmp/mailslot-7"},
        {nullptr, nullptr, "/tmp/mailslot-7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TMailSlot::FolderFor(c.mailslots, c.runtime, 7), c.folder);
}

TEST(MailSlotFolderTest, MissingFolderIsCreatedForItsOwnerAlone) {
    SlotFolder slots;
    std::string error;
    ASSERT_TRUE(TMailSlot::PrepareFolder(slots.Path(), &error)) << error;
    EXPECT_EQ(ModeOf(slots.Path()), 0700u);
}

// Every mode tried grants something to group or others, even 0701 with only execute for others,
// and each one is refused. The folder's mode is left as it was, and no socket is created.
// create_directories does nothing after the first round.
TEST(MailSlotFolderTest, FolderOpenToOthersIsRefusedAndLeftAlone) {
    SlotFolder slots;
    for (mode_t mode : {0755, 0770, 0701, 0777}) {
        SCOPED_TRACE(mode);
        std::filesystem::create_directories(slots.Path());
        ASSERT_EQ(::chmod(slots.Path().c_str(), mode), 0);
        TMailSlot slot;
        slot.SetOwnName("UpdaterControl1");
        EXPECT_FALSE(slot.CreateOwn());
        EXPECT_NE(slot.Error().find("open to other users"), std::string::npos) << slot.Error();
        EXPECT_FALSE(slot.OpenPeer());
        EXPECT_FALSE(slot.PeerOpen());
        EXPECT_EQ(ModeOf(slots.Path()), mode);
        EXPECT_FALSE(Exists(slots / "UpdaterControl1"));
    }
}

// This skips when the test runs as the owner of /, since / is then not another user's folder.
TEST(MailSlotFolderTest, FolderOfAnotherUserIsRefused) {
    struct stat st {};
    // "/" belongs to root: another user's folder for everyone but root.
    if (::stat("/", &st) != 0 || st.st_uid == ::geteuid())
        GTEST_SKIP() << "runs only as a user other than the owner of /";
    std::string error;
    EXPECT_FALSE(TMailSlot::PrepareFolder("/", &error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
}

TEST(MailSlotFolderTest, FileInPlaceOfTheFolderIsRefused) {
    SlotFolder slots;
    WriteTextFile(slots.Path(), "not a folder");
    std::string error;
    EXPECT_FALSE(TMailSlot::PrepareFolder(slots.Path(), &error));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

// The real folder is private and would pass every check, yet PrepareFolder, CreateOwn and OpenPeer
// all refuse the link, and nothing is created behind it.
TEST(MailSlotFolderTest, SymbolicLinkInPlaceOfTheFolderIsRefusedEvenToAPrivateFolder) {
    // Where the folder lies in a shared place, whoever planted the link could re-point it
    // later, so even a link to a folder that would pass every check is not used.
    SlotFolder slots;
    const std::string real = slots.Dir() / "private";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    std::filesystem::create_directory_symlink(real, slots.Path());
    std::string error;
    EXPECT_FALSE(TMailSlot::PrepareFolder(slots.Path(), &error));
    EXPECT_NE(error.find("is a symbolic link"), std::string::npos) << error;
    TMailSlot slot;
    slot.SetOwnName("UpdaterControl1");
    slot.SetPeerName("UpdaterStatus1");
    EXPECT_FALSE(slot.CreateOwn());
    EXPECT_NE(slot.Error().find("is a symbolic link"), std::string::npos) << slot.Error();
    EXPECT_FALSE(slot.OpenPeer());
    EXPECT_FALSE(slot.PeerOpen());
    EXPECT_TRUE(std::filesystem::is_empty(real));
}

// reader and writer are opened first, in the original folder.
TEST(MailSlotFolderTest, FolderReplacedByALinkAfterItWasOpenedRedirectsNoWrite) {
    SlotFolder slots;
    TMailSlot reader, writer;
    reader.SetOwnName("UpdaterStatus4");
    writer.SetPeerName("UpdaterStatus4");
    ASSERT_TRUE(reader.CreateOwn()) << reader.Error();
    ASSERT_TRUE(writer.OpenPeer()) << writer.Error();

    // The folder moves away, and a link to another folder, with a slot of the same name in
    // it, takes its place.
    const std::string other = slots.Dir() / "other";
    // CreateOwn below makes the folder "other" itself, as it does for a missing folder, so the
    // intruder's slot exists under the same name.
    ASSERT_EQ(::setenv("UPDATER_MAILSLOTS", other.c_str(), 1), 0);
    TMailSlot intruder;
    intruder.SetOwnName("UpdaterStatus4");
    ASSERT_TRUE(intruder.CreateOwn()) << intruder.Error();
    std::filesystem::rename(slots.Path(), slots.Dir() / "moved");
    std::filesystem::create_directory_symlink(other, slots.Path());

    // The write still lands at the reader in the moved folder and not at the intruder behind the
    // link.
    ASSERT_TRUE(writer.Write("status"));
    std::string message;
    ASSERT_TRUE(reader.Read(message));
    EXPECT_EQ(message, "status");
    EXPECT_FALSE(intruder.Read(message));
    EXPECT_FALSE(writer.PeerIdentity().empty());
}

// The slot file must be a socket with no group or other permission bits, inside a 0700 folder, and
// IsListening must see it bound.
TEST(MailSlotTest, OwnSlotIsASocketOnlyItsUserReaches) {
    SlotFolder slots;
    TMailSlot slot;
    slot.SetOwnName("UpdaterControl3");
    ASSERT_TRUE(slot.CreateOwn()) << slot.Error();
    EXPECT_EQ(slot.OwnPath(), slots / "UpdaterControl3");
    struct stat st {};
    ASSERT_EQ(::stat(slot.OwnPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(ModeOf(slots.Path()), 0700u);
    EXPECT_TRUE(TMailSlot::IsListening(slot.OwnPath()));
    // Names stay while the slot is open.
    slot.SetOwnName("Other");
    EXPECT_EQ(slot.OwnName(), "UpdaterControl3");
}

// The slot's destructor removes both the socket file and its lock file.
TEST(MailSlotTest, ClosingRemovesTheSlotAndItsLock) {
    SlotFolder slots;
    {
        TMailSlot slot;
        slot.SetOwnName("UpdaterStatus1");
        ASSERT_TRUE(slot.CreateOwn()) << slot.Error();
        EXPECT_TRUE(Exists(slots / "UpdaterStatus1.lock"));
    }
    EXPECT_FALSE(Exists(slots / "UpdaterStatus1"));
    EXPECT_FALSE(Exists(slots / "UpdaterStatus1.lock"));
}

// While the first slot lives, a second CreateOwn of the same name fails. The same object succeeds
// on a later call once the first is gone, so a failed CreateOwn can be retried.
TEST(MailSlotTest, SlotThatALiveProcessHoldsIsRefusedUntilItCloses) {
    SlotFolder slots;
    auto first = std::make_unique<TMailSlot>();
    first->SetOwnName("UpdaterControl1");
    ASSERT_TRUE(first->CreateOwn()) << first->Error();
    TMailSlot second;
    second.SetOwnName("UpdaterControl1");
    EXPECT_FALSE(second.CreateOwn());
    EXPECT_NE(second.Error().find("held by a running process"), std::string::npos)
        << second.Error();
    EXPECT_TRUE(TMailSlot::IsListening(first->OwnPath()));
    first.reset();
    EXPECT_TRUE(second.CreateOwn()) << second.Error();
}

// A socket file nobody is bound to, plus an unlocked lock, is not listening. CreateOwn replaces
// it, and the new slot receives writes.
TEST(MailSlotTest, SlotLeftByADeadProcessIsReplaced) {
    SlotFolder slots;
    std::string error;
    ASSERT_TRUE(TMailSlot::PrepareFolder(slots.Path(), &error)) << error;
    LeaveDeadSlot(slots / "UpdaterControl2");
    EXPECT_FALSE(TMailSlot::IsListening(slots / "UpdaterControl2"));

    TMailSlot slot;
    slot.SetOwnName("UpdaterControl2");
    ASSERT_TRUE(slot.CreateOwn()) << slot.Error();
    TMailSlot writer;
    writer.SetPeerName("UpdaterControl2");
    EXPECT_TRUE(writer.OpenPeer());
    EXPECT_TRUE(writer.Write("hello"));
    std::string message;
    ASSERT_TRUE(slot.Read(message));
    EXPECT_EQ(message, "hello");
}

// Read returns false at once when nothing is queued, instead of blocking. Each Read returns
// exactly one message, whole, including an empty one and one of 64 KiB.
TEST(MailSlotTest, ReadsNeverWaitAndKeepEveryMessageWhole) {
    SlotFolder slots;
    TMailSlot reader, writer;
    reader.SetOwnName("A");
    writer.SetPeerName("A");
    ASSERT_TRUE(reader.CreateOwn()) << reader.Error();
    ASSERT_TRUE(writer.OpenPeer()) << writer.Error();
    std::string message = "untouched";
    EXPECT_FALSE(reader.Read(message));

    std::string big(64 * 1024, 'x');
    big[0] = 'a';
    big.back() = 'z';
    for (const std::string& sent : {std::string("one"), std::string(), big, std::string("two")}) {
        ASSERT_TRUE(writer.Write(sent));
        ASSERT_TRUE(reader.Read(message));
        EXPECT_EQ(message, sent);
    }
    EXPECT_FALSE(reader.Read(message));
}

// OpenPeer fails while nobody listens, yet PeerOpen is true and the writer stays usable. Writes
// made meanwhile return false and are lost.
TEST(MailSlotTest, PeerIsAddressedByPathAtEveryWrite) {
    SlotFolder slots;
    TMailSlot writer;
    writer.SetPeerName("UpdaterStatus1");
    // Nobody listens yet: the writer is ready, its writes are dropped.
    EXPECT_FALSE(writer.OpenPeer());
    EXPECT_TRUE(writer.PeerOpen());
    EXPECT_FALSE(writer.Write("lost"));

    auto reader = std::make_unique<TMailSlot>();
    reader->SetOwnName("UpdaterStatus1");
    ASSERT_TRUE(reader->CreateOwn()) << reader->Error();
    EXPECT_TRUE(writer.PeerListening());
    EXPECT_TRUE(writer.Write("first"));
    std::string message;
    ASSERT_TRUE(reader->Read(message));
    EXPECT_EQ(message, "first");

    // The reader restarts: the writer reaches the new slot under the same name.
    reader.reset();
    // With the reader gone, this write fails. The next reader under the same name gets only what
    // is written after it exists.
    EXPECT_FALSE(writer.Write("between"));
    reader = std::make_unique<TMailSlot>();
    reader->SetOwnName("UpdaterStatus1");
    ASSERT_TRUE(reader->CreateOwn()) << reader->Error();
    EXPECT_TRUE(writer.Write("second"));
    ASSERT_TRUE(reader->Read(message));
    EXPECT_EQ(message, "second");
    EXPECT_FALSE(reader->Read(message));
}

TEST(MailSlotTest, SendingNeverWaitsAndTellsAFullSlotFromOneThatIsGone) {
    SlotFolder slots;
    TMailSlot reader, writer;
    reader.SetOwnName("Slow");
    writer.SetPeerName("Slow");
    ASSERT_TRUE(reader.CreateOwn()) << reader.Error();
    ASSERT_TRUE(writer.OpenPeer());
    // A reader that does not read: the slot fills, and every send says so at once.
    int sent = 0;
    // Send never blocks: it keeps returning Sent until the socket's queue is full. The 100000 cap
    // stops the loop should it never fill.
    while (writer.Send("m" + std::to_string(sent)) == TMailSlot::TSend::Sent)
        ASSERT_LT(++sent, 100000);
    EXPECT_GT(sent, 0);
    EXPECT_EQ(writer.Send("more"), TMailSlot::TSend::Full);
    // Once the reader catches up, sends go through again, in order.
    std::string message;
    // Messages queued before the slot filled come out in the order they were sent.
    for (int i = 0; i < sent; ++i) {
        ASSERT_TRUE(reader.Read(message));
        EXPECT_EQ(message, "m" + std::to_string(i));
    }
    EXPECT_EQ(writer.Send("again"), TMailSlot::TSend::Sent);
    ASSERT_TRUE(reader.Read(message));
    EXPECT_EQ(message, "again");

    // No slot of that name, or one that nobody reads any more: gone, not full.
    TMailSlot nobody;
    nobody.SetPeerName("Missing");
    // OpenPeer's result is ignored because it fails for a missing or dead slot. Send must still
    // answer Gone there, not Full.
    nobody.OpenPeer();
    EXPECT_EQ(nobody.Send("x"), TMailSlot::TSend::Gone);
    LeaveDeadSlot(slots / "Dead");
    TMailSlot dead;
    dead.SetPeerName("Dead");
    dead.OpenPeer();
    EXPECT_EQ(dead.Send("x"), TMailSlot::TSend::Gone);
}
