// The Zmodem options that the keys and the command line change while a
// transfer runs: kept apart from the engine, so the hub's key handling and the
// dispatcher can reach them without naming the engine.
#pragma once

namespace pixvane {

struct ZmOptions {
    bool reportSkipAfterEof = false;  // Shift+Shift+F8
    int conversion = 0;               // 3 = resume an interrupted file (crash recovery), 0 = not
};
extern ZmOptions zmOptions;

// Before each file: no resume unless asked for again.
void zmResetConversion();
// r/R resume on/off, s skip the current file (the hub's flag), z/za report
// a skip after EOF off/on; false at an unknown letter (the rest is left).
bool zmApplyOptions(const char* options);

// The transfer folder's one reset: the local file the viewer was fed from
// is closed, the Zmodem options are as at start-up.
void resetTransferState();

}  // namespace pixvane
