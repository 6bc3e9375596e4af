// The master and slave 8259 interrupt controllers of an AT: fixed priority,
// edge-triggered requests, the slave cascaded on the master's IRQ 2, masks
// at 21h/A1h and end-of-interrupt commands at 20h/A0h.
#include <algorithm>

#include "pc/pc.h"
#include "pc/uart.h"

namespace pc {

bool picRequestPending = false;
uint32_t picLines[16] = {};
uint8_t picRequests[2] = {};
Uart* picStaleUart = nullptr;

namespace {

// The request register and input lines live in picRequests and picLines,
// where the UART's inline path changes them (see picSetLine).
struct Controller final : PortDevice {
    explicit Controller(int which = 0) : which(which) {}
    int which;               // 0 master, 1 slave
    uint8_t imr = 0xFF, isr = 0;
    uint8_t& irr() const { return picRequests[which]; }
    int vectorBase = 0;
    int initStep = 0;        // ICW2..ICW4 expected after an ICW1
    bool icw4Needed = false;
    bool readIsr = false;    // OCW3 register selection

    uint8_t in(uint16_t port) override {
        picSettle();
        if (port & 1) return imr;
        return readIsr ? isr : irr();
    }
    void out(uint16_t port, uint8_t value) override;

    void endOfInterrupt() {
        if (isr) isr &= uint8_t(isr - 1);  // lowest set bit = highest priority
    }
    // The request this controller would raise now, or -1.
    int request() const {
        uint8_t wanted = irr() & ~imr;
        if (!wanted) return -1;
        int r = __builtin_ctz(wanted);
        if (isr && __builtin_ctz(isr) <= r) return -1;
        return r;
    }
};

Controller master{0}, slave{1};

}  // namespace

void picRecompute() {
    uint8_t masterWanted = master.irr() & ~master.imr;
    if (slave.request() >= 0 && !(master.imr & 4)) masterWanted |= 4;
    bool pending = false;
    if (masterWanted) {
        int r = __builtin_ctz(masterWanted);
        pending = !(master.isr && __builtin_ctz(master.isr) <= r);
    }
    picRequestPending = pending;
}

namespace {

void Controller::out(uint16_t port, uint8_t value) {
    picSettle();
    if (port & 1) {
        if (initStep == 2) {
            vectorBase = value & 0xF8;
            initStep = 3;
        } else if (initStep == 3) {
            initStep = icw4Needed ? 4 : 0;
        } else if (initStep == 4) {
            initStep = 0;
        } else {
            imr = value;
        }
    } else if (value & 0x10) {  // ICW1
        initStep = 2;
        icw4Needed = value & 1;
        imr = 0;
        isr = 0;
        irr() = 0;
    } else if ((value & 0x18) == 0x08) {  // OCW3
        if (value & 2) readIsr = value & 1;
    } else {  // OCW2
        unsigned command = value >> 5;
        if (command == 1) endOfInterrupt();                  // non-specific
        else if (command == 3) isr &= uint8_t(~(1u << (value & 7)));  // specific
    }
    picChanged();
}

struct Boot {
    Boot() { picReset(); }
} boot;

}  // namespace

void picReset() {
    picSettle();
    master = Controller{0};
    slave = Controller{1};
    picRequests[0] = picRequests[1] = 0;
    for (uint32_t& line : picLines) line = 0;
    master.vectorBase = kMasterVectorBase;
    slave.vectorBase = kSlaveVectorBase;
    mapPorts(0x20, 2, &master);
    mapPorts(0xA0, 2, &slave);
    picRequestPending = false;
}

void picDeliver() {
    picSettle();
    // Bounded so that a routine which never clears its cause cannot hang us.
    for (int round = 0; round < 64 && picRequestPending && interruptFlag; ++round) {
        int r = master.request();
        int slaveRequest = (!(master.imr & 4)) ? slave.request() : -1;
        int vector;
        bool fromSlave = false;
        if (slaveRequest >= 0 && (r < 0 || r > 2) &&
            !(master.isr && __builtin_ctz(master.isr) <= 2)) {
            fromSlave = true;
            master.isr |= 4;
            slave.irr() &= uint8_t(~(1u << slaveRequest));
            slave.isr |= uint8_t(1u << slaveRequest);
            vector = slave.vectorBase + slaveRequest;
        } else if (r >= 0) {
            master.irr() &= uint8_t(~(1u << r));
            master.isr |= uint8_t(1u << r);
            vector = master.vectorBase + r;
        } else {
            picRecompute();
            break;
        }
        picRecompute();
        InterruptHandler handler = getvect(vector);
        if (!handler) {
            // No routine installed: behave like a BIOS default that
            // acknowledges and returns.
            if (fromSlave) slave.endOfInterrupt();
            master.endOfInterrupt();
            picRecompute();
            continue;
        }
        // The CPU clears the flag on entry and IRET restores it.
        const bool was = interruptFlag;
        interruptFlag = false;
        handler();
        interruptFlag = was;
        if (was) picSettle();
        noteActivity();
    }
}

uint8_t picMask(bool isSlave) { return isSlave ? slave.imr : master.imr; }
uint8_t picInService(bool isSlave) { return isSlave ? slave.isr : master.isr; }

}  // namespace pc
