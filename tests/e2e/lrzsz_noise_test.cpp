// Pixvane receiving from lrzsz over a noisy line: the damage may cost
// retries and time (Xmodem) or the transfer (Ymodem-G), never a short or
// patched file reported as complete or kept as if it were whole so far.
#include <ranges>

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
    const auto [dirs, outcomes] = runCases(
        std::views::iota(0, 4), "noise",
        [&](int, const fs::path& d, Pair& p) {
            writeFile(d / "send" / "n.bin", content);
            p.pacedRate = 100000;
            p.bitErrors = 1e-4;
            p.noiseTowardsPixvaneOnly = true;
            p.pixvane = pixvane(d, {"rx", "n.bin"});
            p.peer = peer(d, {"sx", "-q", (d / "send" / "n.bin").string()});
        },
        90);
    for (size_t k = 0; k < dirs.size(); ++k) {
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

// Ymodem-G from lrzsz over a noisy line cannot recover a damaged block:
// the receiver cancels at once, and what it keeps of the file is the blocks
// that arrived whole and in order, never bytes from further on put in
// their place. Seeded runs of a file of more than 256 blocks, where a lost
// block 1 once let block 256 (number 0) pass for a header.
TEST_F(Lrzsz, NoisyStreamKeepsOnlyTheBlocksBeforeTheDamage) {
    constexpr size_t kSize = 300 * 1024;
    const Bytes content = pattern(kSize, 78);
    const auto [dirs, outcomes] = runCases(
        std::views::iota(0, 4), "gnoise",
        [&](int, const fs::path& d, Pair& p) {
            writeFile(d / "send" / "g.bin", content);
            p.pacedRate = 100000;
            p.bitErrors = 1e-5;
            p.pixvane = pixvane(d, {"rg"});
            p.peer = peer(d, {"sb", "-q", (d / "send" / "g.bin").string()});
        },
        90);
    for (size_t k = 0; k < dirs.size(); ++k) {
        SCOPED_TRACE("run " + std::to_string(k));
        const fs::path& d = dirs[k];
        const auto log = readLog(d / "dsz.log");
        const fs::path copy = d / "recv" / "g.bin";
        const Bytes kept = fs::exists(copy) ? readFile(copy) : Bytes{};
        if (outcomes[k].pixvane == 0) {
            EXPECT_TRUE(kept == content);
            continue;
        }
        EXPECT_EQ(outcomes[k].pixvane, 1);
        EXPECT_EQ(kept.size() % 1024, 0u);
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), content.begin())) << kept.size() << " bytes kept";
        for (const auto& r : log) EXPECT_EQ(r.status, 'E');
        // No file of another name was made from a block taken for a header.
        for (const auto& entry : fs::directory_iterator(d / "recv")) EXPECT_EQ(entry.path().filename(), "G.BIN");
    }
}
