#pragma once
// The device RAM map: fourteen 32-bit addresses read from "RamMapping.ini" and copied into every
// manager, in this order.

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t kRamMapSize = 14;
using TRamMap = std::array<uint32_t, kRamMapSize>;

inline constexpr std::array<const char*, kRamMapSize> kRamMapKeys = {
    "MAP_VARS_BOOTMINI_GLOBAL_END",
    "MAP_VARS_BOOTMINI_GLOBAL_START",
    "MAP_VARS_BOOTMINI2EXT_END",
    "MAP_VARS_BOOTMINI2EXT_START",
    "MAP_VARS_BOOTMINI_END",
    "MAP_VARS_BOOTMINI_START",
    "MAP_VARS_BOOTEXT2MINI_END",
    "MAP_VARS_BOOTEXT2MINI_START",
    "MAP_FUNC_BOOTEXT2MINI_END",
    "MAP_FUNC_BOOTEXT2MINI_START",
    "MAP_BOOTEXT_END",
    "MAP_BOOTEXT_START",
    "MAP_RAM_ITVECTORS_END",
    "MAP_RAM_ITVECTORS_START",
};

// Tiles the 32 KiB from 40000000 to 40007FFF without gaps.
inline constexpr TRamMap kDefaultRamMap = {
    0x40007FFF, 0x40007F80, 0x40007F7F, 0x40007D80, 0x40007D7F, 0x40007580, 0x4000757F,
    0x40007500, 0x400074FF, 0x40007400, 0x400073FF, 0x40000040, 0x4000003F, 0x40000000,
};
