// One 8250/16550 UART per COM port. The line side is a host Link with a
// buffer each way, so the link is read and written in large pieces while the
// program still sees a 16-byte FIFO (or the 8250's single holding register).
// Bytes are pulled from the link only when the receive FIFO has room, the
// receiver interrupt is on and RTS is up, and pushed only as far as the link
// accepts them: a fast far side meets back-pressure, and a driver's set-up
// ritual (which clears the FIFOs) finds nothing there to throw away.
//
// What the program sends is gathered into batches of up to kOutHold bytes
// (on a link that takes larger writes, up to Link::writeBatch while the link
// takes each batch whole: see hold_).
// A batch goes to the link when it is full, when the core's idle wait looks
// at the port (the program has nothing to do), and as soon as the program
// has stopped feeding the transmitter: a light service's worth of turns
// without a byte, where a port access is one turn, a software interrupt
// eight and a time-slice release a whole service's worth. So a sender that
// waits for its ring to drain or for an answer releases its slice and its
// bytes go out at once, while one that streams (or sends a byte per BIOS
// call) still writes whole batches. While the link refuses bytes the holding
// register stays full, so a sender fills its ring, waits, and sleeps in the
// idle wait until the link is writable again.
#include "pc/uart.h"

#include <poll.h>

#include <cstring>


namespace pc {

Uart* activeUarts[8] = {};
int activeUartCount = 0;

namespace {

constexpr size_t kInBufferSize = 64 * 1024;
constexpr unsigned kReadBackoff = 4096;     // port turns between reads that found nothing
constexpr unsigned kLinesEvery = 4096;      // port turns between modem-line reads
// The least write after which a link in Link::expectAnswers mode is watched
// for the far end's read (a 1K block; 128-byte ones leave it writable).
constexpr size_t kAnswerWaitLeast = 1024;
// An answer this long after the far end read the block comes from behind a
// slower line: its early wake only costs a wake-up. Then this many writes
// are not watched.
constexpr uint64_t kSlowAnswerNanos = 1'000'000;
constexpr unsigned kDrainSkip = 64;
}  // namespace

void Uart::slowTurn() {
    turns_ = 0;
    service(Service::Light);
}

namespace {

// Never destroyed: the UARTs outlive the core's own objects at exit (the
// links' descriptors and terminals are put back by an exit handler).
std::unique_ptr<Uart>* const uarts = new std::unique_ptr<Uart>[8];

void rebuildActive() {
    activeUartCount = 0;
    for (int i = 0; i < 8; ++i)
        if (uarts[i] && uarts[i]->link()) activeUarts[activeUartCount++] = uarts[i].get();
}

}  // namespace

Uart::Uart(int com, uint16_t base, int irq)
    : com_(com), base_(base), irq_(irq), sourceBit_(1u << (com - 1)) {
    writeWaiter_.uart = this;
    mapPorts(base_, 8, this);
    linesChanged();
}

Uart::~Uart() {
    if (link_) {
        removeWaitSource(this);
        removeWaitSource(&writeWaiter_);
    }
    if (picStaleUart == this) settleIrq();
    if (irqLevel_) picSetLine(irq_, sourceBit_, false);
    unmapPorts(this);
}

void Uart::relocate(uint16_t base, int irq) {
    if (picStaleUart == this) settleIrq();
    if (irqLevel_) picSetLine(irq_, sourceBit_, false);
    irqLevel_ = false;
    unmapPorts(this);
    base_ = base;
    irq_ = irq;
    mapPorts(base_, 8, this);
    updateIrq();
}

// What the program wrote has left it as far as it knows: give the link up to
// two seconds to take the rest before it goes.
void Uart::drainOutput() {
    if (!link_) return;
    if (!(mcr_ & 0x10)) moveTx();
    for (int waits = 0; outLen_ && !gone_ && waits < 200;) {
        size_t before = outLen_;
        flushOutput();
        if (!txCount_ || (mcr_ & 0x10)) moveTx();
        if (outLen_ && outLen_ == before) {
            pollfd p{link_->pollWriteFd(), POLLOUT, 0};
            if (p.fd < 0 || poll(&p, 1, 10) < 0) break;
            ++waits;
        }
    }
}

void Uart::attach(std::unique_ptr<Link> link) {
    drainOutput();
    if (link_) {
        removeWaitSource(this);
        removeWaitSource(&writeWaiter_);
    }
    link_ = std::move(link);
    gone_ = false;
    inHead_ = inLen_ = outHead_ = outLen_ = 0;
    readWait_ = linesWait_ = quiet_ = 0;
    blocked_ = fed_ = writable_ = answers_ = drainWait_ = pollInput_ = false;
    drainSkip_ = 0;
    missedAt_ = 0;
    if (link_) {
        inBuf_.resize(kInBufferSize);
        hold_ = kOutHold;
        outBuf_.resize(kOutHold);
        hostLines_ = link_->modemLines();
        if (uint32_t speed = link_->currentSpeed(); speed && speed <= 115200) {
            uint16_t d = uint16_t(115200u / speed);
            dll_ = uint8_t(d);
            dlm_ = uint8_t(d >> 8);
        }
        link_->setDtr(mcr_ & 1);
        link_->setRts(mcr_ & 2);
        addWaitSource(this);
        addWaitSource(&writeWaiter_);
    }
    rebuildActive();
    linesChanged();
}

// ------------------------------------------------------------ registers

// The changes made since the controllers last saw the line, as they would
// have seen them one by one: a rise latches the request and a fall withdraws
// it, and with no other source changing meanwhile (they settle this first),
// a fall, a rise and the level now do the same to the request register.
void Uart::settleIrq() {
    picStaleUart = nullptr;
    if (irqRose_) {
        irqRose_ = false;
        irqLevel_ = irqWanted();
        if (irqTold_) picSetLine(irq_, sourceBit_, false);
        picSetLine(irq_, sourceBit_, true);
    }
    picSetLine(irq_, sourceBit_, irqLevel_);
}

uint8_t Uart::lsr() const {
    uint8_t v = 0;
    if (rxCount_) v |= 0x01;
    if (overrun_) v |= 0x02;
    // The transmitter is empty once the link has taken every byte: what
    // waits in the line-side buffer is still being shifted out.
    if (txCount_ == 0) v |= outLen_ ? 0x20 : 0x60;
    return v;
}


void Uart::pushRx(uint8_t byte) {
    unsigned cap = fifoOn_ ? 16 : 1;
    if (rxCount_ >= cap) {
        overrun_ = true;
        return;
    }
    rxFifo_[(rxHead_ + rxCount_) & 15] = byte;
    ++rxCount_;
}

uint8_t Uart::in(uint16_t port) {
    turn();
    uint8_t v = 0xFF;
    switch (port - base_) {
    case 0:
        if (lcr_ & 0x80) return dll_;
        v = 0;
        if (rxCount_) {
            v = rxFifo_[rxHead_];
            rxHead_ = (rxHead_ + 1) & 15;
            // Streaming: the byte read is replaced by the next one from the
            // line side, the FIFO level and so the IRQ stay as they were.
            if (inLen_ > 1 && fifoOn_ && (ier_ & 1) && (mcr_ & 0x12) == 0x02) {
                rxFifo_[(rxHead_ + rxCount_ - 1) & 15] = inBuf_[inHead_++];
                --inLen_;
                return v;
            }
            --rxCount_;
            // Refill at once: a real FIFO keeps filling while the routine reads.
            if (inLen_) moveRx();
            else if (link_ && !gone_ && !readWait_) {
                tryRead();
                moveRx();
            }
            if (gone_ && !inLen_ && !rxCount_) linesChanged();  // the last byte is read: the carrier goes
        }
        break;
    case 1:
        return (lcr_ & 0x80) ? dlm_ : ier_;
    case 2:
        v = iir();
        if ((v & 0x0F) == 0x02) thrInterrupt_ = false;
        break;
    case 3:
        return lcr_;
    case 4:
        return mcr_;
    case 5:
        if (txCount_) moveTx();
        v = lsr();
        if (!overrun_) return v;  // nothing changes: no need to look at the IRQ
        overrun_ = false;
        break;
    case 6:
        linesAsked_ = true;
        v = uint8_t(msrLines_ | msrDelta_);
        msrDelta_ = 0;
        break;
    case 7:
        return scr_;
    }
    updateIrq();
    return v;
}

void Uart::out(uint16_t port, uint8_t value) {
    turn();
    switch (port - base_) {
    case 0:
        if (lcr_ & 0x80) {
            dll_ = value;
            return;
        }
        if (!txCount_ && link_ && !(mcr_ & 0x10) && outputHasRoom()) {
            // The usual case: the line side takes the byte at once and the
            // holding register is empty again.
            outBuf_[outHead_ + outLen_++] = value;
            fed_ = true;
            if (outLen_ >= hold_ && !blocked_) flushOutput();
            if (!thrInterrupt_) {
                thrInterrupt_ = true;
                updateIrq();
            }
            return;
        }
        if (mcr_ & 0x10) {
            pushRx(value);
        } else if (txCount_ < (fifoOn_ ? 16u : 1u)) {
            txFifo_[(txHead_ + txCount_) & 15] = value;
            ++txCount_;
        }
        thrInterrupt_ = false;
        if (link_) moveTx();  // the line side takes it at once when it has room
        break;
    case 1:
        if (lcr_ & 0x80) {
            dlm_ = value;
            return;
        }
        writeIer(value);
        break;
    case 2: {
        if (!fifoFitted_) return;
        bool on = value & 1;
        if (on != fifoOn_ || (value & 2)) {
            rxCount_ = rxHead_ = 0;
            overrun_ = false;
            if (gone_) linesChanged();
        }
        if (on != fifoOn_ || (value & 4)) {
            txCount_ = txHead_ = 0;
            thrInterrupt_ = (ier_ & 2) != 0;
        }
        fifoOn_ = on;
        fcr_ = on ? (value & 0xC0) : 0;
        break;
    }
    case 3: {
        uint8_t old = lcr_;
        lcr_ = value;
        if (link_ && (old & 0x80) && !(value & 0x80)) {
            uint16_t d = divisor();
            if (d) link_->setSpeed(115200u / d);
        }
        if (link_ && ((old ^ value) & 0x40)) link_->setBreak(value & 0x40);
        break;
    }
    case 4: {
        uint8_t old = mcr_;
        mcr_ = value & 0x1F;
        if (link_ && ((old ^ mcr_) & 1)) link_->setDtr(mcr_ & 1);
        if (link_ && ((old ^ mcr_) & 2)) link_->setRts(mcr_ & 2);
        if ((old ^ mcr_) & 0x1F) linesChanged();
        if ((old ^ mcr_) & 0x12) moveRx();
        break;
    }
    case 7:
        scr_ = value;
        return;
    default:
        return;
    }
    updateIrq();
}

ModemLines Uart::lines() const {
    linesAsked_ = true;
    ModemLines l;
    // A far side that went away takes the carrier once the program has read
    // all it sent: a driver that looks at the modem status between two reads
    // of the FIFO must not see the hang-up ahead of the last bytes. Bytes
    // left in the FIFO with the receive interrupt off are nobody's to read.
    if (!link_ || (gone_ && inLen_ == 0 && (rxCount_ == 0 || !(ier_ & 1)))) {
        l.dcd = l.cts = l.dsr = l.ri = false;
        return l;
    }
    return hostLines_;
}

void Uart::linesChanged() {
    uint8_t now;
    if (mcr_ & 0x10) {
        now = uint8_t(((mcr_ & 2) ? 0x10 : 0) | ((mcr_ & 1) ? 0x20 : 0) |
                      ((mcr_ & 4) ? 0x40 : 0) | ((mcr_ & 8) ? 0x80 : 0));
    } else {
        ModemLines l = lines();
        now = uint8_t((l.cts ? 0x10 : 0) | (l.dsr ? 0x20 : 0) | (l.ri ? 0x40 : 0) |
                      (l.dcd ? 0x80 : 0));
    }
    uint8_t changed = now ^ msrLines_;
    if (changed) {
        if (changed & 0x10) msrDelta_ |= 0x01;
        if (changed & 0x20) msrDelta_ |= 0x02;
        if ((changed & 0x40) && !(now & 0x40)) msrDelta_ |= 0x04;
        if (changed & 0x80) msrDelta_ |= 0x08;
        msrLines_ = now;
    }
    updateIrq();
}

void Uart::refreshModemLines(const ModemLines& l) {
    if (l.dcd != hostLines_.dcd || l.cts != hostLines_.cts || l.dsr != hostLines_.dsr ||
        l.ri != hostLines_.ri) {
        hostLines_ = l;
        linesChanged();
    }
}

// ------------------------------------------------------------ line side
//
// Reads are rationed: a port access counts one turn, a full service (each
// software interrupt, each time-slice release) eight. The link is read again
// at once while it delivers, and after a read that found nothing only when
// enough turns have passed. When the core's idle wait looks at us
// (ready/pollFd) the program has nothing to do, so the next full service
// reads without waiting for its turn. Writes are not rationed by turns: see
// the top of this file.

void Uart::tryRead() {
    long n = link_->read(inBuf_.data(), inBuf_.size());
    if (n > 0) {
        inHead_ = 0;
        inLen_ = size_t(n);
        // A read that brought less than it asked for emptied the link just
        // now: the next one waits for the idle wait's poll to say there is
        // more (or for its turns), instead of finding nothing. One that
        // filled the buffer may have left more behind and reads again at once.
        readWait_ = size_t(n) < inBuf_.size() ? kReadBackoff : 0;
        noteActivity();
    } else if (n < 0) {
        gone_ = true;
        linesChanged();
    } else {
        readWait_ = kReadBackoff;
    }
}

// The far side is taken to honour RTS like a modem under hardware flow
// control: while RTS is down its bytes wait in the link instead of being
// pulled in and dropped by a full ring.
void Uart::moveRx() {
    if (!inLen_ || (ier_ & 1) == 0 || (mcr_ & 0x12) != 0x02) return;
    unsigned cap = fifoOn_ ? 16 : 1;
    if (rxCount_ >= cap) return;
    unsigned room = cap - rxCount_;
    size_t n = inLen_ < room ? inLen_ : room;
    for (size_t i = 0; i < n; ++i) rxFifo_[(rxHead_ + rxCount_ + i) & 15] = inBuf_[inHead_ + i];
    rxCount_ += unsigned(n);
    inHead_ += n;
    inLen_ -= n;
    if (!inLen_ && gone_) linesChanged();  // the last byte is in: lines() says when the carrier goes
    updateIrq();
}

// Compacts after a short write, so the room is all in one piece at the end.
bool Uart::outputHasRoom() {
    if (outLen_ >= hold_) return false;
    if (outHead_) {
        std::memmove(outBuf_.data(), outBuf_.data() + outHead_, outLen_);
        outHead_ = 0;
    }
    return true;
}

// The FIFO empties into the output buffer as far as it has room; a full
// buffer is offered to the link first.
void Uart::moveTx() {
    if (!txCount_ || (mcr_ & 0x10)) return;
    for (int pass = 0; pass < 2 && txCount_; ++pass) {
        // A link that refused the last write is tried again by service().
        if (!outputHasRoom()) {
            if (blocked_) break;
            flushOutput();
            if (!outputHasRoom()) break;
        }
        size_t room = hold_ - outLen_;
        unsigned n = txCount_ < room ? txCount_ : unsigned(room);
        uint8_t* dst = outBuf_.data() + outHead_ + outLen_;
        for (unsigned i = 0; i < n; ++i) dst[i] = txFifo_[(txHead_ + i) & 15];
        txHead_ = (txHead_ + n) & 15;
        txCount_ -= n;
        outLen_ += n;
        fed_ = true;
    }
    if (outLen_ >= hold_ && !blocked_) flushOutput();
    if (!txCount_) {
        thrInterrupt_ = true;
        updateIrq();
    }
}

void Uart::flushOutput() {
    // A link that calls back into the machine while it writes (an
    // in-process peer) must not be handed the same bytes again.
    if (!outLen_ || writing_) return;
    if (gone_) {
        outHead_ = outLen_ = 0;  // nobody to hear it
        return;
    }
    writing_ = true;
    const size_t offered = outLen_;
    long n = link_->write(outBuf_.data() + outHead_, outLen_);
    writing_ = false;
    if (n > 0) {
        // A short piece leaves even the least send buffer writable: no
        // wait would come of it.
        drainWait_ = false;
        missedAt_ = 0;
        if (answers_ && size_t(n) >= kAnswerWaitLeast) {
            if (drainSkip_) --drainSkip_;
            else drainWait_ = true;
        }
        outHead_ += size_t(n);
        outLen_ -= size_t(n);
        if (!outLen_) outHead_ = 0;
        // A short write means the link is full: the idle wait watches for
        // it to take more.
        blocked_ = outLen_ != 0;
        if (blocked_) hold_ = kOutHold;
        else if (offered >= hold_) growHold();
        noteActivity();
    } else if (n == 0) {
        blocked_ = true;
        hold_ = kOutHold;
    } else {
        gone_ = true;
        outHead_ = outLen_ = 0;
        linesChanged();
    }
}

void Uart::growHold() {
    const size_t most = std::max(kOutHold, link_->writeBatch());
    hold_ = std::min(hold_ * 2, most);
    // Sized once for the largest batch: no trail of smaller buffers left
    // behind in the heap.
    if (outBuf_.size() < hold_) outBuf_.resize(most);
}

size_t Uart::outputRoom() const { return link_ && outLen_ < hold_ ? hold_ - outLen_ : 0; }

size_t Uart::giveOutput(const uint8_t* buffer, size_t count) {
    if (!link_) return 0;
    size_t given = 0;
    // A piece larger than the room left goes in two: the first fills the
    // batch, which goes to the link, and the rest takes the room it left.
    for (int pass = 0; pass < 2 && given < count; ++pass) {
        // A link that refused the last write is tried again by service().
        if (!outputHasRoom()) {
            if (blocked_) break;
            flushOutput();
            if (!outputHasRoom()) break;
        }
        size_t room = hold_ - outLen_;
        size_t n = count - given < room ? count - given : room;
        std::memcpy(outBuf_.data() + outHead_ + outLen_, buffer + given, n);
        outLen_ += n;
        given += n;
        fed_ = true;
        if (outLen_ >= hold_ && !blocked_) flushOutput();
    }
    return given;
}

bool Uart::inputWaiting() {
    if (!link_) return false;
    if (!inLen_ && !gone_ && !readWait_) tryRead();
    return inLen_ != 0;
}

size_t Uart::takeInput(uint8_t* buffer, size_t max) {
    if (!inputWaiting()) return 0;
    size_t n = inLen_ < max ? inLen_ : max;
    std::memcpy(buffer, inBuf_.data() + inHead_, n);
    noteActivity();
    inHead_ += n;
    inLen_ -= n;
    if (!inLen_ && gone_) linesChanged();
    return n;
}

void Uart::purgeLineInput() {
    inHead_ = inLen_ = 0;
    if (gone_) linesChanged();
}

void Uart::purgeLineOutput() { outHead_ = outLen_ = 0; }

// A link that refused bytes and can say when it takes more (its write
// descriptor, or a paced link's time of room) is tried again once the idle
// wait has found so: before that a write would find it full, or take the
// byte or two that the pacing has let through since.
bool Uart::linkMayTakeMore() const {
    const uint64_t room = blocked_ && !writable_ ? link_->writeRoomInNanos() : 0;
    return room == 0 || (room == kNoWake && link_->pollWriteFd() < 0);
}

void Uart::pushOutput() {
    if (!link_) return;
    moveTx();
    if (outLen_ && linkMayTakeMore()) {
        writable_ = false;
        flushOutput();
        moveTx();  // the FIFO may have waited for room
    }
}

void Uart::expectAnswers(bool on) {
    answers_ = link_ && link_->expectAnswers(on);
    if (!answers_) drainWait_ = false;
}

void Uart::service(Service kind) {
    if (!link_) return;
    const unsigned step = kind == Service::Light ? kTurnsPerService : 8;
    const bool idle = kind != Service::Light && idle_;
    if (idle) idle_ = false;
    moveTx();
    if (fed_) {
        fed_ = false;
        quiet_ = 0;
    } else if (quiet_ < kTurnsPerService) {
        quiet_ += kind == Service::Call ? 8 : kTurnsPerService;
    }
    if (outLen_ && (idle || quiet_ >= kTurnsPerService) && linkMayTakeMore()) {
        writable_ = false;
        flushOutput();
        moveTx();  // the FIFO may have waited for room
    }
    if (!inLen_ && !gone_) {
        if (pollQuiet_) readWait_ = kReadBackoff;  // the poll just said there is nothing
        else if (idle || readWait_ <= step) tryRead();
        else readWait_ -= step;
    }
    pollQuiet_ = false;
    moveRx();
    linesWait_ += step;
    if (idle || linesWait_ >= kLinesEvery) {
        linesWait_ = 0;
        if (!gone_) refreshModemLines(link_->modemLines());
    }
}

// A descriptor with nothing asked of it is left out: poll() would still
// report its hang-up over and over.
int Uart::pollFd() const {
    idle_ = true;
    return link_ && pollEvents() ? link_->pollFd() : -1;
}

short Uart::pollEvents() const {
    short events = 0;
    if (link_ && !gone_ && inLen_ == 0) events |= POLLIN;
    if (link_ && (outLen_ || drainWait_) && !gone_ && link_->pollWriteFd() == link_->pollFd()) events |= POLLOUT;
    return events;
}

bool Uart::ready() const {
    idle_ = true;
    if (!link_) return false;
    if (inLen_ && (ier_ & 1) && (mcr_ & 0x12) == 0x02 && rxCount_ < (fifoOn_ ? 16u : 1u)) return true;
    if (txCount_ && !(mcr_ & 0x10) && outLen_ < hold_) return true;
    if (outLen_ && !blocked_ && !gone_) return true;  // written at the next service
    return link_->ready();
}

// The far end has read our last write while we wait for its answer: the
// wake counts as activity, so that the next wait (which the answer may
// already end) still watches the port. When the answer did not come with
// the wake and then came much later (a relay that reads at once with a paced
// line behind it), the wake was one too many: the next writes are not
// watched.
void Uart::drained(bool answered) {
    if (drainWait_) {
        noteActivity();
        if (!answered) missedAt_ = nowNanos();
    }
    drainWait_ = false;
}

void Uart::polled(short revents) {
    pollInput_ = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (pollInput_ && missedAt_) {
        if (nowNanos() - missedAt_ > kSlowAnswerNanos) drainSkip_ = kDrainSkip;
        missedAt_ = 0;
    }
    if (revents & (POLLOUT | POLLHUP | POLLERR)) {
        writable_ = true;
        drained(pollInput_);
    }
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        readWait_ = 0;
        pollQuiet_ = false;
    } else {
        pollQuiet_ = (pollEvents() & POLLIN) != 0;
    }
}

// What no descriptor tells: room that a paced link makes as time passes (or
// that a link without a write descriptor may have made by the next tick),
// and the carrier of a link that raises no event when it drops, looked at
// once a tick while the program watches the lines (it read them since the
// last idle wait, or takes their interrupt).
uint64_t Uart::wakeAt(uint64_t now, uint64_t nextTick) const {
    const bool watched = linesAsked_ || (ier_ & 8);
    linesAsked_ = false;
    if (!link_ || gone_) return kNoWake;
    uint64_t at = kNoWake;
    if (outLen_ && blocked_ && link_->pollWriteFd() < 0) {
        const uint64_t in = link_->writeRoomInNanos();
        at = in == kNoWake ? nextTick : now + in;
    }
    if (watched && !link_->tellsHangUp()) at = std::min(at, nextTick);
    return at;
}

int Uart::WriteWait::pollFd() const {
    uart->idle_ = true;
    if (!uart->link_ || !(uart->outLen_ || uart->drainWait_) || uart->gone_ ||
        uart->link_->pollWriteFd() == uart->link_->pollFd())
        return -1;
    return uart->link_->pollWriteFd();
}

short Uart::WriteWait::pollEvents() const { return uart->outLen_ || uart->drainWait_ ? POLLOUT : 0; }

void Uart::WriteWait::polled(short revents) {
    // The port's own descriptor, polled in the same wait, said whether the
    // answer has come.
    if (revents & (POLLOUT | POLLHUP | POLLERR)) {
        uart->writable_ = true;
        uart->drained(uart->pollInput_);
    }
    uart->pollInput_ = false;
}

// ------------------------------------------------------------ the set

Uart* existingUart(int com) {
    if (com < 1 || com > 8) return nullptr;
    return uarts[com - 1].get();
}

namespace {
// Where the cards sit: the usual COM1-4 addresses and the extended ones.
// The program places them as its own port table says.
struct ComPlace { uint16_t base; int irq; };
ComPlace comPlaces[8] = {
    {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}, {0x3220, 3}, {0x3228, 3}, {0x4220, 3}, {0x4228, 3},
};
}  // namespace

void placeComPort(int com, uint16_t base, int irq) {
    if (com < 1 || com > 8) return;
    comPlaces[com - 1] = ComPlace{base, irq};
}

Uart* uartFor(int com) {
    if (com < 1 || com > 8) return nullptr;
    const ComPlace& entry = comPlaces[com - 1];
    auto& u = uarts[com - 1];
    if (!u) {
        installSerialServices();
        u = std::make_unique<Uart>(com, entry.base, entry.irq);
    } else if (u->base() != entry.base || u->irq() != entry.irq) {
        u->relocate(entry.base, entry.irq);
    }
    return u.get();
}

void serviceUarts(Uart::Service kind) {
    for (int i = 0; i < activeUartCount; ++i) activeUarts[i]->service(kind);
}

void resetSerialHardware() {
    for (int i = 0; i < 8; ++i) uarts[i].reset();
    rebuildActive();
    picReset();
}

}  // namespace pc
