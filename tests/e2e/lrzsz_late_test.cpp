// Pixvane receiving from lrzsz senders that meet it in an awkward state: a
// Ymodem sender that starts only after our receiver has given up on the CRC.
#include "e2e/lrzsz_pair.h"

using namespace e2e;

namespace {

// Block 0 with a wrong CRC: the receiver counts it as a failed request, as
// it would a request nobody answered, and asks again at once.
Bytes damagedHeader() {
    Bytes block{0x01, 0x00, 0xFF};
    block.insert(block.end(), 128, 'A');
    block.insert(block.end(), {0x01, 0x01});
    return block;
}

}  // namespace

// rb asks with C twice, then falls back to the sum and asks with NAK; a
// sender started after that hears only the NAK and protects even the header
// with the sum. Here two damaged headers use up the two C requests, so the
// fallback comes at once instead of after two 5-second waits, and sb starts
// only then, as if it had been started 15 s late: the NAK is the first byte
// it reads.
TEST_F(Lrzsz, BatchSenderStartedAfterTheFallBackToTheSum) {
    const fs::path d = work("latesb");
    const auto paths = makeFiles(d, {1, 2000, 40000});
    writeFile(d / "noise.bin", damagedHeader());
    std::string script =
        "dd bs=1 count=1 of=/dev/null 2>/dev/null; cat ../noise.bin; "
        "dd bs=1 count=1 of=/dev/null 2>/dev/null; cat ../noise.bin; exec sb -q";
    for (const std::string& path : paths) script += " '" + path + "'";
    Pair p;
    p.logDir = d;
    p.pixvane = pixvane(d, {"rb"});
    p.peer = peer(d, {"sh", "-c", script});
    // A receiver that cannot read that header stalls for half a minute and
    // more (it waits for a second check byte); this one has no reason to.
    const auto out = runPairs({p}, 20)[0];
    EXPECT_EQ(out.pixvane, 0) << tail(d / "pixvane.out");
    EXPECT_EQ(out.peer, 0) << tail(d / "peer.err");
    for (size_t size : {1, 2000, 40000}) checkCopy(stored(d, fileName(size)), size, Expect::Exact, fileName(size));
}
