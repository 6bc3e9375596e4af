// Host links: the far sides a COM port can have. openLink() (pc/machine.h)
// builds them from a PIXVANE_COMn value; tests and benchmarks may build the
// descriptor kind directly.
#pragma once

#include <memory>
#include <string>

#include "pc/machine.h"

namespace pc::host {

// A link over descriptors the caller already has (a socketpair end, a pipe
// pair). With `own`, the descriptors are closed with the link. Both are
// switched to non-blocking mode; their old flags come back at close.
std::unique_ptr<Link> makeFdLink(int readFd, int writeFd, bool own, const std::string& describe);

}  // namespace pc::host
