// Internals shared by the core's own files (clock, keyboard, machine); not
// for the rest of the program.
#pragma once

#include <cstdint>
#include <string>

#include "pc/uart.h"

namespace pc::core {

constexpr uint64_t kNoEvent = UINT64_MAX;

// Clock (clock.cpp).
void restartHostClock();            // elapsed time starts again at 0
void resetClock();                  // host clock, no events, no DOS offset
uint64_t nextTickNanos(uint64_t now);  // elapsed nanos at which the tick after `now` begins
// ... the tick `ticks` ahead of the tick count last read (1: the next).
uint64_t tickAheadNanos(uint32_t ticks);
uint64_t nextEventNanos();          // earliest scheduled event, or kNoEvent
void runDueEvents();
void advanceSimulatedTo(uint64_t nanos);  // runs the events on the way

// Keyboard (keyboard.cpp).
void resetKeyboard();
bool peekKey(uint16_t& code);
void scheduleKeyScript(const std::string& script);  // already validated

// Ports (ports.cpp): an empty vector table, interrupts enabled, as at boot.
void resetVectors();

// Machine (machine.cpp): signals, terminal and due events.
void pumpInput();

// Ports (ports.cpp): serviceHardware() for a software interrupt; a
// time-slice release says so, since the program is then waiting.
void serviceHardwareAt(Uart::Service kind);

}  // namespace pc::core
