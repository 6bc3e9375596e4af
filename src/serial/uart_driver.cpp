// The CommDriver for connection types M and C: an 8250/16550 driven through
// its registers, receiving by interrupt into the receive ring and sending
// from the transmit ring by interrupt or by polling, with RTS/CTS and
// XON/XOFF flow control done here.
#include "serial/uart_driver.h"

#include <cstring>

#include "serial/comm.h"
#include "serial/timing.h"

namespace pixvane {

using pc::disable;
using pc::enable;
using pc::inportb;
using pc::outportb;

namespace {
// Each row is base address, IRQ and interrupt vector. The vector follows from the IRQ as in
// setPortEntry: IRQ 4 gives 8 + 4 = 0x0C.
constexpr PortEntry kStandardPorts[8] = {
    {0x3F8, 4, 0x0C},  {0x2F8, 3, 0x0B},  {0x3E8, 4, 0x0C},  {0x2E8, 3, 0x0B},
    {0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}, {0x4220, 3, 0x0B}, {0x4228, 3, 0x0B},
};
}  // namespace

// Starts as a copy of the standard ports, but only setPortEntry also places the virtual PC's
// cards, so resetPortTable does more than restore these values.
PortEntry portTable[8] = {
    kStandardPorts[0], kStandardPorts[1], kStandardPorts[2], kStandardPorts[3],
    kStandardPorts[4], kStandardPorts[5], kStandardPorts[6], kStandardPorts[7],
};

void resetPortTable() {
    for (int i = 0; i < 8; ++i) setPortEntry(i, kStandardPorts[i].base, kStandardPorts[i].irq);
}

// An index outside 0 to 7 is ignored. IRQs 0 to 7 sit at vectors 8 to 0x0F and the second
// controller's at 0x70 upward, so IRQ 10 gives 0x72. An open port keeps the copy that uOpenPort
// took; a change here reaches it at the next open.
void setPortEntry(int index, uint16_t base, int irq) {
    if (index < 0 || index > 7) return;
    portTable[index].base = base;
    portTable[index].irq = uint8_t(irq);
    portTable[index].vector = uint8_t(irq < 8 ? 8 + irq : 0x70 + (irq - 8));
    // The virtual PC's card sits where the table says, as a real one would
    // have been jumpered.
    pc::placeComPort(index + 1, base, irq);
}

UartDriverState uart;

namespace {

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

// Modem control: keep DTR, RTS, OUT1 and OUT2 as they are, drop loop-back.
void modemControl(uint8_t set, uint8_t clear) {
    uint8_t v = inportb(uart.reg.mcr) & 0x0F;
    // `clear` is applied last, so a bit named in both ends up off.
    v = uint8_t((v | set) & ~clear);
    outportb(uart.reg.mcr, v);
}

// Bit 1, the transmit interrupt, goes on only while there is something to send and nothing holds
// it; a waiting priority byte overrides the hold. transmitterIdle must be cleared first, or even a
// priority byte leaves it off. The caller's interrupt flag is kept, so this also works with
// interrupts disabled.
void chooseInterruptEnable() {
    bool wasOn = pc::interruptsEnabled();
    disable();
    uint8_t v = (line.interruptTransmit && !uart.transmitterIdle &&
                 (line.transmitStopped == 0 || uart.priorityByte >= 0))
                    ? 0x0B
                    : 0x09;
    uart.ierShadow = v;
    outportb(uart.reg.ier, v);
    if (wasOn) enable();
}

void recomputeTransmitStopped() {
    bool wasOn = pc::interruptsEnabled();
    disable();
    // An assignment, not an OR: the hold is worked out afresh from CTS alone, and recorded XOFF
    // (2) and break (4) reasons are forgotten.
    line.transmitStopped = ((line.flowMode & 1) && !(uart.msrShadow & 0x10)) ? 1 : 0;
    chooseInterruptEnable();
    if (wasOn) enable();
}

// Sends the byte at once if the holding register is empty, else leaves it in the single slot,
// where a later byte replaces an earlier one. uThrottleInput reaches this from the interrupt
// routine too, hence the saved interrupt flag.
void sendPriority(uint8_t byte) {
    bool wasOn = pc::interruptsEnabled();
    disable();
    if (inportb(uart.reg.lsr) & 0x20) {
        outportb(uart.reg.data, byte);
        uart.priorityByte = -1;
    } else {
        uart.priorityByte = byte;
        if (!(uart.ierShadow & 2)) {
            // Marked busy so that chooseInterruptEnable turns the transmit interrupt on. When
            // sending is polled it stays off and uPoll takes the byte from the slot.
            uart.transmitterIdle = 0;
            chooseInterruptEnable();
        }
    }
    if (wasOn) enable();
}

uint8_t irqBit() { return uint8_t(1u << (uart.irq & 7)); }

// Leaves ierShadow alone; callers that go on to run uartInterrupt must zero it themselves.
void shutInterrupts() {
    bool wasOn = pc::interruptsEnabled();
    disable();
    if (uart.irq < 8) outportb(0x21, inportb(0x21) | irqBit());
    else if (uart.irq < 16) outportb(0xA1, inportb(0xA1) | irqBit());
    // On a PC, OUT2 gates the UART's interrupt line onto the bus. DTR is untouched, so closing the
    // port does not by itself hang up a modem.
    modemControl(0, 0x08);
    if (wasOn) enable();
    outportb(uart.reg.ier, 0);
}

void setUpFifo() {
    uart.fifoDepth = 1;
    if (!line.fifoWanted) {
        outportb(uart.reg.iir, 0);
        return;
    }
    // Written, this address is the FIFO control register: enable, clear both FIFOs, receive
    // trigger at 8 bytes. Read back, both top bits set mean a working FIFO.
    outportb(uart.reg.iir, 0x87);
    if ((inportb(uart.reg.iir) & 0xC0) == 0xC0) {
        outportb(uart.reg.iir, 0);
        int drained = 0;
        // A ready bit still set after 16 reads fails the test below, and the FIFO stays off.
        while (drained < 16 && (inportb(uart.reg.lsr) & 1)) {
            inportb(uart.reg.data);
            ++drained;
        }
        if (drained < 16) {
            outportb(uart.reg.iir, 0x87);
            if ((inportb(uart.reg.iir) & 0xC0) == 0xC0) {
                // The chip's FIFO holds 16 bytes; each fill puts in 10 at most.
                uart.fifoDepth = 10;
                return;
            }
        }
    }
    outportb(uart.reg.iir, 0);
}

void readChip(uint8_t* lcrOut, uint16_t* divisorOut, const UartRegisters& r) {
    inportb(r.mcr);
    uint8_t lcr = inportb(r.lcr);
    inportb(r.iir);
    inportb(r.ier);
    bool wasOn = pc::interruptsEnabled();
    disable();
    // With bit 7 of the line control set, the data and interrupt-enable addresses show the divisor
    // instead. Interrupts stay off meanwhile, or the interrupt routine would take divisor bytes
    // for received data.
    outportb(r.lcr, lcr | 0x80);
    uint16_t divisor = uint16_t(inportb(r.data) | inportb(r.ier) << 8);
    outportb(r.lcr, lcr);
    if (wasOn) enable();
    *lcrOut = lcr;
    *divisorOut = divisor;
}

// ------------------------------------------------------------ slots

bool uCtsPresent() { return (uart.msrShadow & 0x10) != 0; }

void uResumeInput();

void uPurgeInput() {
    // The three ring fields must change together as seen by the interrupt routine. Interrupts are
    // on afterwards whatever they were before.
    disable();
    line.rx.count = line.rx.writeIndex = line.rx.readIndex = 0;
    enable();
    if (line.throttled) uResumeInput();
}

void uPurgeOutput() {
    disable();
    line.tx.count = line.tx.writeIndex = line.tx.readIndex = 0;
    uart.priorityByte = -1;
    uart.transmitterIdle = 1;
    chooseInterruptEnable();
    enable();
}

// RTS is raised in any flow mode, but XON goes out only if the input was throttled, so no stray
// XON reaches the peer.
void uResumeInput() {
    modemControl(0x02, 0);
    if ((line.flowMode & 2) && line.throttled) sendPriority(XON);
    line.throttled = false;
}

// May be called again while already throttled, as the interrupt routine does above its mark: XOFF
// is sent only the first time.
void uThrottleInput() {
    if ((line.flowMode & 2) && !line.throttled) sendPriority(XOFF);
    if (line.flowMode & 1) modemControl(0, 0x02);
    line.throttled = true;
}

bool uCarrierPresent() {
    // Carrier comes from the last stored modem status, not from a fresh read of the chip.
    return !line.carrierCheck || line.connection == Connection::Computer || (uart.msrShadow & 0x80) != 0;
}

void uApplySettings();

void uResumeLine() { uApplySettings(); }

void uFifoOff() {
    outportb(uart.reg.iir, 0);
    uart.fifoDepth = 1;
}

// The order matters: the sender is told to stop, its XOFF gets up to 10 ticks (about half a
// second) to leave, and only then do interrupts go off and the old vector return.
void uSuspendLine() {
    uFifoOff();
    uThrottleInput();
    uint8_t last = pc::biosTickLowByte();
    int ticks = 0;
    while (uart.priorityByte >= 0 && ticks < 10) {
        uint8_t now = pc::biosTickLowByte();
        if (now != last) {
            last = now;
            ++ticks;
            uart.msrShadow = inportb(uart.reg.msr);
            recomputeTransmitStopped();
        }
        if (uart.priorityByte >= 0) pc::releaseTimeSlice();
    }
    uart.ierShadow = 0;
    shutInterrupts();
    disable();
    // Called by hand to collect what the chip still holds, since no interrupt will announce it
    // now.
    uartInterrupt();
    enable();
    pc::setvect(uart.vector, uart.oldVector);
}

void uSetFlowControl(uint16_t mode) {
    // Stored first, because both calls below read the new mode.
    line.flowMode = uint8_t(mode);
    recomputeTransmitStopped();
    uResumeInput();
}

void uApplySettings() {
    // 9600 bps gives 115200 / 9600 = 12. Speed 0 gives 0, and the chip then keeps the divisor it
    // has.
    uint16_t divisor = line.speed ? uint16_t(115200u / line.speed) : 0;
    pc::Regs r;
    r.ax = 0x3000;
    pc::int86(0x21, r);
    // OS/2 answers the DOS version call with a major version of 10 or more.
    uart.underOs2 = r.al() >= 10;
    shutInterrupts();
    uart.priorityByte = -1;
    uart.ierShadow = 0;
    // Bytes still queued, say from before a suspend, count as work, so the transmit interrupt
    // comes back on for them below.
    uart.transmitterIdle = line.tx.count == 0;
    // Drops the divisor-access and break bits; writing this format later is what switches the data
    // register back to data.
    line.format &= 0x3F;
    pc::setvect(uart.vector, uartInterrupt);
    outportb(uart.reg.lcr, 0x80);
    if (divisor) {
        outportb(uart.reg.data, uint8_t(divisor));
        outportb(uart.reg.ier, uint8_t(divisor >> 8));
    }
    outportb(uart.reg.lcr, line.format);
    setUpFifo();
    disable();
    if (uart.irq < 8) {
        outportb(0x21, inportb(0x21) & ~irqBit());
    } else if (uart.irq < 16) {
        // IRQs 8 to 15 reach the processor through IRQ 2 of the first controller, so that line
        // must be open too.
        outportb(0x21, inportb(0x21) & ~0x04);
        outportb(0xA1, inportb(0xA1) & ~irqBit());
    }
    modemControl(0x09, 0);
    enable();
    uart.msrShadow = inportb(uart.reg.msr);
    // The modem status must be fresh here, as CTS decides the hold. This call also writes the
    // interrupt-enable register and raises RTS.
    uSetFlowControl(line.flowMode);
    disable();
    uartInterrupt();
    enable();
}

uint16_t uClosePort(uint16_t) {
    shutInterrupts();
    pc::setvect(uart.vector, uart.oldVector);
    return 0;
}

void uBreakOn() {
    disable();
    line.transmitStopped |= 4;
    chooseInterruptEnable();
    outportb(uart.reg.lcr, inportb(uart.reg.lcr) | 0x40);
    enable();
}

void uBreakOff() {
    disable();
    // The break ends before its hold is lifted, so no ring byte is started into it. Other reasons
    // for holding remain.
    outportb(uart.reg.lcr, inportb(uart.reg.lcr) & ~0x40);
    line.transmitStopped &= uint8_t(~4);
    chooseInterruptEnable();
    enable();
}

void uPoll() {
    if (line.interruptTransmit) return;
    for (int k = 0; k < 2; ++k) {
        // An XON or XOFF goes out even while the far side holds us, as it
        // does from the interrupt routine: held back, a throttle would never
        // reach a sender that has stopped us, and the receive ring overflows.
        bool priority = uart.priorityByte >= 0;
        if (!priority && (!line.tx.count || line.transmitStopped)) return;
        uint8_t byte = priority ? uint8_t(uart.priorityByte) : line.tx.data[line.tx.readIndex];
        bool sent = false;
        for (int tries = 0; tries < 100 && !sent; ++tries) {
            // CTS is read from the chip for each try of a ring byte; a priority byte ignores it.
            if (!priority && (line.flowMode & 1) && !(inportb(uart.reg.msr) & 0x10)) continue;
            if (!(inportb(uart.reg.lsr) & 0x20)) continue;
            outportb(uart.reg.data, byte);
            if (priority) {
                uart.priorityByte = -1;
            } else {
                line.tx.readIndex = uint16_t((line.tx.readIndex + 1) & (kTxRingSize - 1));
                line.tx.count = uint16_t(line.tx.count - 1);
            }
            sent = true;
        }
        // After 100 fruitless looks the byte stays in the ring or slot for the next call.
        if (!sent) return;
    }
}

void uQueryPort(uint8_t* port, uint32_t* speed, uint8_t* format) {
    // Looked up in the table, not in uart.reg, so this does not depend on uOpenPort having run.
    UartRegisters r = uartRegistersFor(line.portIndex);
    uint8_t lcr;
    uint16_t divisor;
    readChip(&lcr, &divisor, r);
    *port = uint8_t(line.portIndex + 1);
    *format = lcr;
    // 0, or all ones from an empty bus: no UART there to ask.
    if (divisor && divisor != 0xFFFF) *speed = 115200u / divisor;
}

void uSetDtr(uint16_t on) {
    if (on) modemControl(0x01, 0);
    else modemControl(0, 0x01);
    recomputeTransmitStopped();
}

void uOpenPort(uint16_t index) {
    uart.reg = uartRegistersFor(uint8_t(index));
    uart.irq = portTable[index & 7].irq;
    uart.vector = portTable[index & 7].vector;
    disable();
    uart.priorityByte = -1;
    uart.transmitterIdle = 1;
    uart.ierShadow = 9;
    enable();
    uint8_t lcr;
    uint16_t divisor;
    readChip(&lcr, &divisor, uart.reg);
    // Must be saved before uApplySettings installs uartInterrupt; uClosePort and uSuspendLine put
    // this one back.
    uart.oldVector = pc::getvect(uart.vector);
}

// Up to `room` bytes of the ring into the transmit FIFO, a contiguous piece
// of the ring at a time.
void fillTransmitFifo(Ring2048& tx, unsigned room) {
    while (room && tx.count) {
        unsigned n = room < tx.count ? room : tx.count;
        // With a ring of 2048, readIndex 2045 and 8 bytes queued, 3 go first, the index wraps to
        // 0, and the next turn sends 5. Callers keep interrupts off.
        if (n > kTxRingSize - tx.readIndex) n = kTxRingSize - tx.readIndex;
        pc::outportsb(uart.reg.data, tx.data + tx.readIndex, n);
        tx.readIndex = uint16_t((tx.readIndex + n) & (kTxRingSize - 1));
        tx.count = uint16_t(tx.count - n);
        room -= n;
    }
}

// Called by the front end only, never from the interrupt routine.
void uKickTransmit() {
    disable();
    if ((inportb(uart.reg.lsr) & 0x20) && !line.transmitStopped) {
        Ring2048& tx = line.tx;
        fillTransmitFifo(tx, uart.fifoDepth);
        // What did not fit is left to the transmit interrupt.
        if (tx.count && uart.transmitterIdle) {
            uart.transmitterIdle = 0;
            chooseInterruptEnable();
        }
    } else if (uart.transmitterIdle) {
        // Nothing can go now. Clearing the idle mark lets the interrupt routine send later, as
        // restartTransmit ignores an idle transmitter.
        uart.transmitterIdle = 0;
        chooseInterruptEnable();
    }
    enable();
}

}  // namespace

UartRegisters uartRegistersFor(uint8_t portIndex) {
    uint16_t base = portTable[portIndex & 7].base;
    UartRegisters r;
    r.data = base;
    r.ier = uint16_t(base + 1);
    r.iir = uint16_t(base + 2);
    r.lcr = uint16_t(base + 3);
    r.mcr = uint16_t(base + 4);
    r.lsr = uint16_t(base + 5);
    r.msr = uint16_t(base + 6);
    return r;
}

// Inside the interrupt routine: a flow-control reason (bit 0 CTS, bit 1 XOFF)
// holds the transmitter, or lets it go once no reason is left. A waiting
// priority byte keeps the transmit interrupt on.
static void stopTransmit(uint8_t reason) {
    line.transmitStopped |= reason;
    if (uart.priorityByte < 0) {
        uart.ierShadow = 0x09;
        outportb(uart.reg.ier, 0x09);
    }
}

static void restartTransmit(uint8_t reason) {
    line.transmitStopped &= uint8_t(~reason);
    if (!line.transmitStopped && !uart.transmitterIdle && line.interruptTransmit) {
        uart.ierShadow = 0x0B;
        outportb(uart.reg.ier, 0x0B);
    }
}

// Each pass serves receive, modem status and transmit in turn, until the chip reports nothing
// pending or the budget runs out. uApplySettings and uSuspendLine also call it directly, with
// interrupts disabled.
void uartInterrupt() {
    int budget = 25;
    bool straightToReceive = false;
    for (;;) {
        if (!straightToReceive) uart.lsrShadow = inportb(uart.reg.lsr);
        if (straightToReceive || (uart.lsrShadow & 1)) {
            Ring8192& rx = line.rx;
            unsigned room = kRxRingSize - rx.count;
            // Read while the status says ready, `budget` bytes at most.
            const size_t want = size_t(budget < 32 ? budget : 32);
            // The ring's place and count in locals while the bytes go in:
            // stored through the globals, each byte waited on the last one's
            // index (a byte store may alias them).
            const bool xonXoff = (line.flowMode & 2) != 0;
            unsigned at = rx.writeIndex, stored = 0;
            size_t n;
            if (!xonXoff && room >= want && kRxRingSize - at >= want) {
                // Every byte is data and there is room for all of them in
                // one piece: they are read straight into the ring.
                n = pc::inportsbReady(uart.reg.data, rx.data + at, want, &uart.lsrShadow);
                stored = unsigned(n);
                at = (at + stored) & (kRxRingSize - 1);
            } else {
                // Else the bytes go to the ring in one pass after the reads.
                uint8_t got[32];
                n = pc::inportsbReady(uart.reg.data, got, want, &uart.lsrShadow);
                if (!xonXoff) {
                    // As much as the ring has room for, in at most two pieces.
                    stored = unsigned(n < room ? n : room);
                    // With 5 places left before the ring's end and 12 bytes to store, 5 go there
                    // and 7 to the start. Bytes beyond `room` are dropped.
                    const unsigned first = stored < kRxRingSize - at ? stored : kRxRingSize - at;
                    std::memcpy(rx.data + at, got, first);
                    std::memcpy(rx.data, got + first, stored - first);
                    at = (at + stored) & (kRxRingSize - 1);
                } else for (size_t i = 0; i < n; ++i) {
                    // XON and XOFF are acted on and never stored, even when the ring is full and
                    // data bytes are being dropped.
                    const uint8_t byte = got[i];
                    if (byte == XOFF || byte == XON) {
                        if (byte == XOFF) stopTransmit(2);
                        else restartTransmit(2);
                    } else if (stored < room) {
                        rx.data[at] = byte;
                        at = (at + 1) & (kRxRingSize - 1);
                        ++stored;
                    }
                }
            }
            rx.writeIndex = uint16_t(at);
            rx.count = uint16_t(rx.count + stored);
            // Eight bytes cost 7 here and 1 at the loop's end: 25 becomes 17. If data is still
            // ready the budget drops to 1, which makes this the last pass.
            budget = (uart.lsrShadow & 1) ? 1 : budget - int(n - 1);
            if (rx.count > kThrottleAbove && line.flowMode) uThrottleInput();
        }
        straightToReceive = false;

        uart.msrShadow = inportb(uart.reg.msr);
        // Reading the status clears its change bits, so a CTS change shows up once and must be
        // handled now.
        if ((uart.msrShadow & 0x01) && (line.flowMode & 1)) {
            if (!(uart.msrShadow & 0x10)) stopTransmit(1);
            else restartTransmit(1);
        }

        if ((uart.ierShadow & 0x02) && (uart.lsrShadow & 0x20)) {
            unsigned n = uart.fifoDepth;
            bool sentPriority = false;
            if (uart.priorityByte >= 0) {
                outportb(uart.reg.data, uint8_t(uart.priorityByte));
                uart.priorityByte = -1;
                sentPriority = true;
                // The priority byte uses one place: a depth of 10 leaves 9 for the ring, a depth
                // of 1 none.
                --n;
            }
            if (line.transmitStopped) {
                if (sentPriority) {
                    uart.ierShadow = 0x09;
                    outportb(uart.reg.ier, 0x09);
                }
            } else {
                Ring2048& tx = line.tx;
                fillTransmitFifo(tx, n);
                if (!tx.count) {
                    // uKickTransmit starts the transmitter again when new bytes are queued.
                    uart.transmitterIdle = 1;
                    uart.ierShadow = 0x09;
                    outportb(uart.reg.ier, 0x09);
                }
            }
        }

        uint8_t id = inportb(uart.reg.iir);
        if (id & 1) break;
        if (--budget <= 0) {
            if (!uart.underOs2) {
                // Leaving with a cause still pending would keep the request line high, and the
                // edge-triggered controller would see no new interrupt. Switching the enables off
                // and on makes a fresh edge.
                outportb(uart.reg.ier, 0);
                outportb(uart.reg.ier, uart.ierShadow);
            }
            break;
        }
        // True for received data (4) and for the FIFO time-out (0x0C). A line-status cause (6)
        // takes the normal path, whose status read clears it.
        straightToReceive = (id & 0x06) == 0x04;
    }
    // The second controller needs its own end of interrupt besides the first's.
    if (uart.irq >= 8) outportb(0xA0, 0x20);
    outportb(0x20, 0x20);
}

// The slots are filled by position, so this order must match CommDriver's members.
extern const CommDriver uartDriver = {
    uCtsPresent,   uPurgeInput,  uPurgeOutput,   uResumeInput, uThrottleInput,
    uCarrierPresent, uResumeLine, uSuspendLine,  uFifoOff,     uApplySettings,
    uClosePort,    uBreakOn,     uBreakOff,      uSetFlowControl, uPoll,
    uQueryPort,    uSetDtr,      uOpenPort,      uKickTransmit,
};

}  // namespace pixvane
