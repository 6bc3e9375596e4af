// The CommDriver for connection type F: every port operation goes to a
// resident FOSSIL driver through interrupt 14h; bytes move between it and
// the rings only in poll.
#include "pc/pc.h"
#include "serial/comm.h"

namespace pixvane {

namespace {

// Runs the port through FOSSIL functions, with initFunction choosing the activation pair.
// fApplySettings activates the driver before it sets speed and flow control, and fClosePort
// releases it. fPoll moves blocks between the rings in line and the driver, and stops reading at
// kThrottleAbove: the rest stays with the driver, whose own flow control can then act, so the
// throttleInput and resumeInput slots do nothing.
uint8_t initFunction = 0x1C;  // falls back to 04h for good when 1Ch gets no answer
int8_t presentCache = -1;

void fossilCall(pc::Regs& r, uint8_t fn, uint8_t portIndex, void* buffer = nullptr) {
    r.setAh(fn);
    r.dx = portIndex;
    pc::int86(0x14, r, buffer);
}

// 0x1954 in AX is the FOSSIL signature. If neither function returns it, initFunction stays at 04h
// and later calls try just once.
bool activate(uint8_t portIndex) {
    pc::Regs r;
    fossilCall(r, initFunction, portIndex);
    if (r.ax == 0x1954) return true;
    if (initFunction != 0x1C) return false;
    initFunction = 0x04;
    pc::Regs again;
    fossilCall(again, initFunction, portIndex);
    return again.ax == 0x1954;
}

// The release function is one above the activation: 1Dh after 1Ch, 05h after 04h.
void release(uint8_t portIndex) {
    pc::Regs r;
    fossilCall(r, uint8_t(initFunction + 1), portIndex);
}

uint8_t statusAl() {
    pc::Regs r;
    fossilCall(r, 0x03, line.portIndex);
    return r.al();
}

uint8_t speedCode(uint32_t speed) {
    switch (speed / 100) {
    case 3: return 0x40;
    case 12: return 0x80;
    case 24: return 0xA0;
    case 48: return 0xC0;
    case 96: return 0xE0;
    case 192: return 0x00;
    default: return 0x20;  // 38400 and anything not in the table
    }
}

bool fCtsPresent() { return (statusAl() & 0x10) != 0; }

// Both sides are emptied, as bytes left in the driver would reach the cleared ring at the next
// fPoll.
void fPurgeInput() {
    line.rx.count = line.rx.writeIndex = line.rx.readIndex = 0;
    pc::Regs r;
    fossilCall(r, 0x0A, line.portIndex);
}

void fPurgeOutput() {
    line.tx.count = line.tx.writeIndex = line.tx.readIndex = 0;
    pc::Regs r;
    fossilCall(r, 0x09, line.portIndex);
}

void fNothing() {}

bool fCarrierPresent() { return !line.carrierCheck || (statusAl() & 0x80) != 0; }

void fSetFlowControl(uint16_t mode) {
    pc::Regs r;
    // Mode bit 0 selects CTS/RTS (0x02), bit 1 XON/XOFF both ways (0x09); mode 3 gives 0xFB.
    r.setAl(uint8_t(0xF0 | ((mode & 1) ? 0x02 : 0) | ((mode & 2) ? 0x09 : 0)));
    fossilCall(r, 0x0F, line.portIndex);
    line.flowMode = uint8_t(mode);
}

void fApplySettings() {
    activate(line.portIndex);
    pc::Regs r;
    r.setAl(uint8_t(speedCode(line.speed) | line.format));
    fossilCall(r, 0x00, line.portIndex);
    fSetFlowControl(line.flowMode);
}

uint16_t fClosePort(uint16_t) {
    release(line.portIndex);
    return 0;
}

void fBreakOn() {
    pc::Regs r;
    r.setAl(1);
    fossilCall(r, 0x1A, line.portIndex);
}

void fBreakOff() {
    pc::Regs r;
    r.setAl(0);
    fossilCall(r, 0x1A, line.portIndex);
}

void fPoll() {
    Ring8192& rx = line.rx;
    while (rx.count < kThrottleAbove) {
        unsigned toEnd = kRxRingSize - rx.writeIndex;
        unsigned room = kRxRingSize - rx.count;
        pc::Regs r;
        // The call needs one unbroken stretch: with writeIndex 8000 and 100 bytes held, room is
        // 8092 but 192 are asked for, and the next round can go on at index 0.
        r.cx = uint16_t(toEnd < room ? toEnd : room);
        fossilCall(r, 0x18, line.portIndex, rx.data + rx.writeIndex);
        if (r.ax == 0) break;
        unsigned n = r.ax <= r.cx ? r.ax : r.cx;  // never trust a count past the buffer
        rx.writeIndex = uint16_t((rx.writeIndex + n) & (kRxRingSize - 1));
        rx.count = uint16_t(rx.count + n);
    }
    Ring2048& tx = line.tx;
    for (int call = 0; call < 2 && tx.count; ++call) {
        // Equal indexes with a non-zero count mean a full ring, so that case also runs to the end.
        // With readIndex 2000 and writeIndex 50 the two calls offer 48 bytes, then 50.
        unsigned piece = tx.writeIndex > tx.readIndex ? unsigned(tx.writeIndex - tx.readIndex)
                                                      : kTxRingSize - tx.readIndex;
        if (piece > tx.count) piece = tx.count;
        pc::Regs r;
        r.cx = uint16_t(piece);
        fossilCall(r, 0x19, line.portIndex, tx.data + tx.readIndex);
        if (r.ax == 0) break;
        unsigned n = r.ax <= piece ? r.ax : piece;
        tx.readIndex = uint16_t((tx.readIndex + n) & (kTxRingSize - 1));
        tx.count = uint16_t(tx.count - n);
    }
}

void fQueryPort(uint8_t* port, uint32_t*, uint8_t*) { *port = uint8_t(line.portIndex + 1); }

void fSetDtr(uint16_t on) {
    pc::Regs r;
    r.setAl(on ? 1 : 0);
    fossilCall(r, 0x06, line.portIndex);
}

void fOpenPort(uint16_t) {}

}  // namespace

bool fossilPresent(uint8_t port) {
    // The first probe answers for later calls, whatever port they name, until resetFossilDriver.
    if (presentCache < 0) {
        uint8_t index = uint8_t((port - 1) & 7);
        bool there = activate(index);
        if (there) release(index);
        presentCache = there ? 1 : 0;
    }
    return presentCache == 1;
}

// Tests: forget the presence answer and the activation function.
void resetFossilDriver() {
    initFunction = 0x1C;
    presentCache = -1;
}

// kickTransmit does nothing here, so bytes from writeByte wait in the ring until something calls
// poll, as txPending does.
extern const CommDriver fossilDriver = {
    fCtsPresent, fPurgeInput,     fPurgeOutput, fNothing,   fNothing,
    fCarrierPresent, fApplySettings, fNothing,  fNothing,   fApplySettings,
    fClosePort,  fBreakOn,        fBreakOff,    fSetFlowControl, fPoll,
    fQueryPort,  fSetDtr,         fOpenPort,    fNothing,
};

}  // namespace pixvane
