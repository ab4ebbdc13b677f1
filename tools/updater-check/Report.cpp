/*
 * Prints findings, simulated devices and the closing summary, either as readable text or as one
 * JSON object per line, as chosen by the json flag at construction. Every public method writes its
 * whole block and then flushes, so a reader on a pipe gets each part as soon as it is written.
 * Texts come in as Windows-1252 bytes and go out as UTF-8. In JSON mode JsonString does that
 * conversion together with the escaping, and OneLine removes line breaks from messages before
 * either path prints them. Nothing here enforces an order of calls; Fatal writes its own summary
 * object.
 */
#include "Report.h"

#include "platform/Text.h"
#include "platform/Windows1252.h"

namespace {

// Messages are one line: a line break of a program text becomes a blank.
std::string OneLine(std::string_view text) {
    // Carriage returns are dropped and each newline becomes a blank, so "a\r\nb" becomes "a b"
    // with a single space, not two.
    std::string line;
    for (const char c : text) {
        if (c == '\r')
            continue;
        line += c == '\n' ? ' ' : c;
    }
    return line;
}

// Joins the values with ", ", so {3, 7} gives "3, 7". An empty vector gives an empty string, which
// Summary prints as "none".
template <class T>
std::string List(const std::vector<T>& values) {
    std::string text;
    for (const T& value : values)
        text += (text.empty() ? "" : ", ") + std::to_string(value);
    return text;
}

// Same as List but without blanks and inside brackets, so an empty vector still gives the valid
// JSON "[]".
template <class T>
std::string JsonList(const std::vector<T>& values) {
    std::string text;
    for (const T& value : values)
        text += (text.empty() ? "" : ",") + std::to_string(value);
    return "[" + text + "]";
}

}  // namespace

// The conversion runs before the escaping. Bytes from 0x80 up therefore leave as UTF-8 sequences
// untouched, and only ASCII quotes, backslashes and control characters need escapes.
std::string TReport::JsonString(std::string_view text) {
    const std::string utf8 = Windows1252ToUtf8(text);
    std::string out = "\"";
    for (const char c : utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += Format("\\u%04x", static_cast<unsigned>(c));
                else
                    out += c;
        }
    }
    return out + "\"";
}

// Any severity other than Error is written as "warning". Text mode prints FindingText's line,
// converted to UTF-8.
void TReport::Findings(const TFindings& findings) {
    for (const TFinding& finding : findings.All()) {
        if (json_)
            std::fprintf(out_,
                         "{\"kind\":\"finding\",\"file\":%s,\"line\":%zu,\"severity\":\"%s\","
                         "\"message\":%s}\n",
                         JsonString(finding.File).c_str(), finding.Line,
                         finding.Severity == TSeverity::Error ? "error" : "warning",
                         JsonString(OneLine(finding.Message)).c_str());
        else
            std::fprintf(out_, "%s\n", Windows1252ToUtf8(FindingText(finding)).c_str());
    }
    std::fflush(out_);
}

void TReport::Devices(const std::vector<TSimulation::TResult>& results) {
    if (json_) {
        for (const auto& r : results) {
            std::string lines;
            for (const std::string& line : r.StatusLines)
                lines += (lines.empty() ? "" : ",") + JsonString(line);
            std::fprintf(out_,
                         "{\"kind\":\"device\",\"device_type\":%u,\"board_revision\":%d,"
                         "\"outcome\":\"%s\",\"message\":%s,\"seconds\":%.3f,"
                         "\"flash_checksum\":%s,\"status_lines\":[%s]}\n",
                         unsigned{r.Type}, static_cast<int>(r.Revision), r.Outcome.c_str(),
                         JsonString(OneLine(r.Message)).c_str(), r.Seconds,
                         r.FlashChecksum.empty() ? "null" : JsonString(r.FlashChecksum).c_str(),
                         lines.c_str());
        }
        std::fflush(out_);
        return;
    }
    // The widths match the rows below: the 9-wide "Duration" heading covers "%7.1f s", which is 7
    // characters plus " s".
    std::fprintf(out_, "%-6s %-9s %-12s %9s  %-5s  %s\n", "Type", "Revision", "Outcome", "Duration",
                 "Flash", "Message");
    for (const auto& r : results)
        std::fprintf(out_, "%-6u %-9d %-12s %7.1f s  %-5s  %s\n", unsigned{r.Type},
                     static_cast<int>(r.Revision), r.Outcome.c_str(), r.Seconds,
                     r.FlashChecksum.empty() ? "-" : r.FlashChecksum.c_str(),
                     Windows1252ToUtf8(OneLine(r.Message)).c_str());
    for (const auto& r : results) {
        // Only runs that did not complete and printed at least one status line get a block, so a
        // successful run adds nothing after the table.
        if (r.Completed() || r.StatusLines.empty())
            continue;
        std::fprintf(out_, "\nType %u, revision %d, %s; its status lines:\n", unsigned{r.Type},
                     static_cast<int>(r.Revision), r.Outcome.c_str());
        for (const std::string& line : r.StatusLines)
            std::fprintf(out_, "    %s\n", Windows1252ToUtf8(line).c_str());
    }
    std::fflush(out_);
}

// The simulated and completed counts appear only when a dry run took place, so a check without one
// reports no zeros for it.
void TReport::Summary(const TSummary& s) {
    if (json_) {
        std::string simulation;
        if (s.Simulated)
            simulation = Format(",\"simulated\":%zu,\"completed\":%zu", s.Devices, s.Completed);
        std::fprintf(out_,
                     "{\"kind\":\"summary\",\"errors\":%zu,\"warnings\":%zu,\"device_types\":%s,"
                     "\"board_revisions\":%s%s,\"status\":%d}\n",
                     s.Errors, s.Warnings, JsonList(s.Types).c_str(), JsonList(s.Revisions).c_str(),
                     simulation.c_str(), s.Status);
        std::fflush(out_);
        return;
    }
    // Counts of exactly 1 take the singular, so 0 gives "0 errors" and 1 gives "1 error".
    std::string text = Format("updater-check: %zu error%s, %zu warning%s", s.Errors,
                              s.Errors == 1 ? "" : "s", s.Warnings, s.Warnings == 1 ? "" : "s");
    text += Format(" (device types %s; board revisions %s)",
                   s.Types.empty() ? "none" : List(s.Types).c_str(),
                   s.Revisions.empty() ? "none" : List(s.Revisions).c_str());
    if (s.Simulated)
        text += Format("; simulation: %zu of %zu device%s completed", s.Completed, s.Devices,
                       s.Devices == 1 ? "" : "s");
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

// In JSON this is still a "summary" object, now with a "fatal" field, so a reader that waits for
// the summary line also gets this one.
void TReport::Fatal(const std::string& message, int status) {
    if (json_)
        std::fprintf(out_, "{\"kind\":\"summary\",\"fatal\":%s,\"status\":%d}\n",
                     JsonString(OneLine(message)).c_str(), status);
    else
        std::fprintf(out_, "updater-check: %s\n", Windows1252ToUtf8(OneLine(message)).c_str());
    std::fflush(out_);
}
