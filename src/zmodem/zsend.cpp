// The Zmodem sender: one file per call, and a call with an empty name that
// ends the batch. Each file is offered with ZFILE and streamed in data
// subpackets whose length grows while the line is clean and is quartered
// after every ZRPOS; the viewer reads the file from disk meanwhile.
//
// Compatibility: receivers differ in what they announce in ZRINIT. Some
// announce a buffer length they cannot really take (above 1024): that is
// held to 1024, so every full buffer ends in ZCRCW and is waited for. Some
// receivers of web terminals take a second ZRQINIT inside a batch as an
// error and end it, so a receiver that answered the last ZEOF with ZRINIT
// is offered the next file on that ZRINIT at once. Receivers ask for a
// position again for every stretch of old data they pass over after an
// error, and treat a second copy of a frame as a new error: repeats of the
// ZRPOS being answered are not obeyed one by one, and after an error the
// data goes in windows that are answered, so little is on its way when the
// next error comes. Positions are 32 bits on the wire: a file of 4 GiB or
// more is refused before it is offered rather than sent with wrapped
// positions. A position past the end of the file is the receiver's error
// and fails the file. Whatever a receiver repeats (ZRINIT, ZNAK, ZACK, a
// ZRPOS that asks for nothing new, damaged headers) is answered a bounded
// number of times.
#include <algorithm>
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
#include "serial/timing.h"
#include "transfer/file_info.h"
#include "transfer/hub.h"
#include "transfer/log.h"
#include "transfer/sent_file.h"
#include "transfer/zm_options.h"
#include "zmodem/zmframe.h"
#include "zmodem/zmodem.h"

namespace pixvane {

namespace {

constexpr unsigned kBufferSize = kZmBlockMax;
constexpr uint16_t kDrainedBelow = 128;    // bytes left queued before the next block
constexpr int16_t kReplyWaitUnits = 50;    // about 11 s for bytes behind a repeated ZRINIT
constexpr int kWakeHeaders = 10;
// Bounds on what a receiver can repeat without the transfer moving on.
constexpr int kOffers = 10;              // ZFILE sent for one file
constexpr int kOfferHeaders = 20;        // headers read while offering it
constexpr int kSyncHeaders = 20;         // headers that decide nothing, per wait
constexpr int kRepeatsObeyed = 1000;     // repeats of the ZRPOS being answered, per wait
constexpr int kStuckResyncs = 30;        // ZRPOS in a row that ask for nothing new
constexpr int kEofTries = 10;            // ZEOF sent at one position
constexpr int kFinTries = 10;            // ZFIN sent at the end of a batch
// A receiver that passes over old data asks again after every garbage
// limit's worth of it; one that stays silent for two of those stretches
// (at the line's speed, and at least 3 units, about 0.7 s) did not get the
// block. zmReadByte units are 4 ticks.
constexpr int kRepeatQuietFloor = 3;
int repeatQuietUnits() {
    const uint32_t baud = lineBaud();
    if (baud == 0) return kRepeatQuietFloor * 4;
    const double seconds = 2.0 * zmState.garbageLimit * 10 / baud;
    const int units = int(seconds * 18.2 / 4) + 1;
    return std::max(units, kRepeatQuietFloor);
}
// The window after an error, and the size from which there is none again.
constexpr unsigned kErrorWindowStart = 1024;
constexpr unsigned kErrorWindowEnd = 32768;
constexpr long long kPositionLimit = 0x100000000LL;  // 32-bit positions on the wire
// The mode offered for every file: a regular file, read-write for its
// owner and readable by others, which receivers take for the new file.
constexpr uint32_t kRegularFileMode = 0100644;

// Results of the phases besides the header types they pass on.
enum class Outcome { Sent, Skipped, Failed };

struct Sender {
    SentFile file;
    uint8_t* buffer = nullptr;
    long long size = 0;
    bool sizeKnown = false;
    // Positions are kept wide so that "one before the start" needs no
    // special value; on the wire they are 32 bits.
    long long transmitPosition = 0;
    long long lastSentEnd = -1;
    long long lastResyncPosition = -1;
    long long furthestSent = 0;            // the end of the furthest block sent
    long long savedPosition = 0;
    int savedLength = -1;                  // -1: no block saved
    bool reuseBlock = false;
    int blocksAtLength = 1;
    int bufferLeft = 0;
    // After a ZRPOS the sender waits for an answer every errorWindow bytes,
    // doubling it with each window the receiver takes, until it is no limit
    // (0) again: on a line that keeps failing, what is already on its way
    // when the receiver asks again is at most one window, not everything
    // the modem, the driver and the relay hold.
    unsigned errorWindow = 0;
    uint32_t errorCount = 0;
    // The furthest position a ZRPOS asked for, and how many since asked for
    // nothing beyond it; what the receiver has confirmed it holds (by ZRPOS
    // or ZACK), which the log keeps when the file fails on a bad position.
    long long furthestAsked = -1;
    int stuckResyncs = 0;
    long long confirmed = 0;
    // The ZRINIT in force: a file not offered leaves it for the next one.
    uint8_t receiverInit[4] = {};
    TickedCount shownPosition;

    void closeFile() { file.close(); }

    // ---------------------------------------------------------- ZRINIT
    void takeReceiverInit(const uint8_t* header) {
        ZmodemState& z = zmState;
        std::memcpy(receiverInit, header, sizeof receiverInit);
        z.receiverFlags = header[3];
        z.txUsesCrc32 = z.wantCrc32 && (z.receiverFlags & CANFC32);
        if (z.receiverFlags & ESCCTL) z.escapeAllControl = true;
        unsigned length = header[0] + 256u * header[1];
        if (length != 0 && (length < 32 || length > kZmBlockMax)) length = kZmBlockMax;
        z.receiverBufferLength = length;
        const uint32_t baud = lineBaud();
        if (baud >= 2400) z.blockLength = 1024;
        else if (baud >= 1200) z.blockLength = 512;
        else if (baud >= 300) z.blockLength = 256;
        if (length != 0 && length < z.blockLength) z.blockLength = length;
    }

    // Sends the wake-up and reads up to ten headers for the ZRINIT.
    bool wakeReceiver() {
        ZmodemState& z = zmState;
        hubSendByte('r');
        hubSendByte('z');
        hubSendByte('\r');
        zmStorePosition(0);
        zmSendHexHeader(ZRQINIT, z.txHeader);
        for (int headers = 0; headers < kWakeHeaders; ++headers) {
            const int type = zmReceiveHeader(z.rxHeader);
            switch (type) {
            case ZRINIT:
                takeReceiverInit(z.rxHeader);
                return true;
            case ZCHALLENGE:
                zmStorePosition(z.rxPosition);
                zmSendHexHeader(ZACK, z.txHeader);
                break;
            case ZRQINIT:
                if (z.rxHeader[3] != ZCOMMAND) zmSendHexHeader(ZNAK, z.txHeader);
                break;
            case ZCOMMAND:
                zmStorePosition(0);
                zmSendHexHeader(ZRQINIT, z.txHeader);
                break;
            case ZmTimedOut:
            case ZCAN:
                // A local abort reaches us as a cancel too: the console
                // says so itself.
                if (!hub.abortFlag)
                    transferEvent::status(type == ZCAN                ? Msg::ZmSendCancelled
                                          : carrierPresent() ? Msg::ZmSendNoReceiver
                                                             : Msg::ZmSendLostCarrier);
                zmCancel();
                return false;
            default:
                zmSendHexHeader(ZNAK, z.txHeader);
                break;
            }
        }
        transferEvent::status(Msg::ZmSendNoReceiver);
        zmCancel();
        return false;
    }

    // ------------------------------------------------------- waiting
    // One turn of a wait for the line: the keys and the viewer, then the
    // time slice, which sleeps until the line can take more (the idle poll
    // keeps it while bytes wait to go out). False on an abort or a lost
    // carrier, with the output purged.
    bool waitTurn() {
        if (hubAbortCheck() || !carrierPresent()) {
            purgeOutput();
            return false;
        }
        return true;
    }

    // Waits while more than `below` bytes are queued and the receiver has
    // said nothing. The keys and the viewer are served at least once per
    // block, so Esc works and the picture grows on a line that never
    // fills the ring.
    bool drainWhileQuiet(uint16_t below) {
        // Nothing to wait for: the keys are looked at but the slice is kept.
        // A release here, with every byte already on its way, would sleep
        // to the next tick (the ZEOF after a small file waited 50 ms).
        if (txPending() <= below || rxAvailable() > 1) {
            if (hubKeyCheck() || !carrierPresent()) {
                purgeOutput();
                return false;
            }
            return true;
        }
        if (!waitTurn()) return false;
        HubOutputWatch output;
        while (txPending() > below && rxAvailable() <= 1) {
            releaseTimeSlice();
            if (!waitTurn() || lineHeld(output)) return false;
        }
        return true;
    }

    // A receiver that holds the line for good fails the file.
    static bool lineHeld(HubOutputWatch& output) {
        if (!output.held()) return false;
        transferEvent::status(Msg::ZmSendLineHeld);
        purgeOutput();
        return true;
    }

    // The ring drops what does not fit: before a subpacket there must be
    // room for its escaped form.
    bool roomFor(unsigned length) {
        unsigned escaped = length + 12;
        unsigned i = 0;
        // Eight at a time: bit 6 of each byte of `m` is its bit 5 or 6, so
        // the bytes with neither are the ones whose bit 6 stays clear.
        for (; i + 8 <= length; i += 8) {
            uint64_t w;
            std::memcpy(&w, buffer + i, 8);
            const uint64_t m = ((w | (w << 1)) >> 6) & 0x0101010101010101ull;
            escaped += 8 - unsigned((m * 0x0101010101010101ull) >> 56);
        }
        for (; i < length; ++i)
            if ((buffer[i] & 0x60) == 0) ++escaped;
        const unsigned need = std::min(escaped, kTxRingSize - 16);
        HubOutputWatch output;
        while (kTxRingSize - txPending() < need) {
            releaseTimeSlice();
            if (!waitTurn() || lineHeld(output)) return false;
        }
        return true;
    }

    // --------------------------------------------------- getting in sync
    // Reads headers until one that decides how to go on. ZRPOS moves the
    // transfer back to the asked position.
    //
    // `repeatOf` is the position the unanswered block was sent from after a
    // ZRPOS (-1: none). The receiver may ask for that position again while
    // it works through the data that was already on its way; obeying every
    // such repeat would put one more copy of the block on the line for each,
    // and every copy after the first that the receiver meets makes it ask
    // again, so one error would grow into a storm that ends the transfer. A
    // repeat is therefore answered only when the receiver then stays silent
    // for a moment (the block did not reach it): the block goes once more,
    // as it was, without counting another error.
    int getInSync(bool anyAck, long long repeatOf = -1) {
        ZmodemState& z = zmState;
        bool repeated = false;
        int resends = 0, repeats = 0, passed = 0;
        for (;;) {
            const int timeout = z.receiveTimeout;
            if (repeated) z.receiveTimeout = repeatQuietUnits();
            const int type = zmReceiveHeader(z.rxHeader);
            z.receiveTimeout = timeout;
            if (type == ZmTimedOut && repeated) {
                if (++resends > kWakeHeaders) return ZmFailed;
                repeated = false;
                resendBlock(repeatOf);
                continue;
            }
            switch (type) {
            case ZmTimedOut:
                return anyAck ? ZmTimedOut : ZmFailed;
            case ZRINIT:
            case ZSKIP:
                closeFile();
                return type;
            case ZACK:
                if (anyAck || z.rxPosition == uint32_t(transmitPosition)) {
                    if (z.rxPosition <= size) confirmed = std::max(confirmed, (long long)z.rxPosition);
                    return ZACK;
                }
                if (++passed > kSyncHeaders) return ZmFailed;
                break;
            case ZABORT:
            case ZFIN:
            case ZCAN:
                return ZmFailed;
            case ZRPOS:
                if (z.rxPosition == repeatOf) {
                    if (++repeats > kRepeatsObeyed) return ZmFailed;
                    repeated = true;
                    break;
                }
                return resync(z.rxPosition) ? ZRPOS : ZmFailed;
            default:
                if (++passed > kSyncHeaders) return ZmFailed;
                zmSendBinaryHeader(ZNAK, z.txHeader);
                break;
            }
        }
    }

    // The block still in the buffer once more, in a frame of its own.
    void resendBlock(long long position) {
        ZmodemState& z = zmState;
        purgeOutput();
        zmStorePosition(uint32_t(position));
        zmSendBinaryHeader(ZDATA, z.txHeader);
        zmSendData(buffer, unsigned(savedLength), ZCRCW);
    }

    // A position past the end is no place to go on from, and a receiver
    // that keeps asking without ever asking for more gets nowhere.
    bool positionAccepted(long long position) {
        if (sizeKnown && position > size) {
            logFacts.bytes = uint32_t(confirmed);
            return false;
        }
        if (position > furthestAsked) {
            furthestAsked = position;
            stuckResyncs = 0;
        } else if (++stuckResyncs > kStuckResyncs) {
            logFacts.bytes = uint32_t(confirmed);
            return false;
        }
        confirmed = std::max(confirmed, position);
        return true;
    }

    bool resync(uint32_t position) {
        ZmodemState& z = zmState;
        if (!positionAccepted(position)) return false;
        if (savedLength >= 0 && savedPosition == position) {
            reuseBlock = true;   // the block is still in the buffer
        } else {
            reuseBlock = false;   // the next read goes to the position
            if (!file.isOpen()) return false;
        }
        transmitPosition = lastSentEnd = lastResyncPosition = position;
        z.blockLength = std::max(z.blockLength / 4, 32u);
        blocksAtLength = 0;
        errorWindow = kErrorWindowStart;
        purgeOutput();
        ++errorCount;
        transferEvent::retried(errorCount);
        transferEvent::status(Msg::ZmSendRetry);
        return true;
    }

    // -------------------------------------------------------- the data
    void growBlock() {
        ZmodemState& z = zmState;
        unsigned length = z.blockLength * 2;
        length = std::min(length, lineBaud() == 300 ? 512u : kZmBlockMax);
        if (z.receiverBufferLength != 0 && z.receiverBufferLength < length) length = z.receiverBufferLength;
        z.blockLength = length;
        blocksAtLength = 0;
        reuseBlock = false;
    }

    // The next block into the buffer; its length, or -1 when the file
    // cannot be read (a read error must not pass for the end of the file).
    long nextBlock() {
        ZmodemState& z = zmState;
        if (reuseBlock) {
            reuseBlock = false;
            return savedLength;
        }
        const long got = file.readAt(uint64_t(transmitPosition), buffer, z.blockLength);
        if (got < 0) return -1;
        savedPosition = transmitPosition;
        savedLength = int(got);
        return got;
    }

    // What an answer in the middle of the data means.
    Outcome answered(int type, bool& again) {
        again = false;
        switch (type) {
        case ZRINIT:
            // The receiver has the file while a repeat was under way: the
            // log counts what was sent, not where the repeat had got to.
            logFacts.bytes = uint32_t(furthestSent);
            return Outcome::Sent;
        case ZSKIP: return Outcome::Skipped;
        case ZACK:
        case ZRPOS: again = true; return Outcome::Sent;
        default: return Outcome::Failed;
        }
    }

    Outcome dataPhase() {
        ZmodemState& z = zmState;
        transferEvent::checkInUse(z.headerCrc32 ? CheckKind::Crc32 : CheckKind::Crc16);
        blocksAtLength = 1;
        for (;;) {
            // A frame.
            unsigned window = z.receiverBufferLength;
            if (errorWindow != 0 && (window == 0 || errorWindow < window)) window = errorWindow;
            bufferLeft = int(window);
            zmStorePosition(uint32_t(transmitPosition));
            zmSendBinaryHeader(ZDATA, z.txHeader);
            bool endOfFile = false;
            int answer = ZmTimedOut;
            for (;;) {
                if (++blocksAtLength == 4) growBlock();
                const long got = nextBlock();
                if (got < 0) return Outcome::Failed;
                const unsigned length = unsigned(got);
                uint8_t end;
                if (length < z.blockLength) end = ZCRCE;
                else if (lastSentEnd == lastResyncPosition) end = ZCRCW;
                else if (window != 0 && (bufferLeft -= int(length)) <= 0) end = ZCRCW;
                else end = ZCRCG;
                if (!roomFor(length)) return Outcome::Failed;
                logFacts.bytes = uint32_t(transmitPosition);
                // The panel's count once a tick: drawing it for every block
                // of a fast line cost a fifth of the sender's time.
                shownPosition.show(int32_t(transmitPosition));
                zmSendData(buffer, length, end);
                transmitPosition += length;
                lastSentEnd = transmitPosition;
                furthestSent = std::max(furthestSent, transmitPosition);
                if (end == ZCRCW) {
                    const bool firstAfterResync = transmitPosition - length == lastResyncPosition;
                    answer = getInSync(false, firstAfterResync ? lastResyncPosition : -1);
                    break;
                }
                if (rxAvailable() > 1) {
                    answer = getInSync(true);
                    if (answer != ZmTimedOut) break;
                }
                if (!drainWhileQuiet(kDrainedBelow)) return Outcome::Failed;
                if (end == ZCRCE) {
                    endOfFile = true;
                    break;
                }
            }
            if (!endOfFile) {
                bool again;
                const Outcome outcome = answered(answer, again);
                if (answer == ZACK && errorWindow != 0) {
                    errorWindow *= 2;
                    if (errorWindow > kErrorWindowEnd) errorWindow = 0;
                }
                if (again) continue;
                return outcome;
            }
            // End of file: ZEOF until the receiver has it.
            if (!drainWhileQuiet(kDrainedBelow)) return Outcome::Failed;
            logFacts.bytes = uint32_t(transmitPosition);
            shownPosition.showNow(int32_t(transmitPosition));
            for (int tries = 1;; ++tries) {
                zmStorePosition(uint32_t(transmitPosition));
                zmSendBinaryHeader(ZEOF, z.txHeader);
                const int type = getInSync(false);
                if (type == ZACK && tries < kEofTries) continue;
                if (type == ZRINIT) return Outcome::Sent;
                if (type == ZSKIP) return Outcome::Skipped;
                if (type == ZRPOS) break;
                return Outcome::Failed;
            }
        }
    }

    // ------------------------------------------------------ the offer
    Outcome offer(unsigned headerLength) {
        ZmodemState& z = zmState;
        int headers = 0;
        for (int offers = 0; offers < kOffers; ++offers) {
            z.txHeader[0] = z.txHeader[1] = z.txHeader[2] = 0;
            z.txHeader[3] = uint8_t(zmOptions.conversion);
            zmSendBinaryHeader(ZFILE, z.txHeader);
            zmSendData(buffer, headerLength, ZCRCW);
            bool resend = false;
            while (!resend) {
                if (++headers > kOfferHeaders) return Outcome::Failed;
                const int type = zmReceiveHeader(z.rxHeader);
                switch (type) {
                case ZRPOS:
                    if (!positionAccepted(z.rxPosition)) return Outcome::Failed;
                    transmitPosition = lastSentEnd = z.rxPosition;
                    lastResyncPosition = transmitPosition - 1;
                    reuseBlock = false;
                    return dataPhase();
                case ZSKIP:
                    closeFile();
                    return Outcome::Skipped;
                case ZRINIT:
                    // The receiver repeated itself: a header may follow.
                    for (int left = z.garbageLimit;; --left) {
                        const int c = zmReadByte(kReplyWaitUnits);
                        if (c == '*') break;
                        if (c == kZmCan) return Outcome::Failed;
                        if (c == ZmTimedOut || c == 0 || left <= 0) {
                            resend = true;
                            break;
                        }
                    }
                    break;
                case ZABORT:
                case ZFIN:
                case ZCAN:
                case ZmTimedOut:
                    return Outcome::Failed;
                default:
                    resend = true;
                    break;
                }
            }
        }
        return Outcome::Failed;
    }
};

// The end of a batch: ZFIN until the receiver answers it with its own, a
// few times; every file has been answered already, so a receiver that
// never does leaves the batch as it is.
void closeBatch() {
    ZmodemState& z = zmState;
    zmStorePosition(0);
    zmSendHexHeader(ZFIN, z.txHeader);
    for (int tries = 1;; ++tries) {
        const int type = zmReceiveHeader(z.rxHeader);
        if (type == ZFIN) {
            hubSendByte('O');
            hubSendByte('O');
            break;
        }
        if (type == ZmTimedOut || type == ZCAN || tries == kFinTries) break;
        zmSendHexHeader(ZFIN, z.txHeader);
    }
    // The program may end next: what is queued must reach the line.
    hubDrainOutput();
}

EngineResult sendOneFile(Sender& s, const char* name) {
    if (zmState.readyReceiver.ready) {
        s.takeReceiverInit(zmState.readyReceiver.header);
    } else if (!s.wakeReceiver()) {
        return kResultFailed;
    }
    zmState.readyReceiver.ready = false;
    // The receiver has heard nothing of a file that is not offered: it
    // still waits on the same ZRINIT.
    auto notOffered = [&](EngineResult result) {
        transferEvent::fileNamed(s.file.displayName().c_str());
        transferEvent::status(Msg::ZmSendUnknownFile);
        s.closeFile();
        std::memcpy(zmState.readyReceiver.header, s.receiverInit, 4);
        zmState.readyReceiver.ready = true;
        return result;
    };
    // Logged as failed; the batch goes on.
    if (!s.file.open(name) || pc::dosDirectoryExists(name)) {
        s.file.recordLogName();
        return notOffered(kResultSkipped);
    }
    const long length = s.file.length();
    s.size = std::max(0L, length);
    s.sizeKnown = length >= 0;
    s.file.recordLogName();
    if (s.size >= kPositionLimit) return notOffered(kResultSkipped);

    s.savedLength = -1;
    s.savedPosition = 0;
    std::memset(s.buffer, 0, kBufferSize);
    unsigned headerLength;
    if (length >= 0) {
        FileInformation info;
        info.name = s.file.offeredName();
        info.size = s.size;
        const pc::DosStamp stamp = s.file.stamp();
        info.modificationTime = stamp.date ? uint64_t(pc::unixFromDosStamp(stamp)) : 0;
        info.mode = kRegularFileMode;
        headerLength = unsigned(buildFileInformation(info, s.buffer, kBufferSize));
    } else {
        // No file status: the name and an empty information text.
        const std::string offered = s.file.offeredName().substr(0, kBufferSize - 2);
        std::memcpy(s.buffer, offered.data(), offered.size());
        headerLength = unsigned(offered.size() + 2);
    }
    transferEvent::fileNamed(s.file.displayName().c_str());
    transferEvent::fileSize(uint32_t(s.size));
    hubFileStarted('S', name, 0);

    const Outcome outcome = s.offer(headerLength);
    if (outcome == Outcome::Failed) {
        zmCancel();
        return kResultFailed;
    }
    // Logged as it always was; the console and the panel say it was not sent.
    if (outcome == Outcome::Skipped) transferEvent::status(Msg::ZmSendSkipped);
    // Every file that was sent ended on the receiver's ZRINIT, and the
    // receiver now waits for the next ZFILE.
    if (outcome == Outcome::Sent) {
        std::memcpy(zmState.readyReceiver.header, zmState.rxHeader, 4);
        zmState.readyReceiver.ready = true;
        // A line faster than the idle poll's feeding leaves the picture
        // behind the transfer: it is finished from disk before the next file.
        while (hub.localFile && hub.viewingFlag && !hub.abortFlag) hubIdlePoll();
    }
    return kResultEnd;
}

}  // namespace

EngineResult zmSendFile(const char* name) {
    zmResetFrameState();
    hub.skipRequested = false;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBufferSize]);
    if (!buffer) return kResultFailed;
    logFacts.bytes = 0;
    logFacts.name[0] = 0;
    transferEvent::started(TransferDirection::Send, 'Z');
    if (!carrierPresent()) {
        transferEvent::status(Msg::ZmSendLostCarrier);
        zmState.readyReceiver.ready = false;
        return kResultFailed;
    }
    Sender sender;
    sender.buffer = buffer.get();
    EngineResult result;
    if (!name || !*name) {
        transferEvent::status(Msg::ZmSendCompleted);
        closeBatch();
        zmState.readyReceiver.ready = false;
        result = kResultEnd;
    } else {
        result = sendOneFile(sender, name);
    }
    sender.closeFile();
    elapsedTime(1);
    return result;
}

}  // namespace pixvane
