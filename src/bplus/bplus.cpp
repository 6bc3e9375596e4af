// CompuServe B+ is not part of this build yet.
#include "bplus/bplus.h"

#include "pc/pc.h"

int bpRun() {
    pc::consoleWrite("CompuServe B+ is not available in this build of Pixvane.\n");
    return -1;
}
