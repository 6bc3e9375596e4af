// The Xmodem/Ymodem sender: one file per call, for X, O, Y, B and G; a call
// without a name closes a B or G batch.
#include <algorithm>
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
#include "transfer/sent_file.h"
#include "xymodem/xyblocks.h"
#include "xymodem/xymodem.h"

namespace pixvane {

namespace {

constexpr unsigned kQueueBelow = 16;
// The largest file the counts and the header's size carry whole.
constexpr long kLargestFile = 0x7FFFFFFF;
// Ticks (18.2 a second).
constexpr uint32_t kStartTicks = 546;            // 30 s for the receiver's start request
constexpr uint32_t kStreamTicks = 10920;         // 10 min: Ymodem-G's start and its EOT's ACK
constexpr uint32_t kXmodemAnswerTicks = 182;     // 10 s for an answer to an Xmodem block
constexpr uint32_t kAnswerTicks = 1500;          // about 82 s for one to a 1K block
constexpr uint32_t kSecondCanTicks = 5;          // the CAN that makes a cancel two

struct Sender {
    uint16_t variant;
    SentFile file;
    int32_t size = 0;
    unsigned blockSize = 128;
    // Counters are 32-bit so that files beyond 32767 blocks go through.
    int32_t next = 1, acknowledged = 0, total = 0, lastRead = 0;
    int nakRow = 0, retries = 0;
    uint8_t* block = nullptr;
    // The data blocks as they go on the line (kXyFrameMost bytes). A
    // stop-and-wait sender builds the next one while it waits for the
    // answer to the last: `framed` is the block it holds (0 none), with the
    // kind of check it was built for.
    uint8_t* frame = nullptr;
    int32_t framed = 0;
    unsigned frameLength = 0;
    bool frameSummed = false;
    const char* message = nullptr;
    EngineResult result = kResultFailed;
    int lastRequest = -1;   // the byte that ended the last start wait
    TickedCount shownBytes;

    bool streaming() const { return variant == 'G'; }
    uint32_t startTicks() const { return streaming() ? kStreamTicks : kStartTicks; }
    void status(const char* text) { transferEvent::status(text); }

    // 0 nothing of interest, 1 ACK, 2 NAK or C, 3 two CAN. With stopAtAck,
    // and after the ACK of the EOT, the bytes after the ACK stay waiting:
    // the request that may follow it belongs to the next header.
    int readAnswers(bool stopAtAck = false) {
        int seen = 0;
        int c;
        while ((c = hubReceiveByte(0)) >= 0) {
            if (c == kAck) {
                ++acknowledged;
                logFacts.bytes = uint32_t(std::min<int64_t>(int64_t(logFacts.bytes) + blockSize, size));
                shownBytes.show(int32_t(logFacts.bytes));
                nakRow = 0;
                seen = 1;
                if (stopAtAck || (total > 0 && acknowledged >= total)) return seen;
            } else if (c == kNak || c == kCrcRequest) {
                if (acknowledged == 0 && xyBlock.check == CheckMode::Undecided)
                    xyBlock.check = c == kCrcRequest ? CheckMode::Crc : CheckMode::Checksum;
                next = acknowledged + 1;
                PC_TRACE_EVENT("%s: block %d again", c == kNak ? "NAK" : "C", int(next));
                char text[32];
                std::snprintf(text, sizeof text, "NAK %d", int(blockSize / 128 * next));
                status(text);
                ++nakRow;
                if (lastRead > 0) transferEvent::retried(++retries);
                purgeOutput();
                seen = 2;
            } else if (c == kCan) {
                if (hubReceiveByte(kSecondCanTicks) == kCan) seen = 3;
            }
            if (seen) {
                hubReceiveByte(0);
                hubReceiveByte(0);
            }
        }
        return seen;
    }

    // The receiver's start request; false with the message set.
    bool waitStart(uint32_t& deadline) {
        deadline = hubDeadline(startTicks());
        for (;;) {
            const int c = hubReceiveByte(0);
            if (c >= 0) {
                if (streaming() ? c == kStreamRequest : (c == kNak || c == kCrcRequest)) {
                    lastRequest = c;
                    return true;
                }
            }
            if (hubExpired(deadline)) {
                message = msg(Msg::XySendTimeout);
                return false;
            }
            if (hubAbortCheck()) {
                message = msg(Msg::XySendAborted);
                return false;
            }
            if (!carrierPresent()) {
                message = msg(Msg::XySendLostCarrier);
                return false;
            }
        }
    }

    // A receiver that holds the line by flow control for good fails the
    // file; false while the line moves.
    bool lineHeld(HubOutputWatch& output) {
        if (!output.held()) return false;
        message = msg(Msg::XySendLineHeld);
        purgeOutput();
        return true;
    }

    // Waits until at most `left` bytes wait to go out; false on abort.
    bool drainTo(unsigned left) {
        HubOutputWatch output;
        while (txPending() > left) {
            if (lineHeld(output)) return false;
            if (hubAbortCheck()) {
                message = msg(Msg::XySendAborted);
                return false;
            }
            if (!carrierPresent()) {
                message = msg(Msg::XySendLostCarrier);
                return false;
            }
            hubIdlePoll();
        }
        return true;
    }

    // Block 0 until it is acknowledged. True when the data may follow.
    bool sendHeader() {
        uint32_t deadline;
        if (!waitStart(deadline)) return false;
        for (int attempts = 0;;) {
            const unsigned saved = blockSize;
            xyBlock.blockSize = 128;
            xyBlock.check = CheckMode::Crc;
            PC_TRACE_EVENT("header sent: \"%s\"", reinterpret_cast<const char*>(block));
            xySendBlock(block, 0);
            xyBlock.blockSize = saved;
            if (!streaming()) hubPushOutput();
            if (streaming()) {
                if (file.isOpen()) return true;
                if (!drainTo(0)) return false;
                message = nullptr;
                result = kResultEnd;
                return false;
            }
            int answer = 0;
            while (answer != 1 && answer != 3 && !hubExpired(deadline)) {
                if (hubAbortCheck()) {
                    message = msg(Msg::XySendAborted);
                    return false;
                }
                answer = readAnswers(true);
                if (answer == 2) break;
                // A receiver that hangs up instead of answering must not be
                // waited for; one that answers and hangs up has answered.
                if (answer == 0 && !carrierPresent()) {
                    message = msg(Msg::XySendLostCarrier);
                    return false;
                }
            }
            if (answer == 3) {
                message = msg(Msg::XySendAbortedByPeer);
                return false;
            }
            if (answer == 1) {
                if (file.isOpen()) return true;
                message = msg(Msg::XySendCompleted);
                result = kResultEnd;
                return false;
            }
            if (++attempts >= 10) {
                message = msg(Msg::XySendError);
                return false;
            }
            // A refused header goes again at once: the NAK or C is the
            // receiver's new request. After a time-out, wait for one.
            if (answer == 2)
                deadline = hubDeadline(startTicks());
            else if (!waitStart(deadline))
                return false;
        }
    }

    // Block `number` read from the file into `frame` and built; false when
    // the read failed.
    bool frameBlock(int32_t number) {
        uint8_t* data = frame + 3;
        std::memset(data, kSub, blockSize);
        framed = 0;
        if (file.readAt(uint64_t(number - 1) * blockSize, data, blockSize) < 0) return false;
        frameLength = xyFrameBlock(frame, number);
        frameSummed = xyBlock.check == CheckMode::Checksum;
        framed = number;
        return true;
    }

    // Block `number` to the line, from the frame built ahead when it is
    // that block with the check now in use.
    bool sendDataBlock(int32_t number) {
        const bool summed = xyBlock.check == CheckMode::Checksum;
        if ((framed != number || frameSummed != summed) && !frameBlock(number)) return false;
        lastRead = number;
        PC_TRACE_EVENT("block %d sent", int(number));
        hubSendBytes(frame, frameLength);
        if (streaming()) return true;
        hubPushOutput();
        // The next block is read while the receiver checks this one. One
        // that cannot be read now is read again when it is due, and fails
        // there.
        if (number + 1 < total) frameBlock(number + 1);
        return true;
    }

    bool sendData() {
        uint32_t deadline;
        if (!waitStart(deadline)) return false;
        next = 1;
        framed = 0;
        acknowledged = 0;
        retries = 0;
        nakRow = 0;
        logFacts.bytes = 0;
        // A lone NAK as the request asks for the sum; a CRC block sent to a
        // sum receiver could pass its check by chance and derail the rest.
        xyBlock.check = lastRequest == kNak && rxAvailable() == 0 ? CheckMode::Checksum
                                                                 : CheckMode::Undecided;
        xyBlock.blockSize = blockSize;
        deadline = hubDeadline(startTicks());
        const uint32_t answerTicks = variant == 'X' ? kXmodemAnswerTicks : kAnswerTicks;
        HubOutputWatch output;
        while (acknowledged < total) {
            if (!carrierPresent()) {
                message = msg(Msg::XySendLostCarrier);
                return false;
            }
            if (lineHeld(output)) return false;
            // No answer can come to bytes still held here: the answer's
            // time runs from when the block has gone.
            if (txPending() > 0) deadline = hubDeadline(answerTicks);
            if (hubExpired(deadline)) {
                message = msg(Msg::XySendTimeout);
                return false;
            }
            if (txPending() < kQueueBelow && next <= acknowledged + 1) {
                if (next < total) {
                    if (next == 1) {
                        if (!drainTo(1)) return false;
                        transferEvent::fileSize(size);
                    }
                    if (!sendDataBlock(next)) {
                        message = msg(Msg::XySendError);
                        return false;
                    }
                    if (streaming()) {
                        acknowledged = std::max<int32_t>(acknowledged, 1);
                        logFacts.bytes = uint32_t(std::min<int64_t>(int64_t(acknowledged) * blockSize, size));
                        shownBytes.show(int32_t(logFacts.bytes));
                    }
                } else if (next == total) {
                    hubSendByte(kEot);
                    if (!streaming()) hubPushOutput();
                    if (blockSize > 128 && !drainTo(0)) return false;
                    if (streaming()) {
                        if (!waitEotAck()) return false;
                        acknowledged = total;
                        logFacts.bytes = uint32_t(size);
                        shownBytes.showNow(int32_t(logFacts.bytes));
                        break;
                    }
                }
                ++next;
                deadline = hubDeadline(answerTicks);
            }
            if (hubAbortCheck()) {
                message = msg(Msg::XySendAborted);
                return false;
            }
            if (readAnswers() == 3) {
                message = msg(Msg::XySendAbortedByPeer);
                return false;
            }
            if (nakRow > 10) {
                message = msg(Msg::XySendError);
                return false;
            }
            if (streaming() && txPending() < kQueueBelow && next != total) acknowledged = next;
        }
        message = msg(variant == 'X' ? Msg::XySendCompleted : Msg::XySendEndOfFile);
        result = kResultEnd;
        return true;
    }

    // The streaming EOT's answer. A receiver that refuses the first EOT (one
    // that had no size to hold it against) is sent it again, as the
    // stop-and-wait sender does; one that refuses it for ever ends as
    // refused blocks do.
    bool waitEotAck() {
        const uint32_t deadline = hubDeadline(kStreamTicks);
        int refusals = 0;
        while (!hubExpired(deadline)) {
            if (hubAbortCheck()) {
                message = msg(Msg::XySendAborted);
                return false;
            }
            const int c = hubReceiveByte(0);
            if (c == kAck) return true;
            if (c == kNak) {
                if (++refusals > 10) {
                    message = msg(Msg::XySendError);
                    return false;
                }
                PC_TRACE_EVENT("NAK: EOT again");
                hubSendByte(kEot);
                continue;
            }
            if (c == kCan && hubReceiveByte(kSecondCanTicks) == kCan) {
                message = msg(Msg::XySendAbortedByPeer);
                return false;
            }
        }
        message = msg(Msg::XySendTimeout);
        return false;
    }

    void run(const char* name) {
        transferEvent::started(TransferDirection::Send, variant);
        logFacts.name[0] = 0;
        logFacts.bytes = 0;
        blockSize = xyIsLarge(variant) ? 1024 : 128;
        if (!carrierPresent()) {
            message = msg(Msg::XySendLostCarrier);
            return;
        }
        std::memset(block, 0, 128);
        if (name && *name) {
            if (!file.open(name)) {
                // Gone since the list was made: refused like a file too
                // large, with its record.
                file.recordLogName();
                message = msg(Msg::XySendUnknownFile);
                result = xyIsBatch(variant) ? kResultSkipped : kResultFailed;
                return;
            }
            const std::string display = file.displayName();
            file.recordLogName();
            const long length = file.length();
            if (length > kLargestFile) {
                // Sent short it would arrive cut and be logged as sent:
                // refused before anything goes on the line. A batch goes
                // on with its next file.
                message = msg(Msg::XySendFileTooLarge);
                result = xyIsBatch(variant) ? kResultSkipped : kResultFailed;
                return;
            }
            size = length < 0 ? 0 : int32_t(length);
            if (xyIsLarge(variant) && size <= 896) blockSize = 128;
            // In 64 bits: a size near 2 GiB plus a block would overflow.
            total = int32_t((int64_t(size) + blockSize - 1) / blockSize + 1);
            transferEvent::fileNamed(display.c_str());
            transferEvent::fileSize(size);
            hubFileStarted('S', name, uint32_t(size));
            if (xyHasHeader(variant)) buildHeaderBlock(block, file.offeredName().c_str(), size, file.stamp());
        }
        if (xyHasHeader(variant) && !sendHeader()) return;
        if (!file.isOpen()) {
            // Nothing to send in a variant without a closing header.
            result = kResultEnd;
            message = nullptr;
            return;
        }
        sendData();
    }
};

}  // namespace

EngineResult xySendFile(const char* name, uint16_t protocol) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[1024 + kXyFrameMost]);
    if (!block) return kResultFailed;
    Sender sender;
    sender.variant = uint16_t(std::toupper(protocol));
    sender.block = block.get();
    sender.frame = block.get() + 1024;
    const bool stopAndWait = !sender.streaming();
    if (stopAndWait) hubExpectAnswers(true);
    sender.run(name);
    sender.shownBytes.settle();
    if (hub.abortFlag) hubCancelPeer(true);
    // The closing header of Ymodem-G is not acknowledged: it must be on the
    // line before the program may end.
    hubDrainOutput();
    if (stopAndWait) hubExpectAnswers(false);
    if (sender.message) sender.status(sender.message);
    sender.file.close();
    elapsedTime(1);
    return sender.result;
}

}  // namespace pixvane
