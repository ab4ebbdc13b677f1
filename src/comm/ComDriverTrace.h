#pragma once
// The driver's trace of every byte exchanged with the device. The file holds a plain stream of
// received text in which each run of sent text stands between "\r\n/*" and "*/\r\n", with a
// source marker ("/*RS232*/", "/*UDP*/", "/*TCP*/") wherever the receiving transport changes.
// Every byte is scrambled by exclusive-or with a one-byte key that starts at kTraceKeyStart and
// is increased (wrapping) after each byte, over the whole life of the trace.
// Plain C++ so that the decoding tool needs no Qt.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "comm/ComDriverTypes.h"

constexpr uint8_t kTraceKeyStart = 0xA5;

// Scrambling and unscrambling are the same operation; key carries over between calls.
void ScrambleTraceBytes(char* bytes, size_t count, uint8_t& key);
inline void ScrambleTraceBytes(std::string& bytes, uint8_t& key) {
    ScrambleTraceBytes(bytes.data(), bytes.size(), key);
}
// A whole trace file's contents back to plain text.
std::string UnscrambleTrace(std::string_view fileBytes);
// Plain trace text for a terminal: printable ASCII as is, "\r", "\n", "\t", "\\" and "\xNN"
// escapes for the rest, and a line break after every LF and every CR not followed by LF.
std::string RenderTrace(std::string_view plain);

// Trace names use "-" as date and time separator: "temp_2026-12-12_14-05-09_87.dat".
std::string TraceShortDate(const std::tm& local);
std::string TraceLongTime(const std::tm& local);
std::string TraceFileName(const std::tm& local, int milliseconds);
// Days since 1970-01-01 of a short date text as TraceShortDate writes it; false when the text
// is not a valid date.
bool ParseTraceDate(std::string_view text, int64_t& days);
// Deletes the files "temp_*_*_*.dat" of folder whose date is more than limitDays away from
// today (either way). Names that do not parse are kept. Returns the number deleted.
int DeleteOldTraces(const std::string& folder, int limitDays, const std::tm& today);

// Traced bytes gather in memory and go to the file in batches: a system call per record would
// cost more than the record's exchange itself. Whatever is traced reaches the file at the next
// Flush, which the owner calls within a short time (the driver: every kFlushIntervalMs while a
// link is open, and when it closes), or as soon as kFlushBytes have gathered; the destructor
// flushes the rest. So a crash of the program loses at most the last moments of the trace.
class TComDriverTrace {
  public:
    static constexpr size_t kFlushBytes = 64 * 1024;
    static constexpr int kFlushIntervalMs = 100;

    // Deletes traces older than a day, then creates a new empty trace file in folder;
    // throws std::runtime_error with the system's text when it cannot be created.
    explicit TComDriverTrace(const std::string& folder = ".");
    ~TComDriverTrace();
    TComDriverTrace(const TComDriverTrace&) = delete;
    TComDriverTrace& operator=(const TComDriverTrace&) = delete;

    void Sent(std::string_view text);
    void Received(TTraceSource source, std::string_view text);
    // Writes the bytes gathered so far to the file.
    void Flush();
    bool HasPending() const { return !pending_.empty(); }

    const std::string& FileName() const { return fileName_; }
    // Empty while every write has succeeded. A failed write stops the trace rather than the
    // link: losing the trace must not break off a firmware transfer.
    const std::string& Error() const { return error_; }

  private:
    // Scrambles plain onto the pending bytes.
    void Append(std::string_view plain);

    std::string fileName_;
    int fd_ = -1;
    std::string pending_;  // scrambled, not yet written
    TTraceSource lastSource_ = TTraceSource::None;
    bool blockOpen_ = false;
    uint8_t key_ = kTraceKeyStart;
    std::string error_;
};
