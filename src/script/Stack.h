#pragma once
// The script call stack: one level per active section, level 1 being the entry section.
//
// A level is a few bytes: the levels of one file share one parsed copy of it, so a section
// that calls itself to poll an input can do so many thousand times. The copy is read when the
// run first pushes the file and again whenever the file has changed on disk, which is checked
// at every fetch: a script edited during a run behaves as the file says at that moment. The
// names of a section are taken when the run enters the section or returns to it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/IniFile.h"

class TStack {
  public:
    // One level: indexes into the stack's files and section names, and the next line.
    struct TLevel {
        uint32_t File;
        uint32_t Section;
        int32_t Position;
    };

    TStack() = default;
    ~TStack() = default;
    TStack(const TStack&) = delete;
    TStack& operator=(const TStack&) = delete;

    // Forgets OnScriptFolder, every level and every file read.
    void Clear();
    // File and section of the top level; empty when the stack is empty.
    std::string CurrentFile() const;
    std::string CurrentSection() const;
    // Adds a level for section of fileName ("\" or "/" separators, any letter case); false,
    // changing nothing, when the file does not exist. A missing section is an empty one.
    bool Push(const std::string& fileName, const std::string& section);
    // Removes the top level unless it is the entry level.
    bool Pop();
    // The next instruction line of the top section; false at its end.
    bool Next(std::string& name, std::string& operand);

    // Told the folder (with its trailing separator) of every file that is pushed.
    std::function<void(const std::string&)> OnScriptFolder;
    // The wall clock in nanoseconds since the epoch, against which file timestamps are read.
    std::function<int64_t()> WallClock = SystemNanoseconds;
    static int64_t SystemNanoseconds();

    int32_t Depth() const { return static_cast<int32_t>(levels_.size()); }
    // Per level, 0 being the entry level: the full path of its file as found on disk, its
    // section as the call named it, and the index of the next name to execute (below the top,
    // the line after the call).
    const std::string& FileName(int32_t level) const;
    const std::string& SectionName(int32_t level) const;
    int32_t Position(int32_t level) const;
    // The parsed file a level reads: one object for all levels of the same file.
    const IniFile& Reader(int32_t level) const;
    // Names of the top section, in file order.
    const std::vector<std::string>& Keys() const { return keys_; }
    // Since the last Clear: the files read, and how often one was parsed (again on a change).
    size_t FileCount() const { return files_.size(); }
    uint64_t Parses() const { return parses_; }

  private:
    // What tells a changed file from an unchanged one without reading it.
    struct TStamp {
        bool Exists = false;
        dev_t Device = 0;
        ino_t Inode = 0;
        off_t Size = 0;
        int64_t Modified = 0;  // nanoseconds
        int64_t Changed = 0;   // nanoseconds
        bool operator==(const TStamp&) const = default;
    };
    struct TScriptFile {
        std::string Path;
        IniFile Ini;
        std::string Text;  // the bytes Ini holds
        TStamp Stamp;      // of the file when Text was read
        // The file changed so long before it was read that a later change must show in the
        // stamp; until then the bytes are compared, since timestamps are coarse.
        bool Settled = false;
        bool Parsed = false;
    };

    uint32_t FileIndex(const std::string& path);
    uint32_t SectionIndex(const std::string& section);
    // Brings a file's parsed copy up to its present content.
    void Refresh(TScriptFile& file);
    void ReloadKeys();

    std::vector<TLevel> levels_;
    std::vector<std::unique_ptr<TScriptFile>> files_;
    std::unordered_map<std::string, uint32_t> fileIndex_;
    std::vector<std::string> sections_;
    std::unordered_map<std::string, uint32_t> sectionIndex_;
    std::vector<std::string> keys_;
    uint64_t parses_ = 0;
};
