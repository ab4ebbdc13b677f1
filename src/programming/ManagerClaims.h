#pragma once
// The lines each programming manager takes, by family and variant (and, for "%t", operand).
// The managers' idle steps claim by these functions.

#include <string>

#include "programming/GestProgBootExt.h"
#include "programming/GestProgBootMini.h"
#include "programming/GestProgHEX.h"
#include "programming/GestProgJTAG.h"
#include "programming/GestSync.h"
#include "programming/LineClaim.h"

// "%a", "%f", "%o", "%p", "%t" ("r": the terminal syntax); any other "%" line is refused.
TLineClaim<TGestSyncState> GestSyncClaim(char family, char variant, const std::string& operand);
// "Le" (upload) and "Lu" (erase).
TLineClaim<TGestProgBootExtState> GestProgBootExtClaim(char family, char variant);
// "Lm", and "C" with any variant (a variant other than blank, "d" or "e" fails the run once the
// device has answered).
TLineClaim<TGestProgBootMiniState> GestProgBootMiniClaim(char family, char variant);
// "Th".
TLineClaim<TGestProgHEXState> GestProgHEXClaim(char family, char variant);
// "Tj".
TLineClaim<TGestProgJTAGState> GestProgJTAGClaim(char family, char variant);
