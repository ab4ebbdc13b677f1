// The record step of the remote-control channel. Arbitrary messages must never make the held
// text grow past its bound or hand on a record of a type that is not passed; and any text sent
// in text records must come back whole and in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "remote/RecordReceiver.h"

namespace {

void CheckHeld(const TRecordReceiver& receiver) {
    const std::string& held = receiver.Text();
    if (held.size() > TRecordReceiver::kMaxHeld || (!held.empty() && held.front() != ':'))
        std::abort();
}

// The input as messages, each preceded by a byte giving its length (scaled, so that messages
// of a few kilobytes occur too).
void Messages(std::string_view input) {
    TRecordReceiver receiver;
    while (!input.empty()) {
        const size_t length = static_cast<uint8_t>(input.front()) * 17 % 4096;
        input.remove_prefix(1);
        const std::string_view message = input.substr(0, length);
        input.remove_prefix(message.size());
        HexRecord record;
        if (receiver.Receive(message, record) && record.Type >= kRemoteTypeLimit)
            std::abort();
        CheckHeld(receiver);
    }
}

void TextRoundTrip(std::string_view text) {
    TRecordReceiver receiver;
    std::string joined;
    for (const std::string& line : BuildTextRecords(text)) {
        HexRecord record;
        if (!receiver.Receive(line, record) || record.Type != kRemoteText)
            std::abort();
        joined.append(reinterpret_cast<const char*>(record.Data), record.Count);
    }
    if (joined != text || !receiver.Text().empty())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        TextRoundTrip(input);
    else
        Messages(input);
    return 0;
}
