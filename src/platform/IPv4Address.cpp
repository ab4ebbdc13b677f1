/*
 * Parses dotted IPv4 text part by part and packs the parts into a 32-bit number.
 */
#include "platform/IPv4Address.h"

std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view text) {
    std::array<uint8_t, 4> parts{};
    size_t index = 0;
    size_t pos = 0;
    for (;;) {
        const size_t dot = text.find('.', pos);
        const std::string_view part =
            text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        // An empty part (as in "1..2.3", or a leading or trailing dot) or a fifth part ends
        // parsing with nullopt.
        if (part.empty() || index == parts.size())
            return std::nullopt;
        unsigned value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Checked after each digit, so a long run of digits fails before value can overflow.
            if (value > 255)
                return std::nullopt;
        }
        parts[index++] = static_cast<uint8_t>(value);
        if (dot == std::string_view::npos)
            break;
        pos = dot + 1;
    }
    // Fewer than four parts, such as "1.2.3", is rejected here.
    if (index != parts.size())
        return std::nullopt;
    return parts;
}

uint32_t IPv4Number(const std::array<uint8_t, 4>& parts) {
    return (uint32_t{parts[0]} << 24) | (uint32_t{parts[1]} << 16) | (uint32_t{parts[2]} << 8) |
           uint32_t{parts[3]};
}
