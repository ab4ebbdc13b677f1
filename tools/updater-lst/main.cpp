// updater-lst: turns plain text into an enciphered list file ("Dev.lst", "Rev.lst") and back,
// and checks a list file the way the program loads it.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Convert.h"
#include "platform/FileNames.h"
#include "platform/Text.h"
#include "script/CryptedStringList.h"

namespace {

// The statuses the footer documents; bad arguments are 2 here, not 64.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kDescription[] =
    "Enciphers, deciphers and checks the list files of an installation (Dev.lst, Rev.lst).";
const char kFooter[] =
    "encode reads lines ended by LF, CR LF or CR; the last line needs no line end. Empty lines\n"
    "are dropped: the list format keeps none but an empty first line, which would only break\n"
    "a device list. The checksum line is appended. decode writes the lines without the\n"
    "checksum line, each ended by LF, so decode then encode gives back the same lines (less\n"
    "an empty first line).\n"
    "check prints the number of lines and the checksum. The input file is never changed.\n"
    "Exit status: 0 success, 1 the file is corrupt or cannot be read or written, 2 bad\n"
    "arguments.";

// The usage, for a person who got the arguments wrong.
std::string usage;

// Appends the full help captured in main so the user sees the correct form.
int Usage(const std::string& reason) {
    std::fprintf(stderr, "updater-lst: %s\n%s", reason.c_str(), usage.c_str());
    return kExitUsage;
}

// A file name may hold any byte but "/" and NUL, and a control character among them would act
// on the terminal: those are written as \xNN.
std::string Printable(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            out += Format("\\x%02X", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Every failure message, including exception texts from main, passes through Printable.
int Fail(const std::string& message) {
    std::fprintf(stderr, "updater-lst: %s\n", Printable(message).c_str());
    return kExitFailed;
}

// Only the conversion error is rewritten. Other exceptions from LoadFromFile keep their own text
// and reach main's catch, which gives exit status 1.
TCryptedStringList LoadList(const std::string& file) {
    TCryptedStringList list;
    try {
        list.LoadFromFile(file, kListKey);
    } catch (const EConvertError&) {
        // The checksum line is not a number: the file is no list, or another key's. Its
        // deciphered bytes mean nothing to the user.
        throw ECryptedFileError(Format("File '%s' is corrupt", file.c_str()));
    }
    return list;
}

// True when out names the same file as in (so writing it would change the input).
bool SameFile(const std::string& in, const std::string& out) {
    std::error_code ec;
    return std::filesystem::equivalent(ResolvePath(in), ResolvePath(out), ec);
}

// Each CR and each LF ends a piece, and empty pieces are dropped. Example: "a\r\nb\rc" yields "a",
// an empty piece between CR and LF that is skipped, "b" and "c". With text ending in a line end,
// the last pass has start equal to size and adds nothing.
std::vector<std::string> NonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

int Encode(const std::string& in, const std::string& out) {
    // Checked before reading, so the input is never overwritten.
    if (SameFile(in, out))
        return Usage("OUT must not be the input file");
    std::string text, error;
    if (!ReadWholeFile(in, text, &error))
        return Fail(Format("Cannot read file \"%s\". %s", in.c_str(), error.c_str()));
    TCryptedStringList list;
    list.Lines = NonEmptyLines(text);
    // Save errors are thrown and reported by main's catch with status 1.
    list.SaveToFile(out, kListKey);
    std::printf("%s: %zu lines, checksum %u\n", Printable(out).c_str(), list.Lines.size(),
                list.Checksum);
    return kExitOk;
}

int Decode(const std::string& in, const std::string* out) {
    if (out && SameFile(in, *out))
        return Usage("OUT must not be the input file");
    const TCryptedStringList list = LoadList(in);
    std::string text;
    for (const auto& line : list.Lines) {
        text += line;
        text += '\n';
    }
    if (!out) {
        // Both the write and the flush are checked, so a full disk or a closed pipe gives status 1
        // rather than silent truncation.
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
            std::fflush(stdout) != 0)
            return Fail(Format("Cannot write to standard output. %s", std::strerror(errno)));
        return kExitOk;
    }
    std::string error;
    // The whole text is written at once; OUT is not left half written.
    if (!WriteFileAtomically(*out, text, &error))
        return Fail(error);
    return kExitOk;
}

int Check(const std::string& file) {
    const TCryptedStringList list = LoadList(file);
    std::printf("%s: valid, %zu lines, checksum %u\n", Printable(file).c_str(), list.Lines.size(),
                list.Checksum);
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{kDescription, "updater-lst"};
    app.footer(kFooter);
    // Exactly one subcommand, so after parsing either encode, decode or check is the one given.
    app.require_subcommand(1, 1);
    // in and out are shared across subcommands because only one of them is ever parsed.
    std::string in, out;
    CLI::App* encode = app.add_subcommand("encode",
                                          "IN OUT: encipher the plain text file IN into the list "
                                          "file OUT");
    encode->add_option("IN", in, "plain text file")->required();
    encode->add_option("OUT", out, "list file to write")->required();
    CLI::App* decode = app.add_subcommand(
        "decode", "IN [OUT]: decipher the list file IN to OUT (default: standard output)");
    decode->add_option("IN", in, "list file")->required();
    decode->add_option("OUT", out, "plain text file to write");
    CLI::App* check =
        app.add_subcommand("check", "FILE: verify the checksum of the list file FILE");
    check->add_option("FILE", in, "list file")->required();
    // Captured before parsing so Usage can print the help after any error.
    usage = app.help();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Parse errors go through Usage, so they exit with 2 and the help rather than with CLI11's
        // own status.
        return Usage(e.what());
    }
    try {
        if (encode->parsed())
            return Encode(in, out);
        // count tells an omitted OUT apart from an empty one; without OUT the lines go to standard
        // output.
        if (decode->parsed())
            return Decode(in, decode->count("OUT") > 0 ? &out : nullptr);
        // Reached only for check, because exactly one subcommand was required.
        return Check(in);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
