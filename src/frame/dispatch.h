// The transfer dispatcher.
#pragma once

#include <cstdint>

#include "common/engine_result.h"

namespace pixvane {

// Runs one engine for one file (or one step of a batch) and returns its
// result.
EngineResult runTransfer(char direction, const char* name, uint16_t protocol);

}  // namespace pixvane
