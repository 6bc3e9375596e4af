// The UART driver against the emulated 16550 and 8259s: port set-up,
// interrupts and their controllers, flow control both ways, the FIFO test
// and polled sending.
#include "support/serial_fixture.h"

using UartDriver = SerialTest;

// Time passes without any poll of the driver.
static void settle() {
    for (int i = 0; i < 4; ++i) pc::releaseTimeSlice();
}

TEST_F(UartDriver, Port2At57600) {
    ScriptLink* far = attach(2);
    openLine(2, 57600, 3);
    setInterruptTransmit(true);
    EXPECT_EQ(pc::existingUart(2)->divisor(), 2);
    EXPECT_EQ(pc::getvect(0x0B), &uartInterrupt);
    EXPECT_EQ(pc::picMask(false) & 0x08, 0);
    EXPECT_TRUE(far->dtr);
    EXPECT_TRUE(far->rts);
    EXPECT_EQ(pc::existingUart(2)->modemControl() & 0x08, 0x08);  // OUT2 lets the IRQ through
    far->queue("ping");
    EXPECT_EQ(drain(), "ping");

    closeLine(0);
    EXPECT_EQ(pc::picMask(false) & 0x08, 0x08);
    EXPECT_NE(pc::getvect(0x0B), &uartInterrupt);
    EXPECT_TRUE(far->dtr);  // the modem keeps the call
}

TEST_F(UartDriver, UserPortOnIrq10GoesThroughTheSlave) {
    setPortEntry(4, 0x3F8, 10);
    EXPECT_EQ(portTable[4].vector, 0x72);
    setPortEntry(0, 0x3F8, 7);
    EXPECT_EQ(portTable[0].vector, 0x0F);
    setPortEntry(0, 0x3F8, 4);

    ScriptLink* far = attach(5);
    EXPECT_EQ(pc::existingUart(5)->base(), 0x3F8);
    openLine(5, 115200, 3);
    setInterruptTransmit(true);
    EXPECT_EQ(pc::getvect(0x72), &uartInterrupt);
    EXPECT_EQ(pc::picMask(true) & 0x04, 0);
    EXPECT_EQ(pc::picMask(false) & 0x04, 0);
    std::string text(3000, 'x');
    far->queue(text);
    EXPECT_EQ(drain(), text);
    // Each interrupt was acknowledged at both controllers.
    EXPECT_EQ(pc::picInService(true), 0);
    EXPECT_EQ(pc::picInService(false), 0);
    writeString("pong");
    idle();
    EXPECT_EQ(far->sentText(), "pong");
}

TEST_F(UartDriver, CtsHoldsRingDataButNotFlowControlBytes) {
    ScriptLink* far = attach();
    openLine(1, 115200, 3);
    setInterruptTransmit(true);
    setFlowControl(3);
    writeString("abc");
    idle();
    ASSERT_EQ(far->sentText(), "abc");

    far->lines.cts = false;
    idle();
    EXPECT_FALSE(ctsPresent());
    writeString("def");
    idle();
    EXPECT_EQ(far->sentText(), "abc");
    throttleInput();  // the XOFF goes ahead of the held data
    idle();
    EXPECT_EQ(far->sentText(), "abc\x13");

    far->lines.cts = true;  // sending resumes by itself
    idle();
    EXPECT_EQ(far->sentText(), "abc\x13" "def");
    EXPECT_EQ(txPending(), 0);
}

TEST_F(UartDriver, XonXoffFromTheFarSideNeverReachTheRing) {
    ScriptLink* far = attach();
    openLine(1, 115200, 3);
    setInterruptTransmit(true);
    setFlowControl(2);
    far->queue("a\x13" "b");
    EXPECT_EQ(drain(), "ab");
    writeString("held");
    idle();
    EXPECT_TRUE(far->sent.empty());
    far->queue("\x11" "c\x01\x1a\x18");
    EXPECT_EQ(drain(), "c\x01\x1a\x18");
    EXPECT_EQ(far->sentText(), "held");

    // Without XON/XOFF they are data like any other.
    setFlowControl(0);
    far->queue("\x13\x11");
    EXPECT_EQ(drain(), "\x13\x11");
}

TEST_F(UartDriver, QueryPortReadsWhatAnotherProgramLeft) {
    attach();
    pc::outportb(0x3FB, 0x80);
    pc::outportb(0x3F8, 3);  // 38400
    pc::outportb(0x3F9, 0);
    pc::outportb(0x3FB, 0x1A);
    setPort(1);
    uint8_t port = 0, format = 0;
    uint32_t speed = 1234;
    queryPort(&port, &speed, &format);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(speed, 38400u);
    EXPECT_EQ(format, 0x1A);
    EXPECT_EQ(pc::inportb(0x3FB), 0x1A);  // DLAB cleared again

    // No UART: an empty bus (all ones) or a device that reads 0.
    struct Zero : pc::PortDevice {
        uint8_t in(uint16_t) override { return 0; }
        void out(uint16_t, uint8_t) override {}
    } zero;
    pc::mapPorts(0x2E8, 8, &zero);
    for (uint8_t p : {3, 4}) {
        setPort(p);
        speed = 1234;
        queryPort(&port, &speed, &format);
        EXPECT_EQ(port, p);
        EXPECT_EQ(speed, 1234u) << "COM" << int(p);
    }
    pc::unmapPorts(&zero);
}

TEST_F(UartDriver, FifoIsUsedOnlyWhenWantedAndWorking) {
    attach();
    openLine(1, 115200, 3);
    EXPECT_EQ(uart.fifoDepth, 10);
    EXPECT_TRUE(pc::existingUart(1)->fifoEnabled());
    EXPECT_EQ(fifoPresent(), 1);

    setFifoEnabled(false);
    openLine(1, 115200, 3);
    EXPECT_EQ(uart.fifoDepth, 1);
    EXPECT_FALSE(pc::existingUart(1)->fifoEnabled());

    // An 8250 fails the test.
    fresh(true, true);
    attach();
    pc::existingUart(1)->setFifoFitted(false);
    openLine(1, 115200, 3);
    EXPECT_EQ(uart.fifoDepth, 1);
    EXPECT_EQ(fifoPresent(), 0);
    selectConnection('F');
    line.fifoPresentCache = -1;
    EXPECT_EQ(fifoPresent(), 0);  // only asked of the UART types
}

TEST_F(UartDriver, PolledTransmitSendsFromKickAndPoll) {
    ScriptLink* far = attach();
    openLine(1, 115200, 3);
    setInterruptTransmit(false);
    setFlowControl(1);
    far->lines.cts = false;
    settle();
    for (int i = 0; i < 15; ++i) writeByte(uint8_t('a' + i));
    EXPECT_EQ(line.tx.count, 15);
    far->lines.cts = true;
    settle();
    EXPECT_EQ(line.tx.count, 15);  // nobody sends by interrupt
    writeByte('p');                // a kick writes a FIFO's worth
    EXPECT_EQ(line.tx.count, 6);
    txPending();                   // a poll writes two
    EXPECT_EQ(line.tx.count, 4);
    for (int i = 0; i < 4 && line.tx.count; ++i) txPending();
    EXPECT_EQ(line.tx.count, 0);
    settle();
    EXPECT_EQ(far->sentText(), "abcdefghijklmnop");

    setFifoEnabled(false);  // without the FIFO a kick writes one byte
    openLine(1, 115200, 3);
    setInterruptTransmit(false);
    setFlowControl(1);
    far->lines.cts = false;
    settle();
    writeString("xyz");
    far->lines.cts = true;
    settle();
    writeByte('!');
    EXPECT_EQ(line.tx.count, 3);
}

// Read as every engine reads: a byte from the ring, else the carrier, else
// a wait. Where a stream ends against the interrupt routine's budget, its
// last bytes wait in the FIFO for the next interrupt; the hang-up behind
// them must not show first (it did for streams of 1601-1615 bytes, and so
// on every 1600). Every length up to two such periods.
TEST_F(UartDriver, HangUpAfterAStreamLosesNoByte) {
    std::vector<size_t> lossy;
    for (size_t length = 1; length <= 3300; ++length) {
        ScriptLink* far = attach();
        openLine(1, 115200, 3);
        std::vector<uint8_t> stream(length);
        for (size_t i = 0; i < length; ++i) stream[i] = uint8_t(i * 7 + 1);
        far->queue(stream);
        far->hangUp = true;
        std::vector<uint8_t> got;
        uint8_t b;
        for (int waits = 0; waits < 1000;) {
            if (readByte(&b)) {
                got.push_back(b);
            } else if (!carrierPresent()) {
                break;
            } else {
                idle(1);
                ++waits;
            }
        }
        if (got != stream || carrierPresent()) lossy.push_back(length);
        closeLine(0);
    }
    EXPECT_EQ(lossy, std::vector<size_t>{});
}

TEST_F(UartDriver, LostCarrierIsSeenAfterTheLastByte) {
    ScriptLink* far = attach();
    openLine(1, 115200, 3);
    setInterruptTransmit(true);
    EXPECT_TRUE(carrierPresent());
    far->queue("bye");
    far->hangUp = true;
    EXPECT_EQ(drain(), "bye");
    EXPECT_FALSE(carrierPresent());
    setCarrierCheck(false);
    EXPECT_TRUE(carrierPresent());
    setCarrierCheck(true);
    line.connection = 'C';  // a direct cable is never asked
    EXPECT_TRUE(carrierPresent());
}

TEST_F(UartDriver, PendingXoffGoesOutAheadOfHeldRingData) {
    ScriptLink* far = attach();
    openLine(1, 115200, 3);
    setInterruptTransmit(true);
    setFlowControl(3);
    far->accept = 0;  // a far side that takes nothing: every buffer on the way fills
    const size_t total = 4096 + 200;  // beyond what the line side holds: the rest waits in the ring
    for (size_t i = 0; i < total; ++i) writeByte(uint8_t(i % 253));
    const size_t held = txPending();
    ASSERT_GT(held, 0u);
    far->lines.cts = false;
    settle();
    throttleInput();  // the holding register is busy: the XOFF has to wait
    EXPECT_EQ(uart.priorityByte, 0x13);

    far->accept = SIZE_MAX;
    settle();
    EXPECT_EQ(uart.priorityByte, -1);
    ASSERT_EQ(far->sent.size(), total - held + 1);
    EXPECT_EQ(far->sent.back(), 0x13);
    EXPECT_EQ(txPending(), held);

    far->lines.cts = true;
    settle();
    ASSERT_EQ(far->sent.size(), total + 1);
    for (size_t i = 0, j = 0; i < far->sent.size(); ++i) {
        if (i == total - held) continue;  // the XOFF
        ASSERT_EQ(far->sent[i], uint8_t(j % 253)) << i;
        ++j;
    }
}

TEST_F(UartDriver, PolledTransmitSendsAWaitingXoffWhileHeld) {
    struct Case {
        const char* what;
        uint16_t mode;
    } cases[] = {{"CTS low", 1}, {"XOFF received", 2}};
    for (const Case& c : cases) {
        fresh(true, true);
        ScriptLink* far = attach();
        openLine(1, 115200, 3);
        setInterruptTransmit(false);
        setFlowControl(c.mode);
        if (c.mode == 1) far->lines.cts = false;
        else far->queue("\x13");
        settle();
        rxAvailable();
        ASSERT_NE(line.transmitStopped, 0) << c.what;
        writeString("held");
        uart.priorityByte = 0x13;  // queued while the holding register was busy
        for (int i = 0; i < 4; ++i) txPending();
        settle();
        EXPECT_EQ(far->sentText(), "\x13") << c.what;
        EXPECT_EQ(uart.priorityByte, -1) << c.what;

        if (c.mode == 1) far->lines.cts = true;
        else far->queue("\x11");
        settle();
        for (int i = 0; i < 4; ++i) txPending();
        settle();
        EXPECT_EQ(far->sentText(), "\x13" "held") << c.what;
    }
}
