// The FOSSIL and BIOS drivers: what they ask of interrupt 14h (against a
// recording stand-in), and their byte paths over the virtual PC's own
// interrupt 14h services and a scripted far side.
#include <algorithm>

#include "support/serial_fixture.h"

namespace {

struct Call {
    uint8_t ah, al;
    uint16_t bx, cx;
};
std::vector<Call> calls;
bool answer1C = true, answer04 = true, extended = false;

void recorder(pc::Regs& r, void*) {
    calls.push_back({r.ah(), r.al(), r.bx, r.cx});
    if ((r.ah() == 0x1C && answer1C) || (r.ah() == 0x04 && answer04)) r.ax = 0x1954;
    if (r.ax == 0x0500 && extended) r.setBl(0x03);
    if (r.ah() == 0x03) r.ax = 0x6090;  // holding register empty; carrier and CTS
}

std::vector<uint8_t> functions() {
    std::vector<uint8_t> f;
    for (const Call& c : calls) f.push_back(c.ah);
    return f;
}

const Call* lastCall(uint8_t ah) {
    for (size_t i = calls.size(); i-- > 0;)
        if (calls[i].ah == ah) return &calls[i];
    return nullptr;
}

}  // namespace

class Int14Drivers : public SerialTest {
protected:
    void record() {
        calls.clear();
        answer1C = answer04 = true;
        extended = false;
        pc::setSoftwareInterrupt(0x14, recorder);
    }
};

TEST_F(Int14Drivers, FossilSpeedCodesAndFlowControl) {
    record();
    selectConnection(Connection::Fossil);
    const struct { uint32_t speed; uint8_t al; } cases[] = {
        {300, 0x43},  {600, 0x23},   {1200, 0x83},  {2400, 0xA3},
        {4800, 0xC3}, {9600, 0xE3},  {19200, 0x03}, {38400, 0x23},
    };
    for (auto& c : cases) {
        calls.clear();
        openLine(1, c.speed, 3);
        const Call* init = lastCall(0x00);
        ASSERT_NE(init, nullptr);
        EXPECT_EQ(init->al, c.al) << c.speed;
    }
    setFlowControl(3);
    EXPECT_EQ(lastCall(0x0F)->al, 0xFB);
    setFlowControl(1);
    EXPECT_EQ(lastCall(0x0F)->al, 0xF2);
    setFlowControl(0);
    EXPECT_EQ(lastCall(0x0F)->al, 0xF0);
}

TEST_F(Int14Drivers, FossilThatAnswersOnlyFunction04) {
    record();
    answer1C = false;
    EXPECT_TRUE(fossilPresent(1));
    EXPECT_EQ(functions(), (std::vector<uint8_t>{0x1C, 0x04, 0x05}));
    selectConnection(Connection::Fossil);
    calls.clear();
    openLine(1, 9600, 3);
    closeLine(0);
    std::vector<uint8_t> f = functions();
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.front(), 0x04);
    EXPECT_EQ(std::count(f.begin(), f.end(), 0x1C), 0);
    EXPECT_EQ(std::count(f.begin(), f.end(), 0x04), 1);
    EXPECT_EQ(f.back(), 0x05);

    // No FOSSIL at all: two tries, then "not there", asked once only.
    fresh(false, false);
    record();
    answer1C = answer04 = false;
    EXPECT_FALSE(fossilPresent(1));
    EXPECT_FALSE(fossilPresent(1));
    EXPECT_EQ(functions(), (std::vector<uint8_t>{0x1C, 0x04}));
}

TEST_F(Int14Drivers, BiosInitialisesThroughTheExtensionAbove9600) {
    record();
    extended = true;
    selectConnection(Connection::Bios);
    openLine(1, 19200, 3);
    const Call* ext = lastCall(0x04);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->cx, 0x0308);  // CH 3: 8 bits; CL 8: 19200
    EXPECT_EQ(ext->bx, 0x0000);  // no parity, one stop bit
    EXPECT_EQ(ext->al, 0);
    calls.clear();
    openLine(1, 38400, 0x1E);  // 7 bits, even parity, two stop bits
    EXPECT_EQ(lastCall(0x04)->cx, 0x0209);
    EXPECT_EQ(lastCall(0x04)->bx, 0x0201);

    calls.clear();
    openLine(1, 9600, 3);
    EXPECT_EQ(lastCall(0x04), nullptr);
    EXPECT_EQ(lastCall(0x00)->al, 0xE3);

    extended = false;  // a plain BIOS gets function 00h whatever the speed
    calls.clear();
    openLine(1, 19200, 3);
    EXPECT_EQ(lastCall(0x04), nullptr);
    EXPECT_EQ(lastCall(0x00)->al, 0xE3);
}

TEST_F(Int14Drivers, XoffHoldsTheBiosDriver) {
    fresh(false, true);
    ScriptLink* far = attach();
    selectConnection(Connection::Bios);
    openLine(1, 9600, 3);
    setFlowControl(2);
    far->queue("a\x13" "b");
    EXPECT_EQ(drain(), "ab");
    writeString("data");
    idle();
    EXPECT_TRUE(far->sent.empty());
    far->queue("\x11");
    for (int i = 0; i < 4; ++i) idle();
    EXPECT_EQ(far->sentText(), "data");

    far->queue("\x13");
    idle();
    writeString("more");
    idle();
    EXPECT_EQ(far->sentText(), "data");
    setFlowControl(2);  // setting the mode again lets it go
    for (int i = 0; i < 4; ++i) idle();
    EXPECT_EQ(far->sentText(), "datamore");

    // The driver's own XOFF when the ring fills, and XON when it empties.
    far->sent.clear();
    far->queue(std::string(6600, 'z'));
    for (int i = 0; i < 8; ++i) idle();
    EXPECT_TRUE(line.throttled);
    EXPECT_EQ(far->sentText(), "\x13");
    EXPECT_EQ(drain().size(), 6600u);
    idle();
    EXPECT_EQ(far->sentText(), "\x13\x11");
}

TEST_F(Int14Drivers, FossilWritesAFullRingFromTheReadIndex) {
    ScriptLink* far = attach();
    selectConnection(Connection::Fossil);
    openLine(1, 38400, 3);
    for (unsigned i = 0; i < kTxRingSize; ++i) line.tx.data[i] = uint8_t(i * 7);
    line.tx.readIndex = line.tx.writeIndex = 100;
    line.tx.count = kTxRingSize;
    EXPECT_EQ(txPending(), 0);
    idle();
    ASSERT_EQ(far->sent.size(), kTxRingSize);
    for (unsigned i = 0; i < kTxRingSize; ++i)
        ASSERT_EQ(far->sent[i], uint8_t(((i + 100) % kTxRingSize) * 7)) << i;

    far->queue("fossil in");
    EXPECT_EQ(drain(), "fossil in");
    EXPECT_TRUE(carrierPresent());
    EXPECT_TRUE(ctsPresent());
}

// A BIOS whose sends always time out and whose receive reports an error.
TEST_F(Int14Drivers, BiosTimeOutsKeepDataAndGiveUpFlowBytes) {
    static int sends, receives;
    sends = receives = 0;
    pc::setSoftwareInterrupt(0x14, [](pc::Regs& r, void*) {
        switch (r.ah()) {
        case 0x01: ++sends; r.setAh(0x80); break;         // time-out
        case 0x02: ++receives; r.setAh(0x80); break;      // receive error
        case 0x03: r.ax = 0x6191; break;                   // data ready
        default: r.ax = 0; break;
        }
    });
    selectConnection(Connection::Bios);
    openLine(1, 9600, 3);
    setFlowControl(2);
    sends = receives = 0;
    writeString("ab");
    const uint16_t pending = txPending();
    EXPECT_EQ(pending, 2);            // the byte stays for the next poll
    EXPECT_EQ(line.tx.readIndex, 0);
    EXPECT_EQ(rxAvailable(), 0);      // the error ended each receive at once
    EXPECT_GT(receives, 0);
    EXPECT_EQ(sends, receives * 49);  // per poll: one receive, one byte's 49 tries, no second byte

    sends = 0;
    throttleInput();                  // XOFF is tried 4999 times, then given up
    EXPECT_EQ(sends, 4999);
    EXPECT_TRUE(line.throttled);
}

// Interrupt 14h's receive waits about a second (18 ticks) for a byte: as one
// sleep to its end, which a byte or a dropped carrier cuts short.
TEST_F(Int14Drivers, BiosReceiveSleepsThroughItsSecondUnlessSomethingComes) {
    enum class Then { Nothing, Byte, CarrierDrops };
    struct Case {
        Then then;
        int byte;  // -1: AH says time-out (or no carrier)
        uint32_t minTicks, maxTicks;
    } cases[] = {
        {Then::Nothing, -1, 18, 19},
        {Then::Byte, 'A', 5, 6},
        {Then::CarrierDrops, -1, 5, 6},
    };
    ScriptLink* far = attach();
    far->tellsEvents = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.then));
        far->lines.dcd = true;
        const uint64_t in5 = pc::nowNanos() + pc::nanosForTicks(5);
        if (c.then == Then::Byte) pc::scheduleAt(in5, [far] { far->answer('A'); });
        if (c.then == Then::CarrierDrops) pc::scheduleAt(in5, [far] { far->lines.dcd = false; });
        const uint32_t before = pc::biosTickCount();
        const uint64_t waits = pc::sliceStats().idleWaits;
        pc::Regs r;
        r.ax = 0x0200;
        r.dx = 0;
        pc::int86(0x14, r);
        EXPECT_EQ(r.ah() & 0x80, c.byte < 0 ? 0x80 : 0);
        if (c.byte >= 0) {
            EXPECT_EQ(r.al(), c.byte);
        }
        EXPECT_GE(pc::biosTickCount() - before, c.minTicks);
        EXPECT_LE(pc::biosTickCount() - before, c.maxTicks);
        EXPECT_LE(pc::sliceStats().idleWaits - waits, 3u);
    }
}
