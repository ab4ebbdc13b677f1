// updater-trace FILE: prints a trace file of the communication driver as readable text.
// Sent text stands between "/*" and "*/", received text between them, and "/*RS232*/",
// "/*UDP*/" or "/*TCP*/" where the receiving transport changed. Control bytes are shown as
// escapes; --raw writes the unscrambled bytes unchanged.

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "comm/ComDriverTrace.h"

int main(int argc, char** argv) {
    CLI::App app{"Decodes a trace file (temp_<date>_<time>_<ms>.dat) of the Updater.",
                 "updater-trace"};
    app.footer(
        "Exit status: 0 success, 1 the file cannot be read or the output not written, "
        "2 bad arguments.");
    bool raw = false;
    std::string file;
    app.add_flag("--raw", raw, "write the unscrambled bytes as they are");
    app.add_option("FILE", file, "the trace file")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "updater-trace: %s\n%s", e.what(), app.help().c_str());
        return 2;
    }

    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "updater-trace: cannot open %s: %s\n", file.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string plain = UnscrambleTrace(bytes);
    const std::string out = raw ? plain : RenderTrace(plain);
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (!raw && !out.empty() && out.back() != '\n')
        std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
