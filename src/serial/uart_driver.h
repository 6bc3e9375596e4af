// The UART driver's own state, shared with the BIOS driver (which borrows
// its register addresses) and visible to tests.
#pragma once

#include <cstdint>

#include "pc/pc.h"

namespace pixvane {

struct UartRegisters {
    uint16_t data = 0, ier = 0, iir = 0, lcr = 0, mcr = 0, lsr = 0, msr = 0;
};

struct UartDriverState {
    UartRegisters reg;
    uint8_t ierShadow = 0;
    uint8_t transmitterIdle = 1;
    int16_t priorityByte = -1;   // XON or XOFF to go ahead of the ring; -1 none
    uint8_t msrShadow = 0;
    uint8_t lsrShadow = 0;
    uint16_t fifoDepth = 1;
    uint8_t irq = 4;
    uint8_t vector = 0x0C;
    bool underOs2 = false;
    pc::InterruptHandler oldVector = nullptr;
};
extern UartDriverState uart;

UartRegisters uartRegistersFor(uint8_t portIndex);
void uartInterrupt();  // the interrupt routine

}  // namespace pixvane
