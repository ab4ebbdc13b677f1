#pragma once
// The script call stack: one level per active section, level 1 being the entry section. Each
// level has its own reader on its file, so a file that calls itself is read independently at
// every level. Nothing of a script is cached beyond the names of the top section: operands are
// read from the file at every fetch and the names of a section are read again when the run
// returns to it, so a script edited during a run behaves as the file says at that moment.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/IniFile.h"

class TStack {
  public:
    TStack() = default;
    ~TStack() = default;
    TStack(const TStack&) = delete;
    TStack& operator=(const TStack&) = delete;

    // Forgets OnScriptFolder and every level.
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

    // Full path of each level's file, as found on disk.
    const std::vector<std::string>& FileNames() const { return fileNames_; }
    const std::vector<std::string>& SectionNames() const { return sectionNames_; }
    const std::vector<std::unique_ptr<IniFile>>& IniFiles() const { return iniFiles_; }
    int32_t Depth() const { return depth_; }
    // Index of the next name to execute, per level; below the top, the line after the call.
    const std::vector<int32_t>& Positions() const { return positions_; }
    // Names of the top section, in file order.
    const std::vector<std::string>& Keys() const { return keys_; }

  private:
    // Brings the top level's reader up to the file's present content.
    void RereadTop();
    void ReloadKeys();

    std::vector<std::string> fileNames_;
    std::vector<std::string> sectionNames_;
    std::vector<std::unique_ptr<IniFile>> iniFiles_;
    // The bytes each reader was last filled from, so an unchanged file is not parsed again.
    std::vector<std::string> fileTexts_;
    int32_t depth_ = 0;
    std::vector<int32_t> positions_;
    std::vector<std::string> keys_;
};
