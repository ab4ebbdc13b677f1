#pragma once
// What a line of the flow-control family "X" calls. The processor makes its calls by this, and
// a tool that follows a script's calls without a device reads them the same way.

#include <cstdint>
#include <optional>
#include <string>

struct TFlowCall {
    // The script file relative to the folder of the calling file, as the line names or builds
    // it ("Dev12/script.ini", or the operand of "Xf"); empty for a section of the calling file
    // itself ("Xs", whose section is skipped while its component is unticked in manual mode).
    std::string File;
    std::string Section;
};

// The section every called file starts at, as a run does.
inline constexpr char kEntrySection[] = "MAIN";

// "Xd": Dev<type>/script.ini, "Xu": Rev<revision>/script.ini, "Xf": the operand, each at its
// entry section; "Xs": the operand, a section of the calling file. Nothing for any other
// variant, which does nothing.
std::optional<TFlowCall> FlowCallOf(char variant, const std::string& operand, uint16_t deviceType,
                                    int32_t boardRevision);
