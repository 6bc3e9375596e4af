// The Zmodem frame layer through the real serial front end, against bytes
// built apart from it.
#include <gtest/gtest.h>

#include "support/line_fixture.h"
#include "support/zm_wire.h"
#include "zmodem/zmframe.h"
#include "zmodem/zmodem.h"

using namespace pixvane;

namespace {

using zmwire::Bytes;
using zmwire::kZdle;

class Frame : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        resetZmodemState();
        zmResetFrameState();
    }

    Bytes sentBy(const std::function<void()>& send) {
        peer->sent.clear();
        send();
        settle();
        return peer->sent;
    }

    static Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
};

TEST_F(Frame, HexHeaderBytes) {
    const uint8_t zrinit[4] = {0, 0, 0, 0x23};
    EXPECT_EQ(sentBy([&] { zmSendHexHeader(ZRINIT, zrinit); }),
              zmwire::cat({{'*', '*', kZdle, 'B'}, text("0100000023be50"), {'\r', '\n', 0x11}}));
    // No XON behind the two headers that the other side waits for exactly.
    for (int type : {ZACK, ZFIN}) {
        const Bytes sent = sentBy([&] { zmSendHexHeader(type, zrinit); });
        ASSERT_EQ(sent.size(), 20u) << type;
        EXPECT_EQ(Bytes(sent.end() - 2, sent.end()), (Bytes{'\r', '\n'})) << type;
        EXPECT_EQ(sent, zmwire::hexHeader(uint8_t(type), zmwire::flags(0x23), false)) << type;
    }
}

TEST_F(Frame, Escaping) {
    struct Case {
        bool escapeAll;
        Bytes in, out;
    } cases[] = {
        {false, {'@', 0x0D}, {'@', kZdle, 0x4D}},          // @ CR: the CR is escaped
        {false, {'A', 0x0D, 0xC0, 0x8D}, {'A', 0x0D, 0xC0, kZdle, 0xCD}},  // 0xC0 has bit 7 only: still @
        {false, {0x98, 0x01, 0x7F, 0xFF}, {0x98, 0x01, 0x7F, 0xFF}},
        {false, {0x18, 0x10, 0x11, 0x13, 0x90, 0x91, 0x93},
         {kZdle, 0x58, kZdle, 0x50, kZdle, 0x51, kZdle, 0x53, kZdle, 0xD0, kZdle, 0xD1, kZdle, 0xD3}},
        {true, {0x98, 0x01, 0x0D, 0x20}, {kZdle, 0xD8, kZdle, 0x41, kZdle, 0x4D, 0x20}},
        // A long plain stretch, then @ CR and an XON: the rule still holds
        // where a subpacket's line bytes are handed over in pieces.
        {false, zmwire::cat({Bytes(1030, 'A'), {'@', 0x0D, 0x11}}),
         zmwire::cat({Bytes(1030, 'A'), {'@', kZdle, 0x4D, kZdle, 0x51}})},
        {false, zmwire::cat({Bytes(1087, 'A'), {'@', 0x0D}}), zmwire::cat({Bytes(1087, 'A'), {'@', kZdle, 0x4D}})},
    };
    for (const Case& c : cases) {
        zmState.escapeAllControl = c.escapeAll;
        zmState.lastSent = 0;
        EXPECT_EQ(sentBy([&] {
                      for (uint8_t b : c.in) zmSendEscaped(b);
                  }),
                  c.out);
        // The same bytes as a subpacket: its data part is escaped alike.
        zmState.lastSent = 0;
        zmState.headerCrc32 = true;
        const Bytes sent = sentBy([&] { zmSendData(c.in.data(), unsigned(c.in.size()), ZCRCG); });
        ASSERT_GE(sent.size(), c.out.size());
        EXPECT_EQ(Bytes(sent.begin(), sent.begin() + long(c.out.size())), c.out);
    }
}

// What the frame layer sends, the peer independently builds, and reading
// it back gives the header and data again: both CRCs, every byte value.
TEST_F(Frame, BinaryHeaderAndSubpacketRoundTrip) {
    Bytes data(256 * 3);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
    for (bool crc32 : {false, true}) {
        for (bool escapeAll : {false, true}) {
            zmState.txUsesCrc32 = crc32;
            zmState.escapeAllControl = escapeAll;
            zmState.lastSent = 0;
            zmStorePosition(0x12345678);
            const Bytes sent = sentBy([&] {
                zmSendBinaryHeader(ZDATA, zmState.txHeader);
                zmSendData(data.data(), unsigned(data.size()), ZCRCW);
            });
            // The independent encoder has no @-CR rule; the data never holds "@" CR.
            EXPECT_EQ(sent, zmwire::cat({zmwire::binHeader(ZDATA, zmwire::pos(0x12345678), crc32, escapeAll),
                                         zmwire::subpacket(data, ZCRCW, crc32, escapeAll)}))
                << crc32 << escapeAll;

            peer->answer(sent);
            uint8_t header[4];
            ASSERT_EQ(zmReceiveHeader(header), ZDATA);
            EXPECT_EQ(zmState.rxPosition, 0x12345678u);
            EXPECT_EQ(zmState.rxHeaderKind, crc32 ? ZBIN32 : ZBIN);
            Bytes got(kZmBlockMax + 1);
            ASSERT_EQ(zmReceiveData(got.data(), kZmBlockMax), ZmGotCrcW);
            got.resize(zmState.rxCount);
            EXPECT_EQ(got, data);
        }
    }
}

TEST_F(Frame, ReadersRefuseDamage) {
    const Bytes goodHex = zmwire::hexHeader(ZRPOS, zmwire::pos(77));
    Bytes badHex = goodHex;
    badHex[8] = '9';                        // a digit of the header changed
    // Hex digits are lower case on the wire: "0A" is no byte.
    const Bytes lettered = zmwire::hexHeader(ZRPOS, zmwire::pos(0xabcdef));
    Bytes upperHex = lettered;
    for (size_t i = 4; i < 18; ++i)
        if (upperHex[i] >= 'a') upperHex[i] = uint8_t(upperHex[i] - 'a' + 'A');
    Bytes bin16 = zmwire::binHeader(ZRPOS, zmwire::pos(77), false);
    bin16[5] ^= 1;
    Bytes bin32 = zmwire::binHeader(ZRPOS, zmwire::pos(77), true);
    bin32[5] ^= 1;
    for (const Bytes& bad : {badHex, upperHex, bin16, bin32}) {
        peer->answer(bad);
        uint8_t header[4];
        EXPECT_EQ(zmReceiveHeader(header), ZmFailed);
        while (zmReadByte(1) != ZmTimedOut) {
        }
    }
    // A subpacket with a bad CRC, and one with an escape that means nothing.
    for (bool crc32 : {false, true}) {
        zmState.rxHeaderKind = crc32 ? ZBIN32 : ZBIN;
        Bytes packet = zmwire::subpacket(text("hello"), ZCRCE, crc32);
        packet[1] ^= 1;
        peer->answer(packet);
        uint8_t buffer[65];
        EXPECT_EQ(zmReceiveData(buffer, 64), ZmFailed) << crc32;
        while (zmReadByte(1) != ZmTimedOut) {
        }
        peer->answer(Bytes{'a', kZdle, 0x25, 'b'});
        EXPECT_EQ(zmReceiveData(buffer, 64), ZmFailed) << crc32;
        while (zmReadByte(1) != ZmTimedOut) {
        }
    }
}

TEST_F(Frame, SubpacketOfMaximumPlusOne) {
    zmState.rxHeaderKind = ZBIN32;
    Bytes buffer(1026 + 8);
    for (size_t length : {size_t(1025), size_t(1026)}) {
        const Bytes data = pattern(length, unsigned(length));
        peer->answer(zmwire::subpacket(data, ZCRCG));
        const int result = zmReceiveData(buffer.data(), 1024);
        if (length == 1025) {
            EXPECT_EQ(result, ZmGotCrcG);
            EXPECT_EQ(zmState.rxCount, 1025u);
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 1025), data);
        } else {
            EXPECT_EQ(result, ZmFailed);
        }
        while (zmReadByte(1) != ZmTimedOut) {
        }
    }
    // The receiver's own limit: the 8K extension's subpackets.
    const Bytes big = pattern(8192, 9);
    Bytes large(kZmMaxSubpacket + 1);
    peer->answer(zmwire::subpacket(big, ZCRCE));
    ASSERT_EQ(zmReceiveData(large.data(), kZmMaxSubpacket), ZmGotCrcE);
    EXPECT_EQ(zmState.rxCount, 8192u);
}

TEST_F(Frame, CancelRecognition) {
    const uint8_t C = 0x18;
    const Bytes header = zmwire::hexHeader(ZFIN, zmwire::pos(0));
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
    } cases[] = {
        {"four CAN between garbage", zmwire::cat({{'x', C, C, C, C, 'y', C, C, C, C, 'z'}, header}), ZFIN},
        {"five in a row", {'x', C, C, C, C, C}, ZCAN},
        {"CAN after the header start", {'*', kZdle, C, C, C, C, C}, ZCAN},
        {"CAN and k", {C, 'k'}, ZmFailed},
    };
    for (const Case& c : cases) {
        peer->answer(c.bytes);
        uint8_t bytes[4];
        EXPECT_EQ(zmReceiveHeader(bytes), c.result) << c.what;
        while (zmReadByte(1) != ZmTimedOut) {
        }
    }
    // Pauses between the five, each shorter than the time-out, do not save
    // the transfer.
    for (uint32_t after : {0u, 30u, 60u, 90u, 120u}) peer->answerAfter(after, Bytes{C});
    uint8_t bytes[4];
    EXPECT_EQ(zmReceiveHeader(bytes), ZCAN);
    // Inside a subpacket: ZDLE and four CAN.
    zmState.rxHeaderKind = ZBIN32;
    peer->answer(Bytes{'d', 'a', 't', 'a', C, C, C, C, C});
    uint8_t buffer[65];
    EXPECT_EQ(zmReceiveData(buffer, 64), ZCAN);
    // ZDLE and three CAN are read past: the escape goes on.
    Bytes three = zmwire::subpacket(Bytes{'a', 0x18, 'b'}, ZCRCE);
    ASSERT_EQ(three[1], kZdle);
    three.insert(three.begin() + 2, {C, C, C});
    peer->answer(three);
    ASSERT_EQ(zmReceiveData(buffer, 64), ZmGotCrcE);
    EXPECT_EQ(Bytes(buffer, buffer + zmState.rxCount), (Bytes{'a', 0x18, 'b'}));
}

TEST_F(Frame, GarbageLimit) {
    for (size_t garbage : {size_t(1399), size_t(1400)}) {
        peer->answer(zmwire::cat({Bytes(garbage, 'g'), zmwire::hexHeader(ZRQINIT, zmwire::pos(0))}));
        uint8_t bytes[4];
        EXPECT_EQ(zmReceiveHeader(bytes), garbage < 1400 ? ZRQINIT : ZmFailed) << garbage;
        while (zmReadByte(1) != ZmTimedOut) {
        }
    }
}

TEST_F(Frame, HexHeaderTailAndFlowControl) {
    // The CR LF behind the digits is taken up with the header; the XON after
    // it and bare XON/XOFF inside a subpacket are dropped by the next read.
    zmState.rxHeaderKind = 0;
    Bytes stream = zmwire::hexHeader(ZDATA, zmwire::pos(5));
    Bytes packet = zmwire::subpacket(text("abc"), ZCRCE, false);
    packet.insert(packet.begin() + 1, 0x13);
    packet.insert(packet.begin() + 3, 0x91);
    stream.insert(stream.end(), packet.begin(), packet.end());
    peer->answer(stream);
    uint8_t bytes[4];
    ASSERT_EQ(zmReceiveHeader(bytes), ZDATA);
    EXPECT_EQ(zmState.rxPosition, 5u);
    EXPECT_EQ(peer->waiting() + rxAvailable(), packet.size() + 1);   // the XON and the subpacket
    uint8_t buffer[65];
    ASSERT_EQ(zmReceiveData(buffer, 64), ZmGotCrcE);
    EXPECT_EQ(Bytes(buffer, buffer + zmState.rxCount), text("abc"));
    // A header that ends in a lone LF leaves the next byte alone.
    Bytes lf = zmwire::hexHeader(ZRPOS, zmwire::pos(9), false);
    lf.erase(lf.end() - 2);   // drop the CR
    lf.push_back('Q');
    peer->answer(lf);
    ASSERT_EQ(zmReceiveHeader(bytes), ZRPOS);
    EXPECT_EQ(zmReadByte(1), 'Q');
}

TEST_F(Frame, EscapeAllReaderDropsBareControls) {
    zmState.escapeAllControl = true;
    zmState.rxHeaderKind = ZBIN;
    Bytes packet = zmwire::subpacket(Bytes{0x01, 'x', 0x0D}, ZCRCE, false, true);
    packet.insert(packet.begin(), {0x0D, 0x0A, 0x00});   // line noise a modem adds
    peer->answer(packet);
    uint8_t buffer[65];
    ASSERT_EQ(zmReceiveData(buffer, 64), ZmGotCrcE);
    EXPECT_EQ(Bytes(buffer, buffer + zmState.rxCount), (Bytes{0x01, 'x', 0x0D}));
}

// Long subpackets, as a fast line hands them over: every byte value at
// every place of a stretch of plain bytes, escaped as a sender escapes it
// (0x7F and 0xFF also as ZRUB0 and ZRUB1), with bare XON/XOFF (and, under
// escape-all, bare controls) between them that the reader drops.
TEST_F(Frame, LongSubpacketsUndoEscapesAtEveryPlace) {
    for (bool escapeAll : {false, true}) {
        zmState.escapeAllControl = escapeAll;
        zmState.rxHeaderKind = ZBIN32;
        unsigned item = 0;
        for (int packet = 0; packet < 6; ++packet) {
            Bytes data, line;
            while (data.size() < 8000) {
                const unsigned stretch = item % 37;
                for (unsigned k = 0; k < stretch; ++k) {
                    data.push_back(uint8_t('a' + k % 26));
                    line.push_back(uint8_t('a' + k % 26));
                }
                const uint8_t c = uint8_t(item * 7);
                data.push_back(c);
                if ((c == 0x7F || c == 0xFF) && (item & 1)) {
                    line.insert(line.end(), {kZdle, uint8_t(c == 0x7F ? ZRUB0 : ZRUB1)});
                } else {
                    zmwire::putEscaped(line, c, escapeAll);
                }
                if (item % 11 == 4) line.push_back((item & 2) ? 0x91 : 0x13);
                if (escapeAll && item % 13 == 6) line.push_back(0x01);
                ++item;
            }
            line.insert(line.end(), {kZdle, uint8_t(ZCRCG)});
            Bytes covered = data;
            covered.push_back(ZCRCG);
            zmwire::putCrc32(line, crc32Of(covered.data(), covered.size()), escapeAll);
            peer->answer(line);
            Bytes got(kZmMaxSubpacket + 1);
            ASSERT_EQ(zmReceiveData(got.data(), kZmMaxSubpacket), ZmGotCrcG) << escapeAll << packet;
            got.resize(zmState.rxCount);
            EXPECT_EQ(got, data) << escapeAll << packet;
        }
    }
}

// A run whose last byte that has arrived is a ZDLE: its escaped byte is
// waited for, not taken from the ring's old contents beyond what arrived
// (here an 'X', which would stand for 0x18).
TEST_F(Frame, RunEndingInZdleWaitsForItsByte) {
    zmState.rxHeaderKind = ZBIN32;
    // Two subpackets of 'X' take the ring round once, leaving 'X's ahead of
    // where the next bytes go.
    Bytes got(kZmMaxSubpacket + 1);
    for (int i = 0; i < 2; ++i) {
        peer->answer(zmwire::subpacket(Bytes(6000, 'X'), ZCRCG));
        ASSERT_EQ(zmReceiveData(got.data(), kZmMaxSubpacket), ZmGotCrcG);
    }
    Bytes data(1, 'a');
    data.insert(data.end(), 15, 'b');
    data.push_back(0x11);
    data.push_back('c');
    const Bytes line = zmwire::subpacket(data, ZCRCG);
    ASSERT_EQ(line[16], kZdle);
    // The first byte is read alone; the run after it is sixteen bytes that
    // end in the ZDLE.
    zmState.readsSinceAbortCheck = 0;
    peer->answer(Bytes(line.begin(), line.begin() + 17));
    peer->answerAfter(1, Bytes(line.begin() + 17, line.end()));
    ASSERT_EQ(zmReceiveData(got.data(), kZmMaxSubpacket), ZmGotCrcG);
    got.resize(zmState.rxCount);
    EXPECT_EQ(got, data);
}

TEST_F(Frame, TimeOutAndLocalAbort) {
    EXPECT_EQ(zmReadByte(1), ZmTimedOut);
    uint8_t bytes[4];
    zmState.receiveTimeout = 5;
    EXPECT_EQ(zmReceiveHeader(bytes), ZmTimedOut);
    zmState.receiveTimeout = 100;
    // Esc shows to every reader as a cancel.
    hub.abortFlag = 1;
    EXPECT_EQ(zmReceiveHeader(bytes), ZCAN);
    uint8_t buffer[8];
    zmState.pendingCancels = 0;
    EXPECT_EQ(zmReceiveData(buffer, 4), ZCAN);
}

TEST_F(Frame, CancelSequence) {
    const Bytes sent = sentBy([] { zmCancel(); });
    Bytes expected(10, 0x18);
    expected.insert(expected.end(), 10, 0x08);
    EXPECT_EQ(sent, expected);
}

}  // namespace
