#pragma once
// IPv4 addresses as the settings write them: four "."-separated parts of decimal digits, each
// 0 to 255. A part with leading zeros is still decimal ("010" is ten), whereas the socket
// layer and the C library read it as octal; so only the number of an address is ever handed
// to them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The four parts, first part first; nullopt for any other text (a part empty, not decimal
// digits or above 255, other than four parts, blanks).
std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view text);

// The address as a number in host byte order, first part highest.
uint32_t IPv4Number(const std::array<uint8_t, 4>& parts);
