// The front end over the UART driver and the emulated UART: connection
// choice, line settings, ring limits and input throttling.
#include "support/serial_fixture.h"

using FrontEnd = SerialTest;

// A type that cannot serve the port at the speed gives way to 'M'. The BIOS is good for 9600, or
// 38400 with the extension, and a FOSSIL for 38400; 'C', 'M' and 'X' are kept even at 115200.
TEST_F(FrontEnd, ChooseConnection) {
    struct Case {
        bool fossil, extended;
        char type;
        uint8_t port;
        uint32_t speed;
        char expected;
    } cases[] = {
        {false, false, 'B', 1, 19200, 'M'},  // plain BIOS: 9600 at most
        {false, true, 'B', 1, 19200, 'B'},
        {false, true, 'B', 1, 38400, 'B'},
        {false, true, 'B', 1, 57600, 'M'},
        {false, false, 'B', 1, 9600, 'B'},
        {true, true, 'F', 2, 57600, 'M'},    // a FOSSIL, but too fast
        {true, true, 'F', 2, 38400, 'F'},
        {false, true, 'F', 2, 2400, 'M'},    // no FOSSIL
        {true, true, 'C', 1, 115200, 'C'},
        {true, true, 'M', 1, 115200, 'M'},
        {true, true, 'X', 1, 115200, 'X'},
    };
    for (const Case& c : cases) {
        // Whether a FOSSIL is there is asked once and then remembered, so each case needs a fresh
        // start or it would get the answer of the one before.
        fresh(c.fossil, c.extended);
        attach(c.port);
        EXPECT_EQ(chooseConnection(c.type, c.port, c.speed), c.expected)
            << c.type << " port " << int(c.port) << " at " << c.speed << " fossil " << c.fossil
            << " extended " << c.extended;
    }
}

TEST_F(FrontEnd, SpeedAboveTheUartsLimitOpensAt115200) {
    attach();
    openLine(1, 230400, 3);
    EXPECT_EQ(line.speed, 115200u);
    // The divisor is 115200 / speed, and 1 is the smallest that works, hence the limit.
    EXPECT_EQ(pc::existingUart(1)->divisor(), 1);
    EXPECT_EQ(pc::existingUart(1)->lineControl(), 0x03);
}

TEST_F(FrontEnd, FormatsAreNormalised) {
    attach();
    openLine(1, 9600, 0x02);  // 7 data bits, no parity: space parity
    // 0x02 is 7 data bits; the parity bits 0x38 (parity on, even, stick) make it space parity, and
    // together they give 0x3A.
    EXPECT_EQ(line.format, 0x3A);
    EXPECT_EQ(pc::existingUart(1)->lineControl(), 0x3A);
    setLineSettings(9600, 0x1B);  // 8 data bits with even parity: parity dropped
    EXPECT_EQ(line.format, 0x03);
    // 115200 / 9600 = 12.
    EXPECT_EQ(pc::existingUart(1)->divisor(), 12);
}

TEST_F(FrontEnd, TransmitRingDropsTheByteBeyondItsSize) {
    ScriptLink* far = attach();
    far->lines.cts = false;  // RTS/CTS holds everything in the ring
    idle();
    openLine(1, 115200, 3);
    setInterruptTransmit(true);
    setFlowControl(1);
    // One byte more than the ring holds. The data must later start with 0 and end with 2047 % 251
    // = 39, so it is the newest byte that is dropped and not the oldest that is overwritten. As
    // 251 does not divide 2048, a shifted ring would show.
    for (int i = 0; i < 2049; ++i) writeByte(uint8_t(i % 251));
    EXPECT_EQ(txPending(), 2048);
    idle();
    EXPECT_TRUE(far->sent.empty());

    far->lines.cts = true;
    for (int i = 0; i < 50 && txPending(); ++i) idle();
    EXPECT_EQ(txPending(), 0);
    // An empty ring does not mean that the last bytes have left the UART, so it gets one more
    // turn.
    idle();
    ASSERT_EQ(far->sent.size(), 2048u);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(far->sent[i], uint8_t(i % 251)) << i;
}

TEST_F(FrontEnd, ThrottlesAboveTheMarkAndResumesBelow4096) {
    ScriptLink* far = attach();
    openLine(1, 115200, 3);
    setInterruptTransmit(true);
    setFlowControl(3);  // RTS/CTS and XON/XOFF
    std::vector<uint8_t> data(6600);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t('A' + i % 26);
    far->queue(data);
    // Short steps, so that the loop stops soon after the mark is passed.
    for (int i = 0; i < 20 && !line.throttled; ++i) idle(1);
    ASSERT_TRUE(line.throttled);
    EXPECT_GT(rxAvailable(), kThrottleAbove);
    idle();
    EXPECT_FALSE(far->rts);
    EXPECT_EQ(far->sentText(), "\x13");

    uint8_t b;
    size_t read = 0;
    // The last read of this loop still starts with at least kResumeBelow bytes waiting, so it must
    // not resume. The decision is made on the count before a byte is taken, which leaves it to the
    // read after the loop.
    while (rxAvailable() >= kResumeBelow) {
        ASSERT_TRUE(readByte(&b));
        ASSERT_EQ(b, data[read++]);
    }
    EXPECT_TRUE(line.throttled);  // the next read lets the far side go on
    ASSERT_TRUE(readByte(&b));
    ASSERT_EQ(b, data[read++]);
    EXPECT_FALSE(line.throttled);
    idle();
    EXPECT_TRUE(far->rts);
    EXPECT_EQ(far->sentText(), "\x13\x11");
    std::string rest = drain();
    // What was read before and after the pause must add up to all 6600 bytes, in order: throttling
    // may delay input but not lose any.
    EXPECT_EQ(read + rest.size(), data.size());
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + long(read)));
}

TEST_F(FrontEnd, SelectingTheInstalledTypeLeavesTheOpenPortAlone) {
    ScriptLink* far = attach();
    openLine(1, 57600, 3);
    setInterruptTransmit(true);
    far->queue("hello");
    idle();
    ASSERT_EQ(rxAvailable(), 5);
    uint8_t maskBefore = pc::picMask(false);
    selectConnection('M');
    EXPECT_TRUE(line.open);
    EXPECT_EQ(rxAvailable(), 5);  // not reopened: the ring keeps its bytes
    EXPECT_EQ(pc::picMask(false), maskBefore);
    // Vector 0Ch is IRQ 4, the interrupt of the first port; the UART driver must still own it.
    EXPECT_EQ(pc::getvect(0x0C), &uartInterrupt);

    // Another type closes the port and opens it again under the new driver.
    selectConnection('F');
    EXPECT_TRUE(line.open);
    EXPECT_EQ(line.connection, 'F');
    // The speed is carried over as it is: selectConnection does not apply the 38400 limit by which
    // chooseConnection turns a FOSSIL down.
    EXPECT_EQ(line.speed, 57600u);
    EXPECT_EQ(rxAvailable(), 0);
    EXPECT_NE(pc::getvect(0x0C), &uartInterrupt);
}

TEST_F(FrontEnd, PurgesForgetWhatWasQueued) {
    ScriptLink* far = attach();
    openLine(1, 115200, 3);
    setInterruptTransmit(true);
    far->queue("old input");
    idle();
    ASSERT_GT(rxAvailable(), 0);
    purgeInput();
    EXPECT_EQ(rxAvailable(), 0);
    far->queue("new");
    EXPECT_EQ(drain(), "new");

    // With CTS down and RTS/CTS on, the text stays in the ring; otherwise it could be sent before
    // the purge had anything to remove.
    far->lines.cts = false;
    idle();
    setFlowControl(1);
    writeString("stale");
    purgeOutput();
    far->lines.cts = true;
    idle();
    writeString("fresh");
    for (int i = 0; i < 10 && txPending(); ++i) idle();
    idle();
    EXPECT_EQ(far->sentText(), "fresh");
}

TEST_F(FrontEnd, RtsCtsLosesNothingWhenTheReaderIsSlow) {
    ScriptLink* far = attach();
    openLine(1, 115200, 3);
    setInterruptTransmit(true);
    setFlowControl(1);
    std::vector<uint8_t> data(100000);
    // i * 131 alone repeats every 256 bytes, so a lost block of that size would go unseen. Adding
    // i >> 9 shifts each 512-byte block: byte 0 is 0, byte 512 is 1.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 9));
    far->queue(data);
    size_t got = 0;
    uint8_t b;
    for (int round = 0; round < 100000 && got < data.size(); ++round) {
        idle(2);
        for (int k = 0; k < 300 && readByte(&b); ++k) ASSERT_EQ(b, data[got++]) << got;
        // The ring may go a little over the mark, since bytes already on their way still arrive
        // after RTS drops; 16 is the margin allowed for them.
        ASSERT_LE(line.rx.count, kThrottleAbove + 16);
    }
    EXPECT_EQ(got, data.size());
}
