#pragma once
// The texts with which the program ends a run or refuses one. Its controllers tell how a run
// went by these very texts, so both sides take them from here.

#include <string>
#include <string_view>

// The program's first status line, which it also posts after a reset, before any run.
inline constexpr char kWelcomeText[] = "Click on button START to begin program operation";
inline constexpr char kCompletedText[] = "Program operation completed";
inline constexpr char kAbortedText[] = "Process aborted by user.";
inline constexpr char kCheckSettingsText[] = "Please check communication settings.";

// A script or data file that cannot be read: "Unable to load PATH !".
inline std::string UnableToLoadText(const std::string& path) {
    return "Unable to load " + path + " !";
}

inline bool IsUnableToLoadText(std::string_view text) {
    constexpr std::string_view start = "Unable to load ", end = " !";
    return text.size() >= start.size() + end.size() && text.substr(0, start.size()) == start &&
           text.substr(text.size() - end.size()) == end;
}
