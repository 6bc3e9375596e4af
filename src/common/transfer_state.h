// What the hub, the log and the panel all read of the transfer in hand: the
// hub's flags and the file it is on, the facts the log records, and the
// elapsed time. Kept here, below the screen, so the panel can show them
// without naming the transfer layer that fills them in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pixvane {

struct LogFacts {
    char name[80] = "";       // empty: no entry for this call
    uint32_t bytes = 0;
    int32_t elapsedSeconds = 0;
    uint32_t errors = 0;
};
extern LogFacts logFacts;

// The elapsed time as HH:MM:SS; 0 starts it again. Also sets
// logFacts.elapsedSeconds.
const char* elapsedTime(int continueFlag);

// The common folder's one reset: the settings and file queue, the hub's
// flags, the log facts and hook, the elapsed-time clock as at start-up.
void resetCommonState();

// Seconds as HH:MM:SS (negative as 0).
std::string hmsText(long seconds);

// Process-wide flags owned by the hub.
struct HubState {
    int16_t abortFlag = 0;
    int16_t continueFlag = 0;
    int16_t idleFlag = 1;
    int16_t reportSkipToggle = 0;
    int16_t viewingFlag = 0;
    bool skipRequested = false;       // key S: skip the current file, the batch goes on
    std::FILE* localFile = nullptr;   // fed to the viewer by the idle poll
    // Upper case, last hubFileStarted; emptied by runTransfer at the start of
    // each call, so a step that began no file names none. Room for host
    // paths longer than DOS ones.
    char currentPath[512] = "";
    // The same path as it was given, whole and in its own case: what the
    // disposal rule deletes and the log names. The upper-case copy above is
    // for display; resolved again it could name a case twin, and cut it
    // could name another file.
    std::string currentFile;
    // The received file lost that name on the way (deleted, or the name now
    // holds another file or a link): nothing there is ours to delete.
    bool currentFileGone = false;
    bool carrierSeen = false;         // the line had carrier in a step of this run
    // The log records of this run, and how many of them say the file failed
    // or was refused: the exit code follows them. A file the user skipped
    // on its way in is logged as failed too, but the run asked for that.
    uint32_t filesLogged = 0;
    uint32_t filesFailed = 0;
    uint32_t filesSkippedHere = 0;
    char currentDirection = 0;        // direction of that call
    uint16_t biosSendCounter = 2;
};
extern HubState hub;

}  // namespace pixvane
