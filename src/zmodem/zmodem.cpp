// Zmodem engines. Not part of this build yet: their commands end with a clear
// message and exit code 1.
#include "zmodem/zmodem.h"

#include "pc/pc.h"

int zmReceiveFile() {
    pc::consoleWrite("Zmodem is not available in this build of Pixvane.\n");
    return -1;
}

