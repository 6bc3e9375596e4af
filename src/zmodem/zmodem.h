// Zmodem engines and their shared option state.
#pragma once

extern bool skipRequested;        // key S
extern bool reportSkipAfterEof;   // Shift+Shift+F8

void zmResetState();
int zmApplyOptions(const char* options);  // 0, or -1 at an unknown letter
int zmReceiveFile();
int zmSendFile(const char* name);
