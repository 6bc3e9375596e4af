// The dispatcher and the hub: every engine's way to the line, the clock, the
// keyboard and the viewer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Engine results.
constexpr int kResultFailed = -1;
constexpr int kResultEnd = 0;
constexpr int kResultFileArrived = 11;
constexpr int kResultSkipped = 5;

void hubSendByte(uint8_t byte);
int hubReceiveByte(uint32_t ticks);       // 0..255 or -1
int hubAbortCheck();
void hubIdlePoll();
uint32_t hubDeadline(uint32_t ticks);
int hubExpired(uint32_t deadline);
void hubWaitTenths(int16_t tenths);
void hubFileStarted(char direction, const char* path, uint32_t offset);
void hubDataArrived(const uint8_t* data, unsigned count, int phase);
void hubFeedViewer(const uint8_t* data, unsigned count);

// Process-wide flags owned by the hub.
struct HubState {
    int16_t abortFlag = 0;
    int16_t continueFlag = 0;
    int16_t idleFlag = 1;
    int16_t reportSkipToggle = 0;
    int16_t viewingFlag = 0;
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
    bool carrierSeen = false;         // the line had carrier in a step of this run
    char currentDirection = 0;        // direction of that call
    uint16_t biosSendCounter = 2;
};
extern HubState hub;
void hubCloseLocalFile();
