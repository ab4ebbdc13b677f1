// Whole images: the first two bytes give the length to sum, the third whether every line gets
// its checksum corrected (so that the fuzzer reaches the addressing code), the rest are the
// lines. The window must never be left, whatever the records say.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "programming/IntelHex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint32_t length = static_cast<uint32_t>(data[0] << 8 | data[1]);
    const bool fixChecksums = data[2] & 1;
    std::vector<std::string> lines =
        Split(std::string_view(reinterpret_cast<const char*>(data + 3), size - 3), '\n');
    if (fixChecksums) {
        for (std::string& line : lines) {
            if (line.size() < 2)
                continue;
            const uint8_t sum = RecordChecksum(line);
            line.resize(line.size() - 2);
            line += NibbleToHex(sum >> 4);
            line += NibbleToHex(sum & 0xF);
        }
    }
    (void)ImageChecksum(lines, 32768, 0x40000000, length);
    return 0;
}
