// The transfer dispatcher: one call per file runs the engine that the
// direction and the protocol letter choose, with the flow control of that
// protocol, and writes the file's log record when the engine named a file.
#include "frame/dispatch.h"

#include <cctype>

#include "bplus/bplus.h"
#include "common/protocol.h"
#include "common/settings.h"
#include "pc/machine.h"
#include "screen/console_report.h"
#include "serial/comm.h"
#include "transfer/hub.h"
#include "transfer/log.h"
#include "transfer/zm_options.h"
#include "xymodem/xymodem.h"
#include "zmodem/zmodem.h"

namespace pixvane {

namespace {

char upper(char c) { return char(std::toupper((unsigned char)c)); }

uint16_t flowMode(bool withXonXoff) {
    return uint16_t((settings.rtsCts ? 1 : 0) | (withXonXoff && settings.xonXoff ? 2 : 0));
}

}  // namespace


EngineResult runTransfer(char direction, const char* name, uint16_t protocol) {
    hub.abortFlag = 0;
    hub.currentPath[0] = 0;
    hub.currentFile.clear();
    hub.currentDirection = 0;
    logFacts.name[0] = 0;
    direction = upper(direction);
    protocol = uint16_t(std::toupper(protocol));
    if (!name) name = "";

    // No carrier at the start of the run means a line without one (a
    // cable that does not carry it): the check goes off for the transfer.
    // Once the carrier has been seen, its loss between two files is a
    // hang-up, noticed at once as in the middle of a file; and so is the
    // end of a link whose far side has gone for good (a caller who left
    // while we started up), which no cable without carrier looks like.
    bool carrierCheckOff = false;
    if (carrierPresent()) {
        hub.carrierSeen = true;
    } else if (!hub.carrierSeen && !pc::comLinkEnded(settings.port)) {
        carrierCheckOff = true;
        setCarrierCheck(false);
    }
    // Zmodem passes its control bytes escaped, so XON/XOFF may run beside it.
    const bool zmodem = isProtocol(protocol, Protocol::Zmodem);
    // B+ runs as a whole command, never one file at a time.
    const bool quickB = isProtocol(protocol, Protocol::QuickB);
    setFlowControl(flowMode(zmodem));

    EngineResult result = kResultFailed;
    if (direction == 'R') {
        if (zmodem) {
            zmResetConversion();
            if (settings.resume) zmApplyOptions("r");
            result = zmReceiveFile();
        } else if (!quickB) {
            result = EngineResult(xyReceiveFile(name, protocol));
        }
    } else {
        if (zmodem) {
            zmResetConversion();
            result = zmSendFile(name);
        } else if (!quickB) {
            result = EngineResult(xySendFile(name, protocol));
        }
    }

    setFlowControl(flowMode(true));
    if (logFacts.name[0]) {
        if (result == kResultSkipped) consoleReportSkipped();
        if (result == kResultSkipped && direction == 'R') ++hub.filesSkippedHere;
        logTransfer(logFacts.name, direction == 'S', protocol,
                    result != kResultFailed && result != kResultSkipped);
    }
    if (carrierCheckOff && upper(char(settings.connection)) != 'C') setCarrierCheck(true);
    return result;
}

}  // namespace pixvane
