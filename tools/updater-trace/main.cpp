// updater-trace FILE: prints a trace file of the communication driver as readable text.
// Sent text stands between "/*" and "*/", received text between them, and "/*RS232*/",
// "/*UDP*/" or "/*TCP*/" where the receiving transport changed. Control bytes are shown as
// escapes; --raw writes the unscrambled bytes unchanged.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "comm/ComDriverTrace.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: updater-trace [--raw] FILE\n"
                 "Decodes a trace file (temp_<date>_<time>_<ms>.dat) of the Updater.\n"
                 "  --raw  write the unscrambled bytes as they are\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool raw = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--raw") == 0)
            raw = true;
        else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return Usage();
        else if (!file)
            file = argv[i];
        else
            return Usage();
    }
    if (!file)
        return Usage();

    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "updater-trace: cannot open %s: %s\n", file, std::strerror(errno));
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
