// The tick count and the multitasker services.
#pragma once

#include <cstdint>

namespace pixvane {

uint32_t tickCount();
uint16_t multitaskerVersion();
void releaseTimeSlice();
int windowsEnhancedMode();
void resetTiming();  // tests: forget the caches and the day offset

}  // namespace pixvane
