// Pixvane's Zmodem receiver against lrzsz's sz, real processes joined by a
// socketpair (or the paced relay): batches of awkward sizes, the escaping
// and text options, 8K subpackets, crash recovery, a command that must not
// run, a name with directories, the skip key and Esc.
#include <set>

#include "e2e/lrzsz_pair.h"
#include "support/png_snapshot.h"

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
    const auto [dirs, outcomes] = runCases(cases, "batch", [&](const Case& c, const fs::path& d, Pair& p) {
        p.pixvane = pixvane(d, {"rz"});
        p.peer = sz(d, c.options, makeFiles(d, kBatch));
    });
    for (size_t i = 0; i < dirs.size(); ++i) {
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

TEST_F(ZmodemReceive, NoisyLineAndText) {
    // A paced line flipping one bit in 100000, and a text file (sz -a).
    const fs::path noisy = work("noisy"), text = work("text");
    Pair p;
    p.logDir = noisy;
    p.pixvane = pixvane(noisy, {"rz"});
    p.peer = sz(noisy, {"-b"}, makeFiles(noisy, {300 * 1024, 64 * 1024}));
    p.pacedRate = 400000;
    p.bitErrors = 1e-5;
    const std::string lines = "first line\nsecond line\r\nthird\n";
    writeFile(text / "send" / "notes.txt", Bytes(lines.begin(), lines.end()));
    Pair t;
    t.logDir = text;
    t.pixvane = pixvane(text, {"rz"});
    t.peer = sz(text, {"-a"}, {(text / "send" / "notes.txt").string()});
    const auto outcomes = runPairs({p, t});

    EXPECT_EQ(outcomes[0].pixvane, 0) << tail(noisy / "pixvane.out");
    checkCopy(noisy / "recv" / upperName(300 * 1024), 300 * 1024, Expect::Exact, "noisy, 300K");
    checkCopy(noisy / "recv" / upperName(64 * 1024), 64 * 1024, Expect::Exact, "noisy, 64K");

    EXPECT_EQ(outcomes[1].pixvane, 0) << tail(text / "pixvane.out");
    const std::string dos = "first line\r\nsecond line\r\nthird\r\n";
    EXPECT_EQ(readFile(text / "recv" / "NOTES.TXT"), Bytes(dos.begin(), dos.end()));
}

// The line drops part way through; the second run, resuming, gets only the
// rest and the file is whole. Resuming is asked for with -r before the
// command word.
TEST_F(ZmodemReceive, HangUpThenResume) {
    const fs::path d = work("resume");
    const size_t size = 300 * 1024;
    const std::vector<std::string> files = makeFiles(d, {size});
    Pair first;
    first.logDir = d;
    first.pixvane = pixvane(d, {"rz"});
    first.peer = sz(d, {"-b"}, files);
    first.hangUpAfter = 120000;
    const auto cut = runPairs({first});
    EXPECT_EQ(cut[0].pixvane, 1);
    const fs::path stored = d / "recv" / upperName(size);
    ASSERT_TRUE(fs::exists(stored));
    const size_t part = fs::file_size(stored);
    EXPECT_GT(part, 0u);
    EXPECT_LT(part, 120000u);

    Pair second;
    second.logDir = d;
    second.pixvane = pixvane(d, {"-r", "rz"});
    second.peer = sz(d, {"-r"}, files);
    second.relayed = true;
    const auto resumed = runPairs({second});
    EXPECT_EQ(resumed[0].pixvane, 0) << tail(d / "pixvane.out");
    EXPECT_EQ(resumed[0].peer, 0) << tail(d / "peer.err");
    checkCopy(stored, size, Expect::Exact, "resumed");
    // The rest with its escapes and headers, not the whole file again.
    EXPECT_LT(double(resumed[0].fromPeer), double(size - part) * 1.05 + 4096);
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(d / "recv"), {}).size(), 1u);
}

// What a sender must not be able to do: run a command here, or put a file
// outside the receive directory.
TEST_F(ZmodemReceive, CommandsAndPathsFromTheSender) {
    const fs::path cmd = work("command"), full = work("fullpath");
    const fs::path marker = cmd / "ran";
    Pair c;
    c.logDir = cmd;
    c.pixvane = pixvane(cmd, {"rz"});
    c.peer = sz(cmd, {"-i", "touch " + marker.string()}, {});
    fs::create_directories(full / "send" / "deep" / "er");
    const fs::path deep = full / "send" / "deep" / "er" / "name.bin";
    writeFile(deep, pattern(5000, 5));
    Pair f;
    f.logDir = full;
    f.pixvane = pixvane(full, {"rz"});
    f.peer = sz(full, {"-f"}, {deep.string()});
    const auto outcomes = runPairs({c, f});

    EXPECT_EQ(outcomes[0].pixvane, 0) << tail(cmd / "pixvane.out");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(outcomes[1].pixvane, 0) << tail(full / "pixvane.out");
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(full / "recv")) names.push_back(entry.path().filename());
    EXPECT_EQ(names, (std::vector<std::string>{"NAME.BIN"}));
    EXPECT_EQ(readFile(full / "recv" / "NAME.BIN"), pattern(5000, 5));
}

// The keys during a paced transfer: S skips the file on its way and the
// batch goes on; Esc ends the run, the sender is told.
TEST_F(ZmodemReceive, SkipAndEscKeys) {
    const fs::path skip = work("skip"), esc = work("esc");
    Pair s;
    s.logDir = skip;
    s.pixvane = pixvane(skip, {"rz"}, {{"PIXVANE_KEYS", "1.5:s"}});
    s.peer = sz(skip, {"-b"}, makeFiles(skip, {1000, 400 * 1024, 2000}));
    s.pacedRate = 100000;
    Pair e;
    e.logDir = esc;
    e.pixvane = pixvane(esc, {"rz"}, {{"PIXVANE_KEYS", "1.5:esc"}});
    e.peer = sz(esc, {"-b"}, makeFiles(esc, {400 * 1024}));
    e.pacedRate = 100000;
    const auto outcomes = runPairs({s, e});

    EXPECT_EQ(outcomes[0].pixvane, 0) << tail(skip / "pixvane.out");
    checkCopy(skip / "recv" / upperName(1000), 1000, Expect::Exact, "before the skipped one");
    checkCopy(skip / "recv" / upperName(2000), 2000, Expect::Exact, "after the skipped one");
    const fs::path skipped = skip / "recv" / upperName(400 * 1024);
    if (fs::exists(skipped)) {
        EXPECT_LT(fs::file_size(skipped), 400u * 1024);
    }
    const auto skipLog = readLog(skip / "dsz.log");
    ASSERT_EQ(skipLog.size(), 3u);
    EXPECT_EQ(std::string({skipLog[0].status, skipLog[1].status, skipLog[2].status}), "ZEZ");

    EXPECT_EQ(outcomes[1].pixvane, 1);
    EXPECT_FALSE(outcomes[1].peerKilled) << "the sender was not told";
    EXPECT_NE(outcomes[1].peer, 0);
    const auto escLog = readLog(esc / "dsz.log");
    ASSERT_EQ(escLog.size(), 1u);
    EXPECT_EQ(escLog[0].status, 'E');
}

namespace {

// What `view` draws for a file: the screen it leaves.
Png viewed(const fs::path& gif, const fs::path& snapshot) {
    Side side{{PIXVANE_BINARY, "-w0", "-v1024", "view", gif.string()},
              snapshot.parent_path(),
              {{"PIXVANE_SCREEN", "none"}, {"PIXVANE_TERMINAL", "0"}, {"PIXVANE_SNAPSHOT", snapshot.string()}}};
    const int null = open("/dev/null", O_RDWR);
    const pid_t pid = spawn(side, null, true, snapshot.parent_path() / "view.out");
    close(null);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(exitOf(status), 0);
    return readPng(snapshot.string());
}

// The bundled 640x480 sunset sits 1:1 at (252, 184) on a 1024x768 screen;
// it is far from one colour, so an empty frame does not pass.
void expectSamePicture(const Png& got, const Png& want) {
    ASSERT_EQ(got.width, 1024);
    ASSERT_EQ(want.width, 1024);
    int differing = 0;
    std::set<uint32_t> colours;
    for (int y = 184; y < 184 + 480; ++y) {
        differing += !std::equal(got.at(252, y), got.at(252 + 640, y), want.at(252, y));
        for (int x = 252; x < 252 + 640; x += 9) {
            const uint8_t* p = got.at(x, y);
            colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    }
    EXPECT_EQ(differing, 0) << "rows of the picture differ";
    EXPECT_GT(colours.size(), 32u);
}

}  // namespace

// A GIF received with rz ends on the picture that view draws; one whose
// transfer broke off half way is resumed with rz -rg, which first draws the
// part on disk, and ends on the same picture.
TEST_F(ZmodemReceive, PictureOnTheScreen) {
    const fs::path sunset = fs::path(PIXVANE_SOURCE_DIR) / "samples" / "SUNSET.GIF";
    const fs::path whole = work("whole"), broken = work("broken");
    auto withShot = [](const fs::path& d, std::vector<std::string> args, const std::string& shot) {
        args.insert(args.begin(), "-v1024");
        return pixvane(d, args, {{"PIXVANE_SNAPSHOT", (d / shot).string()}});
    };
    Pair w;
    w.logDir = whole;
    w.pixvane = withShot(whole, {"rz"}, "received.png");
    w.peer = sz(whole, {"-b"}, {sunset.string()});
    Pair b;
    b.logDir = broken;
    b.pixvane = withShot(broken, {"rz"}, "cut.png");
    b.peer = sz(broken, {"-b"}, {sunset.string()});
    b.hangUpAfter = 8000;
    const auto outcomes = runPairs({w, b});
    EXPECT_EQ(outcomes[0].pixvane, 0) << tail(whole / "pixvane.out");
    EXPECT_EQ(outcomes[1].pixvane, 1);
    const size_t part = fs::file_size(broken / "recv" / "SUNSET.GIF");
    ASSERT_GT(part, 1000u);
    ASSERT_LT(part, 8000u);

    Pair r;
    r.logDir = broken;
    r.pixvane = withShot(broken, {"rz", "-rg"}, "resumed.png");
    r.peer = sz(broken, {"-r"}, {sunset.string()});
    r.relayed = true;
    const auto resumed = runPairs({r});
    EXPECT_EQ(resumed[0].pixvane, 0) << tail(broken / "pixvane.out");
    EXPECT_LT(resumed[0].fromPeer, fs::file_size(sunset) - part + 2048);
    EXPECT_EQ(readFile(broken / "recv" / "SUNSET.GIF"), readFile(sunset));

    const Png want = viewed(sunset, root / "viewed.png");
    expectSamePicture(readPng((whole / "received.png").string()), want);
    expectSamePicture(readPng((broken / "resumed.png").string()), want);
}
