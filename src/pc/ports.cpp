// I/O ports, the virtual CPU's interrupt flag and the interrupt vector table.
// Every port access gives the serial hardware a cheap turn and delivers an
// interrupt the controllers let through, the way a real IRQ would arrive
// between two instructions of the program.
#include <algorithm>
#include <vector>

#include "pc/core_internal.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/uart.h"

namespace pc {
namespace {

PortDevice* portMap[65536] = {};
Uart* uartMap[65536] = {};  // the same device where it is a UART: its hot path is inline

// Where each device was mapped, for unmapPorts.
struct MappedRange {
    uint16_t first, count;
    PortDevice* device;
};
std::vector<MappedRange>& mappedRanges() {
    static std::vector<MappedRange> ranges;
    return ranges;
}

InterruptHandler vectors[256] = {};
std::vector<ServiceHook>& serviceHooks() {
    static std::vector<ServiceHook> hooks;
    return hooks;
}

// The UARTs do their own share of work at their register accesses; here an
// IRQ that became pending gets its turn between two "instructions".
inline void portTurn() {
    if (interruptFlag && picRequestPending) picDeliver();
}

}  // namespace

bool interruptFlag = true;

namespace core {
void resetVectors() {
    for (InterruptHandler& v : vectors) v = nullptr;
    interruptFlag = true;
    picSettle();
}
}  // namespace core

void mapPorts(uint16_t first, uint16_t count, PortDevice* device) {
    Uart* uart = dynamic_cast<Uart*>(device);
    for (uint32_t p = first; p < uint32_t(first) + count && p < 65536; ++p) {
        portMap[p] = device;
        uartMap[p] = uart;
    }
    auto& ranges = mappedRanges();
    const bool known = std::any_of(ranges.begin(), ranges.end(), [&](const MappedRange& r) {
        return r.first == first && r.count == count && r.device == device;
    });
    if (!known) ranges.push_back({first, count, device});
}

// Only the ranges ever mapped are looked at: a sweep of all 65536 ports
// for every UART placed at start-up was a measurable part of it.
void unmapPorts(PortDevice* device) {
    auto& ranges = mappedRanges();
    for (const MappedRange& r : ranges) {
        if (r.device != device) continue;
        for (uint32_t p = r.first; p < uint32_t(r.first) + r.count && p < 65536; ++p)
            if (portMap[p] == device) {
                portMap[p] = nullptr;
                uartMap[p] = nullptr;
            }
    }
    std::erase_if(ranges, [device](const MappedRange& r) { return r.device == device; });
}

uint8_t inportb(uint16_t port) {
    portTurn();
    if (Uart* uart = uartMap[port]) return uart->inFast(port);
    PortDevice* device = portMap[port];
    return device ? device->in(port) : 0xFF;
}

void outportb(uint16_t port, uint8_t value) {
    portTurn();
    if (Uart* uart = uartMap[port]) return uart->outFast(port, value);
    PortDevice* device = portMap[port];
    if (device) device->out(port, value);
}

void outportsb(uint16_t port, const uint8_t* data, size_t count) {
    Uart* uart = uartMap[port];
    for (size_t i = 0; i < count;) {
        portTurn();
        // A run the holding register takes at once raises no interrupt that
        // was not latched already, so one turn serves the whole run.
        if (size_t taken = uart ? uart->outRun(port, data + i, count - i, !interruptFlag) : 0) {
            i += taken;
            continue;
        }
        outportb(port, data[i++]);
    }
}

size_t inportsbReady(uint16_t dataPort, uint8_t* dst, size_t max, uint8_t* status) {
    Uart* uart = uartMap[dataPort];
    const uint16_t lsrPort = uint16_t(dataPort + 5);
    size_t n = 0;
    uint8_t lsr = 0;
    do {
        portTurn();
        if (size_t got = uart && uartMap[lsrPort] == uart ? uart->inRun(dataPort, dst + n, max - n) : 0) {
            // The streaming FIFO stays full while the line side has more:
            // every status read between these bytes said "ready".
            n += got;
            lsr = 0x01;
            if (n >= max) lsr = inportb(lsrPort);
            continue;
        }
        dst[n++] = inportb(dataPort);
        lsr = inportb(lsrPort);
    } while ((lsr & 1) && n < max);
    *status = lsr;
    return n;
}

void disable() { interruptFlag = false; }

void enable() {
    interruptFlag = true;
    picSettle();
    if (picRequestPending) picDeliver();
}

bool interruptsEnabled() { return interruptFlag; }

// The controllers call this around an interrupt routine: the CPU clears the
// flag on entry and IRET restores it.
bool exchangeInterruptFlag(bool on) {
    bool was = interruptFlag;
    interruptFlag = on;
    if (on) picSettle();
    return was;
}

InterruptHandler getvect(int vector) { return vectors[vector & 0xFF]; }
void setvect(int vector, InterruptHandler handler) { vectors[vector & 0xFF] = handler; }

void setServiceHook(ServiceHook hook) {
    if (hook)
        serviceHooks().push_back(hook);
    else
        serviceHooks().clear();
}

void serviceHardware() { core::serviceHardwareAt(Uart::Service::Call); }

void core::serviceHardwareAt(Uart::Service kind) {
    serviceUarts(kind);
    for (ServiceHook hook : serviceHooks()) hook();
    if (interruptFlag && picRequestPending) picDeliver();
}

}  // namespace pc
