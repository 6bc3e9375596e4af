// Pixvane receiving Xmodem from lrzsz over a noisy line: the damage may cost
// retries and time, never a short file reported as complete.
#include "e2e/lrzsz_pair.h"

using namespace e2e;

// One bit in 10^4 flipped on the way to us (the answers stay clean, so sx
// never waits out its own time-outs). A block whose start byte or number is
// hit has its data read as stray bytes, and this file has a 0x04 early in
// every block. Four seeded runs: two of them meet such a block.
TEST_F(Lrzsz, NoisyLineNeverEndsAnXmodemFileEarly) {
    constexpr size_t kSize = 64 * 1024;
    Bytes content = pattern(kSize, 77);
    for (size_t i = 3; i < content.size(); i += 16) content[i] = 0x04;
    std::vector<Pair> pairs;
    std::vector<fs::path> dirs;
    for (int k = 0; k < 4; ++k) {
        const fs::path d = work("noise" + std::to_string(k));
        dirs.push_back(d);
        writeFile(d / "send" / "n.bin", content);
        Pair p;
        p.logDir = d;
        p.pacedRate = 100000;
        p.bitErrors = 1e-4;
        p.noiseTowardsPixvaneOnly = true;
        p.pixvane = pixvane(d, {"rx", "n.bin"});
        p.peer = peer(d, {"sx", "-q", (d / "send" / "n.bin").string()});
        pairs.push_back(p);
    }
    const auto outcomes = runPairs(pairs, 90);
    for (size_t k = 0; k < pairs.size(); ++k) {
        SCOPED_TRACE("run " + std::to_string(k));
        const fs::path& d = dirs[k];
        EXPECT_EQ(outcomes[k].pixvane, 0) << tail(d / "pixvane.out");
        EXPECT_EQ(outcomes[k].peer, 0) << tail(d / "peer.err");
        EXPECT_TRUE(readFile(d / "recv" / "n.bin") == content);
        const auto log = readLog(d / "dsz.log");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status, 'R');
        EXPECT_EQ(log[0].bytes, long(kSize));
    }
}
