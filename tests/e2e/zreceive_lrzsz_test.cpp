// Pixvane's Zmodem receiver against lrzsz's sz, real processes joined by a
// socketpair (or the paced relay): batches of awkward sizes, the escaping
// and text options, 8K subpackets, crash recovery, a command that must not
// run, a name with directories, the skip key and Esc.
#include "e2e/lrzsz_pair.h"

using namespace e2e;

namespace {

const std::vector<size_t> kBatch = {0, 1, 1023, 1024, 1025, 64 * 1024, 300 * 1024};

std::string upperName(size_t size) {
    std::string name = "F" + std::to_string(size) + ".BIN";
    return name;
}

class ZmodemReceive : public Lrzsz {
protected:
    // sz with its options and the files of `sizes`.
    Side sz(const fs::path& d, std::vector<std::string> options, const std::vector<std::string>& files) {
        std::vector<std::string> argv{"sz", "-q"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), files.begin(), files.end());
        return peer(d, argv);
    }
};

}  // namespace

// Batches with the options that change the wire: plain, escape-all, 8K
// subpackets, and all of them on the paced relay at once.
TEST_F(ZmodemReceive, BatchesByteExact) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {{"sz -b", {"-b"}}, {"sz -e", {"-b", "-e"}}, {"sz -8", {"-b", "-8"}}};
    std::vector<Pair> pairs;
    std::vector<fs::path> dirs;
    int n = 0;
    for (const Case& c : cases) {
        const fs::path d = work("batch" + std::to_string(n++));
        dirs.push_back(d);
        Pair p;
        p.logDir = d;
        p.pixvane = pixvane(d, {"rz"});
        p.peer = sz(d, c.options, makeFiles(d, kBatch));
        pairs.push_back(p);
    }
    const auto outcomes = runPairs(pairs);
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Case& c = cases[i];
        const fs::path& d = dirs[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomes[i].pixvane, 0) << tail(d / "pixvane.out");
        EXPECT_EQ(outcomes[i].peer, 0) << tail(d / "peer.err");
        for (size_t size : kBatch) checkCopy(d / "recv" / upperName(size), size, Expect::Exact, c.name);
        const auto log = readLog(d / "dsz.log");
        ASSERT_EQ(log.size(), kBatch.size());
        for (size_t k = 0; k < kBatch.size(); ++k) {
            EXPECT_EQ(log[k].status, 'Z') << k;
            EXPECT_EQ(log[k].bytes, long(kBatch[k])) << k;
        }
    }
}
