#pragma once
// Types shared by the communication driver, its device variables and their users.

#include <cstdint>
#include <functional>

class TComDriver;

enum TConnectionType : uint8_t { ctNONE = 0, ctRS232 = 1, ctUDP = 2, ctTCP = 3 };

// Which transport a received text came from, for the trace's source markers.
enum class TTraceSource : uint8_t { None, RS232, UDP, TCP };

// Millisecond tick (wrapping at 2^32), injected so that deadlines can be tested with a test clock.
using TTickSource = std::function<uint32_t()>;
uint32_t SteadyTickMs();

// Driver events. The sender is the driver that fires them.
using TDriverEvent = std::function<void(TComDriver&)>;
using TVariableReceivingEvent = std::function<void(TComDriver&, int index, uint32_t value)>;
using TVariableEvent = std::function<void(TComDriver&, int index)>;

struct TComDriverOptions {
    // The driver's clock; SteadyTickMs when empty.
    TTickSource Tick;
    // When true the driver starts no timer of its own: the owner calls OnPollTimer itself
    // (tests moving a test clock do).
    bool ManualPollTimer = false;
};
