#include "remote/RemoteIndex.h"

std::optional<uint8_t> ParseRemoteIndex(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255)  // also keeps a long run of digits from overflowing
            return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}
