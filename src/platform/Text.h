#pragma once
// Byte-string helpers shared by the file, script and protocol code. All texts are single-byte
// (Windows-1252) strings; case folding touches ASCII letters only.

#include <string>
#include <string_view>
#include <vector>

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Drops blanks and control characters (bytes up to 0x20) at both ends.
std::string Trim(std::string_view text);

std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

// Lines of a text file: each ends at LF, with the CR of a CR LF removed; empty lines are kept,
// and text after the last LF is a last line.
std::vector<std::string> SplitLines(std::string_view text);

// Every separator splits; empty fields are kept ("a,,b" gives three fields, "" gives one).
std::vector<std::string> Split(std::string_view text, char separator);
