#pragma once
// A private slot folder for the remote-control tests: UPDATER_MAILSLOTS points into a fresh
// temporary folder for as long as the object lives, so tests never meet each other's slots
// (and processes started meanwhile inherit it).

#include <stdlib.h>

#include <string>

#include "TestSupport.h"

class SlotFolder {
  public:
    SlotFolder() : path_(dir_ / "slots") { ::setenv("UPDATER_MAILSLOTS", path_.c_str(), 1); }
    ~SlotFolder() { ::unsetenv("UPDATER_MAILSLOTS"); }
    SlotFolder(const SlotFolder&) = delete;
    SlotFolder& operator=(const SlotFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const TempDir& Dir() const { return dir_; }

  private:
    TempDir dir_;
    std::string path_;
};
