// The serial folder's one reset, so that every record the serial layer
// keeps between runs is put back in one place; see comm.h.
#include "serial/comm.h"
#include "serial/timing.h"
#include "serial/uart_driver.h"

namespace pixvane {

void resetSerialState() {
    resetTiming();
    line = LineState{};
    uart = UartDriverState{};
    comm = uartDriver;
    resetFossilDriver();
    resetPortTable();
}

}  // namespace pixvane
