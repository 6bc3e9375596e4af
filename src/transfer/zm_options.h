// The Zmodem options that the keys and the command line change while a
// transfer runs: kept apart from the engine, so the hub's key handling and the
// dispatcher can reach them without naming the engine.
#pragma once

namespace pixvane {

extern bool skipRequested;        // key S: skip the current file, the batch goes on
extern bool reportSkipAfterEof;   // Shift+Shift+F8
extern int zmConversion;          // 3 = resume an interrupted file (crash recovery), 0 = not

void zmResetState();
int zmApplyOptions(const char* options);  // 0, or -1 at an unknown letter

}  // namespace pixvane
