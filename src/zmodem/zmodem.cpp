// Zmodem engines. Not part of this build yet: their commands end with a clear
// message and exit code 1.
#include "zmodem/zmodem.h"

#include "pc/pc.h"

int zmReceiveFile() {
    pc::consoleWrite("Zmodem is not available in this build of Pixvane.\n");
    return -1;
}

int zmSendFile(const char* name) {
    if (!name || !*name) return 0;
    pc::consoleWrite("Zmodem is not available in this build of Pixvane.\n");
    return -1;
}
