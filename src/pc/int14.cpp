// Interrupt 14h over the ports' links: a resident FOSSIL driver (when the
// settings say one is loaded) and the BIOS serial services with their PS/2
// extension (when the settings say the BIOS has it). Both take and give
// bytes through the UART's line-side buffers, so nothing is lost when a
// program switches between the UART and these services.
#include <cstring>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/uart.h"

namespace pc {
namespace {

constexpr uint8_t XON = 0x11, XOFF = 0x13;

struct FossilPort {
    bool active = false;
    bool xonTransmit = false;   // honour XON/XOFF from the far side
    bool stopped = false;       // an XOFF came in
};
FossilPort fossilPorts[8];

Uart* portUart(const Regs& r) {
    if (r.dx > 7) return nullptr;
    Uart* u = existingUart(r.dx + 1);
    return u && u->link() ? u : nullptr;
}

uint8_t lineStatus(Uart* u) {
    if (!u) return 0x80;  // time-out: nothing there
    uint8_t v = 0;
    if (u->inputWaiting()) v |= 0x01;
    if (u->outputRoom()) v |= 0x20;
    if (u->bufferedOutput() == 0) v |= 0x40;
    return v;
}

uint8_t modemStatus(Uart* u) {
    if (!u) return 0;
    ModemLines l = u->lines();
    return uint8_t((l.cts ? 0x10 : 0) | (l.dsr ? 0x20 : 0) | (l.ri ? 0x40 : 0) | (l.dcd ? 0x80 : 0));
}

void status(Regs& r, Uart* u, bool fossil) {
    r.setAh(lineStatus(u));
    r.setAl(uint8_t(modemStatus(u) | (fossil ? 0x08 : 0)));
}

// The far side's speed for a programmed rate: only a serial device cares.
void setSpeed(Uart* u, uint32_t bps) {
    if (u && u->link() && bps) u->link()->setSpeed(bps);
}

// Waits (sleeping, not spinning) up to about a second for a received byte,
// as the BIOS does before it reports a time-out.
bool waitForInput(Uart* u) {
    constexpr uint32_t kWaitTicks = 18;
    uint32_t last = biosTickCount();
    uint32_t ticks = 0;
    while (!u->inputWaiting() && u->lines().dcd && ticks < kWaitTicks) {
        // The wait may sleep until the last tick begins: a byte or the
        // carrier ends it sooner.
        idleMaySleepTicks(kWaitTicks - ticks);
        releaseTimeSlice();
        const uint32_t now = biosTickCount();
        ticks += (now + kTicksPerDay - last) % kTicksPerDay;  // across midnight too
        last = now;
    }
    return u->inputWaiting();
}

bool sendOne(Uart* u, uint8_t byte) {
    if (!u || !u->lines().dcd) return false;
    return u->giveOutput(&byte, 1) == 1;
}

void biosFunction(Regs& r, Uart* u, uint8_t fn) {
    switch (fn) {
    case 0x00: {
        static const uint32_t rates[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
        setSpeed(u, rates[r.al() >> 5]);
        status(r, u, false);
        break;
    }
    case 0x01: {
        bool ok = sendOne(u, r.al());
        r.setAh(uint8_t(lineStatus(u) | (ok ? 0 : 0x80)));
        break;
    }
    case 0x02: {
        uint8_t byte = 0;
        if (u && waitForInput(u) && u->takeInput(&byte, 1) == 1) {
            r.setAh(0);
            r.setAl(byte);
        } else {
            r.setAh(0x80);
        }
        break;
    }
    case 0x03:
        status(r, u, false);
        break;
    default:
        break;
    }
}

void biosExtendedFunction(Regs& r, Uart* u, uint8_t fn) {
    if (fn == 0x04) {
        static const uint32_t rates[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
        uint8_t code = uint8_t(r.cx & 0xFF);
        if (code < sizeof rates / sizeof rates[0]) setSpeed(u, rates[code]);
        if (u && u->link()) u->link()->setBreak(r.al() != 0);
        status(r, u, false);
    } else {  // 05h: AL 0 read, 1 write the modem control register
        Uart* uu = r.dx <= 7 ? existingUart(r.dx + 1) : nullptr;
        if (r.al() == 0) {
            r.setBl(uu ? uu->modemControl() : 0);
        } else if (r.al() == 1 && uu) {
            uu->out(uint16_t(uu->base() + 4), r.bl());
        }
        status(r, u, false);
    }
}

void fossilFunction(Regs& r, Uart* u, uint8_t fn, void* buffer) {
    FossilPort& fp = fossilPorts[r.dx & 7];
    switch (fn) {
    case 0x00: {
        static const uint32_t rates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
        setSpeed(u, rates[r.al() >> 5]);
        status(r, u, true);
        break;
    }
    case 0x01: {  // send, waiting for room
        bool ok = u && !fp.stopped && sendOne(u, r.al());
        status(r, u, true);
        if (!ok) r.setAh(r.ah() | 0x80);
        break;
    }
    case 0x02: {
        uint8_t byte = 0;
        if (u && waitForInput(u) && u->takeInput(&byte, 1) == 1) r.ax = byte;
        else r.ax = 0xFFFF;
        break;
    }
    case 0x03:
        status(r, u, true);
        break;
    case 0x04:
    case 0x1C:
        if (!u) break;  // no port there: AX stays as it was
        fp = FossilPort{};
        fp.active = true;
        r.ax = 0x1954;
        r.bx = 0x051B;  // revision 5, functions up to 1Bh
        if (Uart* uu = existingUart(r.dx + 1)) uu->out(uint16_t(uu->base() + 4), uint8_t(uu->modemControl() | 1));
        break;
    case 0x05:
    case 0x1D:
        fp.active = false;
        break;
    case 0x06:
        if (Uart* uu = r.dx <= 7 ? existingUart(r.dx + 1) : nullptr) {
            uint8_t mcr = uu->modemControl();
            uu->out(uint16_t(uu->base() + 4), uint8_t(r.al() ? mcr | 1 : mcr & ~1));
        }
        break;
    case 0x09:
        if (u) u->purgeLineOutput();
        break;
    case 0x0A:
        if (u) u->purgeLineInput();
        break;
    case 0x0F:
        fp.xonTransmit = r.al() & 0x01;
        if (!fp.xonTransmit) fp.stopped = false;
        break;
    case 0x18: {
        uint16_t got = 0;
        if (u && buffer) {
            auto* out = static_cast<uint8_t*>(buffer);
            while (got < r.cx) {
                size_t n = u->takeInput(out + got, r.cx - got);
                if (!n) break;
                if (fp.xonTransmit) {
                    // Flow-control bytes from the far side are the driver's, not the caller's.
                    size_t kept = 0;
                    for (size_t i = 0; i < n; ++i) {
                        uint8_t b = out[got + i];
                        if (b == XOFF) fp.stopped = true;
                        else if (b == XON) fp.stopped = false;
                        else out[got + kept++] = b;
                    }
                    n = kept;
                }
                got = uint16_t(got + n);
            }
        }
        r.ax = got;
        break;
    }
    case 0x19: {
        size_t n = 0;
        if (u && buffer && !fp.stopped && u->lines().dcd)
            n = u->giveOutput(static_cast<const uint8_t*>(buffer), r.cx);
        r.ax = uint16_t(n);
        break;
    }
    case 0x1A:
        if (u) u->link()->setBreak(r.al() != 0);
        break;
    default:
        break;
    }
}

}  // namespace

void int14Services(Regs& r, void* buffer) {
    uint8_t fn = r.ah();
    Uart* u = portUart(r);
    if (settings().fossilPresent) {
        fossilFunction(r, u, fn, buffer);
    } else if (fn <= 0x03) {
        biosFunction(r, u, fn);
    } else if ((fn == 0x04 || fn == 0x05) && settings().biosExtended) {
        biosExtendedFunction(r, u, fn);
    }
}

void installSerialServices() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    setSoftwareInterrupt(0x14, int14Services);
}

}  // namespace pc
