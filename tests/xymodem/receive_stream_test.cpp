// The Ymodem-G receiver against scripted streaming senders: nothing is
// acknowledged and nothing can be asked again, so a damaged stream ends the
// file at once, and a sender may not wait for the answer to its EOT.
#include "support/line_fixture.h"
#include "xymodem/xymodem.h"

using namespace pixvane;

namespace {

using Bytes = ScriptedPeer::Bytes;

class ReceiveStream : public LineTest {};

}  // namespace

TEST_F(ReceiveStream, StreamingGivesUpOnBadBlockWithFiveCan) {
    const Bytes one = pattern(1024, 6), two = pattern(1024, 7);
    peer->react = playSteps({{'G', xyHeaderBytes("g.bin", 2048)},
                             {'G', concat({xyBlockBytes(1, one), xyBlockBytes(2, two, true, true)})}});
    EXPECT_EQ(xyReceiveFile("", 'G'), kResultFailed);
    settle();
    EXPECT_EQ(peer->sent, (Bytes{'G', 'G', kCan, kCan, kCan, kCan, kCan}));
    EXPECT_EQ(readFile(hostFile("G.BIN")), one);
    EXPECT_STREQ(logFacts.name, (dir.string() + "/G.BIN").c_str());
}

TEST_F(ReceiveStream, StreamingSenderThatStartsLateIsReadWithCrc) {
    const Bytes data = pattern(1024, 8);
    int requests = 0;
    peer->react = [&](ScriptedPeer& p, uint8_t byte) {
        if (byte != 'G') return;
        ++requests;
        if (requests == 5) p.answer(xyHeaderBytes("late.bin", 1024));   // about 20 s late
        if (requests == 6) p.answer(concat({xyBlockBytes(1, data), kEotByte}));
    };
    EXPECT_EQ(xyReceiveFile("", 'G'), kResultFileArrived);
    EXPECT_EQ(readFile(hostFile("LATE.BIN")), data);
}

// Ymodem-G cannot ask for a block again: at the first damaged, missing or
// misplaced block the receiver cancels, and the file holds only the blocks
// before it. With block 1 lost, block 256 (number 0) would otherwise pass
// for a header and block 257 (number 1) would be stored as the file's start.
TEST_F(ReceiveStream, StreamBreaksOffAtTheFirstBlockOutOfOrder) {
    constexpr int kBlocks = 300;
    const Bytes content = pattern(size_t(kBlocks) * 1024, 50);
    auto block = [&](int n) { return xyBlockBytes(n, slice(content, size_t(n - 1) * 1024, 1024)); };
    auto damaged = [&](int n, size_t at, uint8_t flip) {
        Bytes b = block(n);
        b[at] ^= flip;
        return b;
    };
    struct Case {
        const char* what;
        int at;   // the block that goes wrong
        Bytes wrong;
        int kept;   // whole blocks in the file
    };
    const Case cases[] = {
        {"block 1 with a bad check", 1, damaged(1, 500, 0x01), 0},
        {"block 3 with a bad check", 3, damaged(3, 1027, 0x01), 2},
        {"start byte lost", 2, damaged(2, 0, 0x80), 1},
        {"complement damaged", 2, damaged(2, 2, 0x10), 1},
        {"block 1 missing", 1, {}, 0},
        {"block 2 sent twice", 2, concat({block(2), block(2)}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Bytes stream;
        for (int n = 1; n <= kBlocks; ++n) {
            const Bytes b = n == c.at ? c.wrong : block(n);
            stream.insert(stream.end(), b.begin(), b.end());
        }
        stream.push_back(kEot);
        peer->react = playSteps({{'G', xyHeaderBytes("big.bin", long(content.size()))}, {'G', stream}});
        EXPECT_EQ(xyReceiveFile("", 'G'), kResultFailed);
        settle();
        EXPECT_EQ(peer->sent, (Bytes{'G', 'G', kCan, kCan, kCan, kCan, kCan}));
        if (c.kept == 0) {
            EXPECT_TRUE(filesInDir().empty());
            EXPECT_STREQ(logFacts.name, "");
        } else {
            EXPECT_EQ(filesInDir(), std::vector<std::string>{"BIG.BIN"});
            EXPECT_EQ(readFile(hostFile("BIG.BIN")), slice(content, 0, size_t(c.kept) * 1024));
            EXPECT_STREQ(logFacts.name, hostFile("BIG.BIN").c_str());
        }
    }
}

// A streaming sender that does not wait for the answer to its EOT: the next
// header comes right behind it. Once the header's size is in, that EOT ends
// the file, and the header behind it is the next step's.
TEST_F(ReceiveStream, StreamingEotWithTheNextHeaderRightBehindIt) {
    const Bytes a = pattern(1500, 60), b = pattern(100, 61);
    peer->react = playSteps({{'G', xyHeaderBytes("a.dat", long(a.size()))},
                             {'G', concat({xyBlockBytes(1, slice(a, 0, 1024)), xyBlockBytes(2, slice(a, 1024, 1024)),
                                           kEotByte, kEotByte, xyHeaderBytes("b.dat", long(b.size()))})},
                             {'G', concat({xyBlockBytes(1, b), kEotByte, xyHeaderBytes("", 0)})}});
    EXPECT_EQ(xyReceiveFile("", 'G'), kResultFileArrived);
    EXPECT_STREQ(logFacts.name, hostFile("A.DAT").c_str());
    EXPECT_EQ(xyReceiveFile("", 'G'), kResultFileArrived);
    EXPECT_STREQ(logFacts.name, hostFile("B.DAT").c_str());
    EXPECT_EQ(xyReceiveFile("", 'G'), kResultEnd);
    EXPECT_EQ(readFile(hostFile("A.DAT")), a);
    EXPECT_EQ(readFile(hostFile("B.DAT")), b);
    // Each header already on the line is read before anything is asked.
    EXPECT_EQ(peer->sent, (Bytes{'G', 'G', kAck, 'G', kAck}));
}

// A sender that waits for the next request after its EOT (the usual one):
// the receiver takes an EOT sent right behind the first, then asks for the
// next header at once instead of waiting out a quiet line that only the
// request it holds back can end.
TEST_F(ReceiveStream, NextHeaderIsAskedForRightAfterTheEotOfAFullFile) {
    const Bytes a = pattern(1500, 62);
    peer->react = playSteps({{'G', xyHeaderBytes("a.dat", long(a.size()))},
                             {'G', concat({xyBlockBytes(1, slice(a, 0, 1024)), xyBlockBytes(2, slice(a, 1024, 1024)),
                                           kEotByte, kEotByte})},
                             {'G', xyHeaderBytes("", 0)}});
    EXPECT_EQ(xyReceiveFile("", 'G'), kResultFileArrived);
    EXPECT_EQ(xyReceiveFile("", 'G'), kResultEnd);
    EXPECT_EQ(readFile(hostFile("A.DAT")), a);
    // One ACK for both EOTs: the second was taken, not answered as a stray.
    ASSERT_EQ(peer->sent, (Bytes{'G', 'G', kAck, 'G'}));
    // The EOT answered in the tick the stream came in, its quiet counted in
    // byte times: what is left is the step's output drain (up to three
    // ticks against this far end, which never says its output is read). A
    // quiet line of a tick or more, or an abort check that slept with the
    // EOT in the ring, made it six.
    EXPECT_EQ(peer->sentTicks[2], peer->sentTicks[1]);
    EXPECT_LE(peer->sentTicks[3] - peer->sentTicks[1], 3u);
    fprintf(stderr, "TICKS %u %u %u %u\n", peer->sentTicks[0], peer->sentTicks[1], peer->sentTicks[2], peer->sentTicks[3]);
}
