// The COM ports' far ends: which link PIXVANE_COMn names, opening it when a
// port is first used, and the console and keyboard rules that follow from
// what the link is.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/links.h"
#include "host/paced_link.h"
#include "host/telnet_link.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/uart.h"

namespace pc {

std::string comLinkSpec(int com) {
    char name[16];
    std::snprintf(name, sizeof name, "PIXVANE_COM%d", com);
    const char* value = std::getenv(name);
    return value && *value ? value : "/dev/ttyS" + std::to_string(com - 1);
}

bool comLinkWritesStdout(int com) {
    if (!std::getenv(("PIXVANE_COM" + std::to_string(com)).c_str())) return false;
    std::string spec = comLinkSpec(com);
    uint32_t bps = 0;
    std::string error;
    if (std::string inner; host::hasPaceSuffix(spec, inner, bps, error)) spec = inner;
    if (std::string inner; host::hasTelnetSuffix(spec, inner)) spec = inner;
    if (spec == "stdio") return true;
    if (spec.rfind("fd:", 0) != 0) return false;
    const std::string rest = spec.substr(3);
    const size_t comma = rest.find(',');
    int fd = -1;
    return host::parseDescriptor(comma == std::string::npos ? rest : rest.substr(comma + 1), fd) && fd == STDOUT_FILENO;
}

void attachLink(int com, std::unique_ptr<Link> link) {
    if (Uart* u = uartFor(com)) u->attach(std::move(link));
}

Link* linkFor(int com) {
    Uart* u = existingUart(com);
    return u ? u->link() : nullptr;
}

bool comLinkEnded(int com) {
    Uart* u = existingUart(com);
    return u && u->farSideEnded();
}

bool comLinkHungUp(int com) {
    // The UART drops its carrier only after the last byte has been read.
    Uart* u = existingUart(com);
    return u && u->farSideEnded() && !u->lines().dcd;
}

bool ensureLink(int com) {
    if (com < 1 || com > 8) {
        consolePrintf("COM%d: no such port\n", com);
        return false;
    }
    if (Uart* u = uartFor(com); u && u->link()) return true;
    const std::string spec = comLinkSpec(com);
    std::string error;
    std::unique_ptr<Link> link = openLink(spec, error);
    if (!link) {
        consolePrintf("COM%d: cannot open %s: %s\n", com, spec.c_str(), error.c_str());
        return false;
    }
    if (link->usesStdout()) setConsoleToStderr(true);
    if (link->usesStdin() && !link->usesTerminal()) keysFromControllingTerminal();
    if (link->usesTerminal()) {
        // The keyboard lets go of the terminal, restoring the mode it found;
        // the line needs its own raw mode back.
        setTerminalKeyboard(false);
        host::reapplyLinkModes();
    }
    attachLink(com, std::move(link));
    return true;
}

void closeLinks() {
    for (int com = 1; com <= 8; ++com)
        if (Uart* u = existingUart(com); u && u->link()) u->attach(nullptr);
    host::restoreLinkModes();
}

}  // namespace pc
