// Host links: the far sides a COM port can have. openLink() (host/link.h)
// builds them from a PIXVANE_COMn value; tests and benchmarks may build the
// descriptor kind directly.
#pragma once

#include <memory>
#include <string>

#include "host/link.h"

namespace pc::host {

// A link over descriptors the caller already has (a socketpair end, a pipe
// pair). With `own`, the descriptors are closed with the link. Both are
// switched to non-blocking mode; their old flags come back at close.
std::unique_ptr<Link> makeFdLink(int readFd, int writeFd, bool own, const std::string& describe);
// An open descriptor number ("3"); false for anything else.
bool parseDescriptor(const std::string& text, int& fd);
// The descriptor flags and terminal modes the links changed: put back (at
// close and exit), or set again (the line's raw mode after the keyboard let
// go of the same terminal).
void restoreLinkModes();
void reapplyLinkModes();

}  // namespace pc::host
