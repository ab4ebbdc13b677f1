#pragma once
// A private slot folder for the remote-control tests: UPDATER_MAILSLOTS points into a fresh
// temporary folder for as long as the object lives, so tests never meet each other's slots
// (and processes started meanwhile inherit it).

#include <stdlib.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

// The complete lines of text, without their "\n": a last line still being written is left out.
inline std::vector<std::string> CompleteLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Each complete line as a JSON object; a line that is not one fails the test.
inline std::vector<QJsonObject> JsonLines(const std::string& text) {
    std::vector<QJsonObject> objects;
    for (const std::string& line : CompleteLines(text)) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        EXPECT_TRUE(doc.isObject()) << line;
        objects.push_back(doc.object());
    }
    return objects;
}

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
