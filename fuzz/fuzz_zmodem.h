// What the Zmodem fuzz targets share: a fresh line (fuzz_line.h) and a fresh
// frame state, with the receiver's escape-all setting from bit 0 of the
// options byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz_line.h"
#include "zmodem/zmframe.h"

using namespace pixvane;

// The options byte, or -1 for an empty input.
inline int zmFuzzStart(const uint8_t* data, size_t size) {
    const int options = fuzzLineStart(data, size);
    if (options < 0) return options;
    zmState = ZmodemState{};
    zmResetFrameState();
    zmState.escapeAllControl = (options & 1) != 0;
    return options;
}
