#pragma once
// Texts between the program's Windows-1252 strings and the widgets' Unicode.

#include <QString>

#include <string>
#include <string_view>

#include "platform/Windows1252.h"

// A line break is "\r\n" in the program's texts and "\n" on the screen.
inline QString UiText(std::string_view text) {
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += QChar(Windows1252ToUnicode(static_cast<unsigned char>(text[i])));
    }
    return out;
}

inline std::string ProgramText(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (const QChar c : text)
        out += c.isSurrogate() ? '?' : UnicodeToWindows1252(c.unicode());
    return out;
}
