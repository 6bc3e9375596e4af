// The Xmodem/Ymodem receiver: one file per call, for X, O, Y, B and G.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/messages.h"
#include "common/transfer_events.h"
#include "pc/pc.h"
#include "screen/status_panel.h"
#include "serial/comm.h"
#include "transfer/hub.h"
#include "transfer/log.h"
#include "transfer/received_file.h"
#include "xymodem/xyblocks.h"
#include "xymodem/xymodem.h"

namespace pixvane {

namespace {

constexpr uint32_t kStartTicks = 91;
constexpr uint32_t kQuietTicks = 5;
// A block's bytes follow each other at the line's pace: an EOT that is a
// data byte has more behind it within a few byte times. 32 of them also
// cover a host link that hands bytes over in pieces of a few milliseconds.
constexpr unsigned kEotQuietBytes = 32;
// After a file that reached its size only EOTs sent right behind the first
// are taken; one repeated on the sender's time-out comes seconds later,
// while the next step asks.
constexpr unsigned kSizedQuietBytes = 32;
constexpr int kStrayLimit = 32;
// The quiet line after EOT: a peer that keeps talking ends it all the same.
constexpr uint32_t kDrainTicks = 36;
constexpr int kDrainBytes = 4096;

struct Receiver {
    uint16_t variant;
    std::string path;   // wanted, then the one the file got
    ReceivedFile file;
    int32_t expected = 1;   // only its low 8 bits are compared with the wire
    int errorCount = -3;
    int retries = 0;
    bool initialPhase = true;
    bool clearedMessage = false;
    int shortEots = 0;
    int32_t fileSize = 0;
    pc::DosStamp stamp;
    uint8_t* block = nullptr;
    const char* message = nullptr;   // result message
    EngineResult result = kResultFailed;
    TickedCount shownBytes;

    enum Step { Request, Wait, Finish };

    uint32_t numberTicks() const { return variant == 'X' ? 5 : 20; }
    bool streaming() const { return variant == 'G'; }
    // Ymodem-G's data has begun: from here on nothing can be asked again.
    bool streamStarted() const { return streaming() && file.isOpen(); }
    // The size the header announced has arrived: an EOT now is the end.
    bool sizeReached() const {
        return xyHasHeader(variant) && fileSize > 0 && logFacts.bytes >= uint32_t(fileSize);
    }

    // Why asking again is of no use any more: the line stayed silent since
    // the last good block, it brought nothing that ever made a block, or
    // blocks kept failing.
    const char* gaveUpMessage() const {
        if (!heardSinceGood) return msg(Msg::XyRecvNoAnswer);
        return anyGood ? msg(Msg::XyRecvTooManyErrors) : msg(Msg::XyRecvGarbage);
    }

    // A streaming sender cannot repeat a block: a damaged, missing or
    // misplaced one ends the file at once, so that nothing behind it is
    // stored in its place.
    Step breakStream() {
        for (int i = 0; i < 5; ++i) hubSendByte(kCan);
        message = msg(Msg::XyRecvBadPacket);
        return Finish;
    }

    void status(const char* text) { transferEvent::status(text); }
    void status(Msg id) { transferEvent::status(id); }

    void ack() {
        if (!streaming()) hubSendByte(kAck);
    }

    void showReceived() {
        if (!clearedMessage) {
            clearedMessage = true;
            status("");
        }
        shownBytes.show(int32_t(logFacts.bytes));
    }

    Step requestPass() {
        if (expected > 1 || streamStarted()) {
            ++retries;
            PC_TRACE_EVENT("retry %d at block %d", retries, int(expected));
            transferEvent::retried(retries);
            if (streaming()) return breakStream();
        }
        if (++errorCount > 10) {
            message = gaveUpMessage();
            return Finish;
        }
        if (errorCount == 0 && !streaming()) xyBlock.check = CheckMode::Checksum;
        if (initialPhase) {
            status(Msg::XyRecvWaiting);
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "NAK %d", int(xyBlock.blockSize / 128 * expected));
            status(text);
        }
        if (streaming())
            hubSendByte(kStreamRequest);
        else
            hubSendByte(xyBlock.check == CheckMode::Crc && expected < 2 ? kCrcRequest : kNak);
        return Wait;
    }

    // Creates the file when the first data block is on its way.
    bool createFile() {
        if (!file.create(path)) return false;
        path = file.path();
        transferEvent::fileNamed(lastComponent(path).c_str());
        return true;
    }

    Step dataBlock() {
        const bool firstInSumMode = expected == 1 && xyBlock.check == CheckMode::Checksum;
        const int read = firstInSumMode ? xyReadFirstBlockBody(block) : xyReadBlockBody(block);
        if (hubAbortCheck()) return Finish;
        if (read < 1) return Request;
        ack();
        // The last block of a file whose size the header gave is padded:
        // store the file as it was sent, not the padding.
        unsigned size = xyBlock.blockSize;
        if (xyHasHeader(variant) && fileSize > 0) {
            const uint32_t left = logFacts.bytes < uint32_t(fileSize) ? uint32_t(fileSize) - logFacts.bytes : 0;
            if (size > left) size = unsigned(left);
        }
        PC_TRACE_EVENT("block %d received, %u bytes stored", int(expected), size);
        if (!file.write(block, size)) {
            message = msg(Msg::XyRecvWriteError);
            writeFailed = true;
            return Finish;
        }
        errorCount = 0;
        shortEots = 0;
        eotRefused = false;
        ++expected;
        stored = true;
        anyGood = true;
        heardSinceGood = false;
        showReceived();
        return Wait;
    }

    Step headerBlock() {
        if (variant == 'X' || variant == 'O') {
            xyReadBlockBody(block);
            ack();
            return Wait;
        }
        // Block 0 comes with the CRC from most senders even after this side
        // has fallen back to the sum; one that started late and heard only
        // our NAK protects it with the sum. In sum mode either is taken, as
        // for the first data block, and the header's check is kept for the
        // data.
        const CheckMode before = xyBlock.check;
        int read;
        if (before == CheckMode::Checksum) {
            read = xyReadFirstBlockBody(block);
        } else {
            xyBlock.check = CheckMode::Crc;
            read = xyReadBlockBody(block);
        }
        if (read < 1) {
            xyBlock.check = before;
            if (streaming()) {
                message = msg(Msg::XyRecvHeaderError);
                return Finish;
            }
            // The count goes back once only: a peer that breaks off a
            // header again and again must still reach the error limit.
            if (read < 0 && !headerCutOff) {
                headerCutOff = true;
                errorCount = -5;
                hubSendByte(kCrcRequest);
                hubSendByte(kCrcRequest);
            }
            return Request;
        }
        ack();
        anyGood = true;
        heardSinceGood = false;
        FileHeaderInfo info;
        if (!parseHeaderBlock(block, xyBlock.blockSize, info)) {
            message = msg(Msg::XyRecvCompleted);
            result = kResultEnd;
            return Finish;
        }
        stamp = info.stamp;
        PC_TRACE_EVENT("header: \"%s\" size %ld", info.name, long(info.size));
        // A header sent again (its ACK lost) is answered again, but only the
        // first one restarts the count: sent for ever it ends as failed tries.
        const bool firstHeader = !headerSeen;
        headerSeen = true;
        if (info.size > 0) fileSize = info.size;
        if (!givenName) path = receivePathForPeerName(info.name);
        transferEvent::fileNamed(lastComponent(path).c_str());
        transferEvent::fileSize(fileSize);
        if (firstHeader) {
            errorCount = -5;
            initialPhase = true;
        }
        return Request;
    }

    // A block we have already stored: read past it and acknowledge again.
    // It brings nothing new, so it counts as a failed try: a sender that
    // repeats an old block for ever ends at the error limit.
    Step repeatedBlock() {
        xyReadBlockBody(block);
        ack();
        showReceived();
        if (++errorCount > 10) {
            message = gaveUpMessage();
            return Finish;
        }
        return Wait;
    }

    Step acceptEot() {
        PC_TRACE_EVENT("EOT after %lu bytes", (unsigned long)logFacts.bytes);
        const bool sized = xyHasHeader(variant) && fileSize > 0;
        // An EOT short of the size that the header announced is noise or a
        // sender that lost data: refuse the first, fail on the second, and
        // tell the sender so, or it would wait for an answer to its EOT.
        if (sized && logFacts.bytes < uint32_t(fileSize)) {
            if (++shortEots >= 2) {
                hubCancelPeer(false);
                message = msg(Msg::XyRecvBadPacket);
                return Finish;
            }
            hubSendByte(kNak);
            return Wait;
        }
        // Without a size to hold it against, an EOT may be a data byte whose
        // block lost its start byte on a noisy line. Every sender repeats an
        // EOT that is refused; only the repeat, with nothing between, ends
        // the file.
        if (!sized && !eotRefused) {
            eotRefused = true;
            hubSendByte(kNak);
            return Wait;
        }
        // A file that was announced, by its header or, for Xmodem, by the
        // name the user gave, arrives even when it is empty.
        const bool announced = headerSeen || (givenName && !xyHasHeader(variant));
        if (announced) {
            if (!file.isOpen() && !createFile()) {
                message = msg(Msg::XyRecvCreateError);
                createFailed = true;
                return Finish;
            }
            stored = true;
        }
        hubSendByte(kAck);
        // The quiet line after the EOT takes its repeats. After a file whose
        // size was reached only EOTs go: what else comes, a streaming
        // sender's next header right behind its EOT, is the next step's.
        const uint32_t drainEnd = hubDeadline(kDrainTicks);
        for (int drained = 0; drained < kDrainBytes && !hubExpired(drainEnd); ++drained) {
            const int c = sized ? hubReceiveByteWithin(kSizedQuietBytes) : hubReceiveByte(kQuietTicks);
            if (c < 0) break;
            if (sized && c != kEot) {
                xyBlock.carried = c;
                break;
            }
        }
        if (xyIsBatch(variant)) {
            message = msg(Msg::XyRecvEndOfFile);
            result = kResultFileArrived;
        } else {
            message = msg(Msg::XyRecvCompleted);
            result = kResultEnd;
        }
        return Finish;
    }

    Step waitBlock() {
        if (expected > 1 || errorCount > 2) initialPhase = false;
        // What arrived before the carrier went still counts: a sender may
        // hang up right after its EOT.
        if (!carrierPresent() && rxAvailable() == 0 && xyBlock.carried < 0) {
            // A sender that hung up right after its EOT cannot repeat it;
            // nothing came after that EOT, so it stands.
            if (eotRefused) return acceptEot();
            message = msg(Msg::XyRecvLostCarrier);
            return Finish;
        }
        const uint32_t deadline = hubDeadline(kStartTicks);
        int stray = 0;
        int next = xyBlock.carried;   // a byte already taken from the line
        xyBlock.carried = -1;
        for (;;) {
            if (hubExpired(deadline)) return Request;
            // A byte already waiting is taken before the abort check, which
            // with a few bytes in the ring may sleep to the next tick.
            const int c = next >= 0 ? next : hubReceiveByte(0);
            next = -1;
            if (c < 0 ? hubAbortCheck() : hubKeyCheck()) return Finish;
            if (c < 0) continue;
            heardSinceGood = true;
            // Once the announced size is in, an EOT ends the file whatever
            // follows it: a streaming sender may not wait for its answer.
            if (c == kEot && stray < kStrayLimit && sizeReached()) return acceptEot();
            if (c == kEot) {
                // A sender waits for the answer to its EOT: when more bytes
                // follow at once, this was a data byte, not an EOT.
                if (stray < kStrayLimit && (next = hubReceiveByteWithin(kEotQuietBytes)) < 0) {
                    const Step step = acceptEot();
                    if (step != Wait) return step;
                    continue;
                }
                ++stray;
                eotRefused = false;
                continue;
            }
            eotRefused = false;
            // In a stream every byte belongs to a block in order: one that
            // does not means a block was lost or damaged.
            if (c != kSoh && c != kStx) {
                if (streamStarted()) return breakStream();
                ++stray;
                continue;
            }
            xyBlock.blockSize = c == kStx ? 1024 : 128;
            const int number = hubReceiveByte(numberTicks());
            const int complement = number < 0 ? -1 : hubReceiveByte(numberTicks());
            if (complement < 0 || complement != (~number & 0xFF)) {
                if (streamStarted()) return breakStream();
                continue;
            }

            if (!file.isOpen() && number != 0 && !createFile()) {
                message = msg(Msg::XyRecvCreateError);
                createFailed = true;
                return Finish;
            }
            const int wanted = expected & 0xFF;
            // How far the block lies behind the expected one, across the wrap
            // from 255 to 0. Only a block that was really sent can come again:
            // before the first wrap a number above the expected one is ahead,
            // and acknowledging it would lose the block the sender is at.
            const int behind = (wanted - number) & 0xFF;
            // Nothing comes twice in a stream, and block 256 (number 0) is
            // no header there: out of order is lost.
            if (streamStarted() && number != wanted) return breakStream();
            if (number == wanted) return dataBlock();
            if (number == 0 && expected == 1) return headerBlock();
            if (number == 0 || (behind > 0 && behind < 128 && behind < expected)) return repeatedBlock();
            // Ahead of us: ignored, its bytes arrive as strays, and the wait
            // goes on to its deadline, so that blocks that never fit end as
            // failed tries rather than starting fresh waits for ever.
            continue;
        }
    }

    bool givenName = false;
    bool eotRefused = false;   // the first EOT was answered with NAK
    bool createFailed = false;
    bool headerSeen = false;
    bool headerCutOff = false;   // a header broke off once already
    bool stored = false;   // a data block, or the empty file a header named
    bool writeFailed = false;
    bool anyGood = false;          // a block or header passed its check
    bool heardSinceGood = false;   // a byte came since the last good one

    EngineResult run(const char* name) {
        transferEvent::started(TransferDirection::Receive, variant);
        if (name && *name) {
            givenName = true;
            path = std::strpbrk(name, "\\/:") ? std::string(name) : receivePathFor(name);
        } else {
            path = receivePathFor("UNKNOWN.$$$");  // made free when it is created
        }
        xyBlock.blockSize = 128;
        xyBlock.check = CheckMode::Crc;
        logFacts.bytes = 0;
        message = msg(Msg::XyRecvAbortedByPeer);

        // A block start that the last step kept is the sender already
        // sending this step's header: it is read before anything is asked.
        Step step = xyBlock.carried == kSoh || xyBlock.carried == kStx ? Wait : Request;
        if (!carrierPresent() && xyBlock.carried < 0) {
            message = msg(Msg::XyRecvLostCarrier);
            step = Finish;
        }
        while (step != Finish) step = step == Request ? requestPass() : waitBlock();
        shownBytes.settle();

        if (createFailed) {
            // The sender is told at once rather than left to time out, and
            // the log says which file did not arrive.
            hubCancelPeer(false);
            hubDrainOutput();
            elapsedTime(1);
            status(message);
            recordLogName(path);
            return kResultFailed;
        }
        return finish();
    }

    EngineResult finish() {
        // A sender whose data cannot be stored is stopped, not left to
        // retry into a full disk.
        if (hub.abortFlag || writeFailed) hubCancelPeer(false);
        hubDrainOutput();
        elapsedTime(1);
        if (file.isOpen()) {
            file.setStamp(stamp);
            // The data did not all reach the disk: not a success.
            if (!file.close() && result != kResultFailed) {
                message = msg(file.lostName() ? Msg::XyRecvFileGone : Msg::XyRecvWriteError);
                result = kResultFailed;
            }
        }
        status(message);
        if (!stored) {
            file.discard();
            logFacts.name[0] = 0;
        } else {
            recordLogName(path);
        }
        return result;
    }
};

}  // namespace

EngineResult xyReceiveFile(const char* name, uint16_t protocol) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[1024]);
    if (!block) return kResultFailed;
    Receiver receiver;
    receiver.variant = uint16_t(std::toupper(protocol));
    receiver.block = block.get();
    return receiver.run(name);
}

}  // namespace pixvane
