// The B+ packet layer: DLE framing, quoting of control bytes, sequence
// digits, the 8-bit B checksum and the CRC, a send window of up to two
// packets with ENQ-ENQ resynchronisation, failure packets and the "+"
// parameter exchange. One connection state for the whole run; the transfer
// (bplus.cpp) builds the conversation with the host on it.
#pragma once

#include <cstdint>

#include "bplus/bplus.h"

namespace pixvane {

constexpr uint8_t kBpEtx = 0x03;
constexpr uint8_t kBpEnq = 0x05;
constexpr uint8_t kBpDle = 0x10;
constexpr uint8_t kBpNak = 0x15;
constexpr uint8_t kBpLeadIn = 'B';

constexpr unsigned kBpBufferSize = 1042;
constexpr unsigned kBpSlotCount = 3;
constexpr uint32_t kBpReadTicks = 200;
constexpr int kBpErrorLimit = 10;
constexpr unsigned kBpHoldAbove = 1536;   // bytes waiting in the transmit ring
constexpr unsigned kBpDataSizeDefault = 511;

// Bounds against a host that keeps talking without getting anywhere. A
// packet operation (receiving one packet, waiting for acknowledgements) ends
// by this deadline whatever arrives: the longest the error limit allows a
// silent host, about 121 seconds.
constexpr uint32_t kBpOperationTicks = (kBpErrorLimit + 1) * kBpReadTicks;
// Bytes passed over while looking for a packet or an acknowledgement count
// as one error per packet's worth (every byte of a full packet quoted).
constexpr unsigned kBpJunkPerError = 2 * kBpBufferSize + 8;

// Failure reasons this side sends (second byte of its `F` packet).
constexpr uint8_t kBpAbortedHere = 'A';
constexpr uint8_t kBpFileError = 'E';
constexpr uint8_t kBpNotSupported = 'N';

struct BpSlot {
    uint8_t sequence = 0;
    int16_t length = 0;       // data bytes minus 1
    uint8_t* data = nullptr;
};

// Where the `qb` command stands with the host's one file.
enum class BpTransfer { InProgress, Success, Failure };

// The one record of B+ state: the connection for the whole run and the
// transfer built on it (bpReleaseBuffers puts it back as at start-up).
struct BpState {
    bool allocated = false;
    bool unusable = false;    // an allocation failed: B+ does nothing
    int sequence = 0;         // last packet sent or accepted, 0-9
    unsigned dataSize = kBpDataSizeDefault;
    bool negotiated = false;
    bool crc = false;
    unsigned windowLimit = 1;
    BpSlot slots[kBpSlotCount];
    unsigned nextSlot = 0, oldestSlot = 0, waiting = 0;
    uint8_t* receive = nullptr;
    unsigned received = 0;    // length of the last packet received
    bool failureSent = false;
    bool lineGone = false;    // hung up: every operation fails at once
    bool lineHeld = false;    // output held by flow control past the deadline: fail at the next error
    bool hostFailed = false;  // the host's `F` ended a wait for acknowledgements
    int errors = 0;           // consecutive
    uint32_t retries = 0;     // total, on the panel
    // The host's offer of the last "+" packet.
    uint8_t hostWindowSend = 0, hostWindowReceive = 0, hostBlockSize = 0, hostCheck = 0;
    BpTransfer transfer = BpTransfer::InProgress;
    BpSendLookup sendLookup = nullptr;   // installed by the program's file list
};
extern BpState bp;

// The checks, one byte at a time.
uint8_t bpChecksumStep(uint8_t sum, uint8_t byte);
uint16_t bpCrcStep(uint16_t crc, uint8_t byte);
// Whether a byte goes out as DLE and byte + 0x40.
bool bpNeedsQuote(uint8_t byte);

// Allocates the buffers once; false when B+ cannot run.
bool bpEnsureBuffers();
void bpReleaseBuffers();
// The buffer of the next free send slot, for bpQueuePacket.
uint8_t* bpNextSlotData();
void bpEmptyWindow();

void bpSendByte(uint8_t byte);
// 0..255, or -1 after 200 ticks, at once after a hang-up (the end of the
// link counts as one even while the carrier is not checked), or on Esc.
int bpReadByte();
// Whether the far side has gone (see bpReadByte); once true it stays so.
bool bpHungUp();
void bpSendAck();
void bpSendNak();
// Each packet operation: true when it went through, false when it failed
// (the error limit, its deadline, a hang-up, Esc or the host's failure).
bool bpReceivePacket(bool leadInRead, bool noNak);
bool bpQueuePacket(unsigned length);       // the next slot's data, length bytes
bool bpWaitAck();
bool bpFlush();
void bpSendFailure(uint8_t reason);
void bpHandleParameters();
void bpSendEnqReply();

}  // namespace pixvane
