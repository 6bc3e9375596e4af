// The transfer dispatcher.
#pragma once

#include <cstdint>

namespace pixvane {

// Runs one engine for one file (or one step of a batch) and returns its
// result (kResult... in transfer/hub.h).
int runTransfer(char direction, const char* name, uint16_t protocol);

}  // namespace pixvane
