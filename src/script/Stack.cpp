/*
 * Keeps the script call stack as small index triples that point into shared per-file parsed copies
 * and interned section names. Push resolves and interns the file, refreshes its parse, appends a
 * level at position 0 and rebuilds keys_ from the new top section. Pop drops a level (never the
 * entry level), refreshes the caller's file and rebuilds keys_ for it. Next takes the name at the
 * top level's position from keys_ and reads its operand from a freshly refreshed parse. So
 * operands follow edits at once, while the list of names changes only when a section is entered or
 * returned to.
 */
#include "script/Stack.h"

#include <sys/stat.h>

#include <chrono>

#include "platform/FileNames.h"

namespace {

// File timestamps come from a coarse clock (and some file systems keep whole seconds), so a
// file changed within this time before it was read may change again without a new stamp.
constexpr int64_t kSettleNs = 3'000'000'000;

// A stat time as one nanosecond count: 2 seconds and 500 nanoseconds gives 2,000,000,500.
int64_t Nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

int64_t TStack::SystemNanoseconds() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

void TStack::Clear() {
    // The callback is dropped as well, so pushes after a Clear report no folder until a new one is
    // set, as Load does right after clearing.
    OnScriptFolder = nullptr;
    levels_.clear();
    files_.clear();
    fileIndex_.clear();
    sections_.clear();
    sectionIndex_.clear();
    keys_.clear();
    parses_ = 0;
}

std::string TStack::CurrentFile() const {
    // File indexes stay valid because entries leave files_ only in Clear.
    return levels_.empty() ? std::string() : files_[levels_.back().File]->Path;
}

std::string TStack::CurrentSection() const {
    return levels_.empty() ? std::string() : sections_[levels_.back().Section];
}

const std::string& TStack::FileName(int32_t level) const {
    return files_[levels_.at(static_cast<size_t>(level)).File]->Path;
}

const std::string& TStack::SectionName(int32_t level) const {
    return sections_[levels_.at(static_cast<size_t>(level)).Section];
}

int32_t TStack::Position(int32_t level) const {
    return levels_.at(static_cast<size_t>(level)).Position;
}

const IniFile& TStack::Reader(int32_t level) const {
    return files_[levels_.at(static_cast<size_t>(level)).File]->Ini;
}

bool TStack::Push(const std::string& fileName, const std::string& section) {
    // Checked before interning, so a missing file adds neither a files_ entry nor a level.
    if (!FileExists(fileName))
        return false;
    // Interning by resolved path lets two spellings of one file share one TScriptFile and one
    // parse.
    const uint32_t file = FileIndex(ResolvePath(fileName));
    Refresh(*files_[file]);
    levels_.push_back({file, SectionIndex(section), 0});
    ReloadKeys();
    if (OnScriptFolder)
        OnScriptFolder(ExtractFilePath(files_[file]->Path));
    return true;
}

bool TStack::Pop() {
    // Returns false with only the entry level left (or none), which is how Unwind's loop stops.
    if (levels_.size() < 2)
        return false;
    levels_.pop_back();
    // The caller's file may have changed while the callee ran, so it is refreshed before its names
    // are taken again; its Position still points at the line after the call.
    Refresh(*files_[levels_.back().File]);
    ReloadKeys();
    return true;
}

bool TStack::Next(std::string& name, std::string& operand) {
    if (levels_.empty())
        return false;
    TLevel& top = levels_.back();
    // keys_ is fixed until the next Push or Pop, so a Position at or past its size ends the
    // section.
    if (top.Position < 0 || static_cast<size_t>(top.Position) >= keys_.size())
        return false;
    name = keys_[static_cast<size_t>(top.Position)];
    TScriptFile& file = *files_[top.File];
    // A name dropped from the file since keys_ was taken reads here as an empty operand.
    Refresh(file);
    operand = file.Ini.ReadString(sections_[top.Section], name, std::string());
    ++top.Position;
    return true;
}

uint32_t TStack::FileIndex(const std::string& path) {
    // The candidate index is the current size, where push_back puts a new file: first path 0,
    // second 1, first again 0.
    const auto [it, added] = fileIndex_.try_emplace(path, static_cast<uint32_t>(files_.size()));
    if (added) {
        files_.push_back(std::make_unique<TScriptFile>());
        files_.back()->Path = path;
    }
    return it->second;
}

uint32_t TStack::SectionIndex(const std::string& section) {
    const auto [it, added] =
        sectionIndex_.try_emplace(section, static_cast<uint32_t>(sections_.size()));
    // Names are keyed by exact string, so "Main" and "main" get two indexes.
    if (added)
        sections_.push_back(section);
    return it->second;
}

void TStack::Refresh(TScriptFile& file) {
    TStamp stamp;
    struct stat st;
    // When stat fails, the stamp stays default with Exists false and so differs from any stamp of
    // an existing file.
    if (::stat(file.Path.c_str(), &st) == 0) {
        stamp = {true,
                 st.st_dev,
                 st.st_ino,
                 st.st_size,
                 Nanoseconds(st.st_mtim),
                 Nanoseconds(st.st_ctim)};
    }
    // An unsettled file is read again at every call, because a change within the same clock tick
    // may leave the stamp unchanged.
    if (file.Parsed && file.Settled && stamp == file.Stamp)
        return;
    // A file that has vanished reads as empty, as the platform's INI reader would have it.
    std::string text;
    if (!ReadWholeFile(file.Path, text))
        text.clear();
    file.Stamp = stamp;
    // Settled when the change time is more than three seconds back: changed 10 s ago, later calls
    // skip reading until the stamp differs.
    file.Settled = stamp.Exists && WallClock() - stamp.Changed > kSettleNs;
    // Same bytes: the new stamp is kept, but there is no reparse and parses_ does not grow.
    if (file.Parsed && text == file.Text)
        return;
    file.Ini.SetText(text);
    file.Text = std::move(text);
    file.Parsed = true;
    ++parses_;
}

void TStack::ReloadKeys() {
    const TLevel& top = levels_.back();
    keys_ = files_[top.File]->Ini.ReadSection(sections_[top.Section]);
}
