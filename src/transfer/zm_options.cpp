// Zmodem option state shared with the hub's key handling and the dispatcher.
#include "transfer/zm_options.h"

namespace pixvane {

bool skipRequested = false;
bool reportSkipAfterEof = false;
int zmConversion = 0;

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

}  // namespace pixvane
