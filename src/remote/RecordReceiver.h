#pragma once
// The records of the remote-control channel: every message between the program and its
// controller is one record line in the device's record syntax (":" count address type data
// checksum, then CR LF). This file builds the lines one side sends and takes apart the text the
// other side receives. Plain C++, so that the record step can be fuzzed on its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "programming/IntelHex.h"

// Record types of the channel.
constexpr uint8_t kRemoteProgress = 0;  // address: bar (0 transfer, 1 components); data: percent
constexpr uint8_t kRemoteText = 1;      // data: the text's bytes
constexpr uint8_t kRemoteEndOfRun = 3;
constexpr uint8_t kRemoteStart = 4;  // as a click on Start (which also stops a run)
constexpr uint8_t kRemoteStartToo = 5;
constexpr uint8_t kRemoteQuit = 6;
// Records of this type and above are never handed on.
constexpr uint8_t kRemoteTypeLimit = 7;

// A record holds at most this many text bytes. A longer text goes as several text records in
// order; every one but the last carries this address, the last (and a text that fits in one)
// address 0, so a controller can join the pieces again and one that does not know the rule
// still shows every piece.
constexpr size_t kTextRecordBytes = 255;
constexpr uint16_t kTextContinued = 1;

// One record line: the record built from type, address and the data bytes, then CR LF.
std::string BuildRemoteRecord(uint8_t type, uint16_t address, std::string_view data = {});
// The text record lines of text, in order (one for an empty text).
std::vector<std::string> BuildTextRecords(std::string_view text);

// Where a record line stands in a text: ":" then one or more pairs of hexadecimal digits of
// either case, then CR. Begin is the colon, End the CR.
struct TRecordMatch {
    size_t Begin = 0;
    size_t End = 0;
};
// The first record line of text; false when there is none.
bool FindRecordLine(std::string_view text, TRecordMatch& match);

// The receive text of one end of the channel and the record step that consumes it.
class TRecordReceiver {
  public:
    // A record line never has more digits than a record of 255 data bytes; text held for a
    // record that is still incomplete never grows beyond that.
    static constexpr size_t kMaxDigits = 2 * (1 + 2 + 1 + 255 + 1);
    // Complete records waiting for their step are held up to this many bytes; beyond it the
    // oldest are dropped, so a peer that packs many records into every message cannot make the
    // text grow without end.
    static constexpr size_t kMaxHeld = 64 * 1024;

    // One received message: appends it to the receive text, then takes at most one record, the
    // first record line found, with everything before it. True, with record, when that line
    // decodes and its type is below kRemoteTypeLimit; a line that does not decode is dropped.
    // Text that can never become part of a record is not kept.
    bool Receive(std::string_view message, HexRecord& record);

    const std::string& Text() const { return text_; }
    void Clear() { text_.clear(); }

  private:
    // Drops the text before the first place where a record line stands or may still arrive.
    void DropDeadText();

    std::string text_;
};
