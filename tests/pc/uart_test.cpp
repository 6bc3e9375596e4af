// The emulated 16550 at register level: loop-back, interrupt identification,
// modem-status deltas and back-pressure from a link that takes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "host/paced_link.h"
#include "support/serial_fixture.h"

using UartChip = SerialTest;

namespace {
constexpr uint16_t kBase = 0x3F8;
uint8_t reg(int offset) { return pc::inportb(uint16_t(kBase + offset)); }
void setReg(int offset, uint8_t v) { pc::outportb(uint16_t(kBase + offset), v); }
}  // namespace

TEST_F(UartChip, LoopBackReturnsWhatIsWrittenAndMirrorsTheOutputs) {
    ScriptLink* far = attach();
    setReg(4, 0x10 | 0x01);  // loop-back, DTR
    setReg(0, 'L');
    pc::serviceHardware();
    EXPECT_EQ(reg(5) & 0x01, 0x01);
    EXPECT_EQ(reg(0), 'L');
    EXPECT_TRUE(far->sent.empty());
    EXPECT_EQ(reg(6) & 0xF0, 0x20);  // DSR follows DTR
    setReg(4, 0x10 | 0x0A);          // RTS and OUT2
    EXPECT_EQ(reg(6), 0x80 | 0x10 | 0x0B);  // DCD and CTS up, both changed, DSR fell
    EXPECT_EQ(reg(6) & 0x0F, 0);             // reading cleared the deltas
}

TEST_F(UartChip, InterruptIdentification) {
    ScriptLink* far = attach();
    EXPECT_EQ(reg(2), 0x01);
    setReg(2, 0x87);
    EXPECT_EQ(reg(2), 0xC1);  // FIFO bits
    setReg(4, 0x0B);
    setReg(1, 0x0F);
    EXPECT_EQ(reg(2) & 0x0F, 0x02);  // holding register empty...
    EXPECT_EQ(reg(2) & 0x0F, 0x00);  // ...cleared by reading; modem status was pending from attach
    reg(6);
    EXPECT_EQ(reg(2) & 0x0F, 0x01);
    far->queue("12345678");
    pc::releaseTimeSlice();
    pc::releaseTimeSlice();
    EXPECT_EQ(reg(2) & 0x0F, 0x04);  // at the trigger level of 8
    reg(0);
    EXPECT_EQ(reg(2) & 0x0F, 0x0C);  // below it: time-out
    far->lines.dcd = false;
    pc::releaseTimeSlice();
    pc::releaseTimeSlice();
    for (int i = 0; i < 7; ++i) reg(0);
    EXPECT_EQ(reg(2) & 0x0F, 0x00);
    EXPECT_EQ(reg(6) & 0x88, 0x08);  // carrier gone, delta set
}

TEST_F(UartChip, LinkThatTakesNothingHoldsTheTransmitter) {
    ScriptLink* far = attach();
    far->accept = 0;
    setReg(4, 0x0B);
    size_t written = 0;
    // Write while the chip says it has room, as a polling driver would.
    for (int i = 0; i < 200000; ++i) {
        if (!(reg(5) & 0x20)) continue;
        setReg(0, uint8_t(written++));
    }
    pc::serviceHardware();
    EXPECT_FALSE(reg(5) & 0x20);
    // A few KiB, as a serial driver holds, and the FIFO: no more, or a
    // sender would run seconds ahead of a slow line.
    EXPECT_GE(written, 4096u);
    EXPECT_LE(written, 4096u + 16);
    far->accept = SIZE_MAX;
    for (int i = 0; i < 8; ++i) pc::releaseTimeSlice();
    ASSERT_EQ(far->sent.size(), written);
    for (size_t i = 0; i < written; ++i) ASSERT_EQ(far->sent[i], uint8_t(i)) << i;
}

// A link that refused bytes and has a write descriptor is written to again
// only once the idle wait's poll says the descriptor takes more: each
// release in between would find it full again.
TEST_F(UartChip, RefusedOutputWaitsForTheWriteDescriptor) {
    struct PipeWritable final : ScriptLink {
        int fd = -1;
        int writes = 0;
        int pollWriteFd() const override { return fd; }
        long write(const uint8_t* b, size_t n) override {
            ++writes;
            return ScriptLink::write(b, n);
        }
    };
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
    std::vector<char> fill(1 << 16, 'x');
    while (::write(p[1], fill.data(), fill.size()) > 0) {
    }
    auto owned = std::make_unique<PipeWritable>();
    PipeWritable* far = owned.get();
    far->fd = p[1];
    far->accept = 0;
    pc::attachLink(1, std::move(owned));
    setReg(4, 0x0B);
    for (int i = 0; i < 64; ++i) setReg(0, uint8_t('a' + i % 26));
    for (int i = 0; i < 20; ++i) pc::releaseTimeSlice();
    EXPECT_LE(far->writes, 2) << "written again while the descriptor was full";
    while (::read(p[0], fill.data(), fill.size()) > 0) {
    }
    far->accept = SIZE_MAX;
    for (int i = 0; i < 4 && far->sent.size() < 64; ++i) pc::releaseTimeSlice();
    EXPECT_EQ(far->sent.size(), 64u);
    pc::attachLink(1, nullptr);
    close(p[0]);
    close(p[1]);
}

// A paced link that holds bytes back is written to again when it said it
// would have room for a good piece, not at every service for the byte or
// two that each byte time lets through.
TEST_F(UartChip, PacedOutputGoesInGoodPiecesWhenThePacingSaysSo) {
    static uint64_t fakeNanos = 0;
    fakeNanos = 1'000'000'000;
    struct Counting final : ScriptLink {
        std::vector<size_t> writes;
        long write(const uint8_t* b, size_t n) override {
            writes.push_back(n);
            return ScriptLink::write(b, n);
        }
    };
    auto sink = std::make_unique<Counting>();
    Counting* far = sink.get();
    far->tellsEvents = true;
    pc::attachLink(1, pc::host::makePacedLink(std::move(sink), 9600, [] { return fakeNanos; }));
    setReg(4, 0x0B);
    for (int i = 0; i < 300; ++i) setReg(0, uint8_t(i));
    for (int i = 0; i < 4; ++i) pc::releaseTimeSlice();
    ASSERT_EQ(far->writes.size(), 1u);
    EXPECT_EQ(far->writes[0], 96u);  // the slack's worth at 960 bytes a second
    // Each millisecond lets about a byte through: not worth a write.
    for (int ms = 0; ms < 70; ms += 5) {
        fakeNanos += 5'000'000;
        for (int i = 0; i < 3; ++i) pc::releaseTimeSlice();
    }
    EXPECT_EQ(far->writes.size(), 1u);
    fakeNanos += 5'000'000;  // 75 ms: three quarters of the slack is free
    for (int i = 0; i < 3; ++i) pc::releaseTimeSlice();
    ASSERT_EQ(far->writes.size(), 2u);
    EXPECT_GE(far->writes[1], 72u);
    pc::attachLink(1, nullptr);
}

// A stream link (Link::writeBatch) that takes every batch whole gets larger
// writes, up to its batch; one that pushes back gets a driver's 4 KiB again.
TEST_F(UartChip, StreamLinkWritesGrowWhileTakenWhole) {
    struct Case {
        const char* name;
        size_t accept;
        size_t largestFrom, largestTo;  // the largest write offered
    };
    const Case cases[] = {
        {"taken whole", SIZE_MAX, 64 * 1024, 64 * 1024},
        {"short writes", 3000, 4096, 4096 + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::resetSerialHardware();
        ScriptLink* far = attach();
        far->batch = 64 * 1024;
        far->accept = c.accept;
        setReg(4, 0x0B);
        std::vector<uint8_t> data(600000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + i / 509);
        size_t written = 0;
        for (int turns = 0; written < data.size() && turns < 10000000; ++turns) {
            if (reg(5) & 0x20) setReg(0, data[written++]);
            else pc::releaseTimeSlice();
        }
        for (int i = 0; i < 64 && far->sent.size() < written; ++i) pc::releaseTimeSlice();
        ASSERT_EQ(written, data.size());
        EXPECT_EQ(far->sent, data);
        const size_t largest = *std::max_element(far->offered.begin(), far->offered.end());
        EXPECT_GE(largest, c.largestFrom);
        EXPECT_LE(largest, c.largestTo);
    }
}

// A link that takes part of each write (a pty or socket near full): every
// byte still goes out once and in order, whether the program writes the
// registers or hands whole pieces over as interrupt 14h does.
TEST_F(UartChip, ShortWritesKeepEveryByteInOrder) {
    enum class Way { Registers, FifoLoads, Pieces };
    for (Way way : {Way::Registers, Way::FifoLoads, Way::Pieces}) {
        const bool registers = way != Way::Pieces;
        SCOPED_TRACE(way == Way::Registers ? "registers" : way == Way::FifoLoads ? "FIFO loads" : "pieces");
        pc::resetSerialHardware();
        ScriptLink* far = attach();
        far->accept = 700;
        setReg(4, 0x0B);
        if (way == Way::FifoLoads) setReg(2, 0x87);  // a load is a FIFO's worth
        pc::Uart* chip = pc::existingUart(1);
        std::vector<uint8_t> data(20000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
        size_t written = 0;
        for (int turns = 0; written < data.size() && turns < 100000; ++turns) {
            if (way == Way::FifoLoads) {
                // REP OUTSB of at most a FIFO's worth whenever the holding
                // register is empty, in loads of changing sizes.
                if (reg(5) & 0x20) {
                    const size_t load = std::min<size_t>(1 + written % 16, data.size() - written);
                    pc::outportsb(kBase, data.data() + written, load);
                    written += load;
                } else {
                    pc::releaseTimeSlice();
                }
            } else if (registers) {
                if (reg(5) & 0x20) setReg(0, data[written++]);
                else pc::releaseTimeSlice();
            } else {
                // Pieces of changing sizes, as a ring's wrap cuts them.
                const size_t piece = std::min<size_t>(1200 + written % 811, data.size() - written);
                // Each block write is a software interrupt: the line side is
                // serviced first, so short writes leave it partly full.
                pc::serviceHardware();
                const size_t taken = chip->giveOutput(data.data() + written, piece);
                written += taken;
                if (taken < piece) pc::releaseTimeSlice();
            }
        }
        for (int i = 0; i < 64 && far->sent.size() < written; ++i) pc::releaseTimeSlice();
        ASSERT_EQ(written, data.size());
        EXPECT_TRUE(far->sent == data);
    }
}

// A receive routine's read-while-ready loop done in one call sees what the
// loop of single reads sees: the same bytes in order, the same count per
// call, the same status and interrupt identification after it, across the
// FIFO's refills from the line side and the chip's service turns.
TEST_F(UartChip, ReadWhileReadyInOneCallMatchesTheLoopOfReads) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + i / 256);
    struct Call { size_t count; uint8_t lsr, iir; };
    for (size_t max : {1u, 7u, 25u, 64u}) {
        SCOPED_TRACE(max);
        std::vector<uint8_t> got[2];
        std::vector<Call> calls[2];
        for (int runs = 0; runs < 2; ++runs) {
            pc::resetSerialHardware();
            ScriptLink* far = attach();
            setReg(2, 0x87);  // FIFO on, trigger level 8
            setReg(4, 0x0B);
            setReg(1, 0x01);
            far->queue(std::string(data.begin(), data.end()));
            for (int idle = 0; got[runs].size() < data.size() && idle < 200;) {
                if (!(reg(5) & 0x01)) {
                    pc::releaseTimeSlice();
                    ++idle;
                    continue;
                }
                uint8_t piece[64];
                uint8_t lsr = 0;
                size_t n = 0;
                if (runs) {
                    n = pc::inportsbReady(kBase, piece, max, &lsr);
                } else {
                    do {
                        piece[n++] = reg(0);
                        lsr = reg(5);
                    } while ((lsr & 1) && n < max);
                }
                got[runs].insert(got[runs].end(), piece, piece + n);
                calls[runs].push_back({n, lsr, reg(2)});
            }
        }
        EXPECT_TRUE(got[0] == data);
        EXPECT_TRUE(got[1] == data);
        ASSERT_EQ(calls[0].size(), calls[1].size());
        for (size_t i = 0; i < calls[0].size(); ++i) {
            EXPECT_EQ(calls[0][i].count, calls[1][i].count) << i;
            EXPECT_EQ(calls[0][i].lsr, calls[1][i].lsr) << i;
            EXPECT_EQ(calls[0][i].iir, calls[1][i].iir) << i;
        }
    }
}

namespace {
int delivered = 0;
void countingIrq4() {
    ++delivered;
    while (reg(5) & 1) reg(0);
    pc::outportb(0x20, 0x20);
}
}  // namespace

// Changes to the line and the masks made while the CPU takes no interrupts
// are acted on when the flag comes back on, as the registers then stand:
// an IER toggle with data waiting interrupts once, a raise taken back or
// masked does not interrupt at all, until unmasked.
TEST_F(UartChip, ChangesWhileInterruptsAreOffCountAsTheyStandAtEnable) {
    ScriptLink* far = attach();
    pc::setvect(0x0C, countingIrq4);
    pc::outportb(0x21, uint8_t(pc::inportb(0x21) & ~0x10));
    setReg(4, 0x0B);  // DTR, RTS, OUT2
    reg(6);           // the modem-status change of the attach
    struct Case {
        const char* what;
        uint8_t maskWhileOff;       // port 21h while the flag is off
        bool dropAgain;             // IER back to 0 before the flag comes on
        int atEnable, afterUnmask;  // interrupts seen
    } cases[] = {
        {"raise and keep", 0x00, false, 1, 1},
        {"raise, then take it back", 0x00, true, 0, 0},
        {"raise under a mask", 0x10, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setReg(1, 0x00);
        far->queue("abc");
        pc::releaseTimeSlice();
        delivered = 0;
        const uint8_t mask = pc::inportb(0x21);
        pc::disable();
        setReg(1, 0x01);  // the line rises with the data waiting
        setReg(1, 0x00);  // the driver's off-and-on
        setReg(1, 0x01);
        if (c.dropAgain) setReg(1, 0x00);
        pc::outportb(0x21, uint8_t(mask | c.maskWhileOff));
        EXPECT_EQ(delivered, 0) << "nothing arrives while the flag is off";
        pc::enable();
        EXPECT_EQ(delivered, c.atEnable);
        pc::outportb(0x21, mask);
        pc::serviceHardware();
        EXPECT_EQ(delivered, c.afterUnmask);
        setReg(1, 0x01);
        while (reg(5) & 1) reg(0);
        pc::outportb(0x20, 0x20);
    }
}

namespace {
// Two UARTs on IRQ 4 (COM1 and COM3) whose only enabled cause is the
// holding register's: a FIFO load latches it, an identification read clears it.
enum class Step : uint8_t { Load1, Clear1, Load3, Clear3, RequestSet, RequestClear };
constexpr uint16_t kCom3 = 0x3E8;

void stepOn(Step s) {
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    switch (s) {
    case Step::Load1: pc::outportsb(kBase, bytes, 4); break;
    case Step::Load3: pc::outportsb(kCom3, bytes, 4); break;
    case Step::Clear1: EXPECT_EQ(pc::inportb(kBase + 2) & 0x0F, 0x02); break;
    case Step::Clear3: EXPECT_EQ(pc::inportb(kCom3 + 2) & 0x0F, 0x02); break;
    case Step::RequestSet:
    case Step::RequestClear:
        pc::outportb(0x20, 0x0A);  // read the request register
        EXPECT_EQ((pc::inportb(0x20) & 0x10) != 0, s == Step::RequestSet);
        break;
    }
}

// Neither cause latched: an identification read clears whichever is.
void clearBoth() {
    pc::inportb(kBase + 2);
    pc::inportb(kCom3 + 2);
}

const std::vector<Step>* firstEntry = nullptr;  // what the routine does the first time
int entries = 0;
void scriptedIrq4() {
    if (entries++ == 0 && firstEntry) {
        for (Step s : *firstEntry) stepOn(s);
    } else {
        clearBoth();
    }
    pc::outportb(0x20, 0x20);
}
}  // namespace

// The transmit cause raised by each FIFO load and cleared by each
// identification read, with interrupts off: the request register reads as
// the edges left it at every point, and what arrives afterwards is what those
// edges latched, also while the routine itself is in service and when
// another UART holds the shared line up.
TEST_F(UartChip, TransmitCauseEdgesWhileInterruptsAreOffLatchAsTheyHappen) {
    attach(1);
    attach(3);
    pc::setvect(0x0C, scriptedIrq4);
    pc::disable();
    pc::outportb(0x21, uint8_t(pc::inportb(0x21) & ~0x10));
    for (uint16_t base : {kBase, kCom3}) {
        pc::outportb(uint16_t(base + 2), 0x07);  // FIFO on
        pc::outportb(uint16_t(base + 4), 0x0B);  // DTR, RTS, OUT2
        pc::inportb(uint16_t(base + 6));         // the attach's modem-status change
        pc::outportb(uint16_t(base + 1), 0x02);  // holding register empty only
    }
    clearBoth();
    pc::enable();

    using S = Step;
    struct Case {
        const char* what;
        std::vector<Step> off;      // with interrupts off, before they come on
        std::vector<Step> routine;  // the routine's first entry (then it clears both)
        int arrived;                // routine entries
    } cases[] = {
        {"raise, clear, raise", {S::Load1, S::Clear1, S::Load1}, {}, 1},
        {"raise, then clear", {S::Load1, S::Clear1}, {}, 0},
        {"the request read between",
         {S::RequestClear, S::Load1, S::RequestSet, S::Clear1, S::RequestClear, S::Load1, S::Load1, S::RequestSet},
         {},
         1},
        {"in service: cleared and raised again", {S::Load1}, {S::Clear1, S::Load1, S::Clear1, S::Load1}, 2},
        {"in service: raised again, then cleared", {S::Load1}, {S::Clear1, S::Load1, S::Clear1}, 1},
        {"in service: raised again while still up", {S::Load1}, {S::Load1, S::Load1}, 1},
        {"the other UART drops the shared line", {S::Load3, S::Load1, S::Clear3, S::Clear1, S::Load1}, {}, 1},
        {"the other UART keeps the shared line up", {S::Load3, S::Load1, S::Clear1, S::Load1, S::Clear3}, {}, 1},
        {"both cleared", {S::Load1, S::Load3, S::Clear1, S::Clear3, S::RequestClear}, {}, 0},
        {"in service: edges under the other's level",
         {S::Load3},
         {S::Load1, S::Clear1, S::Load1, S::Clear3, S::RequestClear},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        entries = 0;
        firstEntry = &c.routine;
        pc::disable();
        for (Step s : c.off) stepOn(s);
        EXPECT_EQ(entries, 0) << "nothing arrives while the flag is off";
        pc::enable();
        pc::serviceHardware();
        EXPECT_EQ(entries, c.arrived);
        // Left as it began: no cause latched and no request.
        pc::disable();
        clearBoth();
        pc::enable();
        stepOn(Step::RequestClear);
    }
}
