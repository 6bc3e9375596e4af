// The CommDriver for connection type B: the BIOS serial services of
// interrupt 14h (with the PS/2 extension above 9600 bit/s), XON/XOFF done
// here, DTR and break set on the UART directly. Bytes move only in poll.
#include "pc/pc.h"
#include "serial/comm.h"
#include "serial/uart_driver.h"

namespace pixvane {

namespace {

// Connects the comm table to the BIOS: the front end fills and empties the two rings in line, and
// bPoll carries bytes between them and the port. bPoll also obeys the peer's XOFF and XON through
// line.transmitStopped, while bThrottleInput and bResumeInput send those bytes the other way and
// track it in line.throttled. BIOS calls take the port from line.portIndex, but break and DTR use
// regs, so bOpenPort has to run before them.
constexpr uint8_t XON = 0x11, XOFF = 0x13;

UartRegisters regs;

void biosCall(pc::Regs& r, uint8_t fn) {
    r.setAh(fn);
    r.dx = line.portIndex;
    pc::int86(0x14, r);
}

uint8_t statusAl() {
    pc::Regs r;
    biosCall(r, 0x03);
    return r.al();
}

// Goes past the transmit ring, so a flow byte does not queue behind waiting data. AH bit 7 set
// means the byte was not taken; after 4999 such tries it is dropped.
void sendFlowByte(uint8_t byte) {
    for (int attempt = 0; attempt < 4999; ++attempt) {
        pc::Regs r;
        r.setAl(byte);
        biosCall(r, 0x01);
        if (!(r.ah() & 0x80)) return;
    }
}

bool bCtsPresent() { return (statusAl() & 0x10) != 0; }

void bPurgeInput() { line.rx.count = line.rx.writeIndex = line.rx.readIndex = 0; }
void bPurgeOutput() { line.tx.count = line.tx.writeIndex = line.tx.readIndex = 0; }

void bResumeInput() {
    if ((line.flowMode & 2) && line.throttled) sendFlowByte(XON);
    line.throttled = false;
}

void bThrottleInput() {
    if ((line.flowMode & 2) && !line.throttled) sendFlowByte(XOFF);
    line.throttled = true;
}

bool bCarrierPresent() { return !line.carrierCheck || (statusAl() & 0x80) != 0; }

void bNothing() {}

// Clearing transmitStopped matters when XON/XOFF is turned off: bPoll would then store an incoming
// XON as data, and a remembered XOFF would keep holding output.
void bSetFlowControl(uint16_t mode) {
    line.flowMode = uint8_t(mode);
    line.transmitStopped = 0;
    bResumeInput();
}

void bApplySettings() {
    uint32_t speed = line.speed;
    if (speed > 9600 && extendedBiosPresent(uint8_t(line.portIndex + 1))) {
        static const struct { uint32_t hundreds; uint8_t code; } codes[] = {
            {3, 2}, {12, 4}, {24, 5}, {48, 6}, {96, 7}, {192, 8}, {384, 9}};
        uint8_t code = 7;
        for (auto& c : codes)
            if (c.hundreds == speed / 100) code = c.code;
        uint8_t parity;
        switch (line.format & 0x38) {
        case 0x08: parity = 1; break;
        case 0x18: parity = 2; break;
        case 0x28: parity = 3; break;
        case 0x38: parity = 4; break;
        default: parity = 0; break;
        }
        pc::Regs r;
        r.setAl(0);
        r.setBh(parity);
        r.setBl((line.format & 0x04) ? 1 : 0);
        r.cx = uint16_t((line.format & 0x03) << 8 | code);
        biosCall(r, 0x04);
    } else {
        uint8_t code;
        switch (speed / 100) {
        case 3: code = 0x40; break;
        case 12: code = 0x80; break;
        case 24: code = 0xA0; break;
        case 48: code = 0xC0; break;
        default: code = 0xE0; break;
        }
        pc::Regs r;
        // The speed code fills bits 5 to 7, so the mask keeps bit 5 of the format out of it: 1200
        // is 0x80, and a stray 0x20 would make it 0xA0, the code for 2400.
        r.setAl(uint8_t(code | (line.format & 0x1F)));
        biosCall(r, 0x00);
    }
    bSetFlowControl(line.flowMode);
}

uint16_t bClosePort(uint16_t) { return 0; }

void bBreakOn() { pc::outportb(regs.lcr, pc::inportb(regs.lcr) | 0x40); }
void bBreakOff() { pc::outportb(regs.lcr, pc::inportb(regs.lcr) & ~0x40); }

void bPoll() {
    Ring8192& rx = line.rx;
    while (rx.count < kRxRingSize) {
        pc::Regs s;
        biosCall(s, 0x03);
        if (!(s.ah() & 0x01)) break;
        pc::Regs r;
        biosCall(r, 0x02);
        if (r.ah() & 0x80) break;
        uint8_t byte = r.al();
        if ((line.flowMode & 2) && (byte == XOFF || byte == XON)) {
            line.transmitStopped = byte == XOFF;
        } else {
            rx.data[rx.writeIndex] = byte;
            rx.writeIndex = uint16_t((rx.writeIndex + 1) & (kRxRingSize - 1));
            rx.count = uint16_t(rx.count + 1);
        }
        // Tested after each byte, so XOFF goes out at 6553 held bytes and leaves 1639 free slots
        // for what the peer still sends.
        if ((line.flowMode & 2) && rx.count > kThrottleAbove) bThrottleInput();
    }
    Ring2048& tx = line.tx;
    for (int k = 0; k < 2 && tx.count && !line.transmitStopped; ++k) {
        bool sent = false;
        for (int attempt = 0; attempt < 49 && !sent; ++attempt) {
            pc::Regs r;
            r.setAl(tx.data[tx.readIndex]);
            biosCall(r, 0x01);
            sent = !(r.ah() & 0x80);
        }
        // readIndex has not moved yet, so a byte refused 49 times stays first in the ring for the
        // next poll.
        if (!sent) return;
        tx.readIndex = uint16_t((tx.readIndex + 1) & (kTxRingSize - 1));
        tx.count = uint16_t(tx.count - 1);
    }
}

void bQueryPort(uint8_t* port, uint32_t*, uint8_t*) { *port = uint8_t(line.portIndex + 1); }

void bSetDtr(uint16_t on) {
    uint8_t v = pc::inportb(regs.mcr);
    pc::outportb(regs.mcr, on ? (v | 1) : (v & ~1));
}

void bOpenPort(uint16_t index) { regs = uartRegistersFor(uint8_t(index)); }

}  // namespace

// bPoll also fills the kickTransmit slot, so each writeByte runs a whole poll and may take in
// received bytes too.
extern const CommDriver biosDriver = {
    bCtsPresent, bPurgeInput,     bPurgeOutput, bResumeInput,   bThrottleInput,
    bCarrierPresent, bResumeInput, bThrottleInput, bNothing,    bApplySettings,
    bClosePort,  bBreakOn,        bBreakOff,    bSetFlowControl, bPoll,
    bQueryPort,  bSetDtr,         bOpenPort,    bPoll,
};

}  // namespace pixvane
