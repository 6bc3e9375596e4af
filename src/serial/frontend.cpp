// The serial front end: the two rings, the line settings and the open/closed
// state, over whichever CommDriver the connection type installed.
#include <cstring>

#include "pc/pc.h"
#include "pc/uart.h"
#include "serial/comm.h"

namespace pixvane {

// Holds the line state and both rings, and leaves hardware work to the table in comm. openLine
// clears the rings and flow state, lets the driver bind the port, then applies the settings, which
// drivers read back from line. readByte takes from the ring without polling, so a driver that
// moves data in its poll slot depends on calls to rxAvailable, txPending or lineBaud.
LineState line;
CommDriver comm = uartDriver;

void selectConnection(Connection type) {
    if (type == line.connection) return;
    bool wasOpen = line.open;
    uint8_t port = uint8_t(line.portIndex + 1);
    if (wasOpen) closeLine(0);
    comm = type == Connection::Bios ? biosDriver : type == Connection::Fossil ? fossilDriver : uartDriver;
    line.connection = type;
    if (wasOpen) openLine(port, line.speed, line.format);
}

Connection chooseConnection(Connection type, uint8_t port, uint32_t speed) {
    if (type == Connection::Bios)
        return speed <= (extendedBiosPresent(port) ? 38400u : 9600u) ? Connection::Bios : Connection::Modem;
    if (type == Connection::Fossil)
        return speed <= 38400 && fossilPresent(port) ? Connection::Fossil : Connection::Modem;
    return type;
}

void setPort(uint8_t port) {
    closeLine(0);
    line.portIndex = uint8_t((port - 1) & 7);
}

void openLine(uint8_t port, uint32_t speed, uint8_t format) {
    if (line.open) closeLine(0);
    line.open = true;
    line.portIndex = uint8_t((port - 1) & 7);
    // Interrupts stay off so the interrupt routine cannot meet half-cleared rings.
    pc::disable();
    line.flowMode = 0;
    line.throttled = false;
    line.transmitStopped = 0;
    line.rx.count = line.rx.writeIndex = line.rx.readIndex = 0;
    line.tx.count = line.tx.writeIndex = line.tx.readIndex = 0;
    pc::enable();
    comm.openPort(line.portIndex);
    setLineSettings(speed, format);
}

void setLineSettings(uint32_t speed, uint8_t format) {
    if (speed > 115200) speed = 115200;
    // Format 0x02 becomes 0x3A here, while 0x1B becomes 0x03 on the next line.
    if ((format & 0x03) == 0x02 && !(format & 0x08)) format |= 0x38;  // 7 bits: space parity
    if ((format & 0x03) == 0x03) format &= uint8_t(~0x38);             // 8 bits: no parity
    line.speed = speed;
    line.format = format;
    comm.applySettings();
}

void closeLine(uint16_t restore) {
    if (!line.open) return;
    comm.closePort(restore);
    line.open = false;
}

uint32_t lineBaud() {
    comm.poll();
    return line.speed;
}

int readByte(uint8_t* byte) {
    Ring8192& rx = line.rx;
    // Tested before the empty check, so a drained ring still releases the sender. The gap between
    // 4096 and 6552 keeps the line from switching at each byte.
    if (line.throttled && rx.count < kResumeBelow) comm.resumeInput();
    if (!rx.count) return 0;
    *byte = rx.data[rx.readIndex];
    rx.readIndex = uint16_t((rx.readIndex + 1) & (kRxRingSize - 1));
    rx.count = uint16_t(rx.count - 1);
    // A byte taken is work done: the next time-slice release must not sleep
    // before the engine has answered it.
    pc::noteActivity();
    return 1;
}

size_t peekInput(const uint8_t** bytes) {
    const Ring8192& rx = line.rx;
    *bytes = rx.data + rx.readIndex;
    const size_t toEnd = kRxRingSize - rx.readIndex;
    return rx.count < toEnd ? rx.count : toEnd;
}

void takeInput(size_t count) {
    Ring8192& rx = line.rx;
    if (!count || count > rx.count) return;
    rx.readIndex = uint16_t((rx.readIndex + count) & (kRxRingSize - 1));
    rx.count = uint16_t(rx.count - count);
    pc::noteActivity();
    if (line.throttled && rx.count < kResumeBelow) comm.resumeInput();
}

void writeByte(uint8_t byte) {
    Ring2048& tx = line.tx;
    // A byte that finds the ring full is dropped; the kick still runs.
    if (tx.count < kTxRingSize) {
        tx.data[tx.writeIndex] = byte;
        tx.writeIndex = uint16_t((tx.writeIndex + 1) & (kTxRingSize - 1));
        tx.count = uint16_t(tx.count + 1);
    }
    comm.kickTransmit();
}

void writeBytes(const uint8_t* data, size_t count) {
    Ring2048& tx = line.tx;
    while (count) {
        size_t n = count < size_t(kTxRingSize - tx.count) ? count : size_t(kTxRingSize - tx.count);
        for (size_t left = n; left;) {
            size_t piece = left < size_t(kTxRingSize - tx.writeIndex) ? left : size_t(kTxRingSize - tx.writeIndex);
            std::memcpy(tx.data + tx.writeIndex, data, piece);
            tx.writeIndex = uint16_t((tx.writeIndex + piece) & (kTxRingSize - 1));
            tx.count = uint16_t(tx.count + piece);
            data += piece;
            left -= piece;
        }
        count -= n;
        // As writeByte kicks after every byte: the transmitter is fed again
        // for as long as it takes more.
        uint16_t before;
        do {
            before = tx.count;
            comm.kickTransmit();
        } while (tx.count && tx.count < before);
        // A full ring that the driver could not empty drops the rest, as
        // writeByte would drop each of them.
        if (n == 0 && tx.count == before) return;
    }
}

void writeString(const char* text) {
    while (*text) writeByte(uint8_t(*text++));
}

void pushLineOutput() {
    if (pc::Uart* u = pc::existingUart(line.portIndex + 1)) u->pushOutput();
}

void lineExpectsAnswers(bool on) {
    if (pc::Uart* u = pc::existingUart(line.portIndex + 1)) u->expectAnswers(on);
}

uint16_t txPending() {
    comm.poll();
    return line.tx.count;
}

int transmitterEmpty() {
    bool empty;
    if (line.connection == Connection::Modem || line.connection == Connection::Computer) {
        empty = (pc::inportb(uint16_t(portTable[line.portIndex].base + 5)) & 0x40) != 0;
    } else {
        pc::Regs r;
        r.ax = 0x0300;
        r.dx = line.portIndex;
        pc::int86(0x14, r);
        empty = (r.ax & 0x4000) != 0;
    }
    // The host side of the line holds what the far end has not read yet:
    // a program that ended now could take it with it (a socket closed with
    // input unread resets the connection).
    if (empty)
        if (const pc::Uart* u = pc::existingUart(line.portIndex + 1); u && u->link())
            empty = u->link()->outputQueued() == 0;
    return empty;
}

uint16_t rxAvailable() {
    comm.poll();
    return line.rx.count;
}

void setCarrierCheck(bool on) { line.carrierCheck = on; }
void setFifoEnabled(bool on) { line.fifoWanted = on; }
void setInterruptTransmit(bool on) { line.interruptTransmit = on; }

bool fifoPresent() {
    if (line.connection != Connection::Modem && line.connection != Connection::Computer) return false;
    if (line.fifoPresentCache < 0) {
        uint16_t base = portTable[line.portIndex].base;
        pc::outportb(uint16_t(base + 2), 0x87);
        line.fifoPresentCache = (pc::inportb(uint16_t(base + 2)) & 0xC0) == 0xC0 ? 1 : 0;
    }
    return line.fifoPresentCache == 1;
}

bool extendedBiosPresent(uint8_t port) {
    pc::Regs r;
    r.ax = 0x0500;
    r.dx = uint16_t((port - 1) & 7);
    r.setBl(0xFF);
    pc::int86(0x14, r);
    return (r.bl() & 0xE0) == 0;
}

}  // namespace pixvane
