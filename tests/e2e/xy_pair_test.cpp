// Pixvane against Pixvane over a socketpair, X/Ymodem at both ends: the
// cases where our own sender and receiver once failed each other.
#include "e2e/lrzsz_pair.h"

using namespace e2e;

namespace {

class XyPair : public Lrzsz {
protected:
    // Both ends are ours: lrzsz is not needed.
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        char name[] = "/tmp/pixvane-xypair-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
    }

    // The sending end, on the line through its standard input and output.
    static Side sender(const fs::path& d, std::vector<std::string> args) {
        std::vector<std::string> argv{PIXVANE_BINARY, "-w0"};
        argv.insert(argv.end(), args.begin(), args.end());
        return {argv, d,
                {{"PIXVANE_COM1", "stdio"},
                 {"PIXVANE_SCREEN", "none"},
                 {"PIXVANE_TERMINAL", "0"},
                 {"DSZLOG", (d / "sent.log").string()}}};
    }
};

}  // namespace

// A batch whose first file is empty: the receiver refuses the first EOT of
// a file without a size, and the sender, streaming or not, sends it again.
// An empty Xmodem file arrives under the name the user gave.
TEST_F(XyPair, EmptyFilesGoThrough) {
    struct Case {
        const char* name;
        const char* receive;   // the command; Xmodem also gets the name
        const char* send;
        std::vector<size_t> sizes;
    };
    const Case cases[] = {
        {"sg to rg", "rg", "sg", {0, 1025}},
        {"sb to rb", "rb", "sb", {0, 1025}},
        {"sx to rx", "rx", "sx", {0}},
    };
    const auto [dirs, outcomes] = runCases(cases, "pair", [&](const Case& c, const fs::path& d, Pair& p) {
        const auto paths = makeFiles(d, c.sizes);
        std::vector<std::string> receiveArgs{c.receive}, sendArgs{c.send};
        if (std::string(c.receive) == "rx") receiveArgs.push_back(fileName(c.sizes[0]));
        sendArgs.insert(sendArgs.end(), paths.begin(), paths.end());
        p.pixvane = pixvane(d, receiveArgs);
        p.peer = sender(d, sendArgs);
    });
    for (size_t i = 0; i < dirs.size(); ++i) {
        const Case& c = cases[i];
        const fs::path& d = dirs[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomes[i].pixvane, 0) << tail(d / "pixvane.out");
        EXPECT_EQ(outcomes[i].peer, 0) << tail(d / "peer.err");
        const auto log = readLog(d / "dsz.log");
        ASSERT_EQ(log.size(), c.sizes.size());
        for (size_t k = 0; k < c.sizes.size(); ++k) {
            const fs::path copy = stored(d, fileName(c.sizes[k]));
            ASSERT_TRUE(fs::exists(copy)) << fileName(c.sizes[k]);
            checkCopy(copy, c.sizes[k], c.receive == std::string("rx") ? Expect::Padded : Expect::Exact,
                      fileName(c.sizes[k]));
            EXPECT_EQ(log[k].status, 'R') << k;
            EXPECT_EQ(log[k].bytes, long(fs::file_size(copy))) << k;
        }
    }
}
