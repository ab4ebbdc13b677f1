/*
 * Plays the ROM boot loader one received character at a time: Feed gathers characters into a line,
 * and on carriage return HandleLine dispatches it by the current stage, filling the caller's
 * TDeviceEvent with the echoed input, the reply, a note and, for "G", the next device mode. The
 * stages run Autobaud, SyncLine, Crystal, Command, and a "W" alternates Data and Checksum until
 * its byte count is stored in the shared TDeviceData RAM. Completed writes are kept in loaded_,
 * which decides whether "G" starts the mini boot or hangs the device.
 */
#include "RomLoader.h"

#include "platform/Convert.h"
#include "platform/Text.h"

namespace {

// Characters beyond this length are dropped, so a line that never ends cannot grow without bound.
constexpr size_t kMaxLine = 600;

std::string Status(int code) {
    return Format("%d\r\n", code);
}

bool AllDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Splits on blanks and drops empty words, so a run of blanks between words counts as one.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    for (const std::string& w : Split(line, ' '))
        if (!w.empty())
            words.push_back(w);
    return words;
}

// At most ten digits keeps stoull from overflowing, and the range check then refuses values past
// 32 bits, e.g. "4294967296".
bool ParseUnsigned(const std::string& text, uint32_t& value) {
    if (!AllDigits(text) || text.size() > 10)
        return false;
    const unsigned long long v = std::stoull(text);
    if (v > 0xFFFFFFFFull)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

// The first character gives the byte count as (c - 0x20) & 0x3F, so "M" means 45 bytes in (45 + 2)
// / 3 = 15 groups, needing at least 61 characters. Each group of four 6-bit values yields three
// bytes, and bytes of the last group past the count are dropped. Through the mask a backquote
// stands for 0, like a blank.
bool UudecodeLine(const std::string& line, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (line.empty())
        return false;
    auto value = [](char c) { return static_cast<uint8_t>((c - 0x20) & 0x3F); };
    const size_t length = value(line[0]);
    const size_t groups = (length + 2) / 3;
    if (line.size() < 1 + groups * 4)
        return false;
    for (size_t g = 0; g < groups; ++g) {
        const char* p = line.data() + 1 + g * 4;
        for (char ch : std::string(p, 4))
            if (ch < 0x20 || ch > 0x60)
                return false;
        const uint8_t a = value(p[0]), b = value(p[1]), c = value(p[2]), d = value(p[3]);
        const uint8_t out[3] = {static_cast<uint8_t>((a << 2) | (b >> 4)),
                                static_cast<uint8_t>((b << 4) | (c >> 2)),
                                static_cast<uint8_t>((c << 6) | d)};
        for (int i = 0; i < 3 && bytes.size() < length; ++i)
            bytes.push_back(out[i]);
    }
    return true;
}

void TRomLoader::Reset() {
    stage_ = TStage::Autobaud;
    line_.clear();
    unlocked_ = false;
    block_.clear();
    blockLines_ = 0;
    blocks_ = 0;
    blockAgain_ = false;
    blockResends_ = 0;
    loaded_.clear();
}

uint32_t TRomLoader::LoadedBytes() const {
    uint32_t total = 0;
    for (const auto& [start, length] : loaded_)
        total += length;
    return total;
}

// address - start < length avoids computing start + length, which could wrap past 32 bits.
bool TRomLoader::IsLoaded(uint32_t address) const {
    for (const auto& [start, length] : loaded_)
        if (address >= start && address - start < length)
            return true;
    return false;
}

bool TRomLoader::Feed(char c, TDeviceEvent& event) {
    if (stage_ == TStage::Autobaud) {
        // While waiting for the poll, and always under the RomSilent fault, characters are
        // dropped; all but line ends are marked Ignored.
        if (c != '?' || data_.Config.RomSilent) {
            event.Ignored = c != '\r' && c != '\n';
            return false;
        }
        event.Input = "?";
        event.Reply = "Synchronized\r\n";
        event.Note = "ROM boot loader: baud rate detected";
        stage_ = TStage::SyncLine;
        return true;
    }
    // A new "?" while the synchronisation is not complete is a new poll, whatever came before.
    if (c == '?' && (stage_ == TStage::SyncLine || stage_ == TStage::Crystal)) {
        line_.clear();
        event.Input = "?";
        event.Reply = "Synchronized\r\n";
        event.Note = "ROM boot loader: polled again";
        stage_ = TStage::SyncLine;
        return true;
    }
    // Line feeds are dropped, so CR LF and a bare CR both end a line; an empty line gives no
    // event.
    if (c == '\n')
        return false;
    if (c != '\r') {
        if (line_.size() < kMaxLine)
            line_ += c;
        return false;
    }
    if (line_.empty())
        return false;
    event.Input = line_ + "\r";
    HandleLine(event);
    line_.clear();
    return true;
}

void TRomLoader::HandleLine(TDeviceEvent& event) {
    const std::string line = line_;
    switch (stage_) {
        case TStage::SyncLine:
            // Any other answer sends the loader back to Autobaud, so the program has to poll with
            // "?" again.
            if (line == "Synchronized") {
                event.Reply = "OK\r\n";
                event.Note = "synchronized";
                stage_ = TStage::Crystal;
            } else {
                event.Note = "synchronisation failed, waiting for \"?\" again";
                stage_ = TStage::Autobaud;
            }
            break;
        case TStage::Crystal:
            if (AllDigits(line)) {
                event.Reply = "OK\r\n";
                event.Note = "crystal " + line + " kHz";
                stage_ = TStage::Command;
            } else {
                event.Note = "no crystal frequency, waiting for \"?\" again";
                stage_ = TStage::Autobaud;
            }
            break;
        case TStage::Command:
            Command(line, event);
            break;
        case TStage::Data:
            // A line with a blank that is not its first character is taken as a command: the
            // unfinished write is dropped without entering loaded_, and Command appends its note
            // to the one set here.
            if (line.find(' ') != std::string::npos && line[0] != ' ') {
                event.Note = "data block abandoned; ";
                stage_ = TStage::Command;
                Command(line, event);
            } else {
                DataLine(line, event);
            }
            break;
        case TStage::Checksum:
            ChecksumLine(line, event);
            break;
        case TStage::Autobaud:
            break;
    }
}

// Every branch ends in a status reply; notes are appended so a prefix set by HandleLine survives,
// and any name or word count not matched replies kInvalidCommand.
void TRomLoader::Command(const std::string& line, TDeviceEvent& event) {
    const std::vector<std::string> w = Words(line);
    const std::string name = w.empty() ? "" : w[0];
    int status = kInvalidCommand;
    if (name == "A" && w.size() == 2 && (w[1] == "0" || w[1] == "1")) {
        status = kSuccess;
        event.Note += "echo setting accepted (this loader never echoes)";
    } else if (name == "U" && w.size() == 2) {
        if (w[1] == data_.Config.UnlockCode) {
            unlocked_ = true;
            status = kSuccess;
            event.Note += "unlocked";
        } else {
            status = kParameterError;
            event.Note += "wrong unlock code";
        }
    } else if (name == "W" && w.size() == 3) {
        uint32_t address = 0, count = 0;
        if (!ParseUnsigned(w[1], address) || !data_.Ram.Contains(address)) {
            status = kAddressError;
            event.Note += "write: address outside RAM";
        } else if (!ParseUnsigned(w[2], count) || count == 0 || count % 4 != 0 ||
                   !data_.Ram.Contains(static_cast<uint64_t>(address) + count - 1)) {
            status = kCountError;
            event.Note += "write: bad byte count";
        } else {
            status = kSuccess;
            // A new write resets the block state but not blocks_ or blockAgain_, so the fault's
            // block number counts across writes.
            writeAddress_ = address;
            writeCount_ = count;
            writeDone_ = 0;
            block_.clear();
            blockLines_ = 0;
            blockBad_ = false;
            stage_ = TStage::Data;
            event.Note += Format("write %u bytes to RAM at %08X", count, address);
        }
    } else if (name == "G" && w.size() == 3) {
        uint32_t address = 0;
        if (!unlocked_) {
            status = kLocked;
            event.Note += "go refused: locked";
        } else if (!ParseUnsigned(w[1], address) || (w[2] != "T" && w[2] != "A")) {
            status = kParameterError;
            event.Note += "go: bad parameters";
        } else if (IsLoaded(address)) {
            status = kSuccess;
            event.Next = TDeviceMode::MiniBoot;
            event.Note += Format("go %08X: the mini boot starts", address);
        } else {
            status = kSuccess;
            event.Next = TDeviceMode::Hung;
            event.Note += Format("go %08X: nothing loaded there, the device hangs", address);
        }
    } else {
        event.Note += "unknown command";
    }
    event.Reply = Status(status);
}

void TRomLoader::DataLine(const std::string& line, TDeviceEvent& event) {
    event.ImageLine = true;
    std::vector<uint8_t> bytes;
    // A line that fails to decode still counts toward the block but marks it bad, so its checksum
    // is refused whatever it says.
    if (!UudecodeLine(line, bytes))
        blockBad_ = true;
    const uint32_t room = writeCount_ - writeDone_ - static_cast<uint32_t>(block_.size());
    if (bytes.size() > room)
        bytes.resize(room);
    block_.insert(block_.end(), bytes.begin(), bytes.end());
    ++blockLines_;
    event.Note = Format("data line, %zu bytes", bytes.size());
    // E.g. a 1000-byte write of 45-byte lines ends its first block after 20 lines (900 bytes) and
    // its second after 3 lines (100 bytes, the last line cut to 10).
    if (blockLines_ >= kLinesPerBlock || writeDone_ + block_.size() >= writeCount_)
        stage_ = TStage::Checksum;
}

void TRomLoader::ChecksumLine(const std::string& line, TDeviceEvent& event) {
    uint32_t sum = 0;
    for (uint8_t b : block_)
        sum += b;
    uint32_t expected = 0;
    const TDeviceConfig& config = data_.Config;
    // blocks_ advances only for a new block; after a RESEND the same number is reused, so the
    // fault refuses block N ResendTimes times and then judges it by its sum.
    const uint32_t block = blockAgain_ ? blocks_ : ++blocks_;
    blockAgain_ = true;
    if (config.ResendBlock == block && blockResends_ < config.ResendTimes) {
        ++blockResends_;
        event.Reply = "RESEND\r\n";
        event.Note = Format("block %u refused (fault, %u of %u): resend", block, blockResends_,
                            config.ResendTimes);
        stage_ = TStage::Data;
    } else if (!blockBad_ && ParseUnsigned(line, expected) && expected == sum) {
        blockAgain_ = false;
        blockResends_ = 0;
        for (size_t i = 0; i < block_.size(); ++i)
            data_.Ram.Write(static_cast<uint64_t>(writeAddress_) + writeDone_ + i, block_[i]);
        writeDone_ += static_cast<uint32_t>(block_.size());
        event.Reply = "OK\r\n";
        event.Note = Format("block of %zu bytes checked (sum %u)", block_.size(), sum);
        if (writeDone_ >= writeCount_) {
            // Only a fully written range enters loaded_, so "G" cannot start an abandoned write.
            loaded_.emplace_back(writeAddress_, writeCount_);
            stage_ = TStage::Command;
            event.Note += Format(", %u bytes written at %08X", writeCount_, writeAddress_);
        } else {
            stage_ = TStage::Data;
        }
    } else {
        // The block's bytes are discarded below and blockAgain_ stays set, so the program resends
        // the whole block under the same number.
        event.Reply = "RESEND\r\n";
        event.Note = Format("block checksum %s, device sum %u: resend", line.c_str(), sum);
        stage_ = TStage::Data;
    }
    block_.clear();
    blockLines_ = 0;
    blockBad_ = false;
}
