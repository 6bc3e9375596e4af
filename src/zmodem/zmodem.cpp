// The Zmodem sender is not part of this build yet: its command ends with a
// clear message and exit code 1. The receiver is in zreceive.cpp.
#include "zmodem/zmodem.h"

#include "pc/pc.h"

int zmSendFile(const char* name) {
    if (!name || !*name) return 0;
    pc::consoleWrite("Zmodem sending is not available in this build of Pixvane.\n");
    return -1;
}
