// Zmodem option state shared with the hub's key handling. The Zmodem and
// B+ engines are not part of this build yet: their commands end with a clear
// message and exit code 1.
#include "zmodem/zmodem.h"

#include "pc/pc.h"

bool skipRequested = false;
bool reportSkipAfterEof = false;
static int zmConversion = 0;

void zmResetState() { zmConversion = 0; }

int zmApplyOptions(const char* options) {
    for (const char* p = options; *p; ++p) {
        switch (*p) {
        case 'r': zmConversion = 3; break;
        case 'R': zmConversion = 0; break;
        case 's': skipRequested = true; break;
        case 'z':
            reportSkipAfterEof = p[1] == 'a';
            if (p[1]) ++p;
            break;
        default: return -1;
        }
    }
    return 0;
}

int zmReceiveFile() {
    pc::consoleWrite("Zmodem is not available in this build of Pixvane.\n");
    return -1;
}

int zmSendFile(const char* name) {
    if (!name || !*name) return 0;
    pc::consoleWrite("Zmodem is not available in this build of Pixvane.\n");
    return -1;
}
