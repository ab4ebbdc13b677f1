/*
 * Takes facts from one status line. It splits at the first colon, trims both sides and lowercases
 * the label. A line with no colon or an empty value is ignored, and each later matching line
 * overwrites the earlier value.
 */
#include "DeviceFacts.h"

#include "platform/Text.h"

void TDeviceFacts::Take(const std::string& statusLine) {
    const size_t colon = statusLine.find(':');
    if (colon == std::string::npos)
        return;
    const std::string label = LowerAscii(Trim(statusLine.substr(0, colon)));
    const std::string value = Trim(statusLine.substr(colon + 1));
    if (value.empty())
        return;
    static const std::string kVersionEnd = " version";
    if (label == "device id")
        DeviceId = value;
    else if (label == "version" || (label.size() > kVersionEnd.size() &&
                                    label.compare(label.size() - kVersionEnd.size(),
                                                  kVersionEnd.size(), kVersionEnd) == 0))
        Version = value;
}
