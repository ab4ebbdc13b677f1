#pragma once
// File names as installations write them: authored on a case-insensitive file system with "\"
// as separator. Every name that comes from an installation file or a script goes through
// ResolvePath before it is opened.

#include <string>

// "\" and "/" both separate; each component that does not exist as spelled is replaced by the
// one entry of its folder whose name matches without regard to case (the first in name order
// if several do). Components that match nothing are kept as written, so the result still names
// the missing file in messages.
std::string ResolvePath(const std::string& path);

// A regular file (after ResolvePath).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// Folder part with its trailing separator ("" when there is none); both separators count.
std::string ExtractFilePath(const std::string& path);
// Name part after the last separator.
std::string ExtractFileName(const std::string& path);
// folder + "/" + name, without doubling a separator that folder already ends with.
std::string JoinPath(const std::string& folder, const std::string& name);

// Whole file as bytes; false when it cannot be opened or read (error gets the system's text).
bool ReadWholeFile(const std::string& path, std::string& contents, std::string* error = nullptr);

// Writes a temporary file beside path, flushes it to disk and renames it over path, so a
// failure leaves the old file whole. A symbolic link is written through: the file it points
// to is replaced and the link kept. A file that a plain write would be refused (read-only) is
// left alone with that refusal. Returns false with the reason in error.
bool WriteFileAtomically(const std::string& path, const std::string& contents,
                         std::string* error = nullptr);
