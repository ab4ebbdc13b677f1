// Single records: checking, decoding and checksumming arbitrary text must stay in bounds, and a
// record that decodes must be rebuilt exactly from its fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Text.h"
#include "programming/IntelHex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)RecordChecksum(text);
    const bool valid = IsValidRecord(text);
    HexRecord rec;
    const bool decoded = DecodeRecord(text, rec);
    if (decoded != valid)
        std::abort();
    if (decoded) {
        // Digits after the count may be lower case; the builder writes upper case.
        const std::string rebuilt = BuildRecord(rec.Type, rec.Address, RecordDataToHex(rec));
        if (rebuilt != UpperAscii(Trim(text)))
            std::abort();
    }
    return 0;
}
