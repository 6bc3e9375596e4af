// Pixvane's `sz` against lrzsz's rz, real processes on a socketpair or on a
// paced relay: a batch of awkward sizes byte for byte, a receiver that
// escapes every control character or makes errors on purpose, a noisy line,
// a resumed file after a hang-up, Esc in the middle, and a GIF drawn while
// it is sent.
#include "e2e/lrzsz_pair.h"
#include "support/png_snapshot.h"

using namespace e2e;

namespace {

bool haveRz() { return access("/usr/bin/rz", X_OK) == 0; }

class ZSendPeer : public Lrzsz {
protected:
    void SetUp() override {
        Lrzsz::SetUp();
        if (!IsSkipped() && !haveRz()) GTEST_SKIP() << "rz is not installed";
    }
    // rz's own name for a file it stores: ours are already lower case.
    static fs::path received(const fs::path& d, size_t size) { return d / "recv" / fileName(size); }
};

}  // namespace

// A batch of awkward sizes, byte for byte, on a clean line and on lines
// where the receiver escapes everything or sees errors.
TEST_F(ZSendPeer, BatchArrivesExactly) {
    const std::vector<size_t> sizes = {0, 1, 1023, 1024, 1025, 64 * 1024, 300 * 1024};
    struct Case {
        const char* name;
        std::vector<std::string> rzArgs;
        double pacedRate, bitErrors;
    };
    const Case cases[] = {
        {"clean socketpair", {"rz", "-b", "-y", "-q"}, 0, 0},
        {"rz -e escapes every control", {"rz", "-b", "-y", "-e", "-q"}, 0, 0},
        {"rz --errors: a CRC error every 50000 bytes", {"rz", "-b", "-y", "-q", "--errors", "50000"}, 0, 0},
        {"noisy fast line, 1e-5", {"rz", "-b", "-y", "-q"}, 400000, 1e-5},
    };
    const auto [dirs, outcomes] = runCases(
        cases, "zbatch",
        [&](const Case& c, const fs::path& d, Pair& p) {
            std::vector<std::string> args{"sz"};
            for (const std::string& path : makeFiles(d, sizes)) args.push_back(path);
            p.pacedRate = c.pacedRate;
            p.bitErrors = c.bitErrors;
            p.pixvane = pixvane(d, args);
            p.peer = peer(d, c.rzArgs);
        },
        120);
    for (size_t i = 0; i < dirs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path& d = dirs[i];
        EXPECT_EQ(outcomes[i].pixvane, 0) << tail(d / "pixvane.out");
        EXPECT_EQ(outcomes[i].peer, 0) << tail(d / "peer.err");
        EXPECT_FALSE(outcomes[i].peerKilled);
        for (size_t size : sizes) {
            ASSERT_TRUE(fs::exists(received(d, size))) << size;
            EXPECT_TRUE(readFile(received(d, size)) == pattern(size, unsigned(size))) << size;
        }
        const auto log = readLog(d / "dsz.log");
        ASSERT_EQ(log.size(), sizes.size());
        for (size_t k = 0; k < sizes.size(); ++k) {
            EXPECT_EQ(log[k].status, 'Z') << k;
            EXPECT_EQ(log[k].bytes, long(sizes[k])) << k;
            EXPECT_EQ(fs::path(log[k].path), d / "send" / fileName(sizes[k])) << k;
        }
    }
}

// An empty file is a file: sent by our sz to lrzsz rz and to our own rz,
// and received by our rz from lrzsz sz, it is stored empty and logged with
// 0 bytes on each of our sides.
TEST_F(ZSendPeer, EmptyFileIsStoredAndLogged) {
    struct Case {
        const char* name;
        bool weSend, weReceive;
    };
    const Case cases[] = {{"sz to lrzsz rz", true, false}, {"lrzsz sz to rz", false, true}, {"sz to rz", true, true}};
    const auto [dirs, outcomes] = runCases(cases, "empty", [&](const Case& c, const fs::path& d, Pair& p) {
        const std::string path = makeFiles(d, {0})[0];
        // Our receiver as the peer: the line on its standard input and output.
        const fs::path peerDir = d / "peer";
        fs::create_directories(peerDir / "recv");
        Side ours = pixvane(peerDir, {"rz"}, {{"PIXVANE_COM1", "stdio"}});
        p.pixvane = c.weSend ? pixvane(d, {"sz", path}) : pixvane(d, {"rz"});
        p.peer = c.weSend ? (c.weReceive ? ours : peer(d, {"rz", "-b", "-y", "-q"})) : peer(d, {"sz", "-q", path});
    });
    for (size_t i = 0; i < dirs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path& d = dirs[i];
        EXPECT_EQ(outcomes[i].pixvane, 0) << tail(d / "pixvane.out");
        EXPECT_EQ(outcomes[i].peer, 0) << tail(d / "peer.err");
        const fs::path stored = c.weReceive ? (c.weSend ? d / "peer" / "recv" / "F0.BIN" : d / "recv" / "F0.BIN")
                                            : received(d, 0);
        ASSERT_TRUE(fs::exists(stored)) << stored;
        EXPECT_EQ(fs::file_size(stored), 0u);
        std::vector<fs::path> logs;
        if (c.weSend) logs.push_back(d / "dsz.log");
        if (c.weReceive) logs.push_back(c.weSend ? d / "peer" / "dsz.log" : d / "dsz.log");
        for (const fs::path& log : logs) {
            const auto records = readLog(log);
            ASSERT_EQ(records.size(), 1u) << log;
            EXPECT_EQ(records[0].status, 'Z') << log;
            EXPECT_EQ(records[0].bytes, 0) << log;
        }
    }
}

// The line drops part way; the second run against `rz -r` sends only the
// rest. The part already there is marked, so a resend of it would show.
TEST_F(ZSendPeer, ResumeAfterAHangUpSendsOnlyTheRest) {
    constexpr size_t kSize = 300 * 1024;
    const fs::path d = work("zresume");
    const std::string path = makeFiles(d, {kSize})[0];
    Pair first;
    first.logDir = d;
    first.pacedRate = 60000;   // about five seconds for the file
    first.pixvane = pixvane(d, {"sz", path});
    first.peer = peer(d, {"timeout", "-s", "KILL", "1.5", "rz", "-b", "-q"});
    const Outcome hungUp = runPairs({first}, 30)[0];
    EXPECT_EQ(hungUp.pixvane, 1) << tail(d / "pixvane.out");
    const fs::path part = received(d, kSize);
    ASSERT_TRUE(fs::exists(part));
    const size_t had = fs::file_size(part);
    ASSERT_GT(had, 0u);
    ASSERT_LT(had, kSize);
    Bytes marked = readFile(part);
    std::fill(marked.begin(), marked.end(), uint8_t('#'));
    writeFile(part, marked);

    Pair second;
    second.logDir = d;
    second.pixvane = pixvane(d, {"sz", path});
    second.peer = peer(d, {"rz", "-b", "-r", "-q"});
    const Outcome resumed = runPairs({second}, 60)[0];
    EXPECT_EQ(resumed.pixvane, 0) << tail(d / "pixvane.out");
    EXPECT_EQ(resumed.peer, 0) << tail(d / "peer.err");
    const Bytes copy = readFile(part);
    const Bytes original = pattern(kSize, unsigned(kSize));
    ASSERT_EQ(copy.size(), kSize);
    EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + long(had), marked.begin()));
    EXPECT_TRUE(std::equal(copy.begin() + long(had), copy.end(), original.begin() + long(had)));
    const auto log = readLog(d / "dsz.log");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, 'E');
    EXPECT_EQ(log[1].status, 'Z');
}

// Esc part way: the receiver is cancelled (it ends by itself, with an
// error), Pixvane exits with 1 and logs the file as failed.
TEST_F(ZSendPeer, EscEndsBothSides) {
    const fs::path d = work("zesc");
    const std::string path = makeFiles(d, {400 * 1024})[0];
    Pair p;
    p.logDir = d;
    p.pacedRate = 40000;
    p.pixvane = pixvane(d, {"sz", path}, {{"PIXVANE_KEYS", "1.5:esc"}});
    p.peer = peer(d, {"rz", "-b", "-q"});
    const Outcome out = runPairs({p}, 30)[0];
    EXPECT_EQ(out.pixvane, 1) << tail(d / "pixvane.out");
    EXPECT_FALSE(out.peerKilled) << tail(d / "peer.err");
    EXPECT_NE(out.peer, 0);
    const auto log = readLog(d / "dsz.log");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, 'E');
}

// A GIF sent with sz is drawn as it goes: the screen at the end holds the
// picture that viewing the file draws.
TEST_F(ZSendPeer, SentGifEndsOnTheViewedScreen) {
    const fs::path d = work("zgif");
    const std::string gif = std::string(PIXVANE_SOURCE_DIR) + "/samples/SUNSET.GIF";
    Pair send;
    send.logDir = d;
    send.pixvane = pixvane(d, {"-v1024", "sz", gif}, {{"PIXVANE_SNAPSHOT", (d / "sent.png").string()}});
    send.peer = peer(d, {"rz", "-b", "-q"});
    Pair view;
    view.logDir = d / "send";
    view.pixvane = pixvane(d, {"-v1024", "view", gif}, {{"PIXVANE_SNAPSHOT", (d / "viewed.png").string()}});
    view.peer = peer(d, {"true"});
    const auto outcomes = runPairs({send, view});
    EXPECT_EQ(outcomes[0].pixvane, 0) << tail(d / "pixvane.out");
    EXPECT_EQ(outcomes[0].peer, 0) << tail(d / "peer.err");
    EXPECT_EQ(outcomes[1].pixvane, 0);
    EXPECT_TRUE(readFile(d / "recv" / "sunset.gif") == readFile(gif));
    const Png got = readPng((d / "sent.png").string()), want = readPng((d / "viewed.png").string());
    ASSERT_EQ(got.width, 1024);
    ASSERT_EQ(want.width, 1024);
    // The 640x480 picture sits 1:1 at (252, 184) on this screen.
    EXPECT_TRUE(samePixels(got, want, 252, 184, 640, 480));
    EXPECT_GT(coloursIn(got, 252, 184, 640, 480), 32u);
}
