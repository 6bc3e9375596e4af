// The B+ packet layer. Bytes go through the hub; every wait is a 200-tick
// read, so no packet operation can hang for longer than the error limit
// allows. A host that keeps talking cannot keep one alive either: every
// operation has a deadline (kBpOperationTicks), bytes passed over count as
// errors by the packet's worth, and ENQs, repeated or stale packets and
// stale acknowledgements count as errors too, so the error limit ends an
// operation that gets nowhere long before the deadline. A hang-up ends it
// at once.
//
// Compatibility: what we take from a host beyond the plain packet rules. A
// lead-in with the top bit set (a 7-bit path with parity) still counts as DLE
// and `B`. While we wait for an acknowledgement the host may send a packet of
// its own; an `F` there means it gave up and wants its acknowledgement. The
// answer to our ENQ-ENQ counts only when the same digit comes twice in a
// row, so a stale acknowledgement still on the line is passed over.
#include "bplus/bplus_packet.h"

#include <new>

#include "common/crc.h"
#include "common/messages.h"
#include "common/settings.h"
#include "common/transfer_events.h"
#include "pc/machine.h"
#include "serial/comm.h"
#include "transfer/hub.h"

namespace pixvane {

BpState bp;

namespace {

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// What one packet operation may spend on a host that does not get anywhere.
class OperationBound {
public:
    OperationBound() : deadline_(hubDeadline(kBpOperationTicks)) {}
    bool expired() const { return hubExpired(deadline_) != 0; }
    // One byte passed over; true when they make up another error.
    bool skipped() {
        if (++junk_ < kBpJunkPerError) return false;
        junk_ = 0;
        return true;
    }

private:
    uint32_t deadline_;
    unsigned junk_ = 0;
};

// One more try of the operation, on the panel and in the file's end line:
// every error counted against the limit is one, so a file that failed on
// "Too many errors" never reads "0 errors".
void countRetry() {
    ++bp.retries;
    transferEvent::retried(bp.retries);
}

// An error counted against the limit; true when the limit is passed.
bool limitPassed() {
    countRetry();
    return ++bp.errors > kBpErrorLimit;
}

// An error that is not worth a NAK or a resynchronisation (an ENQ answered,
// a packet or acknowledgement seen before); true when the limit is passed.
bool quietError() { return limitPassed(); }

// The far side is gone: the carrier dropped while checked, or the link ended
// while it is not (inside a file). Either way nobody will answer. Looked at
// when a read finds nothing, never for a byte that arrived.
bool hungUp() {
    bp.lineGone = (!carrierPresent() || pc::comLinkHungUp(settings.port)) && rxAvailable() == 0;
    return bp.lineGone;
}

// Esc inside a packet operation: the host is told, the operation fails.
bool abortOperation() {
    hub.abortFlag = 0;
    transferEvent::status(Msg::BpAborted);
    // A second Esc while the failure packet waits for its acknowledgement
    // ends that wait without sending another one.
    if (!bp.failureSent) bpSendFailure(kBpAbortedHere);
    return false;
}

void countError() { limitPassed(); }

// One byte of a packet as it goes out, quoted when the table says so.
void sendQuoted(uint8_t byte) {
    if (bpNeedsQuote(byte)) {
        bpSendByte(kBpDle);
        bpSendByte(uint8_t(byte + 0x40));
    } else {
        bpSendByte(byte);
    }
}

void transmit(const BpSlot& slot) {
    const uint8_t digit = uint8_t('0' + slot.sequence);
    uint16_t crc = 0xFFFF;
    uint8_t sum = 0;
    auto add = [&](uint8_t byte) {
        crc = bpCrcStep(crc, byte);
        sum = bpChecksumStep(sum, byte);
    };
    bpSendByte(kBpDle);
    bpSendByte(kBpLeadIn);
    bpSendByte(digit);
    add(digit);
    for (int i = 0; i <= slot.length; ++i) {
        sendQuoted(slot.data[i]);
        add(slot.data[i]);
    }
    bpSendByte(kBpEtx);
    add(kBpEtx);
    if (bp.crc && bp.negotiated) {
        sendQuoted(uint8_t(crc >> 8));
        sendQuoted(uint8_t(crc));
    } else {
        sendQuoted(sum);
    }
}

// A check byte may come quoted like any data byte.
int readUnquoted() {
    int c = bpReadByte();
    if (c == kBpDle) {
        c = bpReadByte();
        if (c >= 0) c &= 0x1F;
    }
    return c;
}

enum class Digit { Acknowledged, Ignored, Error };

// An acknowledgement digit while packets wait.
Digit handleDigit(int d, bool fromResync) {
    BpSlot& oldest = bp.slots[bp.oldestSlot];
    if (d == oldest.sequence) {
        bp.oldestSlot = (bp.oldestSlot + 1) % kBpSlotCount;
        --bp.waiting;
        return Digit::Acknowledged;
    }
    if (bp.waiting == 2 && d == bp.slots[(bp.oldestSlot + 1) % kBpSlotCount].sequence) {
        bp.oldestSlot = (bp.oldestSlot + 2) % kBpSlotCount;
        bp.waiting = 0;
        return Digit::Acknowledged;
    }
    if ((d + 1) % 10 == oldest.sequence) {
        // The host has everything before our oldest packet: after a
        // resynchronisation that means all the waiting ones were lost.
        if (fromResync)
            for (unsigned i = 0; i < bp.waiting; ++i) transmit(bp.slots[(bp.oldestSlot + i) % kBpSlotCount]);
        return Digit::Ignored;
    }
    return bp.failureSent ? Digit::Ignored : Digit::Error;
}

enum class Waited { Acknowledged, Failed, Continue };

// The host sends a packet while we wait: a failure ends the wait, anything
// else stands for an acknowledgement.
Waited hostPacketWhileWaiting(bool* resync) {
    if (!bpReceivePacket(true, true)) {
        *resync = true;
        return Waited::Continue;
    }
    if (bp.received > 0 && bp.receive[0] == 'F') {
        bpSendAck();
        bp.hostFailed = true;
        return Waited::Failed;
    }
    return Waited::Acknowledged;
}

// ENQ twice, then two equal digits from the host. Continue means back to
// the idle state. Each try lasts one read time-out whatever arrives, or a
// packet's worth of bytes that are no answer.
Waited resynchronise(OperationBound& bound) {
    // The first try answers the error already counted; each one after it
    // is a retry of its own.
    for (bool first = true;; first = false) {
        if (!first) countRetry();
        if (++bp.errors > kBpErrorLimit || bp.lineGone || bp.lineHeld || bound.expired()) return Waited::Failed;
        if (hubAbortCheck()) return abortOperation(), Waited::Failed;
        bpSendByte(kBpEnq);
        bpSendByte(kBpEnq);
        int remembered = -1;
        bool timedOut = false;
        const uint32_t tryEnds = hubDeadline(kBpReadTicks);
        unsigned passedOver = 0;
        while (!timedOut) {
            if (hubExpired(tryEnds) || ++passedOver > kBpJunkPerError) break;
            int c = bpReadByte();
            if (c < 0) break;
            if (c != kBpDle) continue;
            c = bpReadByte();
            if (c < 0) break;
            if (c == kBpLeadIn) {
                bool again = false;
                const Waited w = hostPacketWhileWaiting(&again);
                if (!again) return w;
                timedOut = true;  // a damaged packet: ask again
                continue;
            }
            if (!isDigit(c)) continue;
            const int d = c - '0';
            if (remembered != d) {
                remembered = d;
                continue;
            }
            switch (handleDigit(d, true)) {
            case Digit::Acknowledged: return Waited::Acknowledged;
            case Digit::Ignored: return Waited::Continue;
            case Digit::Error: remembered = -1; timedOut = true; break;
            }
        }
    }
}

}  // namespace

uint8_t bpChecksumStep(uint8_t sum, uint8_t byte) {
    unsigned value = unsigned(sum) << 1;
    if (value & 0x100) value = (value & 0xFF) | 1;
    value += byte;
    if (value & 0x100) value = (value & 0xFF) + 1;
    return uint8_t(value);
}

uint16_t bpCrcStep(uint16_t crc, uint8_t byte) { return crc16Step(crc, byte); }

bool bpNeedsQuote(uint8_t byte) {
    switch (byte) {
    case 0x03: case 0x05: case 0x10: case 0x11: case 0x13: case 0x15: return true;
    default: return false;
    }
}

bool bpEnsureBuffers() {
    if (bp.allocated) return true;
    if (bp.unusable) return false;
    uint8_t* buffers[kBpSlotCount + 1] = {};
    for (uint8_t*& b : buffers) {
        b = new (std::nothrow) uint8_t[kBpBufferSize];
        if (!b) {
            for (uint8_t* f : buffers) delete[] f;
            bp.unusable = true;
            return false;
        }
    }
    for (unsigned i = 0; i < kBpSlotCount; ++i) bp.slots[i].data = buffers[i];
    bp.receive = buffers[kBpSlotCount];
    bp.allocated = true;
    return true;
}

void bpReleaseBuffers() {
    for (BpSlot& s : bp.slots) delete[] s.data;
    delete[] bp.receive;
    bp = BpState{};
}

void resetBplusState() { bpReleaseBuffers(); }

uint8_t* bpNextSlotData() { return bp.slots[bp.nextSlot].data; }

void bpEmptyWindow() {
    bp.waiting = 0;
    bp.nextSlot = bp.oldestSlot = 0;
}

void bpSendByte(uint8_t byte) {
    // A line held by flow control for good must not hold us: Esc, a lost
    // carrier and the operation's deadline end the wait. Once held that
    // long, nobody hears us: bytes are no longer waited for, and the next
    // error fails the operation, until the line moves again.
    if (txPending() > kBpHoldAbove && !bp.lineHeld) {
        const uint32_t deadline = hubDeadline(kBpOperationTicks);
        while (txPending() > kBpHoldAbove && !hub.abortFlag && carrierPresent() && !hungUp()) {
            if (hubExpired(deadline)) {
                bp.lineHeld = true;
                break;
            }
            hubWaitTenths(1);
        }
    } else if (bp.lineHeld && txPending() <= kBpHoldAbove) {
        bp.lineHeld = false;
    }
    hubSendByte(byte);
}

bool bpHungUp() { return hungUp(); }

int bpReadByte() {
    int c = hubReceiveByte(0);
    if (c >= 0 || hungUp()) return c;
    // The end of the link ends the wait at once: inside a file the carrier
    // is not checked, and the wait would take the end of a socket for
    // silence.
    c = hubReceiveByte(kBpReadTicks, HubLineEnd::AlsoHangUp);
    if (c < 0) hungUp();
    return c;
}

void bpSendAck() {
    bpSendByte(kBpDle);
    bpSendByte(uint8_t('0' + bp.sequence));
}

void bpSendNak() { bpSendByte(kBpNak); }

bool bpReceivePacket(bool leadInRead, bool noNak) {
    if (!bp.allocated) return false;
    enum State { WaitDle, AfterDle, Sequence, Acknowledge, Error } state = leadInRead ? Sequence : WaitDle;
    const int expected = (bp.sequence + 1) % 10;
    bp.errors = 0;
    if (bp.retries > 0) transferEvent::retried(bp.retries);
    OperationBound bound;
    for (;;) {
        if (bound.expired()) return false;
        switch (state) {
        case WaitDle: {
            if (hubAbortCheck()) return abortOperation();
            const int c = bpReadByte();
            if (c < 0) { state = Error; break; }
            if ((c & 0x7F) == kBpDle) state = AfterDle;
            else if ((c & 0x7F) == kBpEnq) state = Acknowledge;
            else if (bound.skipped()) state = Error;
            break;
        }
        case AfterDle: {
            const int c = bpReadByte();
            if (c < 0) { state = Error; break; }
            if ((c & 0x7F) == kBpLeadIn) state = Sequence;
            else if ((c & 0x7F) == kBpEnq) state = Acknowledge;
            else state = bound.skipped() ? Error : WaitDle;
            break;
        }
        case Sequence: {
            int c = bpReadByte();
            if (c < 0) { state = Error; break; }
            if (c == kBpEnq) { state = Acknowledge; break; }
            uint16_t crc = 0xFFFF;
            uint8_t sum = 0;
            auto add = [&](uint8_t byte) {
                crc = bpCrcStep(crc, byte);
                sum = bpChecksumStep(sum, byte);
            };
            const int number = c - '0';
            add(uint8_t(c));
            unsigned length = 0;
            bool good = true;
            for (;;) {
                c = bpReadByte();
                if (c < 0) { good = false; break; }
                if (c == kBpEtx) { add(kBpEtx); break; }
                if (c == kBpDle) {
                    c = bpReadByte();
                    if (c < 0) { good = false; break; }
                    c &= 0x1F;
                }
                if (length >= kBpBufferSize) { good = false; break; }
                bp.receive[length++] = uint8_t(c);
                add(uint8_t(c));
            }
            if (good && bp.crc && bp.negotiated) {
                for (int i = 0; i < 2 && good; ++i) {
                    c = readUnquoted();
                    if (c < 0) good = false;
                    else add(uint8_t(c));
                }
                good = good && crc == 0;
            } else if (good) {
                c = readUnquoted();
                good = c >= 0 && c == sum;
            }
            if (!good) { state = Error; break; }
            if (length > 0 && bp.receive[0] == 'F') {
                // Taken whatever its number; the acknowledgement names it.
                if (number >= 0 && number <= 9) bp.sequence = number;
                bp.received = length;
                return true;
            }
            if (number == bp.sequence) { state = Acknowledge; break; }
            // With two packets on the way a NAK brings both again, and the
            // older one was taken already: no error, or its NAK would bring
            // back more old packets, and so on until the error limit.
            if (bp.negotiated && number == (bp.sequence + 9) % 10) {
                if (quietError()) return false;
                state = WaitDle;
                break;
            }
            if (number != expected) { state = Error; break; }
            bp.sequence = number;
            bp.received = length;
            return true;
        }
        case Acknowledge:
            // The host did not hear an acknowledgement: each time it asks
            // again counts, or an ENQ storm would keep the wait alive.
            bpSendAck();
            if (quietError()) return false;
            state = WaitDle;
            break;
        case Error:
            countError();
            if (bp.errors > kBpErrorLimit || noNak || bp.lineGone || bp.lineHeld) return false;
            bpSendNak();
            state = WaitDle;
            break;
        }
    }
}

bool bpQueuePacket(unsigned length) {
    if (!bp.allocated || length == 0 || length > kBpBufferSize) return false;
    // A host packet counts as an acknowledgement without freeing a slot:
    // wait on until one is free, so the window never overruns; a host that
    // answers every packet with one of its own is given up on.
    for (int idle = 0; bp.waiting >= bp.windowLimit;) {
        const unsigned before = bp.waiting;
        if (!bpWaitAck()) return false;
        if (bp.waiting >= before) {
            countRetry();
            if (++idle > kBpErrorLimit) return false;
        }
    }
    bp.sequence = (bp.sequence + 1) % 10;
    BpSlot& slot = bp.slots[bp.nextSlot];
    slot.sequence = uint8_t(bp.sequence);
    slot.length = int16_t(length - 1);
    transmit(slot);
    bp.nextSlot = (bp.nextSlot + 1) % kBpSlotCount;
    ++bp.waiting;
    return true;
}

bool bpWaitAck() {
    if (!bp.allocated) return false;
    enum State { Idle, AfterDle, ErrorResync, Resync } state = Idle;
    bp.errors = 0;
    OperationBound bound;
    for (;;) {
        if (bound.expired()) return false;
        switch (state) {
        case Idle: {
            if (hubAbortCheck()) return abortOperation();
            const int c = bpReadByte();
            if (c < 0) state = ErrorResync;
            else if (c == kBpDle) state = AfterDle;
            else if (c == kBpNak) {
                if (limitPassed()) return false;
                state = Resync;
            } else if (c == kBpEtx) {
                if (limitPassed()) return false;
                bpSendNak();
            } else if (bound.skipped()) {
                state = ErrorResync;
            }
            break;
        }
        case AfterDle: {
            const int c = bpReadByte();
            if (c < 0) { state = ErrorResync; break; }
            if (isDigit(c)) {
                const Digit d = handleDigit(c - '0', false);
                if (d == Digit::Acknowledged) return true;
                // A stale acknowledgement over and over is no progress.
                if (d == Digit::Ignored && quietError()) return false;
                state = d == Digit::Ignored ? Idle : ErrorResync;
            } else if (c == kBpLeadIn) {
                bool resync = false;
                const Waited w = hostPacketWhileWaiting(&resync);
                if (resync) state = ErrorResync;
                else return w == Waited::Acknowledged;
            } else if (c == kBpNak) {
                if (limitPassed()) return false;
                state = Resync;
            } else {
                state = ErrorResync;
            }
            break;
        }
        case ErrorResync:
            countError();
            if (bp.errors > kBpErrorLimit || bp.failureSent || bp.lineGone || bp.lineHeld) return false;
            state = Resync;
            break;
        case Resync:
            switch (resynchronise(bound)) {
            case Waited::Acknowledged: return true;
            case Waited::Failed: return false;
            case Waited::Continue: state = Idle; break;
            }
            break;
        }
    }
}

bool bpFlush() {
    // As in bpQueuePacket: host packets that free nothing are not progress.
    for (int idle = 0; bp.waiting > 0;) {
        const unsigned before = bp.waiting;
        if (!bpWaitAck()) return false;
        if (bp.waiting >= before) {
            countRetry();
            if (++idle > kBpErrorLimit) return false;
        }
    }
    return true;
}

void bpSendFailure(uint8_t reason) {
    if (!bp.allocated) return;
    bpEmptyWindow();
    bp.failureSent = true;
    uint8_t* data = bpNextSlotData();
    data[0] = 'F';
    data[1] = reason;
    if (bpQueuePacket(2)) bpFlush();
}

void bpHandleParameters() {
    if (!bp.allocated) return;
    auto offered = [](unsigned i) { return i < bp.received ? bp.receive[i] : uint8_t(0); };
    bp.hostWindowSend = offered(1);
    bp.hostWindowReceive = offered(2);
    bp.hostBlockSize = offered(3);
    bp.hostCheck = offered(4);
    static constexpr uint8_t reply[] = {'+', 1, 1, 8, 1, 1};
    uint8_t* data = bpNextSlotData();
    for (unsigned i = 0; i < sizeof reply; ++i) data[i] = reply[i];
    if (!bpQueuePacket(sizeof reply) || !bpFlush()) return;
    const unsigned check = bp.hostCheck < 1 ? bp.hostCheck : 1;
    unsigned block = bp.hostBlockSize < 8 ? bp.hostBlockSize : 8;
    if (block == 0) block = 4;
    bp.dataSize = block * 128;
    bp.negotiated = true;
    bp.crc = check == 1;
    bp.windowLimit = bp.hostWindowReceive >= 1 ? 2 : 1;
}

void bpSendEnqReply() {
    if (!bpEnsureBuffers()) return;
    bp.sequence = 0;
    bp.dataSize = kBpDataSizeDefault;
    bp.negotiated = false;
    bp.crc = false;
    bp.windowLimit = 1;
    bpSendByte(kBpDle);
    bpSendByte('+');
    bpSendByte(kBpDle);
    bpSendByte('0');
}

}  // namespace pixvane
