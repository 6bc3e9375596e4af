// Telnet on a socket link: a `,telnet` suffix on fd:, tcp: and listen: puts
// this layer between the port and the socket. It doubles IAC on the way out
// and undoubles it on the way in, asks for and agrees to BINARY both ways,
// refuses every other option, and keeps commands and negotiation away from
// the program. The byte stream is never held up waiting for an answer.
#pragma once

#include <memory>
#include <string>

#include "host/link.h"

namespace pc::host {

// Takes a PIXVANE_COMn value apart: true when it ends in ",telnet" (in any
// case), with the value before the suffix in `inner`.
bool hasTelnetSuffix(const std::string& spec, std::string& inner);

// Wraps an open socket link in the telnet layer and starts the negotiation.
std::unique_ptr<Link> makeTelnetLink(std::unique_ptr<Link> inner);

}  // namespace pc::host
