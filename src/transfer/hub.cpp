#include "transfer/hub.h"

#include <cctype>
#include <cstring>

#include "common/messages.h"
#include "common/settings.h"
#include "gif/viewer.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "screen/status_panel.h"
#include "serial/comm.h"
#include "serial/timing.h"
#include "transfer/log.h"
#include "transfer/zm_options.h"

namespace pixvane {

namespace {

constexpr unsigned kFeedPiece = 256;

HubNoByte noByte = HubNoByte::TimedOut;

// Ticks (18.2 a second).
constexpr uint32_t kUartSettleTicks = 2;      // the UART's FIFO shifting out at 2400 bps
constexpr uint32_t kBlockFinishTicks = 91;    // about five seconds for a block on its way
constexpr uint32_t kAnswerTicks = 36;         // about two seconds for the receiver's answer

// A quiet line: `byteTimes` byte times at the line's speed, at most a tick.
uint64_t quietNanos(unsigned byteTimes) {
    const uint64_t tick = pc::nanosForTicks(1);
    const uint64_t span = line.speed ? uint64_t(byteTimes) * 10'000'000'000ull / line.speed : tick;
    return span < tick ? span : tick;
}
// The drain's look for a peer still sending, as the receivers' after an EOT.
constexpr unsigned kDrainQuietByteTimes = 32;

char upper(char c) { return char(std::toupper((unsigned char)c)); }

void copyUpper(char* to, size_t room, const char* from) {
    size_t i = 0;
    for (; from[i] && i + 1 < room; ++i) to[i] = upper(from[i]);
    to[i] = 0;
}

// The key letters are the first characters of the legend texts.
char keyLetter(Msg id) { return upper(msg(id)[0]); }

void handleKey(uint16_t code) {
    const bool viewing = settings.viewCommand;
    if (code == pc::kKeyShiftF8 && !viewing && (pc::shiftState() & 3) == 3) {
        hub.reportSkipToggle = !hub.reportSkipToggle;
        if (hub.reportSkipToggle) {
            zmApplyOptions("za");
            pc::beep(250, 5);
        } else {
            zmApplyOptions("z");
        }
        return;
    }
    const char c = upper(char(code & 0xFF));
    if (c == 0) return;
    // Ctrl-C is what users of other transfer programs press first; with the
    // terminal raw it arrives as a key, never as a signal.
    if (c == 0x1B || c == 0x03) {
        hub.abortFlag = 1;
    } else if (c == ' ') {
        hub.continueFlag = 1;
    } else if (c == keyLetter(Msg::KeySkipFile)) {
        zmApplyOptions("s");
    } else if (viewing) {
        return;
    } else if (c == keyLetter(Msg::KeyResumeAborted)) {
        settings.resume = !settings.resume;
        zmApplyOptions(settings.resume ? "r" : "R");
        showSettings();
    } else if (c == keyLetter(Msg::KeyDeleteReceived)) {
        settings.deleteReceived = !settings.deleteReceived;
        showSettings();
    } else if (c == keyLetter(Msg::KeyKeepPartial)) {
        settings.keepPartial = !settings.keepPartial;
        showSettings();
    }
}

}  // namespace

void hubSendByte(uint8_t byte) {
    if (pc::traceActive()) pc::traceLineByte('S', byte);
    writeByte(byte);
    if (line.connection == Connection::Bios) {
        if (hub.biosSendCounter-- == 0) {
            hub.biosSendCounter = 2;
            hubIdlePoll();
        }
    }
}

void hubSendBytes(const uint8_t* data, size_t count) {
    if (line.connection == Connection::Bios) {
        for (size_t i = 0; i < count; ++i) hubSendByte(data[i]);
        return;
    }
    if (pc::traceActive())
        for (size_t i = 0; i < count; ++i) pc::traceLineByte('S', data[i]);
    writeBytes(data, count);
}

void hubPushOutput() { pushLineOutput(); }
void hubExpectAnswers(bool on) { lineExpectsAnswers(on); }

namespace {
int receiveByte(uint32_t ticks, HubLineEnd end);
}  // namespace

int hubReceiveByte(uint32_t ticks, HubLineEnd end) {
    const int c = receiveByte(ticks, end);
    if (c >= 0 && pc::traceActive()) pc::traceLineByte('R', uint8_t(c));
    return c;
}

namespace {

// What hubExpired says of a deadline `left` ticks after the count last read.
bool expiredWithLeft(int32_t left) {
    if (left < 0) return true;
    pc::idleMaySleepTicks(uint32_t(left) + 1);
    return false;
}

// What ends a wait before its time besides a byte: the carrier going (with
// AlsoHangUp, the link's end too), and the user's abort, which the idle poll
// finds. Each says so in noByte.
bool carrierGone(HubLineEnd end) {
    if (carrierPresent() && !(end == HubLineEnd::AlsoHangUp && pc::comLinkHungUp(settings.port))) return false;
    noByte = HubNoByte::CarrierLost;
    return true;
}

bool abortedAfterPoll() {
    hubIdlePoll();
    // Esc should not have to wait out a long byte time-out.
    if (!hub.abortFlag) return false;
    noByte = HubNoByte::Aborted;
    return true;
}

int receiveByte(uint32_t ticks, HubLineEnd end) {
    uint8_t byte;
    if (readByte(&byte)) return byte;
    noByte = HubNoByte::TimedOut;
    if (ticks == 0) return readByte(&byte) ? byte : -1;
    const uint32_t deadline = hubDeadline(ticks);
    // The first look at the deadline takes the reading that set it: nothing
    // in between sleeps, and the look after the poll reads the clock again.
    bool justSet = true;
    do {
        for (int i = 0; i < 3; ++i)
            if (readByte(&byte)) return byte;
        if (carrierGone(end)) return -1;
        // Only a byte, a key or the carrier ends the wait before its time.
        if (justSet ? expiredWithLeft(int32_t(ticks)) : hubExpired(deadline)) break;
        justSet = false;
        if (abortedAfterPoll()) return -1;
    } while (!hubExpired(deadline));
    return -1;
}

}  // namespace

int hubReceiveByteWithin(unsigned byteTimes) {
    if (const int c = hubReceiveByte(0); c >= 0) return c;
    const uint64_t until = pc::nowNanos() + quietNanos(byteTimes);
    // The idle wait sleeps to the next tick unless something is due before.
    pc::scheduleAt(until, [] {});
    for (;;) {
        if (carrierGone(HubLineEnd::AtCarrierLoss) || abortedAfterPoll()) return -1;
        if (const int c = hubReceiveByte(0); c >= 0) return c;
        if (pc::nowNanos() >= until) return -1;
    }
}

HubNoByte hubWhyNoByte() { return noByte; }

HubOutputWatch::HubOutputWatch() : pending_(txPending()), deadline_(hubDeadline(kHubLineHeldTicks)) {}

bool HubOutputWatch::held() {
    const uint16_t now = txPending();
    const bool moved = now == 0 || now < pending_;
    if (moved) deadline_ = hubDeadline(kHubLineHeldTicks);
    pending_ = now;
    if (now == 0) return false;
    // A minute begun by this very reading has not passed.
    return moved ? expiredWithLeft(int32_t(kHubLineHeldTicks)) : hubExpired(deadline_);
}

size_t hubPeekReceived(const uint8_t** bytes) { return peekInput(bytes); }

void hubTakeReceived(size_t count) {
    if (pc::traceActive()) {
        const uint8_t* bytes;
        const size_t there = peekInput(&bytes);
        for (size_t i = 0; i < count && i < there; ++i) pc::traceLineByte('R', bytes[i]);
    }
    takeInput(count);
}

void hubDrainOutput(uint32_t ticks) {
    // After a hang-up nothing more leaves the line: no wait for it.
    if (!carrierPresent()) return;
    const uint32_t deadline = hubDeadline(ticks);
    // Not the idle poll: after an abort it returns at once and would spin.
    while (txPending() > 0 && carrierPresent() && !hubExpired(deadline)) releaseTimeSlice();
    // The UART's own FIFO still has to shift out: at 2400 bps that is more
    // than a tick. Its status says when it has. A peer that is still
    // sending has not acted on what we sent yet (a cancel in the middle of
    // its stream): it gets the whole time before the line may close.
    // Bytes that lie in the receive ring with nothing more behind them for
    // a moment are an answer already given (the next file's request), not a
    // stream: they do not hold the drain (a full ring is input held back).
    // No event says the far end has read what the host side holds: this
    // wait looks once a tick.
    const uint32_t settled = hubDeadline(kUartSettleTicks);
    uint16_t seen = 0;
    uint64_t quietAt = 0;
    while (carrierPresent() && int32_t(tickCount()) <= int32_t(settled)) {
        const uint16_t waiting = rxAvailable();
        if (waiting != seen) {
            seen = waiting;
            quietAt = pc::nowNanos() + quietNanos(kDrainQuietByteTimes);
            pc::scheduleAt(quietAt, [] {});  // the idle wait wakes when it ends
        }
        const bool arriving = waiting >= kRxRingSize || (waiting > 0 && pc::nowNanos() < quietAt);
        if (transmitterEmpty() && !arriving) return;
        pc::idleMaySleepTicks(1);  // whatever deadline is still about
        releaseTimeSlice();
    }
}

void hubCancelPeer(bool letBlockFinish, std::span<const uint8_t> sequence) {
    if (letBlockFinish) {
        const uint32_t deadline = hubDeadline(kBlockFinishTicks);
        while (txPending() > 0 && carrierPresent() && !hubExpired(deadline)) releaseTimeSlice();
        // Some receivers clear their input after a block: the cancel goes
        // once it has answered (or after about two seconds).
        const uint32_t answered = hubDeadline(kAnswerTicks);
        while (rxAvailable() == 0 && carrierPresent() && !hubExpired(answered)) releaseTimeSlice();
    }
    // A purge also drops what the UART still holds: only when the block
    // could not finish (or nothing but answers is queued).
    if (!letBlockFinish || txPending() > 0) purgeOutput();
    PC_TRACE_EVENT("cancel: %zu bytes", sequence.size());
    for (const uint8_t byte : sequence) hubSendByte(byte);
}

bool hubKeyCheck() {
    if (hub.abortFlag) return true;
    hub.idleFlag = 0;
    hubIdlePoll();
    hub.idleFlag = 1;
    return hub.abortFlag != 0;
}

bool hubAbortCheck() {
    if (hubKeyCheck()) return true;
    if (rxAvailable() < 8) hubIdlePoll();
    return hub.abortFlag != 0;
}

void hubIdlePoll() {
    while (pc::keyWaiting()) handleKey(pc::readKey());
    // SIGTERM and SIGHUP end a transfer the way Esc does.
    if (pc::abortSignalled()) hub.abortFlag = 1;
    if (hub.abortFlag) return;

    if (hub.localFile && hub.viewingFlag) {
        uint8_t piece[kFeedPiece];
        const size_t got = std::fread(piece, 1, sizeof piece, hub.localFile);
        if (got > 0)
            hubFeedViewer(piece, unsigned(got));
        else
            hub.viewingFlag = 0;
    }
    if (hub.localFile && !hub.viewingFlag) hubCloseLocalFile();
    // Bytes already in the receive ring are what the engine takes next
    // (a loop that looks at the keys before it reads): no deadline of its
    // holds the slice longer than a tick.
    if (line.open && rxAvailable() > 0) pc::idleMaySleepTicks(1);
    idleStep(hub.idleFlag);
}

uint32_t hubDeadline(uint32_t ticks) { return tickCount() + ticks; }

// A deadline that has not passed is one the caller waits on: nothing it
// waits for comes with time before the deadline ends, so the next idle wait
// may sleep that long (bytes, keys and signals still wake it at once).
bool hubExpired(uint32_t deadline) { return expiredWithLeft(int32_t(deadline - tickCount())); }

void hubWaitTenths(int16_t tenths) {
    if (tenths <= 0) {
        hubIdlePoll();
        return;
    }
    const uint32_t deadline = tickCount() + uint32_t(2 * tenths - (tenths >> 2) + (tenths >> 4));
    // The wait ends when the tick `deadline` begins.
    auto allowed = [deadline] {
        const int32_t left = int32_t(deadline - tickCount());
        if (left > 0) pc::idleMaySleepTicks(uint32_t(left));
        return left > 0;
    };
    if (tenths > 3 && multitaskerVersion() != 0 && allowed()) releaseTimeSlice();
    while (allowed()) hubIdlePoll();
}

void hubFileStarted(char direction, const char* path, uint32_t offset) {
    direction = upper(direction);
    copyUpper(hub.currentPath, sizeof hub.currentPath, path ? path : "");
    hub.currentFile = path ? path : "";
    hub.currentFileGone = false;
    hub.currentDirection = direction;
    if (!hub.viewingFlag) return;
    if (direction == 'S') {
        hubCloseLocalFile();
        hub.localFile = pc::dosOpen(path, "rb");
        if (!hub.localFile) hub.viewingFlag = 0;
    } else if (direction == 'R' && offset != 0 && settings.gifRecovery) {
        std::FILE* f = pc::dosOpen(path, "rb");
        if (!f) {
            hub.viewingFlag = 0;
            return;
        }
        uint8_t piece[kFeedPiece];
        size_t got;
        while (hub.viewingFlag && (got = std::fread(piece, 1, sizeof piece, f)) > 0)
            hubFeedViewer(piece, unsigned(got));
        pc::dosClose(f);
    }
}

void hubDataArrived(const uint8_t* data, unsigned count, int phase) {
    if (!settings.slowHandshake) {
        if (phase == 0) hubFeedViewer(data, count);
        return;
    }
    if (phase == 1) {
        throttleInput();
        const uint32_t before = tickCount();
        hubFeedViewer(data, count);
        // Drawing took no time worth a tick: give the sender 50 ms to
        // notice the hold.
        if (tickCount() == before) {
            const uint64_t until = pc::nowNanos() + 50'000'000ull;
            const bool multitasker = multitaskerVersion() != 0;
            while (pc::nowNanos() < until) {
                pc::idleMaySleepUntil(until);
                if (multitasker) releaseTimeSlice();
            }
        }
    } else {
        resumeInput();
    }
}

void hubFeedViewer(const uint8_t* data, unsigned count) {
    if (fittedView && hub.viewingFlag && count != 0)
        hub.viewingFlag = int16_t(viewerFeed(data, count) ? 1 : 0);
}

void hubCloseLocalFile() {
    if (hub.localFile) {
        pc::dosClose(hub.localFile);
        hub.localFile = nullptr;
    }
}

}  // namespace pixvane
