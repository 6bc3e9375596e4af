// The Xmodem/Ymodem sender against a scripted receiver.
#include <cstring>
#include <map>
#include <set>

#include "frame/dispatch.h"
#include "screen/console_report.h"
#include "support/line_fixture.h"
#include "xymodem/xymodem.h"

using namespace pixvane;

namespace {

using Bytes = ScriptedPeer::Bytes;

struct WireBlock {
    uint8_t start;
    int number;
    Bytes data;
    bool checkOk;
};

// Parses what the sender puts on the line and answers each block and EOT.
struct BlockReceiver {
    bool crc = true;
    Bytes pending;
    std::vector<WireBlock> blocks;
    int eots = 0;
    std::function<Bytes(const WireBlock&)> onBlock = [](const WireBlock&) { return Bytes{kAck}; };
    std::function<Bytes()> onEot = [] { return Bytes{kAck}; };

    void attach(ScriptedPeer& peer) {
        peer.react = [this](ScriptedPeer& p, uint8_t byte) { feed(p, byte); };
    }

    void feed(ScriptedPeer& peer, uint8_t byte) {
        pending.push_back(byte);
        const uint8_t start = pending[0];
        if (start == kEot) {
            ++eots;
            pending.clear();
            peer.answer(onEot());
            return;
        }
        if (start != kSoh && start != kStx) {
            pending.clear();
            return;
        }
        if (pending.size() < 2) return;
        const size_t size = start == kStx ? 1024 : 128;
        const bool withCrc = crc || pending[1] == 0;  // block 0 always has the CRC
        if (pending.size() < 3 + size + (withCrc ? 2 : 1)) return;
        WireBlock block{start, pending[1], Bytes(pending.begin() + 3, pending.begin() + 3 + long(size)), false};
        if (withCrc) {
            const uint16_t value = crc16Of(block.data.data(), size);
            block.checkOk = pending[3 + size] == (value >> 8) && pending[4 + size] == (value & 0xFF);
        } else {
            block.checkOk = pending[3 + size] == xyChecksum(block.data.data(), unsigned(size));
        }
        block.checkOk = block.checkOk && pending[2] == uint8_t(~pending[1]);
        pending.clear();
        blocks.push_back(block);
        peer.answer(onBlock(blocks.back()));
    }

    // The bytes of the good data blocks, each block once.
    Bytes data() const {
        Bytes out;
        int last = 0;
        for (const WireBlock& b : blocks) {
            if (b.number == 0 || !b.checkOk || b.number == last) continue;
            last = b.number;
            out.insert(out.end(), b.data.begin(), b.data.end());
        }
        return out;
    }
    size_t dataBlocks() const {
        size_t n = 0;
        for (const WireBlock& b : blocks) n += b.number != 0;
        return n;
    }
};

// A line that carries `bytesPerSecond` of simulated time, like a real port
// at 115200 bit/s: what the sender offers beyond that waits in the UART and
// the ring until the line has taken the bytes before it.
class PacedPeer : public ScriptedPeer {
public:
    double bytesPerSecond = 11520;
    long write(const uint8_t* buffer, size_t count) override {
        const uint64_t allowed = uint64_t(double(pc::nowNanos() - start_) * bytesPerSecond / 1e9) + 16;
        const size_t n = allowed > taken_ ? size_t(std::min<uint64_t>(count, allowed - taken_)) : 0;
        taken_ += n;
        return ScriptedPeer::write(buffer, n);
    }

private:
    uint64_t start_ = pc::nowNanos();
    uint64_t taken_ = 0;
};

class Send : public LineTest {
protected:
    BlockReceiver receiver;
    std::string makeFile(const std::string& name, const Bytes& bytes) {
        writeFile(hostFile(name), bytes);
        return hostFile(name);
    }
};

}  // namespace

TEST_F(Send, BlockSizesAndPadding) {
    struct Case {
        uint16_t variant;
        size_t size;
        size_t blocks;
        uint8_t start;
    };
    const Case cases[] = {
        {'X', 130, 2, kSoh},  {'O', 896, 7, kSoh}, {'O', 897, 1, kStx},
        {'Y', 896, 7, kSoh},  {'B', 1, 1, kSoh},   {'G', 897, 1, kStx},
        {'B', 2049, 3, kStx}, {'G', 3000, 3, kStx}, {'X', 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, char(c.variant)) + " " + std::to_string(c.size));
        receiver = BlockReceiver{};
        receiver.attach(*peer);
        const bool streaming = c.variant == 'G';
        const uint8_t request = streaming ? 'G' : 'C';
        receiver.onBlock = [&](const WireBlock& b) {
            if (b.number == 0) return streaming ? Bytes{request} : Bytes{kAck, request};
            return streaming ? Bytes{} : Bytes{kAck};
        };
        const Bytes content = pattern(c.size, unsigned(c.size));
        const std::string path = makeFile("f.bin", content);
        peer->answer(request);
        EXPECT_EQ(xySendFile(path.c_str(), c.variant), kResultEnd);
        ASSERT_EQ(receiver.dataBlocks(), c.blocks);
        for (const WireBlock& b : receiver.blocks) {
            EXPECT_TRUE(b.checkOk);
            if (b.number != 0) {
                EXPECT_EQ(b.start, c.start);
            }
        }
        Bytes padded = content;
        padded.resize(receiver.data().size(), kSub);
        EXPECT_EQ(receiver.data(), padded);
        EXPECT_EQ(padded.size() - content.size() < (c.start == kStx ? 1024u : 128u), true);
        EXPECT_EQ(receiver.eots, 1);
        const bool header = !receiver.blocks.empty() && receiver.blocks[0].number == 0;
        EXPECT_EQ(header, c.variant != 'X' && c.variant != 'O');
        EXPECT_EQ(logFacts.bytes, c.size);
        EXPECT_EQ(std::string(logFacts.name), path);
    }
}

TEST_F(Send, HeaderNamesTheFile) {
    receiver.attach(*peer);
    receiver.onBlock = [](const WireBlock& b) { return b.number == 0 ? Bytes{kAck, 'C'} : Bytes{kAck}; };
    const std::string path = makeFile("One.Dat", Bytes{'z'});
    peer->answer('C');
    EXPECT_EQ(xySendFile(path.c_str(), 'B'), kResultEnd);
    ASSERT_GE(receiver.blocks.size(), 2u);
    const Bytes& header = receiver.blocks[0].data;
    const char* text = reinterpret_cast<const char*>(header.data());
    EXPECT_STREQ(text, "one.dat");
    const char* rest = text + std::strlen(text) + 1;
    EXPECT_EQ(std::strncmp(rest, "1 ", 2), 0) << rest;
    const std::string tail(rest);
    EXPECT_EQ(tail.substr(tail.size() - 4), " 0 0");
    Bytes block(128, kSub);
    block[0] = 'z';
    EXPECT_EQ(receiver.blocks[1].data, block);
}

TEST_F(Send, CheckFollowsTheStartRequest) {
    // NAK asks for the sum, C for the CRC; either way no block goes twice.
    for (bool crc : {false, true}) {
        receiver = BlockReceiver{};
        receiver.crc = crc;
        receiver.attach(*peer);
        const Bytes content = pattern(300, 21);
        const std::string path = makeFile("c.bin", content);
        peer->answer(crc ? 'C' : kNak);
        EXPECT_EQ(xySendFile(path.c_str(), 'X'), kResultEnd) << crc;
        ASSERT_EQ(receiver.blocks.size(), 3u) << crc;
        for (const WireBlock& b : receiver.blocks) EXPECT_TRUE(b.checkOk) << crc;
    }
}

TEST_F(Send, SwitchesToSumWhenTheReceiverRefusesTheCrcBlock) {
    // A receiver whose C came before it fell back: block 1 goes with the
    // CRC, its NAK switches the sender to the sum.
    receiver.crc = false;
    receiver.attach(*peer);
    receiver.onBlock = [](const WireBlock& b) { return b.checkOk ? Bytes{kAck} : Bytes{kNak}; };
    const std::string path = makeFile("s.bin", pattern(200, 22));
    peer->answer(Bytes{'C', kNak});
    EXPECT_EQ(xySendFile(path.c_str(), 'X'), kResultEnd);
    EXPECT_EQ(receiver.data(), [&] { Bytes b = pattern(200, 22); b.resize(256, kSub); return b; }());
}

TEST_F(Send, ARefusedBlockGoesAgainBeforeTheOneReadAhead) {
    // The sender builds the next block while it waits; a NAK of the block
    // on its way (a middle one, the last) sends that block again. (A NAK of
    // the first block asks for the sum instead: SwitchesToSum... below.)
    struct Case {
        uint16_t variant;
        size_t size;
        int refused;
        std::vector<int> order;
    };
    const Case cases[] = {
        {'X', 300, 2, {1, 2, 2, 3}},
        {'X', 300, 3, {1, 2, 3, 3}},
        {'O', 3000, 2, {1, 2, 2, 3}},
        {'O', 3000, 3, {1, 2, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, char(c.variant)) + " block " + std::to_string(c.refused));
        receiver = BlockReceiver{};
        receiver.attach(*peer);
        bool refusedOnce = false;
        receiver.onBlock = [&](const WireBlock& b) {
            if (b.number != c.refused || refusedOnce) return Bytes{kAck};
            refusedOnce = true;
            return Bytes{kNak};
        };
        const Bytes content = pattern(c.size, unsigned(c.size) + unsigned(c.refused));
        const std::string path = makeFile("r.bin", content);
        peer->answer('C');
        EXPECT_EQ(xySendFile(path.c_str(), c.variant), kResultEnd);
        std::vector<int> order;
        for (const WireBlock& b : receiver.blocks) {
            order.push_back(b.number);
            EXPECT_TRUE(b.checkOk);
        }
        EXPECT_EQ(order, c.order);
        Bytes padded = content;
        padded.resize(receiver.data().size(), kSub);
        EXPECT_EQ(receiver.data(), padded);
    }
}

TEST_F(Send, ElevenNaksEndTheTransfer) {
    receiver.crc = false;
    receiver.attach(*peer);
    receiver.onBlock = [](const WireBlock&) { return Bytes{kNak}; };
    const std::string path = makeFile("n.bin", pattern(100, 23));
    peer->answer(kNak);
    EXPECT_EQ(xySendFile(path.c_str(), 'X'), kResultFailed);
    EXPECT_EQ(receiver.blocks.size(), 11u);
    EXPECT_EQ(receiver.eots, 0);
}

// A hang-up with blocks still queued: under RTS/CTS nothing more can leave,
// so the engine ends at once instead of waiting for the queue to empty.
TEST_F(Send, LostCarrierEndsWithoutWaitingForTheQueueToEmpty) {
    uint32_t hungUp = 0;
    bool hangUpSeen = false;
    receiver.onBlock = [&](const WireBlock& b) {
        if (b.number == 0) return Bytes{'G'};
        if (b.number == 2) {
            peer->gone = hangUpSeen = true;
            hungUp = pc::biosTickCount();
        }
        return Bytes{};
    };
    receiver.attach(*peer);
    setFlowControl(1);
    const std::string path = makeFile("q.bin", pattern(20000, 26));
    peer->answer('G');
    EXPECT_EQ(xySendFile(path.c_str(), 'G'), kResultFailed);
    ASSERT_TRUE(hangUpSeen);
    EXPECT_GT(txPending(), 0u);  // the queue could not empty
    EXPECT_LE(pc::biosTickCount() - hungUp, 6u);  // the drain alone would take 36
}

// A receiver that holds the line by flow control for good once the data
// flows: the file fails after the line has been held a minute (no sooner,
// although each block's answer is due in less), and the console says why.
TEST_F(Send, ALineHeldForGoodFailsTheFile) {
    struct Case {
        uint16_t variant;
        uint16_t flowControl;   // 1 RTS/CTS, 2 XON/XOFF
        uint8_t request;
    };
    const Case cases[] = {
        {'X', 1, 'C'}, {'X', 2, kNak}, {'Y', 1, 'C'}, {'Y', 2, 'C'}, {'G', 1, 'G'}, {'G', 2, 'G'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, char(c.variant)) + (c.flowControl == 1 ? ", CTS held low" : ", XOFF"));
        TearDown();
        SetUp();
        showPanel();
        installConsoleReport();
        setFlowControl(c.flowControl);
        receiver = BlockReceiver{};
        receiver.crc = c.request != kNak;
        receiver.attach(*peer);
        bool held = false;
        receiver.onBlock = [&](const WireBlock& b) -> Bytes {
            if (b.number == 0) return c.variant == 'G' ? Bytes{'G'} : Bytes{kAck, 'C'};
            if (b.number == 2 && !held) {
                held = true;
                if (c.flowControl == 1) peer->lines.cts = false;
                else return Bytes{0x13, kAck};
            }
            return c.variant == 'G' ? Bytes{} : Bytes{kAck};
        };
        const std::string path = makeFile("held.bin", pattern(40000, 9));
        peer->answer(c.request);
        ScriptedPeer* guarded = peer;
        pc::scheduleAt(pc::nowNanos() + pc::nanosForTicks(40000), [guarded] { guarded->gone = true; });
        testing::internal::CaptureStdout();
        const uint32_t start = pc::biosTickCount();
        EXPECT_EQ(xySendFile(path.c_str(), c.variant), kResultFailed);
        const uint32_t took = pc::biosTickCount() - start;
        consoleReportRunEnded(true);
        const std::string console = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(held) << console;
        EXPECT_FALSE(peer->gone) << "it ended only when the guard hung up";
        EXPECT_GE(took, kHubLineHeldTicks);
        EXPECT_LE(took, kHubLineHeldTicks + 364);
        EXPECT_NE(console.find("Failed (Line held by flow control)"), std::string::npos) << console;
        EXPECT_LT(receiver.data().size(), 40000u);
    }
}

TEST_F(Send, TwoCanAbort) {
    receiver.attach(*peer);
    receiver.onBlock = [](const WireBlock&) { return Bytes{kCan, kCan}; };
    const std::string path = makeFile("k.bin", pattern(1000, 24));
    peer->answer('C');
    EXPECT_EQ(xySendFile(path.c_str(), 'O'), kResultFailed);
    EXPECT_EQ(receiver.blocks.size(), 1u);
}

TEST_F(Send, EmptyFileInBatchIsHeaderThenEot) {
    receiver.attach(*peer);
    receiver.onBlock = [](const WireBlock& b) { return b.number == 0 ? Bytes{kAck, 'C'} : Bytes{kAck}; };
    const std::string path = makeFile("empty.bin", Bytes{});
    peer->answer('C');
    EXPECT_EQ(xySendFile(path.c_str(), 'B'), kResultEnd);
    ASSERT_EQ(receiver.blocks.size(), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(receiver.blocks[0].data.data()), "empty.bin");
    EXPECT_EQ(receiver.eots, 1);
}

// A receiver that refuses the first EOT (it had no size to hold it against)
// gets it again, streaming or not; one that refuses every EOT ends the send
// after eleven refusals instead of holding it for the long EOT wait.
TEST_F(Send, RefusedEotIsSentAgain) {
    struct Case {
        uint16_t variant;
        size_t size;
        int refusals;   // NAKs before the ACK; -1: never acknowledged
        int result;
        int eots;
    };
    const Case cases[] = {
        {'G', 0, 1, kResultEnd, 2},        {'G', 2000, 1, kResultEnd, 2},
        {'B', 0, 1, kResultEnd, 2},        {'G', 0, -1, kResultFailed, 11},
        {'B', 2000, -1, kResultFailed, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, char(c.variant)) + " " + std::to_string(c.size) + " bytes, " +
                     std::to_string(c.refusals) + " refusals");
        TearDown();
        SetUp();
        receiver = BlockReceiver{};
        const bool streaming = c.variant == 'G';
        receiver.onBlock = [&](const WireBlock& b) {
            if (b.number == 0) return streaming ? Bytes{'G'} : Bytes{kAck, 'C'};
            return streaming ? Bytes{} : Bytes{kAck};
        };
        receiver.onEot = [&] {
            return c.refusals < 0 || receiver.eots <= c.refusals ? Bytes{kNak} : Bytes{kAck};
        };
        receiver.attach(*peer);
        const Bytes content = pattern(c.size, 29);
        const std::string path = makeFile("e.bin", content);
        peer->answer(streaming ? 'G' : 'C');
        const uint32_t before = pc::biosTickCount();
        EXPECT_EQ(xySendFile(path.c_str(), c.variant), c.result);
        settle();
        EXPECT_EQ(receiver.eots, c.eots);
        EXPECT_LT(pc::biosTickCount() - before, 546u);
        if (c.result == kResultEnd) {
            Bytes padded = content;
            padded.resize(receiver.data().size(), kSub);
            EXPECT_EQ(receiver.data(), padded);
            EXPECT_EQ(logFacts.bytes, c.size);
        }
    }
}

// A receiver that asks for the next header in the same breath as it
// acknowledges the EOT: that request is the one the next call answers.
TEST_F(Send, RequestThatComesWithTheAckOfTheEotIsKept) {
    receiver.attach(*peer);
    receiver.onBlock = [](const WireBlock& b) { return b.number == 0 ? Bytes{kAck, 'C'} : Bytes{kAck}; };
    receiver.onEot = [] { return Bytes{kAck, 'C'}; };
    const std::string path = makeFile("two.bin", pattern(300, 27));
    peer->answer('C');
    EXPECT_EQ(xySendFile(path.c_str(), 'B'), kResultEnd);
    ASSERT_EQ(receiver.eots, 1);
    const uint32_t before = pc::biosTickCount();
    EXPECT_EQ(xySendFile("", 'B'), kResultEnd);  // no further C comes
    EXPECT_LE(pc::biosTickCount() - before, 10u);  // a lost request would time out after 546
    ASSERT_EQ(receiver.blocks.size(), 5u);  // header, three blocks, closing header
    EXPECT_EQ(receiver.blocks.back().number, 0);
    EXPECT_EQ(receiver.blocks.back().data, Bytes(128, 0));
}

TEST_F(Send, ClosingHeader) {
    // Acknowledged: done. Refused every time: ten headers, then a failure.
    // Ymodem-G: sent without waiting for an ACK.
    struct Case {
        uint16_t variant;
        uint8_t request;
        Bytes answer;
        int result;
        size_t headers;
    };
    const Case cases[] = {
        {'B', 'C', {kAck}, kResultEnd, 1},
        {'B', 'C', {kNak}, kResultFailed, 10},
        {'G', 'G', {}, kResultEnd, 1},
    };
    for (const Case& c : cases) {
        receiver = BlockReceiver{};
        receiver.attach(*peer);
        receiver.onBlock = [&](const WireBlock&) { return c.answer; };
        peer->answer(c.request);
        EXPECT_EQ(xySendFile("", c.variant), c.result) << char(c.variant);
        settle();
        EXPECT_EQ(receiver.blocks.size(), c.headers) << char(c.variant);
        for (const WireBlock& b : receiver.blocks) {
            EXPECT_EQ(b.number, 0);
            EXPECT_EQ(b.data, Bytes(128, 0));
        }
        EXPECT_STREQ(logFacts.name, "");
    }
}

// A receiver that hangs up instead of answering a header: the sender ends
// with the lost carrier at once instead of waiting out the 30-second wait.
TEST_F(Send, HangUpInsteadOfTheHeadersAnswerEndsAtOnce) {
    for (const char* name : {"", "h.bin"}) {
        SCOPED_TRACE(*name ? "first header" : "closing header");
        TearDown();
        SetUp();
        receiver = BlockReceiver{};
        receiver.attach(*peer);
        receiver.onBlock = [&](const WireBlock&) {
            peer->gone = true;
            return Bytes{};
        };
        const std::string path = *name ? makeFile(name, pattern(300, 28)) : "";
        peer->answer('C');
        const uint32_t before = pc::biosTickCount();
        EXPECT_EQ(xySendFile(path.c_str(), 'B'), kResultFailed);
        EXPECT_LE(pc::biosTickCount() - before, 20u);  // the answer's wait is 546
        EXPECT_EQ(receiver.blocks.size(), 1u);
    }
}

TEST_F(Send, FileOfTheLargestSizeStillGoesBlockByBlock) {
    // 2 GiB less one byte, sparse: the block count must not overflow.
    const std::string path = makeFile("huge.bin", Bytes{});
    std::filesystem::resize_file(path, 0x7FFFFFFF);
    receiver.attach(*peer);
    receiver.onBlock = [](const WireBlock&) { return Bytes{kCan, kCan}; };
    peer->answer('C');
    EXPECT_EQ(xySendFile(path.c_str(), 'X'), kResultFailed);
    ASSERT_EQ(receiver.blocks.size(), 1u);
    EXPECT_EQ(receiver.blocks[0].number, 1);
}

// A file over 2 GiB (sparse here) cannot be carried whole: it is refused
// before anything goes on the line and logged as failed; a batch goes on.
TEST_F(Send, FileTooLargeIsRefusedBeforeSending) {
    const std::string path = makeFile("over.bin", Bytes{});
    std::filesystem::resize_file(path, 0x80000000LL);
    settings.dszLogPath = hostFile("dsz.log");
    for (auto [variant, result] : {std::pair{uint16_t('X'), kResultFailed}, {uint16_t('B'), kResultSkipped}}) {
        std::filesystem::remove(hostFile("dsz.log"));
        receiver = BlockReceiver{};
        receiver.attach(*peer);
        receiver.onBlock = [](const WireBlock&) { return Bytes{kCan, kCan}; };
        peer->answer('C');
        settings.protocol = variant;
        EXPECT_EQ(runTransfer('S', path.c_str(), variant), result) << char(variant);
        settle();
        EXPECT_TRUE(receiver.blocks.empty()) << char(variant);
        const Bytes log = readFile(hostFile("dsz.log"));
        ASSERT_FALSE(log.empty()) << char(variant);
        EXPECT_EQ(log[0], 'E') << char(variant);
        EXPECT_NE(std::string(log.begin(), log.end()).find("over.bin"), std::string::npos);
    }
}

TEST_F(Send, MissingFile) {
    peer->answer('C');
    EXPECT_EQ(xySendFile((dir / "absent.bin").c_str(), 'X'), kResultFailed);
    EXPECT_TRUE(peer->sent.empty());
}

// A streaming sender that outruns the line has to wait for it, and on the
// simulated clock time moves only while the program gives its slice away:
// a sender that waited by polling would never finish here. The file is
// larger than everything between the sender and the line (ring, FIFO and
// the UART's batch together), so most of it goes out after such waits.
TEST_F(Send, StreamingSenderWaitsForASlowLineOnEveryConnectionType) {
    for (char type : {'M', 'F', 'B'}) {
        SCOPED_TRACE(std::string("connection ") + type);
        auto link = std::make_unique<PacedPeer>();
        peer = link.get();
        pc::attachLink(1, std::move(link));
        selectConnection(Connection(type));  // reopens the line through that driver
        receiver = BlockReceiver{};
        receiver.attach(*peer);
        receiver.onBlock = [](const WireBlock& b) { return b.number == 0 ? Bytes{'G'} : Bytes{}; };
        const Bytes content = pattern(80 * 1024, 31);
        const std::string path = makeFile("slow.bin", content);
        peer->answer('G');
        const uint64_t idleBefore = pc::sliceStats().idleWaits;
        EXPECT_EQ(xySendFile(path.c_str(), 'G'), kResultEnd);
        EXPECT_EQ(receiver.data(), content);
        EXPECT_EQ(receiver.eots, 1);
        // The line needs about seven seconds for it: the sender slept through them.
        EXPECT_GT(pc::sliceStats().idleWaits - idleBefore, 100u);
    }
}

// On a fast line many blocks are acknowledged within one tick: the panel's
// count changes at most once a tick, and still ends on the file's size.
TEST_F(Send, PanelCountIsDrawnOnceATickAndEndsExact) {
    showPanel();
    for (const uint16_t variant : {uint16_t('O'), uint16_t('B'), uint16_t('G')}) {
        SCOPED_TRACE(std::string(1, char(variant)));
        receiver = BlockReceiver{};
        receiver.attach(*peer);
        const bool streaming = variant == 'G';
        const uint8_t request = streaming ? 'G' : 'C';
        // Four blocks a tick; the count as the panel shows it at each block.
        std::vector<std::pair<uint32_t, std::string>> seen;
        int blocks = 0;
        receiver.onBlock = [&](const WireBlock& b) {
            if (b.number == 0) return streaming ? Bytes{request} : Bytes{kAck, request};
            if (++blocks % 4 == 0) pc::advanceSimulatedTicks(1);
            seen.emplace_back(tickCount(), panelCount());
            return streaming ? Bytes{} : Bytes{kAck};
        };
        const size_t size = 65 * 1024 + 100;
        const std::string path = makeFile("f.bin", pattern(size, 7));
        peer->answer(request);
        ASSERT_EQ(xySendFile(path.c_str(), variant), kResultEnd);
        ASSERT_EQ(seen.size(), 66u);
        // Within a tick: the count carried in and at most one drawn.
        std::map<uint32_t, std::set<std::string>> perTick;
        for (const auto& [tick, text] : seen) perTick[tick].insert(text);
        for (const auto& [tick, texts] : perTick) EXPECT_LE(texts.size(), 2u) << "tick " << tick;
        EXPECT_EQ(panelCount(), std::to_string(size));
        EXPECT_EQ(logFacts.bytes, size);
    }
}
