#pragma once
// The remote index as the program and its controllers read it from "-r=N": decimal, 0 to 255,
// leading zeros allowed ("-r=0001" is 1). Nothing else, so that "010" never means 8 and "0x0A"
// is refused: a controller must address the very updater the station's command line started.

#include <cstdint>
#include <optional>
#include <string_view>

std::optional<uint8_t> ParseRemoteIndex(std::string_view text);
