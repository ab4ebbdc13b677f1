#pragma once
// Integer conversions in the syntax of the installation files: an optional sign, then decimal
// digits, or hexadecimal digits after "$" or "0x".

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

class EConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The value as a 64-bit number; nullopt for anything else (empty text, stray characters,
// more digits than 64 bits hold). Blanks around the number are not accepted.
std::optional<int64_t> ParseInteger(std::string_view text);

// A 32-bit integer. Hexadecimal values up to FFFFFFFF are taken as 32-bit patterns, so
// "$FFFFFFFF" is -1. Throws EConvertError with "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);

// Like StrToInt, but gives fallback instead of throwing.
int32_t StrToIntDef(std::string_view text, int32_t fallback);
