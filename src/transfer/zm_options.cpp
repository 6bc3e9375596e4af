// Zmodem option state shared with the hub's key handling and the
// dispatcher, and the transfer folder's reset.
#include "transfer/zm_options.h"

#include "common/transfer_state.h"
#include "transfer/hub.h"

namespace pixvane {

ZmOptions zmOptions;

void zmResetConversion() { zmOptions.conversion = 0; }

bool zmApplyOptions(const char* options) {
    for (const char* p = options; *p; ++p) {
        switch (*p) {
        case 'r': zmOptions.conversion = 3; break;
        case 'R': zmOptions.conversion = 0; break;
        case 's': hub.skipRequested = true; break;
        case 'z':
            zmOptions.reportSkipAfterEof = p[1] == 'a';
            if (p[1]) ++p;
            break;
        default: return false;
        }
    }
    return true;
}

void resetTransferState() {
    hubCloseLocalFile();
    zmOptions = ZmOptions{};
}

}  // namespace pixvane
