// The serial hardware of the virtual PC: the two 8259 interrupt controllers
// and one 8250/16550 UART per COM port whose line side is a host Link.
// Everything runs on the program's one thread: devices are serviced at each
// port access (cheaply, without system calls unless buffers need it) and at
// each serviceHardware() (the core's idle step), and an IRQ the controllers
// let through runs its installed vector the next time interrupts are on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pc/machine.h"

namespace pc {

// ------------------------------------------------------------------ 8259
// Vector bases as the PC BIOS programs them.
constexpr int kMasterVectorBase = 0x08;
constexpr int kSlaveVectorBase = 0x70;

// Runs pending interrupt routines while interrupts are enabled.
void picDeliver();
uint8_t picMask(bool slave);          // current mask register (tests)
uint8_t picInService(bool slave);     // in-service register (tests)
void picReset();                      // power-on state (tests)
extern bool picRequestPending;        // cheap check for the port path

// The controllers' inputs: the asserting sources of each IRQ line and the
// two request registers, here so that a UART's interrupt line, which its
// receive routine drops and raises every 25 bytes, changes them inline.
extern uint32_t picLines[16];
extern uint8_t picRequests[2];        // master, slave
extern bool interruptFlag;            // the virtual CPU's (interruptsEnabled())
void picRecompute();                  // works out picRequestPending
// A change made while the CPU takes no interrupts (an interrupt routine's
// IER toggle and EOI, every few bytes) cannot be acted on before the flag
// comes back on, and every place that turns it on calls picDeliver, which
// chooses from the registers themselves. So the flag is left raised as "look
// again" and the summary is worked out there, once, instead of at each write.
inline void picChanged() {
    if (interruptFlag) picRecompute();
    else picRequestPending = true;
}
// Drives IRQ `irq` (0-15) from `source` (a bit per device sharing the line).
// A rising line latches the request; a line that falls before the request
// was taken withdraws it.
inline void picSetLine(int irq, uint32_t sourceBit, bool level) {
    uint32_t& line = picLines[irq & 15];
    const bool was = line != 0;
    line = level ? line | sourceBit : line & ~sourceBit;
    const bool now = line != 0;
    if (now == was) return;
    uint8_t& requests = picRequests[irq >= 8 ? 1 : 0];
    const uint8_t bit = uint8_t(1u << (irq & 7));
    requests = now ? uint8_t(requests | bit) : uint8_t(requests & ~bit);
    picChanged();
}
// Sets the virtual CPU's interrupt flag, returning the old one (the entry
// and IRET of an interrupt routine).
bool exchangeInterruptFlag(bool on);

// A UART whose interrupt line changed while the CPU took no interrupts and
// which has not told the controllers yet (see Uart::updateIrq), or null.
// Nothing can see the line before interrupts come back on, a controller
// register is read or written, or another UART's line changes, and each of
// those settles it first (picSettle, after the UART class).
class Uart;
extern Uart* picStaleUart;
inline void picSettle();

// ------------------------------------------------------------------ UART
class Uart final : public PortDevice, public WaitSource {
public:
    Uart(int com, uint16_t base, int irq);
    ~Uart() override;

    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;

    // The accesses a streaming driver makes for every byte, done inline by
    // the port code; anything else goes to in() and out().
    uint8_t inFast(uint16_t port) {
        if (turns_ + 1 < kTurnsPerService) {
            unsigned offset = unsigned(port - base_);
            if (offset == 5 && !txCount_ && !overrun_) {
                ++turns_;
                return uint8_t((rxCount_ ? 0x01 : 0) | (outLen_ ? 0x20 : 0x60));
            }
            if (offset == 0 && rxCount_ && inLen_ > 1 && fifoOn_ && !(lcr_ & 0x80) && (ier_ & 1) &&
                (mcr_ & 0x12) == 0x02) {
                // The byte read is replaced by the next one from the line side.
                ++turns_;
                uint8_t v = rxFifo_[rxHead_];
                rxHead_ = (rxHead_ + 1) & 15;
                rxFifo_[(rxHead_ + rxCount_ - 1) & 15] = inBuf_[inHead_++];
                --inLen_;
                return v;
            }
            if (offset == 6 && !msrDelta_) {
                // Nothing to clear: the interrupt causes stay as they are.
                ++turns_;
                return msrLines_;
            }
            if (offset == 2) {
                // The identification read of every interrupt routine; only a
                // transmitter-empty cause is cleared by it.
                ++turns_;
                const uint8_t v = iir();
                if ((v & 0x0F) == 0x02) {
                    thrInterrupt_ = false;
                    updateIrq();
                }
                return v;
            }
        }
        return in(port);
    }
    void outFast(uint16_t port, uint8_t value) {
        if (port == base_ && turns_ + 1 < kTurnsPerService && !txCount_ && thrInterrupt_ &&
            !(lcr_ & 0x80) && !(mcr_ & 0x10) && outLen_ + 1 < hold_ &&
            outHead_ + outLen_ < outBuf_.size() && link_) {
            // The line side takes it at once; the holding register is empty
            // again and its interrupt cause was already latched.
            ++turns_;
            outBuf_[outHead_ + outLen_++] = value;
            fed_ = true;
            return;
        }
        if (port == base_ + 1 && !(lcr_ & 0x80) && turns_ + 1 < kTurnsPerService) {
            // The interrupt enable, which a receive routine toggles at the
            // end of its budget to have the IRQ raised again: as out().
            ++turns_;
            writeIer(value);
            updateIrq();
            return;
        }
        out(port, value);
    }

    // Runs of the two fast paths above: how many of `count` bytes the
    // holding register takes at once (0: the next byte needs out()), and how
    // many streaming reads of the data register can be answered at once,
    // each as inFast would have answered it (0: the next needs in()).
    // With interrupts off (`masked`) a run may also begin on a holding
    // register whose empty cause was cleared: the first byte latches it again,
    // as out() would, and nothing can take the interrupt before the last.
    size_t outRun(uint16_t port, const uint8_t* data, size_t count, bool masked) {
        if (port != base_ || txCount_ || (!thrInterrupt_ && !masked) || (lcr_ & 0x80) || (mcr_ & 0x10) ||
            !link_)
            return 0;
        size_t n = count;
        n = std::min(n, size_t(kTurnsPerService - 1 - std::min(turns_, kTurnsPerService - 1)));
        n = std::min(n, outLen_ + 1 < hold_ ? hold_ - 1 - outLen_ : size_t(0));
        n = std::min(n, outBuf_.size() - outHead_ - outLen_);
        if (!n) return 0;
        copyShort(outBuf_.data() + outHead_ + outLen_, data, n);  // a FIFO load: ten bytes or so
        turns_ += unsigned(n);
        outLen_ += n;
        fed_ = true;
        if (!thrInterrupt_) {
            thrInterrupt_ = true;
            updateIrq();
        }
        return n;
    }
    size_t inRun(uint16_t port, uint8_t* dst, size_t count) {
        // The access that ends a service's worth of turns has its service
        // first, as in() gives it, and the run goes on from there.
        if (turns_ + 1 >= kTurnsPerService) slowTurn();
        if (port != base_ || !rxCount_ || inLen_ <= 1 || !fifoOn_ || (lcr_ & 0x80) || !(ier_ & 1) ||
            (mcr_ & 0x12) != 0x02)
            return 0;
        size_t n = std::min(count, inLen_ - 1);
        n = std::min(n, size_t(kTurnsPerService - 1 - std::min(turns_, kTurnsPerService - 1)));
        if (!n) return 0;
        // The bytes read are the FIFO's and then the line side's; the FIFO
        // is left holding the rxCount_ that follow them, from its start.
        // (Locals throughout: a byte store may alias the members.)
        const unsigned head = rxHead_, held = rxCount_;
        const uint8_t* line = inBuf_.data() + inHead_;
        if (head == 0 && held == 16 && n >= 16) {
            // The usual case, a full FIFO from its start: copies of fixed size.
            std::memcpy(dst, rxFifo_, 16);
            copyShort(dst + 16, line, n - 16);
            std::memcpy(rxFifo_, line + (n - 16), 16);
            inHead_ += n;
            inLen_ -= n;
            turns_ += unsigned(n);
            return n;
        }
        if (head == 0 && held == 16 && inBuf_.size() - inHead_ >= 16) {
            // A full FIFO from its start and fewer than 16 read (a run the
            // turns cut short): the FIFO and the line's next bytes side by
            // side, of which the FIFO keeps the 16 after the ones read.
            // (Past the line side's bytes the buffer holds old ones, unused.)
            uint8_t both[32];
            std::memcpy(both, rxFifo_, 16);
            std::memcpy(both + 16, line, 16);
            copyShort(dst, both, n);
            std::memcpy(rxFifo_, both + n, 16);
            inHead_ += n;
            inLen_ -= n;
            turns_ += unsigned(n);
            return n;
        }
        uint8_t fifo[16];
        if (head + held <= 16) {
            std::memcpy(fifo, rxFifo_ + head, held);
        } else {
            std::memcpy(fifo, rxFifo_ + head, 16 - head);
            std::memcpy(fifo + (16 - head), rxFifo_, held - (16 - head));
        }
        const unsigned fromFifo = unsigned(std::min<size_t>(n, held));
        std::memcpy(dst, fifo, fromFifo);
        std::memcpy(dst + fromFifo, line, n - fromFifo);
        const unsigned stayed = held - fromFifo;  // FIFO bytes not read
        std::memcpy(rxFifo_, fifo + fromFifo, stayed);
        std::memcpy(rxFifo_ + stayed, line + (n - fromFifo), held - stayed);
        rxHead_ = 0;
        inHead_ += n;
        inLen_ -= n;
        turns_ += unsigned(n);
        return n;
    }

    void attach(std::unique_ptr<Link> link);
    Link* link() const { return link_.get(); }
    int com() const { return com_; }
    uint16_t base() const { return base_; }
    int irq() const { return irq_; }
    void relocate(uint16_t base, int irq);

    // Moves bytes between the FIFOs, the link-side buffers and the link.
    // A light service (every so many port accesses) rations its system
    // calls so the per-access cost stays small; a software interrupt and a
    // time-slice release allow more (see the top of uart.cpp).
    enum class Service : uint8_t { Light, Call, Release };
    void service(Service kind);
    // The program has handed over all it sends before it waits for an
    // answer: what the line side holds goes to the link now, as the next
    // time-slice release would write it, instead of after the program's
    // remaining work of the round.
    void pushOutput();
    // A stop-and-wait sender begins (on) or ends (off): on a link that can
    // tell (Link::expectAnswers), each write is followed by a wait for the
    // far end to read it, which wakes the idle wait while the answer is
    // still being made.
    void expectAnswers(bool on);

    // The line side for interrupt 14h, which talks to the link without the
    // UART's registers. They share its buffers, so nothing is lost or
    // reordered whichever way the bytes are taken.
    size_t takeInput(uint8_t* buffer, size_t max);
    bool inputWaiting();
    size_t giveOutput(const uint8_t* buffer, size_t count);
    size_t outputRoom() const;
    void purgeLineInput();
    void purgeLineOutput();
    ModemLines lines() const;  // the far side's lines as the UART sees them

    int pollFd() const override;
    short pollEvents() const override;
    bool ready() const override;
    void polled(short revents) override;
    uint64_t wakeAt(uint64_t now, uint64_t nextTick) const override;

    // An 8250 has no FIFO: FIFO control is ignored and the identification
    // bits stay 0 (tests use it to stand for older chips).
    void setFifoFitted(bool fitted) { fifoFitted_ = fitted; }

    // For tests and benchmarks.
    uint16_t divisor() const { return uint16_t(dll_ | dlm_ << 8); }
    uint8_t lineControl() const { return lcr_; }
    uint8_t modemControl() const { return mcr_; }
    bool fifoEnabled() const { return fifoOn_; }
    bool farSideEnded() const { return gone_; }  // the link ended for good (end of a stream)
    size_t bufferedOutput() const { return outLen_ + txCount_; }

private:
    // A register access is one turn; every kTurnsPerService of them the
    // line side gets a rationed service.
    static constexpr unsigned kTurnsPerService = 64;
    // The most the line side holds that the link has not taken, about what
    // a serial driver holds: a full batch goes to the link at once, and
    // while the link refuses it the transmitter stays busy, so the program
    // meets the line's pace instead of queuing seconds of data in here.
    static constexpr size_t kOutHold = 4096;
    // What it holds now: kOutHold, or on a link that takes larger writes
    // (Link::writeBatch) up to that much while the link takes every batch
    // whole. A short write brings it back to kOutHold, so a line that pushes
    // back still meets it within a driver's worth of bytes.
    size_t hold_ = kOutHold;
    void growHold();
    void turn() {
        if (++turns_ >= kTurnsPerService) slowTurn();
    }
    // A copy of the few bytes of a FIFO's worth (a run's length is a
    // driver's budget or less) in fixed-size moves, without a library call.
    static void copyShort(uint8_t* to, const uint8_t* from, size_t n) {
        if (n >= 16) {
            std::memcpy(to, from, n);
        } else if (n >= 8) {
            uint64_t a, b;
            std::memcpy(&a, from, 8);
            std::memcpy(&b, from + n - 8, 8);
            std::memcpy(to, &a, 8);
            std::memcpy(to + n - 8, &b, 8);
        } else if (n >= 4) {
            uint32_t a, b;
            std::memcpy(&a, from, 4);
            std::memcpy(&b, from + n - 4, 4);
            std::memcpy(to, &a, 4);
            std::memcpy(to + n - 4, &b, 4);
        } else {
            for (size_t i = 0; i < n; ++i) to[i] = from[i];
        }
    }
    void slowTurn();
    unsigned turns_ = 0;

    // Inline: the interrupt routine's every identification read and FIFO
    // load come here.
    uint8_t iir() const {
        uint8_t id = 0x01;
        if ((ier_ & 4) && overrun_) {
            id = 0x06;
        } else if ((ier_ & 1) && rxCount_) {
            static constexpr unsigned kTrigger[4] = {1, 4, 8, 14};
            id = (fifoOn_ && rxCount_ < kTrigger[fcr_ >> 6]) ? 0x0C : 0x04;
        } else if ((ier_ & 2) && thrInterrupt_) {
            id = 0x02;
        } else if ((ier_ & 8) && msrDelta_) {
            id = 0x00;
        }
        return uint8_t(id | (fifoOn_ ? 0xC0 : 0));
    }
    uint8_t lsr() const;
    bool irqWanted() const { return (mcr_ & 0x18) == 0x08 && !(iir() & 1); }
    // The interrupt routine's every FIFO load raises the transmit cause and
    // its identification read clears it, all with interrupts off. Such
    // changes wait here and reach the controllers as one when something can
    // see them (picSettle). The request register ends as the edges would
    // have left it: clear if the line ends low; set if it ends high and rose
    // on the way, else as it was. So once it has risen, which of the later
    // changes came last is all that matters, and the level is worked out
    // when the line settles instead of at each change.
    [[gnu::always_inline]] void updateIrq() {
        if (!interruptFlag && irqRose_) return;  // picStaleUart == this
        updateIrqLevel();
    }
    void updateIrqLevel() {
        const bool level = irqWanted();
        if (level == irqLevel_) return;
        if (interruptFlag) {  // (nothing is stale: turning them on settles it)
            irqLevel_ = level;
            picSetLine(irq_, sourceBit_, level);
            return;
        }
        if (picStaleUart != this) {
            picSettle();
            picStaleUart = this;
            irqTold_ = irqLevel_;
        }
        irqLevel_ = level;
        irqRose_ = level;
    }
    // The interrupt enable written (the divisor latch not selected): a
    // cause turned on may be due at once. The caller updates the IRQ.
    void writeIer(uint8_t value) {
        const uint8_t old = ier_;
        ier_ = value & 0x0F;
        if ((ier_ & 2) && !(old & 2) && txCount_ == 0) thrInterrupt_ = true;
        // (A full FIFO, as at every receive routine's toggle, takes nothing.)
        if ((ier_ & 1) && !(old & 1) && inLen_ && rxCount_ < (fifoOn_ ? 16u : 1u)) moveRx();
        if (gone_ && ((old ^ ier_) & 1)) linesChanged();
    }
    friend void picSettle();
    void settleIrq();
    void refreshModemLines(const ModemLines& lines);
    void linesChanged();
    void pushRx(uint8_t byte);
    bool outputHasRoom();  // compacts the buffer when that makes room
    void flushOutput();
    void drained(bool answered);
    bool linkMayTakeMore() const;
    void drainOutput();
    void tryRead();
    void moveRx();
    void moveTx();

    struct WriteWait final : WaitSource {
        Uart* uart = nullptr;
        int pollFd() const override;
        short pollEvents() const override;
        void polled(short revents) override;
    } writeWaiter_;

    int com_;
    uint16_t base_;
    int irq_;
    uint32_t sourceBit_;
    bool irqLevel_ = false;   // the line as this UART drives it (not yet settled when stale)
    bool irqTold_ = false;    // while stale: the line as the controllers last saw it
    bool irqRose_ = false;    // while stale: it rose since then

    // Registers.
    uint8_t dll_ = 1, dlm_ = 0;  // 115200 until someone programs it
    uint8_t ier_ = 0, lcr_ = 0x03, mcr_ = 0, scr_ = 0;
    uint8_t fcr_ = 0;
    bool fifoOn_ = false;
    bool fifoFitted_ = true;
    uint8_t msrLines_ = 0;       // bits 4-7: CTS DSR RI DCD
    uint8_t msrDelta_ = 0;       // bits 0-3
    bool overrun_ = false;
    bool thrInterrupt_ = false;  // transmitter-empty cause latched

    uint8_t rxFifo_[16] = {};
    unsigned rxHead_ = 0, rxCount_ = 0;
    uint8_t txFifo_[16] = {};
    unsigned txHead_ = 0, txCount_ = 0;

    // Line side.
    std::unique_ptr<Link> link_;
    bool gone_ = false;           // the far side ended
    std::vector<uint8_t> inBuf_, outBuf_;
    size_t inHead_ = 0, inLen_ = 0;
    size_t outHead_ = 0, outLen_ = 0;
    unsigned readWait_ = 0;       // light services to skip before the next read attempt
    unsigned linesWait_ = 0;      // light services before modem lines are read again
    ModemLines hostLines_;
    bool blocked_ = false;        // the link did not take all of the last write
    bool writable_ = false;       // the idle wait's poll said the link takes bytes again
    bool fed_ = false;            // bytes entered the output buffer since the last service
    unsigned quiet_ = 0;          // turns since bytes last entered it
    mutable bool idle_ = false;   // the core's idle wait looked at us
    mutable bool linesAsked_ = false;  // the program looked at the modem lines since the last idle wait
    bool pollQuiet_ = false;      // the idle wait's poll found nothing to read: no read needed
    bool answers_ = false;        // the link says when the far end has read our bytes
    bool drainWait_ = false;      // ... and has not said so since our last write
    bool pollInput_ = false;      // the last idle wait found input on the link
    unsigned drainSkip_ = 0;      // writes left that are not watched so
    uint64_t missedAt_ = 0;       // when a wake for the far end's read came without the answer
    bool writing_ = false;        // inside link_->write
};

inline void picSettle() {
    if (picStaleUart) picStaleUart->settleIrq();
}

// The UART of port `com` (1-8), created on first use at its place (and
// moved there if the place changed since).
Uart* uartFor(int com);
Uart* existingUart(int com);  // null when never created
// Services every UART that has a link.
void serviceUarts(Uart::Service kind);
// Removes every UART and link, and resets the controllers (tests).
void resetSerialHardware();

// Interrupt 14h: the FOSSIL and BIOS serial services over the ports' links.
// installSerialServices() registers them once (UART creation does it);
// tests may replace them with setSoftwareInterrupt and put them back.
void int14Services(Regs& regs, void* buffer);
void installSerialServices();

// Port-path internals shared by ports.cpp and uart.cpp.
extern Uart* activeUarts[8];
extern int activeUartCount;

}  // namespace pc
