// The B+ packet layer on its own: the checks, quoting both ways, repeats,
// sequence digits, the error limit and the resend after a resynchronisation.
#include <string>

#include "support/bp_fixture.h"

using namespace pixvane;

namespace {

using Bytes = BpHost::Bytes;
constexpr uint8_t DLE = kBpDle, ETX = kBpEtx, ENQ = kBpEnq, NAK = kBpNak;

class Packet : public BplusLine {
protected:
    void SetUp() override {
        BplusLine::SetUp();
        peer->react = nullptr;
    }
    Bytes received() const { return Bytes(bp.receive, bp.receive + bp.received); }
    // Queues one packet of the given bytes through the next slot.
    bool queue(const Bytes& data) {
        std::copy(data.begin(), data.end(), bpNextSlotData());
        return bpQueuePacket(unsigned(data.size()));
    }
};

TEST(BplusChecks, KnownValuesAndTheQuoteTable) {
    uint8_t sum = 0;
    for (char c : std::string("abc")) sum = bpChecksumStep(sum, uint8_t(c));
    EXPECT_EQ(sum, 0xAD);
    uint16_t crc = 0xFFFF;
    for (char c : std::string("123456789")) crc = bpCrcStep(crc, uint8_t(c));
    EXPECT_EQ(crc, 0x29B1);
    // The end-around carry: 0x80 rotated is 0x01, and 0xFF + 0x02 wraps to 0x02.
    EXPECT_EQ(bpChecksumStep(0x80, 0x00), 0x01);
    EXPECT_EQ(bpChecksumStep(0x00, 0xFF), 0xFF);
    EXPECT_EQ(bpChecksumStep(0x80, 0xFF), 0x01);
    Bytes quoted;
    for (unsigned b = 0; b < 256; ++b)
        if (bpNeedsQuote(uint8_t(b))) quoted.push_back(uint8_t(b));
    EXPECT_EQ(quoted, (Bytes{0x03, 0x05, 0x10, 0x11, 0x13, 0x15}));
}

// Quoting on the way out, under both checks: XOFF as DLE 0x53, CR bare, the
// check bytes quoted too; the host's parser takes the packet back intact.
TEST_F(Packet, SentPacketIsFramedAndQuoted) {
    const Bytes data{'N', 0x13, 0x0D, 0x03, 0x10, 'x'};
    for (bool crc : {false, true}) {
        SCOPED_TRACE(crc ? "crc" : "checksum");
        bp.negotiated = bp.crc = crc;
        bp.sequence = 0;
        bpEmptyWindow();
        const size_t from = mark();
        ASSERT_TRUE(queue(data));
        const Bytes wire = sentSince(from);
        EXPECT_EQ(wire, BpHost::frameOf(1, data, crc));
        const Bytes body{DLE, 'B', '1', 'N', DLE, 0x53, 0x0D, DLE, 0x43, DLE, 0x50, 'x', ETX};
        ASSERT_GE(wire.size(), body.size());
        EXPECT_EQ(Bytes(wire.begin(), wire.begin() + long(body.size())), body);
        EXPECT_EQ(bp.waiting, 1u);
    }
}

// On the way in: DLE 0x43 is the data byte 0x03, not the end of the data; a
// repeat of the packet already taken is acknowledged again and passed over;
// the top bit of the lead-in is ignored.
TEST_F(Packet, ReceivedPacketUnquotesAndPassesOverRepeats) {
    bp.sequence = 4;
    const Bytes repeat{'N', 'o', 'l', 'd'}, fresh{'N', 0x03, 'a', 0x15};
    Bytes wire = BpHost::frameOf(4, repeat, false);
    wire.push_back(ENQ);  // an enquiry between packets is answered with the current digit
    Bytes next = BpHost::frameOf(5, fresh, false);
    next[0] |= 0x80;
    wire.insert(wire.end(), next.begin(), next.end());
    ASSERT_EQ(count(wire, {DLE, 0x43}), 1u);
    peer->answer(wire);
    const size_t from = mark();
    ASSERT_TRUE(bpReceivePacket(false, false));
    EXPECT_EQ(received(), fresh);
    EXPECT_EQ(bp.sequence, 5);
    EXPECT_EQ(sentSince(from), (Bytes{DLE, '4', DLE, '4'}));
}

// Under the window a NAK brings back both packets on the way, and the older
// one may be taken already: it is passed over without a NAK, which would
// bring back old packets again, and so on until the error limit. Before the
// exchange the host sends one at a time and such a packet is an error.
TEST_F(Packet, OlderPacketUnderTheWindowIsPassedOver) {
    for (bool negotiated : {true, false}) {
        SCOPED_TRACE(negotiated ? "window of two" : "one at a time");
        bp.negotiated = bp.crc = negotiated;
        bp.sequence = 5;
        Bytes wire = BpHost::frameOf(4, {'N', 'o'}, negotiated);
        const Bytes fresh = BpHost::frameOf(6, {'N', 'n'}, negotiated);
        wire.insert(wire.end(), fresh.begin(), fresh.end());
        peer->answer(wire);
        const size_t from = mark();
        ASSERT_TRUE(bpReceivePacket(false, false));
        EXPECT_EQ(received(), (Bytes{'N', 'n'}));
        EXPECT_EQ(count(sentSince(from), {NAK}), negotiated ? 0u : 1u);
    }
}

// Digits run 0-9 and start again at 0, sending and receiving.
TEST_F(Packet, SequenceDigitsWrapAfterNine) {
    bp.sequence = 8;
    const size_t from = mark();
    ASSERT_TRUE(queue({'N', 'a'}));
    peer->answer({DLE, '9'});
    ASSERT_TRUE(bpFlush());
    ASSERT_TRUE(queue({'N', 'b'}));
    const Bytes wire = sentSince(from);
    EXPECT_EQ(count(wire, {DLE, 'B', '9'}), 1u);
    EXPECT_EQ(count(wire, {DLE, 'B', '0'}), 1u);
    EXPECT_EQ(bp.sequence, 0);

    bp.sequence = 9;
    peer->answer(BpHost::frameOf(0, {'N', 'c'}, false));
    ASSERT_TRUE(bpReceivePacket(false, false));
    EXPECT_EQ(received(), (Bytes{'N', 'c'}));
}

// A packet damaged up to ten times in a row still gets through on the next
// try; the eleventh error ends the receive. Each error before it is a NAK.
TEST_F(Packet, ReceiveFailsAfterMoreThanTenConsecutiveErrors) {
    for (int damaged : {10, 11}) {
        SCOPED_TRACE(damaged);
        bp.sequence = 0;
        auto tries = std::make_shared<int>(0);
        peer->react = [tries, damaged](ScriptedPeer& p, uint8_t byte) {
            if (byte == NAK) p.answer(BpHost::frameOf(1, {'N', 'z'}, false, ++*tries <= damaged));
        };
        peer->answer(BpHost::frameOf(1, {'N', 'z'}, false, damaged > 0));
        ++*tries;
        const size_t from = mark();
        const bool got = bpReceivePacket(false, false);
        EXPECT_EQ(got, damaged <= 10);
        EXPECT_EQ(count(sentSince(from), {NAK}), size_t(damaged <= 10 ? damaged : 10));
    }
    // A host that says nothing at all: ten NAKs 200 ticks apart, then failure.
    peer->react = nullptr;
    const size_t from = mark();
    EXPECT_FALSE(bpReceivePacket(false, false));
    EXPECT_EQ(count(sentSince(from), {NAK}), 10u);
}

// Waiting for an acknowledgement that never comes: ENQ-ENQ again and again,
// then failure, well before the host could hold us for ever.
TEST_F(Packet, WaitFailsWhenTheHostNeverAnswers) {
    ASSERT_TRUE(queue({'N', 'q'}));
    const size_t from = mark();
    EXPECT_FALSE(bpFlush());
    const Bytes wire = sentSince(from);
    const size_t enqs = count(wire, {ENQ});
    EXPECT_EQ(enqs, wire.size()) << "nothing but enquiries";
    EXPECT_EQ(enqs % 2, 0u);
    EXPECT_GE(enqs, 8u);
    EXPECT_LE(enqs, 22u);
}

// The host NAKs while two packets wait; to our ENQ-ENQ it answers with the
// digit before the oldest one: both are sent again, oldest first, and its
// acknowledgement of the second frees the window.
TEST_F(Packet, ResyncBeforeTheOldestSendsEveryWaitingPacketAgain) {
    bp.negotiated = bp.crc = true;
    bp.windowLimit = 2;
    bp.sequence = 6;
    ASSERT_TRUE(queue({'N', '1'}));
    ASSERT_TRUE(queue({'N', '2'}));
    ASSERT_EQ(bp.waiting, 2u);
    auto enqs = std::make_shared<int>(0);
    peer->react = [enqs](ScriptedPeer& p, uint8_t byte) {
        if (byte == ENQ && ++*enqs == 2) p.answer({DLE, '6', DLE, '6'});
    };
    const size_t from = mark();
    peer->answer(NAK);
    // After the resend the host takes both.
    peer->answerAfter(30, {DLE, '8'});
    ASSERT_TRUE(bpFlush());
    const Bytes wire = sentSince(from);
    const Bytes first = BpHost::frameOf(7, {'N', '1'}, true), second = BpHost::frameOf(8, {'N', '2'}, true);
    Bytes expected{ENQ, ENQ};
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(wire, expected);
    EXPECT_EQ(bp.waiting, 0u);
}

// A host that gives up while we wait is acknowledged, and the wait fails.
TEST_F(Packet, HostFailureWhileWaitingIsAcknowledgedAndFails) {
    bp.sequence = 2;
    ASSERT_TRUE(queue({'N', 'w'}));
    peer->answer(BpHost::frameOf(3, {'F', 'X'}, false));
    const size_t from = mark();
    EXPECT_FALSE(bpFlush());
    EXPECT_EQ(sentSince(from), (Bytes{DLE, '3'}));
}

}  // namespace
