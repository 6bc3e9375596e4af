// Pixvane against the lrzsz programs (sx/rx/sb/rb), real processes joined by
// a socketpair: every variant in both directions, files of the awkward sizes,
// the log records, and Esc in the middle of a transfer.
#include "e2e/lrzsz_pair.h"

using namespace e2e;

namespace {

// The small sizes sit on and one byte either side of block boundaries: 128, 896 (7 x 128) and
// 1024. The last, 307207 bytes, takes 2401 blocks of 128 or 301 of 1024, so the one-byte block
// number wraps either way. The sizes must be distinct, because file names are made from them, and
// BatchBothWays matches log records to this list by position.
const std::vector<size_t> kSizes = {0, 1, 127, 128, 129, 895, 896, 897, 1023, 1024, 1025, 300 * 1024 + 7};

// One pairing of our command with a peer's; the files are appended.
struct PairCase {
    const char* name;
    std::vector<std::string> pixvaneArgs, peerArgs;
    bool pixvaneSends;
    Expect expect;
    bool peerMustSucceed = true;
};

struct CommandLines {
    std::vector<std::string> pixvane, peer;
};

// A batch names every file to the sender. One file goes by its path to the
// sender and by its bare name to an Xmodem receiver, which has no header to
// learn it from (ours takes it for every single-file receive; rb and ry
// ignore it).
CommandLines commandLines(const PairCase& c, const std::vector<std::string>& paths, bool batch,
                          const std::string& name) {
    CommandLines lines{c.pixvaneArgs, c.peerArgs};
    auto& sender = c.pixvaneSends ? lines.pixvane : lines.peer;
    sender.insert(sender.end(), paths.begin(), paths.end());
    if (!batch) {
        if (!c.pixvaneSends) lines.pixvane.push_back(name);
        else if (lines.peer[0] == "rx") lines.peer.push_back(name);
    }
    return lines;
}

}  // namespace

// One file per run, every size at once in parallel runs.
TEST_F(Lrzsz, OneFileVariants) {
    const PairCase cases[] = {
        {"sx to rx (checksum)", {"sx"}, {"rx", "-q"}, true, Expect::Padded},
        {"sx to rx -c (CRC)", {"sx"}, {"rx", "-c", "-q"}, true, Expect::Padded},
        {"so to rx -c", {"so"}, {"rx", "-c", "-q"}, true, Expect::Padded},
        {"sy to rb", {"sy"}, {"rb", "-q"}, true, Expect::Exact, false},
        {"sx to rx", {"rx"}, {"sx", "-q"}, false, Expect::Padded},
        {"sx -k to ro", {"ro"}, {"sx", "-k", "-q"}, false, Expect::Padded},
        {"sb to ry", {"ry"}, {"sb", "-q"}, false, Expect::Exact, false},
    };
    int n = 0;
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Pair> pairs;
        std::vector<fs::path> dirs;
        for (size_t size : kSizes) {
            const fs::path d = work("one" + std::to_string(n) + "-" + std::to_string(size));
            dirs.push_back(d);
            const std::string path = makeFiles(d, {size})[0];
            Pair p;
            p.logDir = d;
            const CommandLines lines = commandLines(c, {path}, false, fileName(size));
            p.pixvane = pixvane(d, lines.pixvane);
            p.peer = peer(d, lines.peer);
            pairs.push_back(p);
        }
        ++n;
        const auto outcomes = runPairs(pairs);
        for (size_t i = 0; i < kSizes.size(); ++i) {
            const size_t size = kSizes[i];
            const std::string what = std::string(c.name) + ", " + std::to_string(size) + " bytes";
            const fs::path& d = dirs[i];
            EXPECT_EQ(outcomes[i].pixvane, 0) << what << "\n" << tail(d / "pixvane.out");
            if (c.peerMustSucceed) {
                EXPECT_EQ(outcomes[i].peer, 0) << what << "\n" << tail(d / "peer.err");
            }
            // An empty file is a file, at either end.
            EXPECT_TRUE(fs::exists(stored(d, fileName(size)))) << what;
            checkCopy(stored(d, fileName(size)), size, c.expect, what);
            const auto log = readLog(d / "dsz.log");
            ASSERT_EQ(log.size(), 1u) << what;
            EXPECT_EQ(log[0].status, c.pixvaneSends ? 'S' : 'R') << what;
            if (c.pixvaneSends) {
                EXPECT_EQ(log[0].bytes, long(size)) << what;
                EXPECT_EQ(fs::path(log[0].path), d / "send" / fileName(size)) << what;
            } else {
                EXPECT_EQ(log[0].bytes, long(fs::file_size(stored(d, fileName(size))))) << what;
            }
        }
    }
}

TEST_F(Lrzsz, BatchBothWays) {
    const PairCase cases[] = {
        {"sb to rb", {"sb"}, {"rb", "-q"}, true, Expect::Exact},
        {"sb to rb (Ymodem-G request)", {"rg"}, {"sb", "-q"}, false, Expect::Exact},
        {"sb to rb", {"rb"}, {"sb", "-q"}, false, Expect::Exact},
        {"sb -k to rb", {"rb"}, {"sb", "-k", "-q"}, false, Expect::Exact},
    };
    const auto [dirs, outcomes] = runCases(cases, "batch", [&](const PairCase& c, const fs::path& d, Pair& p) {
        const CommandLines lines = commandLines(c, makeFiles(d, kSizes), true, "");
        p.pixvane = pixvane(d, lines.pixvane);
        p.peer = peer(d, lines.peer);
    });
    for (size_t i = 0; i < dirs.size(); ++i) {
        const PairCase& c = cases[i];
        const fs::path& d = dirs[i];
        SCOPED_TRACE(std::string(c.name) + (c.pixvaneSends ? " (pixvane sends)" : " (pixvane receives)"));
        EXPECT_EQ(outcomes[i].pixvane, 0) << tail(d / "pixvane.out");
        EXPECT_EQ(outcomes[i].peer, 0) << tail(d / "peer.err");
        for (size_t size : kSizes) checkCopy(stored(d, fileName(size)), size, c.expect, fileName(size));
        const auto log = readLog(d / "dsz.log");
        ASSERT_EQ(log.size(), kSizes.size());
        for (size_t k = 0; k < log.size(); ++k) {
            EXPECT_EQ(log[k].status, c.pixvaneSends ? 'S' : 'R') << k;
            const long expected = c.pixvaneSends ? long(kSizes[k])
                                                 : long(fs::file_size(stored(d, fileName(kSizes[k]))));
            EXPECT_EQ(log[k].bytes, expected) << k;
        }
    }
}

// An Xmodem sender started after our receiver has fallen back to the sum
// (it finds our old C requests waiting and sends CRC blocks) still gets
// through.
TEST_F(Lrzsz, LateXmodemSender) {
    const fs::path d = work("late");
    const std::string path = makeFiles(d, {1025})[0];
    Pair p;
    p.logDir = d;
    p.pixvane = pixvane(d, {"rx", fileName(1025)});
    p.peer = peer(d, {"sx", "--delay-startup", "11", "-q", path});
    const auto out = runPairs({p})[0];
    EXPECT_EQ(out.pixvane, 0) << tail(d / "pixvane.out");
    EXPECT_EQ(out.peer, 0) << tail(d / "peer.err");
    checkCopy(stored(d, fileName(1025)), 1025, Expect::Padded, "late sender");
}

// Esc a second into a paced transfer: both sides stop promptly, the log
// says "fail", the received part stays (keep partial is on by default).
TEST_F(Lrzsz, EscAbortsARunningTransfer) {
    constexpr size_t kSize = 400 * 1024;
    const PairCase cases[] = {
        {"pixvane sends", {"sb"}, {"rb", "-q"}, true, Expect::Exact},
        {"pixvane receives", {"rb"}, {"sb", "-q"}, false, Expect::Exact},
    };
    const auto [dirs, outcomes] = runCases(
        cases, "esc",
        [&](const PairCase& c, const fs::path& d, Pair& p) {
            const CommandLines lines = commandLines(c, makeFiles(d, {kSize}), true, "");
            p.pacedRate = 40000;   // about 10 s for the file
            p.pixvane = pixvane(d, lines.pixvane, {{"PIXVANE_KEYS", "1.5:esc"}});
            p.peer = peer(d, lines.peer);
        },
        30);
    for (size_t i = 0; i < dirs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path& d = dirs[i];
        EXPECT_EQ(outcomes[i].pixvane, 1) << tail(d / "pixvane.out");
        // The peer was cancelled rather than left to its time-outs.
        EXPECT_FALSE(outcomes[i].peerKilled) << tail(d / "peer.err");
        EXPECT_NE(outcomes[i].peer, 0);
        const auto log = readLog(d / "dsz.log");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status, 'E');
        if (!cases[i].pixvaneSends) {
            const fs::path part = stored(d, fileName(kSize));
            ASSERT_TRUE(fs::exists(part));
            EXPECT_GT(fs::file_size(part), 0u);
            EXPECT_LT(fs::file_size(part), kSize);
        }
    }
}

// A file-size limit reached in the middle of a file is a write error: the
// program lives to log it (as failed, with the bytes really stored), exits
// 1, and cancels the sender instead of leaving it to its time-outs.
TEST_F(Lrzsz, FileSizeLimitIsAWriteError) {
    constexpr size_t kSize = 17 * 1024, kLimit = 8192;
    const fs::path d = work("fsize");
    const std::string path = makeFiles(d, {kSize})[0];
    Pair p;
    p.logDir = d;
    p.pixvane = pixvane(d, {"rb"});
    const std::vector<std::string> limit{"prlimit", "--fsize=" + std::to_string(kLimit), "--"};
    p.pixvane.argv.insert(p.pixvane.argv.begin(), limit.begin(), limit.end());
    p.peer = peer(d, {"sb", "-q", path});
    const auto out = runPairs({p}, 30)[0];
    EXPECT_EQ(out.pixvane, 1) << tail(d / "pixvane.out");
    EXPECT_FALSE(out.peerKilled) << tail(d / "peer.err");
    const fs::path part = stored(d, fileName(kSize));
    ASSERT_TRUE(fs::exists(part));
    EXPECT_EQ(fs::file_size(part), kLimit);
    const auto log = readLog(d / "dsz.log");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, 'E');
    EXPECT_EQ(log[0].bytes, long(kLimit));
}

// A file over 2 GiB in a Ymodem batch is refused before it is offered: the
// receiver never sees it, the files after it still go, the log says which
// one failed.
TEST_F(Lrzsz, BatchGoesOnPastAFileTooLarge) {
    const fs::path d = work("toolarge");
    const fs::path over = d / "send" / "over.bin";
    writeFile(over, {});
    fs::resize_file(over, 0x80000000LL);   // sparse
    const std::string small = makeFiles(d, {1025})[0];
    Pair p;
    p.logDir = d;
    p.pixvane = pixvane(d, {"sb", over.string(), small});
    p.peer = peer(d, {"rb", "-q"});
    const auto out = runPairs({p}, 30)[0];
    EXPECT_EQ(out.peer, 0) << tail(d / "peer.err");
    EXPECT_FALSE(fs::exists(d / "recv" / "over.bin"));
    checkCopy(stored(d, fileName(1025)), 1025, Expect::Exact, "file after the refused one");
    const auto log = readLog(d / "dsz.log");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, 'E');
    EXPECT_EQ(log[0].path, over.string());
    EXPECT_EQ(log[1].status, 'S');
}

// Through a telnet relay, files dense in IAC (0xFF) and CR bytes, both ways,
// with a peer that agrees to BINARY and one that speaks NVT text: Ymodem
// batches, Xmodem and Zmodem.
TEST_F(Lrzsz, ThroughATelnetRelay) {
    const PairCase cases[] = {
        {"sb to rb", {"sb"}, {"rb", "-q"}, true, Expect::Exact},
        {"sb to rb", {"rb"}, {"sb", "-q"}, false, Expect::Exact},
        {"so to rx", {"so"}, {"rx", "-c", "-q"}, true, Expect::Padded},
        {"sx to rx", {"rx"}, {"sx", "-q"}, false, Expect::Padded},
        {"sz to rz", {"sz"}, {"rz", "-b", "-y", "-q"}, true, Expect::Exact},
        {"sz to rz", {"rz"}, {"sz", "-b", "-q"}, false, Expect::Exact},
    };
    const std::vector<size_t> sizes = {1025, 20000};
    auto isBatch = [](const PairCase& c) { return c.pixvaneArgs[0] != "so" && c.pixvaneArgs[0] != "rx"; };
    std::vector<Pair> pairs;
    std::vector<fs::path> dirs;
    std::vector<std::string> names;
    int n = 0;
    for (bool binary : {true, false})
        for (const PairCase& c : cases) {
            const fs::path d = work("telnet" + std::to_string(n++));
            dirs.push_back(d);
            names.push_back(std::string(c.name) + (c.pixvaneSends ? " (pixvane sends, " : " (pixvane receives, ") +
                            (binary ? "binary)" : "NVT)"));
            const bool batch = isBatch(c);
            std::vector<std::string> paths;
            for (size_t size : batch ? sizes : std::vector<size_t>{sizes.back()}) {
                // Every other byte an IAC or a CR, and runs of both.
                Bytes bytes = pattern(size, unsigned(size));
                for (size_t k = 0; k < size; k += 2) bytes[k] = (k / 2) % 3 == 0 ? 0x0D : 0xFF;
                if (size > 8) bytes[size - 8] = bytes[size - 7] = 0x0D, bytes[size - 6] = 0;
                const fs::path p = d / "send" / fileName(size);
                writeFile(p, bytes);
                paths.push_back(p.string());
            }
            const CommandLines lines = commandLines(c, paths, batch, fileName(sizes.back()));
            Pair p;
            p.logDir = d;
            p.telnet = std::make_shared<TelnetPeer>(binary);
            p.pixvane = pixvane(d, lines.pixvane, {{"PIXVANE_COM1", "fd:3,telnet"}});
            p.peer = peer(d, lines.peer);
            pairs.push_back(p);
        }
    const auto outcomes = runPairs(pairs);
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const PairCase& c = cases[i % std::size(cases)];
        const fs::path& d = dirs[i];
        EXPECT_EQ(outcomes[i].pixvane, 0) << tail(d / "pixvane.out");
        EXPECT_EQ(outcomes[i].peer, 0) << tail(d / "peer.err");
        EXPECT_TRUE(pairs[i].telnet->echoRefused());
        const bool batch = isBatch(c);
        for (size_t size : batch ? sizes : std::vector<size_t>{sizes.back()}) {
            const Bytes original = readFile(d / "send" / fileName(size));
            const Bytes copy = readFile(stored(d, fileName(size)));
            if (c.expect == Expect::Exact) {
                EXPECT_TRUE(copy == original) << fileName(size) << ": " << copy.size() << " bytes";
            } else {
                ASSERT_GE(copy.size(), size) << fileName(size);
                EXPECT_TRUE(std::equal(original.begin(), original.end(), copy.begin())) << fileName(size);
            }
        }
    }
}
