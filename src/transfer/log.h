// The transfer log and the usage log.
#pragma once

#include <cstdint>
#include <string>

struct LogFacts {
    char name[80] = "";       // empty: no entry for this call
    uint32_t bytes = 0;
    int32_t elapsedSeconds = 0;
    uint32_t errors = 0;
};
extern LogFacts logFacts;

const char* elapsedTime(int continueFlag);
void logTransfer(const char* name, int sending, uint16_t protocol, int success);
// Called after each file's record, whichever engine wrote it (the console
// report listens here); null removes it.
using LogHook = void (*)(int sending, int success);
void setLogHook(LogHook hook);
void writeLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The DOS path of the log in force; "" when nothing is logged.
std::string logFilePath();
