// The serial front end: two rings, the line state, and the CommDriver table
// through which the UART, FOSSIL or BIOS driver is reached.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/connection.h"

namespace pixvane {

constexpr unsigned kRxRingSize = 8192;
constexpr unsigned kTxRingSize = 2048;
constexpr unsigned kThrottleAbove = 6552;
constexpr unsigned kResumeBelow = 4096;

struct CommDriver {
    bool (*ctsPresent)();
    void (*purgeInput)();
    void (*purgeOutput)();
    void (*resumeInput)();
    void (*throttleInput)();
    bool (*carrierPresent)();
    void (*resumeLine)();
    void (*suspendLine)();
    void (*fifoOff)();
    void (*applySettings)();
    uint16_t (*closePort)(uint16_t restore);
    void (*breakOn)();
    void (*breakOff)();
    void (*setFlowControl)(uint16_t mode);
    void (*poll)();
    void (*queryPort)(uint8_t* port, uint32_t* speed, uint8_t* format);
    void (*setDtr)(uint16_t on);
    void (*openPort)(uint16_t index);
    void (*kickTransmit)();
};

// The interrupt routine runs synchronously inside the virtual PC's calls on
// the one program thread, so plain fields are enough here.
struct Ring8192 { uint8_t data[kRxRingSize]; uint16_t count, writeIndex, readIndex; };
struct Ring2048 { uint8_t data[kTxRingSize]; uint16_t count, writeIndex, readIndex; };

struct LineState {
    Connection connection = Connection::Modem;
    bool open = false;
    uint8_t portIndex = 0;
    uint32_t speed = 0;
    uint8_t format = 3;
    uint8_t flowMode = 0;
    bool throttled = false;
    uint8_t transmitStopped = 0;
    bool carrierCheck = true;
    bool fifoWanted = true;
    bool interruptTransmit = false;
    int8_t fifoPresentCache = -1;   // -1 not yet tested
    Ring8192 rx{};
    Ring2048 tx{};
};
extern LineState line;
extern CommDriver comm;  // the live table

extern const CommDriver uartDriver;
extern const CommDriver fossilDriver;
extern const CommDriver biosDriver;

// Front end.
void selectConnection(Connection type);
Connection chooseConnection(Connection type, uint8_t port, uint32_t speed);
void setPort(uint8_t port);
void openLine(uint8_t port, uint32_t speed, uint8_t format);
void setLineSettings(uint32_t speed, uint8_t format);
void closeLine(uint16_t restore);
uint32_t lineBaud();
int readByte(uint8_t* byte);
// The bytes waiting in the receive ring that lie in one piece (none: 0),
// and taking `count` of them as that many readByte calls would.
size_t peekInput(const uint8_t** bytes);
void takeInput(size_t count);
void writeByte(uint8_t byte);
// `count` bytes as that many writeByte calls would send them, a run at a time.
void writeBytes(const uint8_t* data, size_t count);
void writeString(const char* text);
// The engine has sent all it sends before it waits for an answer: what the
// port's line side holds goes to the link now rather than at the next
// time-slice release (no change to what the driver sees).
void pushLineOutput();
// A stop-and-wait sender begins or ends: see pc::Uart::expectAnswers.
void lineExpectsAnswers(bool on);
uint16_t txPending();
// The port has nothing left to shift out: the UART's line status (or the
// FOSSIL/BIOS status) says the transmitter is empty.
int transmitterEmpty();
uint16_t rxAvailable();
void setCarrierCheck(bool on);
void setFifoEnabled(bool on);
void setInterruptTransmit(bool on);
bool fifoPresent();
bool extendedBiosPresent(uint8_t port);
bool fossilPresent(uint8_t port);
void resetFossilDriver();  // tests: forget the presence answer and the 04h fall-back

// Shorthands for the slots the rest of the program calls.
inline bool ctsPresent() { return comm.ctsPresent(); }
inline void purgeInput() { comm.purgeInput(); }
inline void purgeOutput() { comm.purgeOutput(); }
inline void resumeInput() { comm.resumeInput(); }
inline void throttleInput() { comm.throttleInput(); }
inline bool carrierPresent() { return comm.carrierPresent(); }
inline void setFlowControl(uint16_t mode) { comm.setFlowControl(mode); }
inline void queryPort(uint8_t* port, uint32_t* speed, uint8_t* format) { comm.queryPort(port, speed, format); }

// COM port table (base address, IRQ line, vector) of COM1..COM8.
struct PortEntry { uint16_t base; uint8_t irq; uint8_t vector; };
extern PortEntry portTable[8];
void setPortEntry(int index, uint16_t base, int irq);  // derives the vector
void resetPortTable();   // the standard addresses again

// The serial folder's one reset: timing caches, line and UART driver state,
// the UART driver in use, the FOSSIL answers and the port table as at
// start-up. The line must be closed first.
void resetSerialState();

}  // namespace pixvane
