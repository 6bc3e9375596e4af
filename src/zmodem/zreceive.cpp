// The Zmodem receiver: one call per file. Each call invites the sender with
// ZRINIT, takes the file it offers (or learns that the batch is over),
// writes the data subpackets to disk between the two hubDataArrived calls,
// so that a GIF grows on screen as it arrives, and returns at ZEOF.
//
// Compatibility: senders of the common 8K extension (and the Zmodem of web
// terminals, which has no error recovery) send subpackets of 8192 bytes;
// they are read whole. A ZCOMMAND is acknowledged as done and never run.
// Names from ZFILE may carry directories ("/some/dir/NAME"): only the last
// component is kept, so a file always lands in the receive directory. A
// sender that repeats ZEOF for a position other than ours (a stale answer)
// is passed over; one that sends more than 20 bad subpackets, stale ends or
// frames without data in a row without data in between ends the transfer,
// and so does one that answers every invitation with headers that bring no
// file. Positions on the wire are 32 bits.
//
// On a noisy line the stream a sender had on its way when our ZRPOS went
// out arrives first, with the ends of its old frames (ZDLE ZCRCW) and
// damaged headers in it. Asking again for each of those would set the
// sender back once more per error and use up the retries within a second
// (lrzsz sz at 1e-4 bit errors), so while a ZRPOS is unanswered they are
// passed over and we ask again only when the line falls quiet (about 1 s,
// longer than a sender's own wait before it sends a block again, and three
// garbage limits' worth at slow speeds) or the stream goes on too long.
// The same short wait takes a ZRPOS lost on the way. A time-out or a
// sender's ZNAK asks again at once (no subpacket is read first: none
// comes, and waiting for it only lets the sender's own time-out run out),
// and otherwise the data phase waits about 10 s (at least four garbage
// limits' worth), inside a sender's wait for our answer (about 22 s).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/messages.h"
#include "common/transfer_events.h"
#include "common/settings.h"
#include "pc/pc.h"
#include "screen/console_report.h"
#include "screen/status_panel.h"
#include "serial/comm.h"
#include "serial/timing.h"
#include "transfer/file_info.h"
#include "transfer/hub.h"
#include "transfer/log.h"
#include "transfer/received_file.h"
#include "transfer/zm_options.h"
#include "zmodem/zmframe.h"
#include "zmodem/zmodem.h"

namespace pixvane {

namespace {

constexpr int kInviteAttempts = 15;
// Headers taken under one ZRINIT that neither bring a file nor end the
// batch (ZSINIT, ZFREECNT, ZCOMPL, a damaged ZFILE, a broken command): a
// sender that only repeats them gets the next invitation, and with the last
// one the run ends.
constexpr int kHeadersPerInvite = 5;
constexpr int kRetries = 20;
constexpr int kComplLimit = 20;
constexpr int kFinTries = 3;
constexpr unsigned kAttentionMax = sizeof zmState.attention - 2;
constexpr uint8_t kCapabilities = CANFDX | CANOVIO | CANFC32;   // 0x23
constexpr uint8_t kAttentionBreak = 0xDD;
constexpr uint8_t kAttentionPause = 0xDE;
constexpr uint32_t kDrainTicks = 20;
// The last position the 32-bit headers can name. A file that grew a little
// while it was sent is taken past its announced size, as senders do; data
// beyond what the position can count fails the file.
constexpr uint64_t kLastPosition = 0xFFFFFFFFu;
constexpr unsigned kDrainLimit = 1400;
constexpr int kDrainReadUnits = 5;
constexpr int kFinAnswerUnits = 100;
constexpr size_t kFileBuffer = 16384;
constexpr int kOverrunGrace = 16;   // about 22 KB of a stale stream per ZRPOS
constexpr int kDataWaitUnits = 45;   // about 10 s for the sender's next byte in the data phase
constexpr int kQuietUnits = 5;       // about 1 s without a byte while a ZRPOS is unanswered
constexpr double kUnitsPerSecond = 18.2 / 4;   // zmReadByte units are 4 ticks

// Units for `limits` garbage limits' worth of bytes at the line's speed, at
// least `floor`.
int unitsForGarbage(int limits, int floor) {
    const uint32_t baud = lineBaud();
    if (baud == 0) return floor;
    const double seconds = double(limits) * zmState.garbageLimit * 10 / baud;
    return std::max(floor, int(seconds * kUnitsPerSecond) + 1);
}
constexpr uint32_t kStaleInviteTicks = 364;   // 20 s of a stale stream before a new invitation

// The DOS stamp to the minute, seconds left out: what the resume check
// compares.
uint32_t minuteKey(pc::DosStamp stamp) { return uint32_t(stamp.date) << 11 | uint32_t(stamp.time >> 5); }

long long localLength(const std::string& path) {
    pc::FindData found;
    long long length = -1;
    if (pc::dosFindFirst(path.c_str(), found, 0) == 0) length = found.size;
    pc::dosFindClose(found);
    return length;
}

enum class Invitation { File, BatchOver, Failed };

struct Receiver {
    ZmodemState& z = zmState;
    uint8_t* buffer = nullptr;   // kZmMaxSubpacket + 1
    uint8_t senderOptions[3] = {};   // ZF0, ZF1, ZF2 of the last ZFILE
    uint32_t received = 0;
    int retries = kRetries;
    uint32_t errorCount = 0;
    uint32_t lastRetryPosition = 0;
    int overruns = 0;   // garbage limits and bad headers passed over since the last ZRPOS
    bool awaitingAnswer = false;   // a ZRPOS went out and no ZDATA for it has come yet
    bool textMode = false;
    bool endOfText = false;
    ReceivedFile file;
    long long remoteTime = 0;
    std::unique_ptr<uint8_t[]> text;   // a subpacket in its text form

    void status(Msg id) { transferEvent::status(id); }

    void sendHex(int type) { zmSendHexHeader(type, z.txHeader); }

    void sendHexPosition(int type, uint32_t position) {
        zmStorePosition(position);
        sendHex(type);
    }

    // The attention string, which makes a sender busy writing to the line
    // look at it: 0xDD asks for a break (not sent), 0xDE for a second's pause.
    void sendAttention() {
        for (const uint8_t* p = z.attention; *p; ++p) {
            if (*p == kAttentionBreak) continue;
            if (*p == kAttentionPause)
                hubWaitTenths(10);
            else
                hubSendByte(*p);
        }
    }

    void closingExchange() {
        zmStorePosition(0);
        for (int i = 0; i < kFinTries; ++i) {
            purgeInput();
            sendHex(ZFIN);
            if (zmReadByte(kFinAnswerUnits) == 'O') {
                zmReadByte(1);
                return;
            }
        }
    }

    // A command is acknowledged as carried out, never run: a remote peer
    // must not run programs here.
    Invitation takeCommand() {
        const int end = zmReceiveData(buffer, kZmBlockMax);
        if (end != ZmGotCrcW) {
            sendHex(ZNAK);
            return Invitation::File;   // the caller reads the next header
        }
        if (z.rxHeader[ZF0] & ZCACK1) zmStorePosition(0);
        purgeInput();
        for (int i = 0; i < kComplLimit; ++i) {
            sendHex(ZCOMPL);
            if (zmReceiveHeader(z.rxHeader) == ZFIN) break;
        }
        closingExchange();
        return Invitation::BatchOver;
    }

    Invitation invite() {
        // After a skip the sender's stream goes on arriving until it has
        // seen the ZSKIP: on a socket or a modem far more than the garbage
        // limit. Passed over for a while, it does not use up the
        // invitations (each one a ZRINIT lost in the data).
        const uint32_t staleUntil = hubDeadline(kStaleInviteTicks);
        bool heard = false;   // a header of the sender's came
        for (int attempt = 0; attempt < kInviteAttempts; ++attempt) {
            // A buffer length of 0: the sender may stream.
            z.txHeader[0] = z.txHeader[1] = z.txHeader[2] = 0;
            z.txHeader[ZF0] = uint8_t(kCapabilities | (z.escapeAllControl ? ESCCTL : 0));
            sendHex(ZRINIT);
            int headersLeft = kHeadersPerInvite;
            for (bool nextAttempt = false; !nextAttempt;) {
                const int type = zmReceiveHeader(z.rxHeader);
                if (type >= 0) heard = true;
                // A stale stream passed over is bounded by its deadline.
                const bool stale = type == ZmFailed && z.garbageOverrun && !hubExpired(staleUntil);
                if (!stale && --headersLeft < 0) break;
                switch (type) {
                case ZFILE:
                    senderOptions[0] = z.rxHeader[ZF0];
                    senderOptions[1] = z.rxHeader[ZF1];
                    senderOptions[2] = z.rxHeader[ZF2];
                    if (zmReceiveData(buffer, kZmBlockMax) == ZmGotCrcW) return Invitation::File;
                    // A name that does not end within the subpacket comes
                    // the same way every time it is offered again.
                    if (z.rxOverflow && !std::memchr(buffer, 0, kZmBlockMax)) {
                        refuseName(std::string(reinterpret_cast<const char*>(buffer), 64), Msg::ZmRecvNameTooLong);
                        return Invitation::Failed;
                    }
                    sendHex(ZNAK);
                    break;
                case ZSINIT: {
                    z.escapeAllControl = (z.rxHeader[ZF0] & TESCCTL) != 0;
                    uint8_t text[kAttentionMax + 2];
                    if (zmReceiveData(text, kAttentionMax) == ZmGotCrcW) {
                        std::memcpy(z.attention, text, z.rxCount);
                        z.attention[z.rxCount] = 0;
                        sendHexPosition(ZACK, 1);
                    } else {
                        sendHex(ZNAK);
                    }
                    break;
                }
                case ZFREECNT:
                    std::memset(z.txHeader, 0xFF, 4);   // free space unlimited
                    sendHex(ZACK);
                    break;
                case ZCOMMAND:
                    if (takeCommand() == Invitation::BatchOver) return Invitation::BatchOver;
                    break;
                case ZFIN:
                    status(Msg::ZmRecvCompleted);
                    closingExchange();
                    return Invitation::BatchOver;
                case ZCOMPL:
                    break;
                case ZCAN:
                    // A local abort reaches us as a cancel too.
                    if (!hub.abortFlag) status(Msg::ZmRecvCancelled);
                    return Invitation::Failed;
                case ZmFailed:
                    if (stale) break;
                    nextAttempt = true;
                    break;
                default:
                    nextAttempt = true;
                }
            }
        }
        if (!heard) status(carrierPresent() ? Msg::ZmRecvNoSender : Msg::ZmRecvLostCarrier);
        return Invitation::Failed;
    }

    // An offer that is not taken: its record names it, the reason is said.
    void refuseName(const std::string& path, Msg reason) {
        recordLogName(path);
        transferEvent::fileNamed(lastComponent(path).c_str());
        transferEvent::status(reason);
    }

    // Opens the file that the ZFILE subpacket in `buffer` names; false when
    // it cannot be (the message is on the panel).
    bool openFile() {
        const FileInformation info = parseFileInformation(buffer, z.rxCount);
        std::string offered = info.name;
        if (info.present) {
            remoteTime = (long long)std::min<uint64_t>(info.modificationTime, 0x7FFFFFFFFFFFull);
            if (info.filesLeft > 1) transferEvent::batchTotal(info.bytesLeft);
        } else {
            for (char& c : offered)
                if (c == '/') c = '_';
            if (!offered.empty() && offered.back() == '.') offered.pop_back();
        }
        transferEvent::fileSize(info.size > 0 ? info.size : 0);

        // Whatever the sender wrote, the file stays in the receive directory.
        const std::string path = receivePathForPeerName(offered.c_str());
        const std::string display = lastComponent(path);

        textMode = senderOptions[0] == ZCNL;
        const bool exists = pc::dosExists(path.c_str());
        bool resume = false;
        if (zmOptions.conversion == ZCRESUM && remoteTime != 0) {
            resume = true;
            pc::DosStamp local;
            if (exists && pc::dosGetStamp(path.c_str(), local))
                resume = minuteKey(pc::dosStampFromUnix(remoteTime)) <= minuteKey(local);
            // A local file longer than the one on offer is no part of it:
            // asking for a position past the sender's end would only wait
            // out every retry.
            if (resume && exists && info.size > 0 && localLength(path) > info.size) resume = false;
            // Nor can a position past the 32-bit range be asked for (the
            // length found is held at its top).
            if (resume && exists && localLength(path) >= (long long)kLastPosition) resume = false;
        }
        const uint8_t management = senderOptions[1] & ZMMASK;
        const bool append = management == ZMAPND || resume;
        if (!append && management == ZMPROT && exists) {
            refuseName(path, Msg::ZmRecvProtected);
            return false;
        }
        transferEvent::fileNamed(display.c_str());
        transferEvent::status("");
        // A link (or no ordinary file) under the name is never added to:
        // the offer comes whole under a free name, and the console says so.
        const bool opened = append && exists ? file.appendOrCreate(path, kFileBuffer) : file.create(path, kFileBuffer);
        if (!opened) {
            refuseName(path, Msg::ZmRecvCreateError);
            return false;
        }
        if (remoteTime != 0) file.setStamp(pc::dosStampFromUnix(remoteTime));
        if (file.path() != path) transferEvent::fileNamed(lastComponent(file.path()).c_str());
        if (append && exists && file.created()) {
            resume = false;
            consoleReportNote((display + " " + msg(Msg::ZmRecvStoredAnew) + " " + lastComponent(file.path())).c_str());
        }
        file.recordLogName();
        if (resume && file.offset() != 0) consoleReportResumed(file.offset());
        // A resumed file goes on from its end; a file the sender appends
        // to the local one is asked for from its start, so none of it is lost.
        received = resume ? file.offset() : 0;
        return true;
    }

    // One subpacket to disk, told to the hub before and after, so the
    // viewer draws the rows it completes. In text mode CR is dropped, LF
    // becomes CR LF and nothing after the first 0x1A is written.
    bool writeData(const uint8_t* data, unsigned count) {
        if (count == 0) return true;
        if (!textMode) return file.write(data, count);
        size_t n = 0;
        for (unsigned i = 0; i < count && !endOfText; ++i) {
            const uint8_t c = data[i];
            if (c == '\r') continue;
            if (c == 0x1A) {
                endOfText = true;
                break;
            }
            if (c == '\n') text[n++] = '\r';
            text[n++] = c;
        }
        return file.writeConverted(data, count, text.get(), n);
    }

    bool closeFile() {
        if (!file.isOpen()) return true;
        if (file.close()) return true;
        status(file.lostName() ? Msg::ZmRecvFileGone : Msg::ZmRecvCloseError);
        return false;
    }

    void askForPosition() {
        overruns = 0;
        awaitingAnswer = true;
        sendHexPosition(ZRPOS, received);
        if (received != lastRetryPosition && carrierPresent()) {
            lastRetryPosition = received;
            ++errorCount;
            transferEvent::retried(errorCount);
            transferEvent::status(Msg::ZmRecvRetry);
        }
        transferEvent::checkInUse(z.rxUsesCrc32 ? CheckKind::Crc32 : CheckKind::Crc16);
    }

    // The count on the panel, at most once a tick: drawing it for every
    // subpacket of a fast line would cost more than receiving them.
    TickedCount shownReceived;
    void showReceived() { shownReceived.show(int32_t(received)); }

    // A bad or missing subpacket or header: false when the retries are
    // spent, or at once when the line has hung up.
    bool retry() {
        if (!carrierPresent()) {
            status(Msg::ZmRecvLostCarrier);
            return false;
        }
        return --retries >= 0;
    }

    void resynchronise() {
        purgeInput();
        sendAttention();
    }

    enum class Next { AskAgain, ReadHeader, Done };

    // The data subpackets of one ZDATA frame; result in `result` when Done.
    Next readSubpackets(EngineResult& result) {
        for (;;) {
            logFacts.bytes = received;
            showReceived();
            if (hub.skipRequested) {
                sendHex(ZSKIP);
                result = kResultSkipped;
                return Next::Done;
            }
            const int end = zmReceiveData(buffer, kZmMaxSubpacket);
            switch (end) {
            case ZmGotCrcG:
            case ZmGotCrcQ:
            case ZmGotCrcW:
            case ZmGotCrcE:
                if (uint64_t(received) + z.rxCount > kLastPosition) {
                    status(Msg::ZmRecvFileTooLarge);
                    return failed(result);
                }
                if (!writeData(buffer, z.rxCount)) {
                    status(Msg::ZmRecvFileError);
                    result = kResultFailed;
                    return Next::Done;
                }
                // Only data moves the transfer on: a sender that repeats
                // empty subpackets uses up the retries.
                if (z.rxCount > 0)
                    retries = kRetries;
                else if (!retry())
                    return failed(result);
                received += z.rxCount;
                if (end == ZmGotCrcQ || end == ZmGotCrcW) sendHexPosition(ZACK, received);
                if (end == ZmGotCrcW) hubSendByte(kZmXon);
                if (end == ZmGotCrcE || end == ZmGotCrcW) return Next::ReadHeader;
                break;
            case ZmTimedOut:
                if (!retry()) return failed(result);
                return Next::AskAgain;
            case ZmFailed:
                if (!retry()) return failed(result);
                resynchronise();
                return Next::AskAgain;
            case ZCAN:
                return failed(result);
            default:
                if (!retry()) return failed(result);
                return Next::AskAgain;
            }
        }
    }

    Next failed(EngineResult& result) {
        result = kResultFailed;
        return Next::Done;
    }

    // After the header that ended the last frame (or a ZRPOS): what the
    // sender sends next.
    Next readHeader(EngineResult& result) {
        for (bool passing = false;;) {
            const int waited = z.receiveTimeout;
            if (passing || awaitingAnswer) z.receiveTimeout = std::min(waited, unitsForGarbage(3, kQuietUnits));
            const int type = zmReceiveHeader(z.rxHeader);
            z.receiveTimeout = waited;
            switch (type) {
            case ZDATA:
                if (z.rxPosition != received) {
                    if (!retry()) return failed(result);
                    resynchronise();
                    return Next::AskAgain;
                }
                awaitingAnswer = false;
                return readSubpackets(result);
            case ZEOF:
                // An end elsewhere is a stale one: wait for the sender's
                // next word, but not for ever.
                if (z.rxPosition != received) {
                    if (!retry()) return failed(result);
                    continue;
                }
                logFacts.bytes = received;
                shownReceived.showNow(int32_t(received));
                if (!closeFile()) return failed(result);
                if (zmOptions.reportSkipAfterEof) sendHex(ZSKIP);
                result = kResultFileArrived;
                return Next::Done;
            case ZSKIP:
                result = kResultSkipped;
                return Next::Done;
            case ZNAK:
            case ZmTimedOut:
                if (!retry()) return failed(result);
                return Next::AskAgain;
            case ZFILE:
                // The sender has not heard our ZRPOS yet.
                zmReceiveData(buffer, kZmMaxSubpacket);
                if (!retry()) return failed(result);
                return Next::AskAgain;
            case ZmFailed:
                // After a ZRPOS the sender's stream goes on arriving until
                // it has seen it: as much as the line, the modems and the
                // kernel between hold, on sockets far more than the garbage
                // limit, with the ends of old frames and damaged headers in
                // it. Passing over it a while, without a new ZRPOS (each
                // one sets the sender back again), keeps one error from
                // using up the retries; silence then means the sender
                // waits for us.
                if ((z.garbageOverrun || awaitingAnswer) && ++overruns < kOverrunGrace) {
                    passing = true;
                    continue;
                }
                if (!retry()) return failed(result);
                resynchronise();
                return Next::AskAgain;
            default:
                return failed(result);
            }
        }
    }

    EngineResult receiveData() {
        retries = kRetries;
        errorCount = 0;
        lastRetryPosition = received;
        const int waited = z.receiveTimeout;
        z.receiveTimeout = std::min(waited, unitsForGarbage(4, kDataWaitUnits));
        EngineResult result = kResultFailed;
        for (;;) {
            askForPosition();
            Next next;
            do {
                next = readHeader(result);
            } while (next == Next::ReadHeader);
            if (next == Next::Done) break;
        }
        z.receiveTimeout = waited;
        return result;
    }

    // Cancels the sender and lets its last bytes go by, so that they do not
    // reach whatever reads the line after us.
    EngineResult failurePath() {
        zmCancel();
        const uint32_t deadline = hubDeadline(kDrainTicks);
        for (unsigned swallowed = 0; swallowed < kDrainLimit; ++swallowed) {
            if (!carrierPresent() || hubExpired(deadline) || hub.abortFlag) break;
            if (zmReadByte(kDrainReadUnits) == ZmTimedOut) break;
            hubIdlePoll();
        }
        if (carrierPresent()) zmCancel();
        return kResultFailed;
    }

    EngineResult run() {
        EngineResult result = kResultFailed;
        switch (invite()) {
        case Invitation::BatchOver:
            result = kResultEnd;
            break;
        case Invitation::Failed:
            result = failurePath();
            break;
        case Invitation::File:
            if (!openFile()) {
                result = failurePath();
                break;
            }
            result = receiveData();
            if (result == kResultFailed) result = failurePath();
            break;
        }
        if (file.isOpen() && !closeFile() && result != kResultFailed) result = kResultFailed;
        elapsedTime(1);
        return result;
    }
};

}  // namespace

EngineResult zmReceiveFile() {
    hub.skipRequested = false;
    zmResetFrameState();
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kZmMaxSubpacket + 1]);
    if (!buffer) return kResultFailed;
    logFacts.bytes = 0;
    logFacts.name[0] = 0;
    transferEvent::started(TransferDirection::Receive, 'Z');
    transferEvent::status(Msg::ZmRecvWaiting);
    if (!carrierPresent()) {
        transferEvent::status(Msg::ZmRecvLostCarrier);
        return kResultFailed;
    }
    std::unique_ptr<uint8_t[]> text(new (std::nothrow) uint8_t[2 * kZmMaxSubpacket + 2]);
    if (!text) return kResultFailed;
    Receiver receiver;
    receiver.buffer = buffer.get();
    receiver.text = std::move(text);
    return receiver.run();
}

}  // namespace pixvane
