// The Xmodem/Ymodem receiver against scripted senders.
#include <sys/stat.h>

#include <map>
#include <set>

#include "frame/dispatch.h"
#include "transfer/naming.h"
#include "support/line_fixture.h"
#include "xymodem/xymodem.h"

using namespace pixvane;

namespace {

using Bytes = ScriptedPeer::Bytes;

class Receive : public LineTest {};

}  // namespace

TEST_F(Receive, SenderThatNeverStarts) {
    EXPECT_EQ(xyReceiveFile("", 'X'), kResultFailed);
    Bytes expected{'C', 'C'};
    expected.insert(expected.end(), 11, kNak);
    EXPECT_EQ(peer->sent, expected);
    for (size_t i = 1; i < peer->sentTicks.size(); ++i) {
        EXPECT_GE(peer->sentTicks[i] - peer->sentTicks[i - 1], 91u) << i;
        EXPECT_LE(peer->sentTicks[i] - peer->sentTicks[i - 1], 94u) << i;
    }
    EXPECT_TRUE(filesInDir().empty());
    EXPECT_STREQ(logFacts.name, "");
}

TEST_F(Receive, EotBeforeAnyBlock) {
    for (uint16_t variant : {'X', 'Y', 'B'}) {
        peer->sent.clear();
        peer->react = playSteps({{'C', kEotByte}, {kNak, kEotByte}});
        const int expected = variant == 'B' ? kResultFileArrived : kResultEnd;
        EXPECT_EQ(xyReceiveFile("", variant), expected) << char(variant);
        EXPECT_EQ(peer->sent, (Bytes{'C', kNak, kAck})) << char(variant);
        EXPECT_TRUE(filesInDir().empty()) << char(variant);
        EXPECT_STREQ(logFacts.name, "") << char(variant);
    }
}

TEST_F(Receive, RepeatedBlockAfterLostAckIsStoredOnce) {
    const Bytes one = pattern(128, 1), two = pattern(128, 2);
    peer->react = playSteps({{'C', xyBlockBytes(1, one)},
                             {kAck, xyBlockBytes(1, one)},   // "lost" ACK: again
                             {kAck, xyBlockBytes(2, two)},
                             {kAck, kEotByte},
                             {kNak, kEotByte}});
    EXPECT_EQ(xyReceiveFile("lost.bin", 'X'), kResultEnd);
    EXPECT_EQ(readFile(hostFile("lost.bin")), concat({one, two}));
    EXPECT_EQ(peer->sent, (Bytes{'C', kAck, kAck, kAck, kNak, kAck}));
    EXPECT_EQ(logFacts.bytes, 256u);
}

TEST_F(Receive, XmodemTakesWholeKilobyteBlocks) {
    const Bytes data = pattern(1024, 3);
    peer->react = playSteps({{'C', xyBlockBytes(1, data)}, {kAck, kEotByte}, {kNak, kEotByte}});
    EXPECT_EQ(xyReceiveFile("big.bin", 'X'), kResultEnd);
    EXPECT_EQ(readFile(hostFile("big.bin")), data);
}

TEST_F(Receive, EotAfterLineNoise) {
    // With 32 stray bytes in one wait the EOT is not believed; the next
    // request pass asks again and a lone EOT, repeated, ends the file.
    for (int noise : {31, 32}) {
        peer->sent.clear();
        Bytes first(size_t(noise), 'x');
        first.push_back(kEot);
        if (noise < 32)
            peer->react = playSteps({{'C', first}, {kNak, kEotByte}});
        else
            peer->react = playSteps({{'C', first}, {'C', kEotByte}, {kNak, kEotByte}});
        EXPECT_EQ(xyReceiveFile("", 'X'), kResultEnd) << noise;
        const Bytes expected = noise < 32 ? Bytes{'C', kNak, kAck} : Bytes{'C', 'C', kNak, kAck};
        EXPECT_EQ(peer->sent, expected) << noise;
    }
}

TEST_F(Receive, BadBlockRetriedWithNak) {
    const Bytes data = pattern(128, 5);
    const Bytes two = pattern(128, 55);
    // Block 1 is asked for again with C, later blocks with NAK.
    peer->react = playSteps({{'C', xyBlockBytes(1, data, true, true)},
                             {'C', xyBlockBytes(1, data)},
                             {kAck, xyBlockBytes(2, two, true, true)},
                             {kNak, xyBlockBytes(2, two)},
                             {kAck, kEotByte},
                             {kNak, kEotByte}});
    EXPECT_EQ(xyReceiveFile("retry.bin", 'X'), kResultEnd);
    EXPECT_EQ(readFile(hostFile("retry.bin")), concat({data, two}));
    EXPECT_EQ(peer->sent, (Bytes{'C', 'C', kAck, kNak, kAck, kNak, kAck}));
}

// The 1-byte file travels as one padded block; the header's size cuts the
// padding off again. Without a size the block is stored whole.
TEST_F(Receive, OneByteYmodemFileArrivesAsSentWithItsStamp) {
    const long long mtime = 1709648530;  // 2024-03-05 14:22:10
    peer->react = playSteps({{'C', xyHeaderBytes("one.txt", 1, mtime)},
                             {'C', xyBlockBytes(1, Bytes{'A'})},
                             {kAck, kEotByte}});
    EXPECT_EQ(xyReceiveFile("", 'Y'), kResultEnd);
    EXPECT_EQ(readFile(hostFile("ONE.TXT")), Bytes{'A'});
    EXPECT_EQ(logFacts.bytes, 1u);
    struct stat st {};
    ASSERT_EQ(stat(hostFile("ONE.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, mtime);
}

TEST_F(Receive, YmodemHeaderWithoutSizeKeepsTheWholeBlock) {
    peer->react = playSteps({{'C', xyHeaderBytes("nosize.txt", 0)},
                             {'C', xyBlockBytes(1, Bytes{'A'})},
                             {kAck, kEotByte},
                             {kNak, kEotByte}});
    EXPECT_EQ(xyReceiveFile("", 'Y'), kResultEnd);
    Bytes expected(128, kSub);
    expected[0] = 'A';
    EXPECT_EQ(readFile(hostFile("NOSIZE.TXT")), expected);
}

TEST_F(Receive, EotShortOfAnnouncedSizeIsAFailure) {
    const Bytes data = pattern(128, 10);
    peer->react = playSteps({{'C', xyHeaderBytes("short.bin", 5000)},
                             {'C', xyBlockBytes(1, data)},
                             {kAck, kEotByte},
                             {kNak, kEotByte}});
    EXPECT_EQ(xyReceiveFile("", 'Y'), kResultFailed);
    settle();
    // The second refusal cancels the sender, which would wait for an answer.
    EXPECT_EQ(peer->sent, concat({{'C', kAck, 'C', kAck, kNak}, Bytes(5, kCan)}));
}

// A sender that starts after this side has fallen back to the sum (two C
// requests unanswered, then NAK). One that heard only the NAK sends the
// header and the data with the sum; one that took an old C sends CRC blocks
// (a Ymodem sender always sends its header with the CRC), and one block in
// 256 has a high CRC byte equal to its sum.
TEST_F(Receive, LateSenderAfterTheFallBackToTheSum) {
    auto crcHighIsSum = [](const Bytes& wire) {  // a CRC block as it goes out
        const uint8_t sum = xyChecksum(wire.data() + 3, unsigned(wire.size() - 5));
        return wire[wire.size() - 2] == sum;
    };
    Bytes lucky;  // 128 data bytes whose CRC block has that property
    for (unsigned seed = 100; lucky.empty(); ++seed)
        if (crcHighIsSum(xyBlockBytes(1, pattern(128, seed)))) lucky = pattern(128, seed);
    Bytes luckyHeader;
    long long mtime = 1;
    for (; luckyHeader.empty(); ++mtime)
        if (crcHighIsSum(xyHeaderBytes("h.bin", 256, mtime))) luckyHeader = xyHeaderBytes("h.bin", 256, mtime);
    const Bytes one = pattern(128, 14), two = pattern(128, 31);

    struct Case {
        const char* what;
        uint16_t variant;
        std::vector<ScriptStep> script;
        Bytes stored, sent;
    };
    const Case cases[] = {
        {"Xmodem, everything with the sum", 'X',
         {{kNak, xyBlockBytes(1, one, false)},
          {kAck, xyBlockBytes(2, two, false)},
          {kAck, kEotByte},
          {kNak, kEotByte}},
         concat({one, two}),
         {'C', 'C', kNak, kAck, kAck, kNak, kAck}},
        {"Xmodem, CRC blocks", 'X',
         {{kNak, xyBlockBytes(1, one)}, {kAck, xyBlockBytes(2, two)}, {kAck, kEotByte}, {kNak, kEotByte}},
         concat({one, two}),
         {'C', 'C', kNak, kAck, kAck, kNak, kAck}},
        {"Ymodem, CRC header", 'Y',
         {{kNak, xyHeaderBytes("c.bin", 256)}, {'C', xyBlockBytes(1, one)}, {kAck, xyBlockBytes(2, two)},
          {kAck, kEotByte}},
         concat({one, two}),
         {'C', 'C', kNak, kAck, 'C', kAck, kAck, kAck}},
        {"Ymodem, everything with the sum", 'Y',
         {{kNak, xyHeaderBytes("s.bin", 256, 0, false)},
          {kNak, xyBlockBytes(1, lucky, false)},
          {kAck, xyBlockBytes(2, two, false)},
          {kAck, kEotByte}},
         concat({lucky, two}),
         {'C', 'C', kNak, kAck, kNak, kAck, kAck, kAck}},
        {"Xmodem, CRC block whose high CRC byte is its sum", 'X',
         {{kNak, xyBlockBytes(1, lucky)}, {kAck, xyBlockBytes(2, two)}, {kAck, kEotByte}, {kNak, kEotByte}},
         concat({lucky, two}),
         {'C', 'C', kNak, kAck, kAck, kNak, kAck}},
        {"Ymodem, CRC header whose high CRC byte is its sum", 'Y',
         {{kNak, luckyHeader}, {'C', xyBlockBytes(1, lucky)}, {kAck, xyBlockBytes(2, two)}, {kAck, kEotByte}},
         concat({lucky, two}),
         {'C', 'C', kNak, kAck, 'C', kAck, kAck, kAck}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : filesInDir()) std::filesystem::remove(dir / name);
        peer->sent.clear();
        peer->react = playSteps(c.script);
        EXPECT_EQ(xyReceiveFile(c.variant == 'X' ? "x.bin" : "", c.variant), kResultEnd);
        const std::vector<std::string> files = filesInDir();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(readFile(hostFile(files[0])), c.stored);
        EXPECT_EQ(peer->sent, c.sent);
    }
}

// On a noisy line a block can lose its start byte; its data bytes then come
// in as strays, and a 0x04 among them is no EOT. The sender's real EOT is
// confirmed by its repeat, so the file is not cut short and called complete.
TEST_F(Receive, DataByteThatLooksLikeAnEotDoesNotEndTheFile) {
    const Bytes one = pattern(128, 40);
    struct Case {
        const char* what;
        std::vector<size_t> eotsAt;   // data positions set to 0x04
        uint8_t damagedStart;
    };
    const Case cases[] = {
        {"one 0x04 early in the block", {10}, 0x81},
        {"two in a row", {10, 11}, 0x81},
        {"the start byte itself", {}, kEot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : filesInDir()) std::filesystem::remove(dir / name);
        Bytes two = pattern(128, 41);
        for (size_t at : c.eotsAt) two[at] = kEot;
        Bytes damaged = xyBlockBytes(2, two);
        damaged[0] = c.damagedStart;
        int stage = 0;   // 1 block 1 sent, 2 damaged block 2, 3 block 2, 4 EOT
        peer->react = [&](ScriptedPeer& p, uint8_t byte) {
            if (stage == 0 && byte == 'C') {
                p.answer(xyBlockBytes(1, one));
                stage = 1;
            } else if (stage == 1 && byte == kAck) {
                p.answer(damaged);
                stage = 2;
            } else if (stage == 2 && byte == kNak) {
                p.answer(xyBlockBytes(2, two));
                stage = 3;
            } else if (stage >= 3 && byte == kAck) {
                p.answer(kEotByte);
                stage = 4;
            } else if (stage == 4 && byte == kNak) {
                p.answer(kEotByte);
            }
        };
        EXPECT_EQ(xyReceiveFile("noisy.bin", 'X'), kResultEnd);
        EXPECT_EQ(readFile(hostFile("noisy.bin")), concat({one, two}));
        EXPECT_EQ(logFacts.bytes, 256u);
    }
}

TEST_F(Receive, BatchOfTwoFiles) {
    const Bytes a = pattern(200, 11), b = pattern(1500, 12);
    peer->react = playSteps({{'C', xyHeaderBytes("a.dat", 200)},
                             {'C', concat({xyBlockBytes(1, slice(a, 0, 128)), })},
                             {kAck, xyBlockBytes(2, slice(a, 128, 128))},
                             {kAck, kEotByte},
                             {'C', xyHeaderBytes("b.dat", 1500)},
                             {'C', xyBlockBytes(1, slice(b, 0, 1024))},
                             {kAck, xyBlockBytes(2, slice(b, 1024, 1024))},
                             {kAck, kEotByte},
                             {'C', xyHeaderBytes("", 0)}});
    EXPECT_EQ(xyReceiveFile("", 'B'), kResultFileArrived);
    EXPECT_EQ(xyReceiveFile("", 'B'), kResultFileArrived);
    EXPECT_EQ(xyReceiveFile("", 'B'), kResultEnd);
    EXPECT_EQ(readFile(hostFile("A.DAT")), a);
    EXPECT_EQ(readFile(hostFile("B.DAT")), b);
    EXPECT_STREQ(logFacts.name, "");  // the closing header names no file
}

// The 8.3 form, or with PIXVANE_LONGNAMES=1 the sender's spelling; either
// way inside the receive directory, and a taken name gets a free variant.
TEST_F(Receive, PeerNamesStayInsideTheReceiveDirectory) {
    struct Case {
        const char* offered;
        const char* stored;
        const char* storedLong;
    };
    const Case cases[] = {
        {"../../escape.txt", "ESCAPE.TXT", "escape.txt"},
        {"/tmp/absolute.gif", "ABSOLUTE.GIF", "absolute.gif"},
        {"my long name.text", "MY$LONG$.TEX", "my long name.text"},
        {"..", "UNKNOWN.$$$", "UNKNOWN.$$$"},
        {".hidden", "$HIDDEN", "_hidden"},
        {"con.txt", "CON.TXT", "UNKNOWN.$$$"},
        {"bell\a.gif", "BELL$.GIF", "bell_.gif"},  // the BEL control character
    };
    for (bool longNames : {false, true}) {
        settings.longNames = longNames;
        for (const Case& c : cases) {
            const std::string stored = longNames ? c.storedLong : c.stored;
            peer->react = playSteps({{'C', xyHeaderBytes(c.offered, 3)},
                                     {'C', xyBlockBytes(1, Bytes{1, 2, 3})},
                                     {kAck, kEotByte}});
            EXPECT_EQ(xyReceiveFile("", 'Y'), kResultEnd) << c.offered;
            EXPECT_EQ(filesInDir(), std::vector<std::string>{stored}) << c.offered << longNames;
            std::filesystem::remove(dir / stored);
        }
    }
    writeFile(hostFile("Photo.gif"), {'o', 'l', 'd'});
    peer->react = playSteps({{'C', xyHeaderBytes("Photo.gif", 3)},
                             {'C', xyBlockBytes(1, Bytes{1, 2, 3})},
                             {kAck, kEotByte}});
    EXPECT_EQ(xyReceiveFile("", 'Y'), kResultEnd);
    EXPECT_EQ(readFile(hostFile("Photo.1.gif")), (Bytes{1, 2, 3}));
    EXPECT_EQ(readFile(hostFile("Photo.gif")), (Bytes{'o', 'l', 'd'}));
    settings.longNames = false;
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "ESCAPE.TXT"));
}

TEST_F(Receive, RepeatAcrossTheBlockNumberWrap) {
    // 257 blocks; the ACK of block 255 is lost, so 255 comes again while
    // block 256 (number 0 on the wire) is expected.
    constexpr int kBlocks = 257;
    const Bytes data = pattern(size_t(kBlocks) * 128, 13);
    auto blockData = [&](int n) { return slice(data, size_t(n - 1) * 128, 128); };
    int sentBlock = 0;
    bool repeated = false;
    peer->react = [&](ScriptedPeer& p, uint8_t byte) {
        if (byte == 'C' && sentBlock == 0) {
            p.answer(xyBlockBytes(++sentBlock, blockData(1)));
        } else if (byte == kAck) {
            if (sentBlock == 255 && !repeated) {
                repeated = true;
                p.answer(xyBlockBytes(255, blockData(255)));
            } else if (sentBlock < kBlocks) {
                ++sentBlock;
                p.answer(xyBlockBytes(sentBlock, blockData(sentBlock)));
            } else if (sentBlock == kBlocks) {
                ++sentBlock;
                p.answer(kEotByte);
            }
        } else if (byte == kNak && sentBlock > kBlocks) {
            p.answer(kEotByte);  // the refused EOT, repeated
        }
    };
    EXPECT_EQ(xyReceiveFile("wrap.bin", 'X'), kResultEnd);
    EXPECT_TRUE(repeated);
    EXPECT_EQ(readFile(hostFile("wrap.bin")), data);
}

TEST_F(Receive, BlockAheadBeforeAnyWrapIsNotAcknowledged) {
    // A block numbered 200 while block 3 is expected cannot be a repeat yet:
    // it is ignored, and block 3 is asked for again.
    const Bytes one = pattern(128, 17), two = pattern(128, 18), three = pattern(128, 19);
    peer->react = playSteps({{'C', xyBlockBytes(1, one)},
                             {kAck, xyBlockBytes(2, two)},
                             {kAck, xyBlockBytes(200, pattern(128, 20))},
                             {kNak, xyBlockBytes(3, three)},
                             {kAck, kEotByte},
                             {kNak, kEotByte}});
    EXPECT_EQ(xyReceiveFile("ahead.bin", 'X'), kResultEnd);
    EXPECT_EQ(peer->sent, (Bytes{'C', kAck, kAck, kNak, kAck, kNak, kAck}));
    EXPECT_EQ(readFile(hostFile("ahead.bin")), concat({one, two, three}));
}

TEST_F(Receive, LostCarrierEndsTheWait) {
    peer->react = [](ScriptedPeer& p, uint8_t) { p.gone = true; };
    EXPECT_EQ(xyReceiveFile("", 'X'), kResultFailed);
    EXPECT_EQ(peer->sent, (Bytes{'C'}));
}

TEST_F(Receive, AbortKeyEndsTheTransferAndDropsAnEmptyFile) {
    peer->react = playSteps({{'C', Bytes{kSoh, 1, 0xFE, 'a', 'b'}}});
    pc::scheduleAt(pc::nowNanos() + 2'000'000'000ull, [] { pc::pushKey(pc::kKeyEsc); });
    EXPECT_EQ(xyReceiveFile("esc.bin", 'X'), kResultFailed);
    settle();
    // The sender is told to stop.
    ASSERT_GE(peer->sent.size(), 5u);
    EXPECT_EQ(Bytes(peer->sent.end() - 5, peer->sent.end()), Bytes(5, kCan));
    EXPECT_TRUE(filesInDir().empty());
    EXPECT_STREQ(logFacts.name, "");
}

TEST_F(Receive, EmptyFileNamedByTheHeaderIsCreated) {
    peer->react = playSteps({{'C', xyHeaderBytes("empty.txt", 0)}, {'C', kEotByte}, {kNak, kEotByte}});
    EXPECT_EQ(xyReceiveFile("", 'B'), kResultFileArrived);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"EMPTY.TXT"});
    EXPECT_TRUE(readFile(hostFile("EMPTY.TXT")).empty());
    EXPECT_STREQ(logFacts.name, hostFile("EMPTY.TXT").c_str());
}

TEST_F(Receive, SenderHangingUpAfterItsEotStillCompletes) {
    const Bytes data = pattern(128, 16);
    peer->react = playSteps({{'C', concat({xyBlockBytes(1, data), kEotByte})}});
    // The carrier drops as soon as the block's ACK goes out.
    auto original = peer->react;
    peer->react = [original](ScriptedPeer& p, uint8_t byte) {
        original(p, byte);
        if (byte == kAck) p.gone = true;
    };
    EXPECT_EQ(xyReceiveFile("hang.bin", 'X'), kResultEnd);
    EXPECT_EQ(readFile(hostFile("hang.bin")), data);
}

// A sender that keeps offering one name: once every free variant of it is
// taken the file is refused, nothing already there is opened, the sender is
// cancelled and the log says which file failed.
TEST_F(Receive, NoFreeNameLeftRefusesTheFile) {
    for (int i = 0; i < 101; ++i) {
        const std::string name = uniqueName((dir.string() + "/same.bin").c_str());
        ASSERT_FALSE(name.empty()) << i;
        writeFile(name, Bytes{'o', 'l', 'd'});
    }
    const std::string logPath = dir.string() + "/log/dsz.log";
    std::filesystem::create_directory(dir / "log");
    settings.dszLogPath = logPath;
    peer->react = playSteps({{'C', xyHeaderBytes("same.bin", 3)},
                             {'C', xyBlockBytes(1, Bytes{1, 2, 3})}});
    EXPECT_EQ(runTransfer('R', "", 'B'), kResultFailed);
    settle();
    for (const std::string& name : filesInDir()) {
        if (name == "log") continue;
        EXPECT_EQ(readFile(hostFile(name)), (Bytes{'o', 'l', 'd'})) << name;
    }
    EXPECT_EQ(filesInDir().size(), 102u);
    ASSERT_GE(peer->sent.size(), 5u);
    EXPECT_EQ(Bytes(peer->sent.end() - 5, peer->sent.end()), Bytes(5, kCan));
    const Bytes record = readFile(logPath);
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record[0], 'E');
    EXPECT_NE(std::string(record.begin(), record.end()).find("/same.bin 0"), std::string::npos);
}

// A link planted in the receive directory under the offered name does not
// carry the file outside it: the name counts as taken.
TEST_F(Receive, PlantedLinkDoesNotRedirectTheFile) {
    const std::filesystem::path outside = dir.string() + "-outside.txt";
    std::filesystem::create_symlink(outside, dir / "evil.txt");
    peer->react = playSteps({{'C', xyHeaderBytes("evil.txt", 3)},
                             {'C', xyBlockBytes(1, Bytes{1, 2, 3})},
                             {kAck, kEotByte}});
    EXPECT_EQ(xyReceiveFile("", 'Y'), kResultEnd);
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_EQ(readFile(hostFile("EVIL.TX0")), (Bytes{1, 2, 3}));
}

// A sender offering the log's own name: the file goes beside the log, and
// the log gets its record and nothing else.
TEST_F(Receive, ReceivedFileNeverTakesTheLogsPath) {
    settings.dszLogPath = hostFile("LOG.TXT");
    peer->react = playSteps({{'C', xyHeaderBytes("log.txt", 3)},
                             {'C', xyBlockBytes(1, Bytes{1, 2, 3})},
                             {kAck, kEotByte}});
    EXPECT_EQ(runTransfer('R', "", 'Y'), kResultEnd);
    EXPECT_EQ(readFile(hostFile("LOG.TX0")), (Bytes{1, 2, 3}));
    const Bytes log = readFile(hostFile("LOG.TXT"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], 'R');
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

// A link whose far side ended before the first file (a caller who left
// while we started up) ends the receive at once, where a line that simply
// has no carrier has its check turned off and is waited out.
TEST_F(Receive, FarSideGoneBeforeTheFirstFileEndsAtOnce) {
    for (uint16_t protocol : {'B', 'X', 'Z'}) {
        SCOPED_TRACE(char(protocol));
        TearDown();
        SetUp();
        peer->hangUp = true;
        settle();  // the UART finds the end of the stream
        const uint32_t before = pc::biosTickCount();
        EXPECT_EQ(runTransfer('R', protocol == 'X' ? hostFile("x.bin").c_str() : "", protocol), kResultFailed);
        EXPECT_LT(pc::biosTickCount() - before, 91u);
    }
}

// A hang-up between two files of a batch ends the next step at once: the
// carrier was there before, so its absence is no line without one.
TEST_F(Receive, HangUpBetweenBatchFilesIsNoticedAtOnce) {
    peer->react = playSteps({{'C', xyHeaderBytes("a.dat", 3)},
                             {'C', xyBlockBytes(1, Bytes{1, 2, 3})},
                             {kAck, kEotByte}});
    EXPECT_EQ(runTransfer('R', "", 'B'), kResultFileArrived);
    settle();
    peer->gone = true;
    settle();  // the modem status change reaches the UART
    // On the simulated clock: without the carrier test the receiver would
    // ask eleven times, 91 ticks apart, into the dead line.
    const uint32_t before = pc::biosTickCount();
    EXPECT_EQ(runTransfer('R', "", 'B'), kResultFailed);
    EXPECT_LT(pc::biosTickCount() - before, 91u);
}

// Peers that keep talking without ever getting anywhere: every one of them
// ends the receive on its own, well before the guard hangs up the line
// (which would end it as a lost carrier).
TEST_F(Receive, TalkingPeersDoNotKeepTheReceiverAlive) {
    constexpr uint32_t kGuardTicks = 40000;   // about 37 minutes
    const Bytes one = pattern(128, 30), two = pattern(128, 31);
    struct Case {
        const char* name;
        uint16_t variant;
        std::function<void(ScriptedPeer&)> start;
        int result;
    };
    const Case cases[] = {
        {"noise", 'X',
         [](ScriptedPeer& p) {
             auto x = std::make_shared<uint32_t>(7);
             everyTick(p, [x](ScriptedPeer& q) {
                 Bytes noise(64);
                 // No EOT in it: what an EOT in noise means is another matter.
                 for (auto& b : noise) {
                     b = uint8_t((*x = *x * 1103515245u + 12345u) >> 16);
                     if (b == kEot) b = kSoh;
                 }
                 q.answer(noise);
             });
         },
         kResultFailed},
        {"a block ahead, over and over", 'X',
         [&](ScriptedPeer& p) {
             p.react = playSteps({{'C', xyBlockBytes(1, one)}, {kAck, xyBlockBytes(2, two)}});
             p.answerAfter(40, xyBlockBytes(200, one));
             pc::scheduleAt(pc::nowNanos() + uint64_t(50e9 / pc::kTicksPerSecond), [&p, one] {
                 everyTick(p, [one](ScriptedPeer& q) { q.answer(xyBlockBytes(200, one)); });
             });
         },
         kResultFailed},
        {"an old block, acknowledged and sent again", 'X',
         [&](ScriptedPeer& p) {
             p.react = [one](ScriptedPeer& q, uint8_t byte) {
                 if (byte == 'C' || byte == kAck) q.answer(xyBlockBytes(1, one));
             };
         },
         kResultFailed},
        {"the header, for ever", 'B',
         [](ScriptedPeer& p) {
             p.react = [](ScriptedPeer& q, uint8_t byte) {
                 if (byte == 'C' || byte == kNak) q.answer(xyHeaderBytes("loop.bin", 100));
             };
         },
         kResultFailed},
        {"a header broken off, again and again", 'B',
         [](ScriptedPeer& p) {
             p.react = [](ScriptedPeer& q, uint8_t byte) {
                 if (byte == 'C' || byte == kNak) q.answer(Bytes{kSoh, 0, 0xFF, 'x'});
             };
         },
         kResultFailed},
        {"a block dripping in a byte at a time", 'X',
         [](ScriptedPeer& p) {
             p.react = [](ScriptedPeer& q, uint8_t byte) {
                 if (byte != 'C' && byte != kNak) return;
                 q.answer(Bytes{kSoh, 1, 0xFE});
                 for (uint32_t i = 1; i <= 140; ++i) q.answerAfter(400 * i, Bytes{'d'});
             };
         },
         kResultFailed},
        {"chatter after the EOT", 'X',
         [&](ScriptedPeer& p) {
             // The EOT is sent again when refused; once it is acknowledged
             // the peer goes on talking.
             auto acks = std::make_shared<int>(0);
             p.react = [one, acks](ScriptedPeer& q, uint8_t byte) {
                 if (byte == 'C') q.answer(xyBlockBytes(1, one));
                 if (byte == kNak) q.answer(kEotByte);
                 if (byte != kAck) return;
                 if (++*acks == 1) q.answer(kEotByte);
                 else if (*acks == 2) everyTick(q, [](ScriptedPeer& r) { r.answer(Bytes(16, 'z')); });
             };
         },
         kResultEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.start(*peer);
        ScriptedPeer* guarded = peer;
        // A receiver stuck in a loop that costs no time meets the guard by
        // what it sends instead.
        if (auto react = peer->react)
            peer->react = [react](ScriptedPeer& q, uint8_t byte) {
                if (q.sent.size() > 20000) q.gone = true;
                if (!q.gone) react(q, byte);
            };
        pc::scheduleAt(pc::nowNanos() + uint64_t(kGuardTicks * 1e9 / pc::kTicksPerSecond),
                       [guarded] {
                           guarded->gone = true;
                           guarded->react = nullptr;
                       });
        EXPECT_EQ(xyReceiveFile("", c.variant), c.result);
        EXPECT_FALSE(guarded->gone) << "it ended only when the guard hung up";
    }
}

// A fast sender: many blocks arrive within one tick. The panel's count
// changes at most once a tick and ends on the size the header gave.
TEST_F(Receive, PanelCountIsDrawnOnceATickAndEndsExact) {
    showPanel();
    const size_t size = 65 * 1024 + 100;
    const Bytes content = pattern(size, 5);
    const int blocks = 66;
    int sent = 0;   // -1: the header is out
    bool eotSent = false;
    std::vector<std::pair<uint32_t, std::string>> seen;
    peer->react = [&](ScriptedPeer& p, uint8_t byte) {
        if (byte == 'C' && sent == 0) {
            p.answer(xyHeaderBytes("fast.bin", long(size)));
            sent = -1;
        } else if (byte == 'C' && sent == -1) {
            p.answer(xyBlockBytes(1, slice(content, 0, 1024)));
            sent = 1;
        } else if (byte == kAck && sent >= 1 && !eotSent) {
            if (sent % 4 == 0) pc::advanceSimulatedTicks(1);
            seen.emplace_back(tickCount(), panelCount());
            if (sent < blocks) {
                p.answer(xyBlockBytes(sent + 1, slice(content, size_t(sent) * 1024, 1024)));
                ++sent;
            } else {
                eotSent = true;
                p.answer(kEotByte);
            }
        } else if (byte == kNak && eotSent) {
            p.answer(kEotByte);
        }
    };
    ASSERT_EQ(xyReceiveFile("", 'Y'), kResultEnd);
    EXPECT_EQ(readFile(hostFile("FAST.BIN")), content);
    ASSERT_EQ(seen.size(), size_t(blocks));
    // Within a tick: the count carried in and at most one drawn.
    std::map<uint32_t, std::set<std::string>> perTick;
    for (const auto& [tick, text] : seen) perTick[tick].insert(text);
    for (const auto& [tick, texts] : perTick) EXPECT_LE(texts.size(), 2u) << "tick " << tick;
    EXPECT_EQ(panelCount(), std::to_string(size));
    EXPECT_EQ(logFacts.bytes, size);
}

// An empty file is a file: one that a header announced, or that the user
// named for an Xmodem receive, is stored empty and logged when its sender
// ends it cleanly. Without a header or a name, or from a sender that gave
// up, nothing is left behind.
TEST_F(Receive, EmptyFileThatEndsCleanlyIsStored) {
    struct Case {
        const char* what;
        uint16_t variant;
        const char* name;
        std::vector<ScriptStep> script;
        int result;
        const char* stored;   // null: no file and no log name
    };
    const Case cases[] = {
        {"named Xmodem", 'X', "x.bin", {{'C', kEotByte}, {kNak, kEotByte}}, kResultEnd, "x.bin"},
        {"named Xmodem-1K", 'O', "o.bin", {{'C', kEotByte}, {kNak, kEotByte}}, kResultEnd, "o.bin"},
        {"named Xmodem, the sender hangs up after its EOT", 'X', "h.bin", {{'C', kEotByte}}, kResultEnd, "h.bin"},
        {"Ymodem header of size 0", 'Y', "",
         {{'C', xyHeaderBytes("y.txt", 0)}, {'C', kEotByte}, {kNak, kEotByte}}, kResultEnd, "Y.TXT"},
        {"Ymodem-G header of size 0", 'G', "",
         {{'G', xyHeaderBytes("g.txt", 0)}, {'G', kEotByte}, {kNak, kEotByte}}, kResultFileArrived, "G.TXT"},
        {"Ymodem header, then a broken block and the EOT", 'B', "",
         {{'C', xyHeaderBytes("b.txt", 0)}, {'C', xyBlockBytes(1, Bytes{1}, true, true)}, {'C', kEotByte},
          {kNak, kEotByte}},
         kResultFileArrived, "B.TXT"},
        {"unnamed Xmodem", 'X', "", {{'C', kEotByte}, {kNak, kEotByte}}, kResultEnd, nullptr},
        {"named Xmodem, the sender gives up", 'X', "gone.bin", {{'C', Bytes{kCan, kCan}}}, kResultFailed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        peer->react = playSteps(c.script);
        if (std::string(c.what).find("hangs up") != std::string::npos) {
            auto original = peer->react;
            peer->react = [original](ScriptedPeer& p, uint8_t byte) {
                original(p, byte);
                if (byte == kNak) p.gone = true;
            };
        }
        EXPECT_EQ(xyReceiveFile(c.name, c.variant), c.result);
        if (c.stored) {
            EXPECT_EQ(filesInDir(), std::vector<std::string>{c.stored});
            EXPECT_TRUE(readFile(hostFile(c.stored)).empty());
            EXPECT_STREQ(logFacts.name, hostFile(c.stored).c_str());
        } else {
            EXPECT_TRUE(filesInDir().empty());
            EXPECT_STREQ(logFacts.name, "");
        }
    }
}

// A receiver that gives up says why in its own words: the sender never
// answered, sent nothing that ever made a block, or its blocks kept failing.
// Each ends within the error limit: 13 requests, 91 ticks apart.
TEST_F(Receive, GivingUpSaysWhy) {
    const Bytes one = pattern(128, 70);
    struct Case {
        const char* what;
        uint16_t variant;
        std::function<void(ScriptedPeer&)> start;
        const char* reason;
    };
    const Case cases[] = {
        {"silence", 'X', [](ScriptedPeer&) {}, "No answer"},
        {"silence, batch", 'B', [](ScriptedPeer&) {}, "No answer"},
        {"endless noise, batch", 'B',
         [](ScriptedPeer& p) {
             auto x = std::make_shared<uint32_t>(3);
             everyTick(p, [x](ScriptedPeer& q) {
                 Bytes noise(64);
                 for (auto& b : noise) b = uint8_t((*x = *x * 1103515245u + 12345u) >> 16);
                 q.answer(noise);
             });
         },
         "Only garbage"},
        {"a good block, then silence", 'X',
         [&](ScriptedPeer& p) { p.react = playSteps({{'C', xyBlockBytes(1, one)}}); },
         "No answer"},
        {"a good block, then bad ones", 'X',
         [&](ScriptedPeer& p) {
             p.react = [one](ScriptedPeer& q, uint8_t byte) {
                 if (byte == 'C') q.answer(xyBlockBytes(1, one));
                 if (byte == kAck || byte == kNak) q.answer(xyBlockBytes(2, one, true, true));
             };
         },
         "Error limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        showPanel();
        c.start(*peer);
        const uint32_t before = pc::biosTickCount();
        EXPECT_EQ(xyReceiveFile("", c.variant), kResultFailed);
        EXPECT_LE(pc::biosTickCount() - before, 14u * 91u);
        EXPECT_EQ(panelStatus(), c.reason);
        peer->gone = true;   // ends the noise
    }
}
