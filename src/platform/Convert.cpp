/*
 * Parses the integer syntax by hand into a 64-bit value. StrToInt and StrToIntDef then narrow it
 * to 32 bits through one shared helper and differ only in throwing or falling back.
 */
#include "platform/Convert.h"

#include "platform/Text.h"

std::optional<int64_t> ParseInteger(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    // The sign comes before the radix prefix, so "-$10" is -16 while "$-10" is rejected.
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it, such as "-" or "0x", is rejected.
    if (i >= text.size())
        return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        // Rejects a digit that would push value*base+digit above INT64_MAX; the check comes before
        // the multiply, so the unsigned value never wraps.
        if (value > (static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(digit)) /
                        static_cast<uint64_t>(base))
            return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    const auto magnitude = static_cast<int64_t>(value);
    return negative ? -magnitude : magnitude;
}

namespace {
std::optional<int32_t> ToInt32(std::string_view text) {
    const auto value = ParseInteger(text);
    if (!value)
        return std::nullopt;
    // Once ParseInteger has accepted the text, only a hexadecimal text can hold $, x or X.
    const bool hex = text.find_first_of("$xX") != std::string_view::npos;
    if (*value >= INT32_MIN && *value <= INT32_MAX)
        return static_cast<int32_t>(*value);
    // Example: "$80000000" is 2147483648, above INT32_MAX, and becomes the pattern INT32_MIN; the
    // decimal "2147483648" is rejected.
    if (hex && *value > INT32_MAX && *value <= static_cast<int64_t>(UINT32_MAX))
        return static_cast<int32_t>(static_cast<uint32_t>(*value));
    return std::nullopt;
}
}  // namespace

int32_t StrToInt(std::string_view text) {
    const auto value = ToInt32(text);
    if (!value)
        throw EConvertError(Format("'%.*s' is not a valid integer value",
                                   static_cast<int>(text.size()), text.data()));
    return *value;
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) {
    return ToInt32(text).value_or(fallback);
}
