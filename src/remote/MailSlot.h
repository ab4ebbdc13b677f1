#pragma once
// One end of a local message channel: a slot that this process reads and a peer slot that it
// writes, each a Unix datagram socket named after the slot in the per-user slot folder, one
// message a datagram.
//
// The own slot is created (bound) here and read without ever waiting. The peer slot is
// addressed by its name at every write, so a peer that appears after OpenPeer, or restarts,
// still receives what is written from then on; a write to a slot that is missing is dropped.
// Writes never wait either: a full slot is reported as such, and the caller decides what to
// keep for later.
//
// Only the same user reaches the slots. The folder is created with mode 0700 and opened once,
// without following a symbolic link; the opened folder itself must be a folder of this user
// that no one else may enter, else it is refused, never used. Every slot is then reached
// through that open folder, never through its path again, so a folder (or a link) put in its
// place later redirects nothing. A lock file beside each own slot ("NAME.lock") is held for as
// long as the slot is open: a slot left by a process that died (its lock released) is
// replaced, one that a live process holds refused.
//
// Plain POSIX (Linux: slots are addressed through /proc/self/fd); one thread may read while
// another writes.

#include <string>
#include <string_view>

class TMailSlot {
  public:
    enum class TSend {
        Sent,
        Full,  // the peer slot has no room now; it may have later
        Gone,  // not sent and never will be: no peer slot, nobody reads it, or not open
    };

    TMailSlot() = default;
    ~TMailSlot();
    TMailSlot(const TMailSlot&) = delete;
    TMailSlot& operator=(const TMailSlot&) = delete;

    // The slot folder: $UPDATER_MAILSLOTS when set, else $XDG_RUNTIME_DIR/mailslot, else
    // /tmp/mailslot-<uid>.
    static std::string Folder();
    static std::string FolderFor(const char* mailslots, const char* runtimeDir, unsigned uid);
    // Opens the folder, creating it (mode 0700) when it does not exist, and checks the opened
    // folder: a real folder (not a symbolic link) owned by this user that no one else may
    // enter. The open descriptor, or -1 with the reason in error.
    static int OpenFolder(const std::string& folder, std::string* error);
    // OpenFolder, closed again: whether the folder can be used.
    static bool PrepareFolder(const std::string& folder, std::string* error);
    // True when a live process has the slot at path open.
    static bool IsListening(const std::string& path);

    // Names change only while that slot is closed.
    void SetOwnName(const std::string& name);
    void SetPeerName(const std::string& name);
    const std::string& OwnName() const { return ownName_; }
    const std::string& PeerName() const { return peerName_; }
    // Paths in the slot folder, for messages; valid once the slot has been created or opened.
    const std::string& OwnPath() const { return ownPath_; }
    const std::string& PeerPath() const { return peerPath_; }

    // Creates the own slot; false with the reason in Error().
    bool CreateOwn();
    // Prepares the writes to the peer slot. True when the peer slot is there and live now;
    // even when it is not, later writes reach it once it is. False without a writer only when
    // the folder is refused or no socket can be had (Error() says why).
    bool OpenPeer();
    void CloseOwn();
    void ClosePeer();
    bool PeerOpen() const { return peerFd_ >= 0; }
    // Whether a live process has the peer slot open now.
    bool PeerListening() const;
    // The peer slot's file as it is now (device, inode, change time), so that a slot created
    // again tells from the one before it; empty when there is none.
    std::string PeerIdentity() const;

    // Sends message as one datagram to the peer slot, without waiting.
    TSend Send(std::string_view message);
    // Send, true when it was sent.
    bool Write(std::string_view message) { return Send(message) == TSend::Sent; }
    // Takes the next waiting message, which may be empty; false when none waits.
    bool Read(std::string& message);
    // Whether a message waits in the own slot.
    bool HasWaiting() const;
    // Waits up to timeoutMs for a message to read (just sleeps when the own slot is closed).
    void WaitReadable(int timeoutMs) const;

    const std::string& Error() const { return error_; }

  private:
    bool Fail(const std::string& message);
    // Opens the folder for both slots once; false with the reason in error_.
    bool HoldFolder();
    void ReleaseFolder();
    // The socket address of a slot in the held folder.
    std::string SlotAddress(const std::string& name) const;

    std::string ownName_, peerName_;
    std::string ownPath_, peerPath_;
    std::string folder_;
    std::string folderAddress_;  // how socket addresses reach the held folder
    int folderFd_ = -1;
    int ownFd_ = -1;
    int lockFd_ = -1;
    int peerFd_ = -1;
    std::string error_;
};
