// The program's clock: a tick count that never goes back, the repair of the
// DOS date when a midnight went by unnoticed, and the multitasker services.
#include "serial/timing.h"

#include "pc/pc.h"

namespace pixvane {

namespace {

constexpr uint32_t kMidnightStep = 0x1800B2;  // two more than the 1573040 ticks of a day

uint32_t lastBiosCount = 0;
uint32_t dayOffset = 0;
bool referenceTaken = false;
uint32_t reference = 0;
int multitaskerCache = -1;
int windowsCache = -1;

// Later moments give larger numbers.
uint32_t packedDosDateTime() {
    pc::Regs d;
    d.ax = 0x2A00;
    pc::int86(0x21, d);
    pc::Regs t;
    t.ax = 0x2C00;
    pc::int86(0x21, t);
    uint32_t year = d.cx - 1980u, month = d.dx >> 8, day = d.dx & 0xFF;
    uint32_t hour = t.cx >> 8, minute = t.cx & 0xFF, second = t.dx >> 8;
    return year << 26 | month << 22 | day << 17 | hour << 12 | minute << 6 | second;
}

// Reading the BIOS count ourselves swallows the midnight flag that DOS
// needs to move its date on; when the DOS clock has gone back, put it a day
// forward.
void repairDosDate() {
    uint32_t now = packedDosDateTime();
    if (!referenceTaken) {
        reference = now;
        referenceTaken = true;
    }
    if (now >= reference) {
        // Keep the reference current so that a midnight missed on a later
        // day of the run is noticed too.
        reference = now;
        return;
    }
    pc::dosSetClockSeconds(pc::dosClockSeconds() + 86400);
    reference = packedDosDateTime();
}

}  // namespace

uint32_t tickCount() {
    pc::Regs r;
    r.ax = 0x0000;
    pc::int86(0x1A, r);
    uint32_t bios = uint32_t(r.cx) << 16 | r.dx;
    if (bios < lastBiosCount) dayOffset += kMidnightStep;
    if (bios != lastBiosCount && bios % 36 == 0) repairDosDate();
    lastBiosCount = bios;
    return bios + dayOffset;
}

uint16_t multitaskerVersion() {
    if (multitaskerCache < 0) {
        pc::Regs r;
        r.ax = 0x2B01;
        r.cx = 0x4445;  // 'DE'
        r.dx = 0x5351;  // 'SQ'
        r.bx = 0;
        pc::int86(0x21, r);
        uint16_t version = r.bx;
        if (version == 2) version = 0x0200;  // 2.00 answers with its bytes exchanged
        multitaskerCache = version;
    }
    return uint16_t(multitaskerCache);
}

void releaseTimeSlice() {
    pc::Regs r;
    r.ax = 0x1000;
    pc::int86(0x15, r);
}

int windowsEnhancedMode() {
    if (windowsCache < 0) {
        pc::Regs r;
        r.ax = 0x1600;
        pc::int86(0x2F, r);
        windowsCache = (r.al() & 0x7F) ? 1 : 0;
    }
    return windowsCache;
}

void resetTiming() {
    lastBiosCount = 0;
    dayOffset = 0;
    referenceTaken = false;
    reference = 0;
    multitaskerCache = -1;
    windowsCache = -1;
}

}  // namespace pixvane
