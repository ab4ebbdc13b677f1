#pragma once
// The texts of files, scripts and the device are Windows-1252 bytes; the screen and the console
// speak Unicode. These convert at that edge and nowhere else.

#include <string>
#include <string_view>

// The character a byte stands for. The five bytes the code page leaves undefined (81, 8D, 8F,
// 90, 9D) stand for the control characters of the same number, as on the original platform.
char16_t Windows1252ToUnicode(unsigned char byte);
// The byte for a character; '?' when the code page has none.
char UnicodeToWindows1252(char32_t character);

std::string Windows1252ToUtf8(std::string_view text);
// Invalid UTF-8 sequences and characters outside the code page become '?'.
std::string Utf8ToWindows1252(std::string_view text);
