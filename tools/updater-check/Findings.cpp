/*
 * Turns findings into one-line text and collects them for a run, keeping each place and message
 * once. Add shows a full path inside the installation folder relative to it (Display), and that
 * shown path is what the repeat check compares. The installation folder loses its trailing slashes
 * at construction, so Display compares against a plain folder path.
 */
#include "Findings.h"

#include <algorithm>
#include <filesystem>

#include "platform/Text.h"

std::string FindingText(const TFinding& finding) {
    const char* severity = finding.Severity == TSeverity::Error ? "error" : "warning";
    const std::string place =
        finding.Line ? Format("%s:%zu", finding.File.c_str(), finding.Line) : finding.File;
    // A program text's line break becomes a blank: one finding, one line.
    std::string message;
    // "\r" is dropped and "\n" becomes a blank, so "a\r\nb" reads "a b".
    for (const char c : finding.Message) {
        if (c != '\r')
            message += c == '\n' ? ' ' : c;
    }
    return Format("%s: %s: %s", place.c_str(), severity, message.c_str());
}

TFindings::TFindings(std::string installDir) : installDir_(std::move(installDir)) {
    // The size test keeps a lone "/" so the root stays a path.
    while (installDir_.size() > 1 && installDir_.back() == '/')
        installDir_.pop_back();
}

void TFindings::Add(TSeverity severity, const std::string& path, size_t line,
                    const std::string& message) {
    const std::string file = Display(path);
    // Severity is not part of the key, so a warning with the same shown file, line and message as
    // an earlier error is dropped.
    if (!seen_.emplace(file, line, message).second)
        return;
    findings_.push_back({file, line, severity, message});
}

size_t TFindings::Errors() const {
    return static_cast<size_t>(std::count_if(findings_.begin(), findings_.end(), [](const auto& f) {
        return f.Severity == TSeverity::Error;
    }));
}

size_t TFindings::Warnings() const {
    // Severity has only two values, so every finding that is not an error is a warning.
    return findings_.size() - Errors();
}

std::string TFindings::Display(const std::string& path) const {
    // Relative paths, and every path when no installation folder was given, are shown as passed.
    if (installDir_.empty() || path.empty() || path[0] != '/')
        return path;
    // Scripts may write "\" as separator: the path as the run resolves it is what is shown.
    const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    const std::filesystem::path relative = normal.lexically_relative(installDir_);
    // When lexically_relative can form no relative path it returns an empty one; the normalised
    // full path is shown then.
    if (relative.empty())
        return normal.string();
    return relative.string();
}
