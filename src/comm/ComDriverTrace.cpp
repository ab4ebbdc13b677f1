/*
 * Writes the driver's trace file and provides the helpers that name trace files, prune old ones
 * and turn a file back into readable text. Sent and Received frame text with block and source
 * markers, Append scrambles it onto the pending buffer with a key that runs on across all calls,
 * and Flush writes that buffer out. The class takes no lock of its own, so its owner must
 * serialise calls.
 */
#include "comm/ComDriverTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/Text.h"

// Each byte is combined with the current key by exclusive-or, and the key then steps by one and
// wraps past 255 to 0, so the same bytes run through again from the same starting key come back
// unchanged.
void ScrambleTraceBytes(char* bytes, size_t count, uint8_t& key) {
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ key);
        ++key;
    }
}

std::string UnscrambleTrace(std::string_view fileBytes) {
    std::string plain(fileBytes);
    // The key starts at kTraceKeyStart, so only a file read from its first byte unscrambles
    // correctly.
    uint8_t key = kTraceKeyStart;
    ScrambleTraceBytes(plain, key);
    return plain;
}

std::string RenderTrace(std::string_view plain) {
    std::string out;
    out.reserve(plain.size() + plain.size() / 4);
    for (size_t i = 0; i < plain.size(); ++i) {
        const auto c = static_cast<uint8_t>(plain[i]);
        // A CR followed by LF gets no break of its own, so CR LF renders as the two escapes and
        // one line break; a lone CR ends the line itself.
        if (c == '\r') {
            out += "\\r";
            if (i + 1 >= plain.size() || plain[i + 1] != '\n')
                out += '\n';
        } else if (c == '\n') {
            out += "\\n\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Control bytes and every byte from 0x7F up, for example 0x07 as \x07.
            out += Format("\\x%02X", c);
        }
    }
    return out;
}

std::string TraceShortDate(const std::tm& local) {
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    return Format("%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string TraceLongTime(const std::tm& local) {
    return Format("%02d-%02d-%02d", local.tm_hour, local.tm_min, local.tm_sec);
}

std::string TraceFileName(const std::tm& local, int milliseconds) {
    // The milliseconds are not zero-padded: 87 ms gives "_87", 7 ms gives "_7".
    return "temp_" + TraceShortDate(local) + "_" + TraceLongTime(local) + "_" +
           std::to_string(milliseconds) + ".dat";
}

namespace {

int64_t DaysFromCivil(int y, int m, int d) {
    using namespace std::chrono;
    return sys_days(year(y) / month(static_cast<unsigned>(m)) / day(static_cast<unsigned>(d)))
        .time_since_epoch()
        .count();
}

bool ReadNumber(std::string_view text, int& value) {
    // At most four digits keeps the value at 9999 or below, so it cannot overflow; an empty part
    // fails.
    if (text.empty() || text.size() > 4)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The shape "temp_*_*_*.dat" of the directory listing.
bool MatchesTracePattern(const std::string& name) {
    // Eleven characters is the least that holds "temp_", ".dat" and the two underscores the middle
    // must contain.
    if (name.size() < 11 || name.compare(0, 5, "temp_") != 0 ||
        name.compare(name.size() - 4, 4, ".dat") != 0)
        return false;
    const std::string_view middle = std::string_view(name).substr(5, name.size() - 9);
    const size_t first = middle.find('_');
    return first != std::string_view::npos && middle.find('_', first + 1) != std::string_view::npos;
}

}  // namespace

bool ParseTraceDate(std::string_view text, int64_t& days) {
    const std::vector<std::string> parts = Split(text, '-');
    int y = 0, m = 0, d = 0;
    // The year must have exactly four digits; month and day may have one to four, and ok() then
    // rejects values such as month 13 or day 30 of February.
    if (parts.size() != 3 || parts[0].size() != 4 || !ReadNumber(parts[0], y) ||
        !ReadNumber(parts[1], m) || !ReadNumber(parts[2], d))
        return false;
    const std::chrono::year_month_day ymd{std::chrono::year(y),
                                          std::chrono::month(static_cast<unsigned>(m)),
                                          std::chrono::day(static_cast<unsigned>(d))};
    if (!ymd.ok())
        return false;
    days = DaysFromCivil(y, m, d);
    return true;
}

int DeleteOldTraces(const std::string& folder, int limitDays, const std::tm& today) {
    const int64_t todayDays = DaysFromCivil(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
    int deleted = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!MatchesTracePattern(name))
            continue;
        std::string rest = name;
        rest.erase(0, 5);
        rest.erase(rest.find(".dat"), 4);
        const size_t sep = rest.find('_');
        if (sep == std::string::npos || sep < 1)
            continue;
        int64_t days = 0;
        if (!ParseTraceDate(std::string_view(rest).substr(0, sep), days))
            continue;
        // The distance counts both ways, so a name dated in the future is pruned as well.
        const int64_t distance = days > todayDays ? days - todayDays : todayDays - days;
        std::error_code removeError;
        // With limitDays 1, traces one day away stay and those two or more days away go; a file
        // that cannot be removed is skipped and not counted.
        if (distance > limitDays && std::filesystem::remove(entry.path(), removeError))
            ++deleted;
    }
    return deleted;
}

TComDriverTrace::TComDriverTrace(const std::string& folder) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The millisecond part of the current second, 0 to 999, keeps apart two traces begun within
    // the same second.
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    DeleteOldTraces(folder, 1, local);
    fileName_ = (std::filesystem::path(folder) / TraceFileName(local, ms)).string();
    // O_TRUNC empties a file already there under the same name; O_CLOEXEC keeps the descriptor out
    // of programs this process starts.
    fd_ = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        throw std::runtime_error("Cannot create file \"" + fileName_ + "\". " +
                                 std::strerror(errno));
    pending_.reserve(kFlushBytes);
}

TComDriverTrace::~TComDriverTrace() {
    Flush();
    if (fd_ >= 0)
        ::close(fd_);
}

void TComDriverTrace::Sent(std::string_view text) {
    // Consecutive sends with no received text between them share one block.
    if (!blockOpen_) {
        Append("\r\n/*");
        blockOpen_ = true;
    }
    Append(text);
}

void TComDriverTrace::Received(TTraceSource source, std::string_view text) {
    // Switching to None updates the remembered source but writes no marker.
    if (source != lastSource_) {
        switch (source) {
            case TTraceSource::RS232:
                Append("/*RS232*/");
                break;
            case TTraceSource::UDP:
                Append("/*UDP*/");
                break;
            case TTraceSource::TCP:
                Append("/*TCP*/");
                break;
            case TTraceSource::None:
                break;
        }
        lastSource_ = source;
    }
    if (blockOpen_) {
        Append("*/\r\n");
        blockOpen_ = false;
    }
    Append(text);
}

void TComDriverTrace::Append(std::string_view plain) {
    // After a failed write fd_ is -1 and text is dropped before scrambling, so the key stops
    // advancing.
    if (fd_ < 0 || plain.empty())
        return;
    const size_t from = pending_.size();
    pending_ += plain;
    // Only the bytes just added are scrambled, so the key's position matches the count of plain
    // bytes appended so far.
    ScrambleTraceBytes(pending_.data() + from, plain.size(), key_);
    if (pending_.size() >= kFlushBytes)
        Flush();
}

void TComDriverTrace::Flush() {
    size_t done = 0;
    while (fd_ >= 0 && done < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that takes zero bytes is reported as no space left.
            error_ =
                "Cannot write file \"" + fileName_ + "\". " + std::strerror(n < 0 ? errno : ENOSPC);
            ::close(fd_);
            fd_ = -1;
        }
    }
    // Cleared even after a failure, so bytes that could not be written are discarded.
    pending_.clear();
}
