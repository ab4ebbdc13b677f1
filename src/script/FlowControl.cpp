/*
 * Maps a flow-control variant letter to the script file and section it calls. For example, 'd'
 * with device type 12 gives "Dev12/script.ini" at "MAIN".
 */
#include "script/FlowControl.h"

#include "platform/Text.h"

std::optional<TFlowCall> FlowCallOf(char variant, const std::string& operand, uint16_t deviceType,
                                    int32_t boardRevision) {
    switch (variant) {
        case 'd':
            return TFlowCall{Format("Dev%u", static_cast<unsigned>(deviceType)) + "/script.ini",
                             kEntrySection};
        case 'u':
            // The revision is printed signed, so a negative revision gives a folder name such as
            // "Rev-1".
            return TFlowCall{Format("Rev%d", static_cast<int>(boardRevision)) + "/script.ini",
                             kEntrySection};
        case 'f':
            return TFlowCall{operand, kEntrySection};
        case 's':
            return TFlowCall{std::string(), operand};
        default:
            return std::nullopt;
    }
}
