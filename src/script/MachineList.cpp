/*
 * Holds the device list as owned TMachine entries and fills it from an encrypted file of
 * comma-separated lines. LoadFromFile reads the file through TCryptedStringList and adds one entry
 * per line through Add. It reports any failure as a false return with the text in lastError_,
 * rather than letting an exception out.
 */
#include "script/MachineList.h"

#include <exception>

#include "platform/Convert.h"
#include "platform/FileNames.h"
#include "platform/Text.h"
#include "script/CryptedStringList.h"

int TMachineList::Add(std::unique_ptr<TMachine> machine) {
    items_.push_back(std::move(machine));
    // The new entry's index is its position at the end, size minus one.
    return static_cast<int>(items_.size()) - 1;
}

void TMachineList::Clear() {
    items_.clear();
}

// A linear search that returns the first entry of that type, or -1 when none matches.
int TMachineList::IndexOfType(int type) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->MachineType == type)
            return static_cast<int>(i);
    return -1;
}

bool TMachineList::LoadFromFile(const std::string& fileName, uint8_t key) {
    // Because the list is cleared first, a failing line leaves in the list the entries of the
    // lines before it.
    Clear();
    lastError_.clear();
    if (!FileExists(fileName)) {
        lastError_ = Format("File '%s' not found", fileName.c_str());
        return false;
    }
    try {
        TCryptedStringList list;
        list.LoadFromFile(fileName, key);
        for (size_t i = 0; i < list.Lines.size(); ++i) {
            const std::string& line = list.Lines[i];
            const std::vector<std::string> fields = Split(line, ',');
            if (fields.size() < 3)
                throw EConvertError(
                    Format("Line %zu ('%s') has fewer than three fields", i + 1, line.c_str()));
            const int32_t type = StrToInt(fields[0]);
            if (type < 0 || type > 0xFFFF)
                throw EConvertError(
                    Format("Line %zu: device type %d is not within 0 to 65535", i + 1, type));
            // Field 0 is the type, field 2 the name and field 1 the info; any later fields are
            // ignored. For example, "12,x,Press" gives type 12 named "Press".
            Add(std::make_unique<TMachine>(static_cast<uint16_t>(type), fields[2], fields[1]));
        }
        return true;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}
