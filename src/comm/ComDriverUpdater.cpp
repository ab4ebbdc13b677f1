/*
 * Registers DEV then UPDATER so their list positions equal kVarDev and kVarUpdater; a presence
 * check zeroes DEV before querying it.
 */
#include "comm/ComDriverUpdater.h"

TComDriverUpdater::TComDriverUpdater(TComDriverOptions options) : TComDriver(std::move(options)) {
    AddVariable({"DEV", 1, -1, 0, 255, 59, "?", "DEV"});
    AddVariable({"UPDATER", 1, -1, 0, 255, 0, "yU", "yU"});
    LinkIndexVariables();
}

void TComDriverUpdater::RequestConnectionCheck() {
    GetVariable(kVarDev).ForceValue(0);
    SendQuery(kVarDev);
}
