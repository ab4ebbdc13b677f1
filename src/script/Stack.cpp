#include "script/Stack.h"

#include "platform/FileNames.h"

void TStack::Clear() {
    OnScriptFolder = nullptr;
    fileNames_.clear();
    sectionNames_.clear();
    iniFiles_.clear();
    fileTexts_.clear();
    positions_.clear();
    keys_.clear();
    depth_ = 0;
}

std::string TStack::CurrentFile() const {
    return fileNames_.empty() ? std::string() : fileNames_.back();
}

std::string TStack::CurrentSection() const {
    return sectionNames_.empty() ? std::string() : sectionNames_.back();
}

bool TStack::Push(const std::string& fileName, const std::string& section) {
    if (!FileExists(fileName))
        return false;
    const std::string path = ResolvePath(fileName);
    fileNames_.push_back(path);
    sectionNames_.push_back(section);
    std::string text;
    if (!ReadWholeFile(path, text))
        text.clear();
    auto reader = std::make_unique<IniFile>();
    reader->SetText(text);
    iniFiles_.push_back(std::move(reader));
    fileTexts_.push_back(std::move(text));
    ++depth_;
    positions_.push_back(0);
    ReloadKeys();
    if (OnScriptFolder)
        OnScriptFolder(ExtractFilePath(path));
    return true;
}

bool TStack::Pop() {
    if (depth_ < 2)
        return false;
    --depth_;
    positions_.pop_back();
    fileNames_.pop_back();
    sectionNames_.pop_back();
    iniFiles_.pop_back();
    fileTexts_.pop_back();
    RereadTop();
    ReloadKeys();
    return true;
}

bool TStack::Next(std::string& name, std::string& operand) {
    if (depth_ == 0)
        return false;
    int32_t& position = positions_.back();
    if (position < 0 || static_cast<size_t>(position) >= keys_.size())
        return false;
    name = keys_[static_cast<size_t>(position)];
    RereadTop();
    operand = iniFiles_.back()->ReadString(sectionNames_.back(), name, std::string());
    ++position;
    return true;
}

void TStack::RereadTop() {
    // A file that has vanished reads as empty, as the platform's INI reader would have it.
    std::string text;
    if (!ReadWholeFile(fileNames_.back(), text))
        text.clear();
    if (text == fileTexts_.back())
        return;
    iniFiles_.back()->SetText(text);
    fileTexts_.back() = std::move(text);
}

void TStack::ReloadKeys() {
    keys_ = iniFiles_.back()->ReadSection(sectionNames_.back());
}
