/*
 * Maps a script line's family and variant, and for "%t" its operand, to each programming manager's
 * claim: a default-built TLineClaim (Kind Leave) when the line is not that manager's, Take with
 * the state the manager starts at, or Refused. The functions read no device or shared state, so
 * the same line always gets the same answer.
 */
#include "programming/ManagerClaims.h"

TLineClaim<TGestSyncState> GestSyncClaim(char family, char variant, const std::string& operand) {
    using TClaim = TLineClaim<TGestSyncState>;
    // Any family but '%' is left; "{}" builds a claim whose Kind is Leave.
    if (family != '%')
        return {};
    switch (variant) {
        case 'a':
            return TClaim::Take(TGestSyncState::FirmwareOpen);
        case 'f':
            return TClaim::Take(TGestSyncState::SetLinkMode);
        case 'o':
            return TClaim::Take(TGestSyncState::OpenRomLink);
        case 'p':
            return TClaim::Take(TGestSyncState::RomPoll);
        case 't':
            // Only the exact operand "r" picks the terminal test; any other operand, the empty one
            // included, starts the firmware test.
            return TClaim::Take(operand == "r" ? TGestSyncState::TestTerminalOpen
                                               : TGestSyncState::TestFirmwareOpen);
        default:
            return TClaim::Refused();
    }
}

TLineClaim<TGestProgBootExtState> GestProgBootExtClaim(char family, char variant) {
    using TClaim = TLineClaim<TGestProgBootExtState>;
    // An "L" variant other than "e" or "u" falls to the final return and is left, not refused, so
    // another manager may still take it (such as "Lm").
    if (family != 'L')
        return {};
    if (variant == 'e')
        return TClaim::Take(TGestProgBootExtState::Start);
    if (variant == 'u')
        return TClaim::Take(TGestProgBootExtState::Erase);
    return {};
}

TLineClaim<TGestProgBootMiniState> GestProgBootMiniClaim(char family, char variant) {
    using TClaim = TLineClaim<TGestProgBootMiniState>;
    // "C" is claimed whatever its variant, even a blank one.
    if (family == 'C')
        return TClaim::Take(TGestProgBootMiniState::AskBootChecksum);
    if (family == 'L' && variant == 'm')
        return TClaim::Take(TGestProgBootMiniState::Start);
    return {};
}

TLineClaim<TGestProgHEXState> GestProgHEXClaim(char family, char variant) {
    using TClaim = TLineClaim<TGestProgHEXState>;
    if (family == 'T' && variant == 'h')
        return TClaim::Take(TGestProgHEXState::Start);
    return {};
}

TLineClaim<TGestProgJTAGState> GestProgJTAGClaim(char family, char variant) {
    using TClaim = TLineClaim<TGestProgJTAGState>;
    if (family == 'T' && variant == 'j')
        return TClaim::Take(TGestProgJTAGState::Start);
    return {};
}
