// The Zmodem sender against a scripted receiver on the simulated clock:
// what it sends (headers, subpacket lengths and ends) for the receivers'
// announcements, its answers to ZRPOS, ZACK and ZSKIP, the batch, and the
// failures that cancel the line.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "screen/console_report.h"
#include "transfer/zm_options.h"
#include "support/line_fixture.h"
#include "zmodem/zmodem.h"
#include "zmodem/talking_peer.h"
#include "support/zsend_peer.h"

using namespace pixvane;

namespace {

using namespace zsendpeer;

class ZSend : public LineTest {
protected:
    Receiver receiver;

    void SetUp() override {
        LineTest::SetUp();
        resetZmodemState();
        receiver.attach(*peer);
    }

    std::string makeFile(const std::string& name, const Bytes& bytes) {
        writeFile(hostFile(name), bytes);
        return hostFile(name);
    }

    int send(const std::string& path) {
        zmResetConversion();
        return zmSendFile(path.c_str());
    }

    // Lengths and end letters of the data subpackets from the last ZDATA
    // header at `from` on.
    struct Packets {
        std::vector<size_t> lengths;
        std::string ends;
    };
    Packets packetsFrom(uint32_t from) const {
        Packets out;
        const auto& events = receiver.wire.events;
        size_t start = events.size();
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].kind == Event::Header && events[i].type == tZDATA && events[i].position() == from)
                start = i;
        for (size_t i = start; i < events.size(); ++i) {
            const Event& e = events[i];
            if (e.kind == Event::Header) continue;
            out.lengths.push_back(e.data.size());
            out.ends.push_back(char(e.end));
        }
        return out;
    }

    static std::string looseText(const Bytes& loose) { return std::string(loose.begin(), loose.end()); }
    static bool endsWithCancel(const Bytes& loose) {
        if (loose.size() < 20) return false;
        const Bytes tail(loose.end() - 20, loose.end());
        Bytes expected(10, 0x18);
        expected.insert(expected.end(), 10, 0x08);
        return tail == expected;
    }
};

}  // namespace

// The block length follows the line speed and the receiver's buffer.
TEST_F(ZSend, BlockLengthsFollowTheReceiversBuffer) {
    struct Case {
        uint16_t bufferLength;
        size_t size;
        std::vector<size_t> lengths;
        std::string ends;
    };
    const Case cases[] = {
        // No buffer limit: full blocks streamed, the last one short.
        {0, 3000, {1024, 1024, 952}, "iih"},
        // A multiple of 1024 ends in an empty ZCRCE.
        {0, 2048, {1024, 1024, 0}, "iih"},
        // A 512-byte buffer: 512-byte blocks, each waited for.
        {512, 1500, {512, 512, 476}, "kkh"},
        // A length above 1024 is taken as 1024: every block fills it.
        {4096, 2100, {1024, 1024, 52}, "kkh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("buffer " + std::to_string(c.bufferLength) + ", size " + std::to_string(c.size));
        receiver = Receiver{};
        receiver.attach(*peer);
        receiver.bufferLength = c.bufferLength;
        const Bytes content = pattern(c.size, unsigned(c.size));
        EXPECT_EQ(send(makeFile("b.bin", content)), kResultEnd);
        const Packets p = packetsFrom(0);
        EXPECT_EQ(p.lengths, c.lengths);
        EXPECT_EQ(p.ends, c.ends);
        EXPECT_EQ(receiver.file, content);
        EXPECT_EQ(logFacts.bytes, c.size);
        resetZmodemState();
    }
}

// Every ZRPOS quarters the length; three blocks later it doubles again. A
// ZRPOS to the block still in the buffer resends that block whole. After a
// ZRPOS the sender waits for an answer after 2, 4, 8, 16 and 32 KiB, then
// streams freely again.
TEST_F(ZSend, ZrposQuartersTheBlockAndReusesTheSavedOne) {
    struct Case {
        const char* name;
        uint16_t bufferLength;
        size_t size;
        uint32_t askAfter;   // the receiver asks when it has this much
        uint32_t askFrom;
        std::vector<size_t> lengthsAfter;   // the first blocks after the ZRPOS
        std::string endsAfter;
        int waitsAfter;      // ZCRCW from the ZRPOS to the end (-1: the buffer decides)
    };
    const Case cases[] = {
        // Three blocks at the quartered length, then each length goes on
        // for four (the block that doubles it counts as the first); the
        // first window ends after 2 KiB.
        {"streaming, back to 10000", 0, 150000, 12288, 10000, {256, 256, 256, 512, 512, 512, 512, 1024},
         "kiiiikii", 6},
        // Each buffer's worth waited for: a ZRPOS to the block just sent
        // gets it from the buffer at its old length.
        {"the block just sent", 1024, 30000, 2048, 1024, {1024, 256, 256, 512, 512, 512, 512}, "kiikiki", -1},
        // Not the saved block: read from the file at the new length.
        {"an earlier position", 1024, 30000, 2048, 512, {256, 256, 256, 512, 512, 512, 512}, "kiikiki", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver = Receiver{};
        receiver.attach(*peer);
        receiver.bufferLength = c.bufferLength;
        bool asked = false;
        receiver.hook = [&](Receiver& r, const Event& e, ScriptedPeer&) {
            if (asked || e.kind != Event::Data || r.lastHeader != tZDATA) return false;
            if (r.expected + e.data.size() < c.askAfter) return false;
            asked = true;
            r.askFrom(c.askFrom);
            return true;
        };
        const Bytes content = pattern(c.size, 3);
        EXPECT_EQ(send(makeFile("r.bin", content)), kResultEnd);
        ASSERT_TRUE(asked);
        const Packets p = packetsFrom(c.askFrom);
        if (c.waitsAfter >= 0) {
            EXPECT_EQ(std::count(p.ends.begin(), p.ends.end(), 'k'), c.waitsAfter);
        }
        ASSERT_GE(p.lengths.size(), c.lengthsAfter.size());
        EXPECT_EQ(std::vector<size_t>(p.lengths.begin(), p.lengths.begin() + long(c.lengthsAfter.size())),
                  c.lengthsAfter);
        EXPECT_EQ(p.ends.substr(0, c.endsAfter.size()), c.endsAfter);
        EXPECT_EQ(receiver.file, content);
        EXPECT_EQ(logFacts.errors, 1u);
        resetZmodemState();
    }
}

// The answers to ZEOF: a ZACK for another position is passed over, one for
// the sender's own position asks for ZEOF again, ZRPOS sends data again.
TEST_F(ZSend, AnswersToZeof) {
    struct Case {
        const char* name;
        uint8_t type;
        uint32_t position;
        size_t zeofs;
    };
    const Case cases[] = {
        {"stray ZACK", tZACK, 5, 1},
        {"ZACK at the end", tZACK, 1500, 2},
        {"ZRPOS", tZRPOS, 1000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver = Receiver{};
        receiver.attach(*peer);
        int zeofs = 0;
        receiver.hook = [&](Receiver& r, const Event& e, ScriptedPeer&) {
            if (e.kind != Event::Header || e.type != tZEOF || zeofs++ > 0) return false;
            if (c.type == tZRPOS) {
                r.askFrom(c.position);
            } else {
                r.say(hexHeader(c.type, c.position));
                // A stray ZACK is followed by the real answer.
                if (c.zeofs == 1) r.say(zrinit(r.flags, 0));
            }
            return true;
        };
        const Bytes content = pattern(1500, 4);
        EXPECT_EQ(send(makeFile("e.bin", content)), kResultEnd);
        EXPECT_EQ(receiver.headers(tZEOF).size(), c.zeofs);
        for (const Event& e : receiver.headers(tZEOF)) EXPECT_EQ(e.position(), 1500u);
        EXPECT_EQ(receiver.file, content);
        resetZmodemState();
    }
}

TEST_F(ZSend, EmptyFile) {
    EXPECT_EQ(send(makeFile("empty.bin", {})), kResultEnd);
    std::vector<std::string> seen;
    for (const Event& e : receiver.wire.events) {
        if (e.kind == Event::Header)
            seen.push_back(std::to_string(e.type) + "@" + std::to_string(e.position()));
        else
            seen.push_back(std::string("data ") + std::to_string(e.data.size()) + char(e.end));
    }
    ASSERT_EQ(seen.size(), 6u);
    seen[2] = seen[2].substr(seen[2].size() - 1);   // the file's header, looked at elsewhere
    const std::vector<std::string> expected = {"0@0", "4@0", "k", "10@0", "data 0h", "11@0"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(logFacts.bytes, 0u);
}

// The wake-up, the offer and the receiver's wishes in ZRINIT.
TEST_F(ZSend, OfferFollowsTheReceiversInit) {
    struct Case {
        uint8_t flags;
        char headerKind;
        bool escapeAll;
    };
    const Case cases[] = {{0x23, 'C', false}, {0x03, 'A', false}, {0x63, 'C', true}};
    const std::string path = makeFile("Some.Dat", pattern(5000, 9));
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now());
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flags));
        receiver = Receiver{};
        receiver.attach(*peer);
        receiver.flags = c.flags;
        EXPECT_EQ(send(path), kResultEnd);
        EXPECT_EQ(looseText(receiver.wire.loose).substr(0, 3), "rz\r");
        ASSERT_FALSE(receiver.wire.events.empty());
        EXPECT_EQ(receiver.wire.events[0].headerKind, 'B');
        EXPECT_EQ(receiver.wire.events[0].type, tZRQINIT);
        const auto files = receiver.headers(tZFILE);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].headerKind, c.headerKind);
        EXPECT_EQ(files[0].bytes[3], 0);  // no conversion asked for
        for (const Event& e : receiver.wire.events) EXPECT_TRUE(e.crcOk);
        ASSERT_EQ(receiver.headersOffered.size(), 1u);
        const Bytes& info = receiver.headersOffered[0];
        const char* text = reinterpret_cast<const char*>(info.data());
        EXPECT_STREQ(text, "some.dat");
        const char* rest = text + std::strlen(text) + 1;
        unsigned long size = 0, mtime = 0;
        unsigned mode = 0, serial = 9;
        ASSERT_EQ(std::sscanf(rest, "%lu %lo %o %u", &size, &mtime, &mode, &serial), 4) << rest;
        EXPECT_EQ(size, 5000u);
        EXPECT_NEAR(double(mtime), double(std::time(nullptr)), 5.0);
        EXPECT_EQ(serial, 0u);
        EXPECT_EQ(info.size(), std::strlen(text) + 1 + std::strlen(rest) + 1);
        EXPECT_EQ(receiver.wire.bareFlowControl, 0u);
        if (c.escapeAll) {
            EXPECT_EQ(receiver.wire.bareLow, 0u);
        } else {
            EXPECT_GT(receiver.wire.bareLow, 0u);
        }
        EXPECT_EQ(receiver.file, pattern(5000, 9));
        EXPECT_EQ(std::string(logFacts.name), path);
        resetZmodemState();
    }
}

// Inside a batch the next file is offered on the ZRINIT that answered the
// last ZEOF; a receiver that skipped the last file is woken again.
TEST_F(ZSend, BatchWakesTheReceiverOnlyWhenItHasNotAnswered) {
    for (bool skipFirst : {false, true}) {
        SCOPED_TRACE(skipFirst ? "first skipped" : "first sent");
        receiver = Receiver{};
        receiver.attach(*peer);
        if (skipFirst)
            receiver.hook = [](Receiver& r, const Event& e, ScriptedPeer&) {
                if (e.kind != Event::Data || r.lastHeader != tZFILE || !r.headersOffered.empty()) return false;
                r.headersOffered.push_back(e.data);
                r.say(hexHeader(tZSKIP));
                return true;
            };
        EXPECT_EQ(send(makeFile("one.bin", pattern(100, 1))), kResultEnd);
        EXPECT_EQ(send(makeFile("two.bin", pattern(200, 2))), kResultEnd);
        EXPECT_EQ(send(""), kResultEnd);
        settle();
        EXPECT_EQ(receiver.headers(tZRQINIT).size(), skipFirst ? 2u : 1u);
        EXPECT_EQ(receiver.headers(tZFILE).size(), 2u);
        EXPECT_EQ(receiver.headers(tZFIN).size(), 1u);
        const std::string loose = looseText(receiver.wire.loose);
        EXPECT_EQ(loose.substr(loose.size() - 2), "OO");
        EXPECT_EQ(receiver.file, pattern(200, 2));
    }
}

// Files the sender cannot offer: the receiver hears nothing of them, the log
// has each as failed and the batch goes on.
TEST_F(ZSend, FilesThatAreNotOffered) {
    const std::string huge = makeFile("huge.bin", {});
    std::filesystem::resize_file(huge, 0x100000000LL);   // sparse, 4 GiB
    std::filesystem::create_directory(hostFile("folder"));
    for (const std::string& path : {hostFile("absent.bin"), hostFile("folder"), huge}) {
        SCOPED_TRACE(path);
        receiver = Receiver{};
        receiver.attach(*peer);
        EXPECT_EQ(send(path), kResultSkipped);
        EXPECT_TRUE(receiver.headers(tZFILE).empty());
        EXPECT_STREQ(logFacts.name, path.c_str());
        resetZmodemState();
    }
    std::filesystem::remove(huge);
}

// Failures before and during the offer cancel the line.
TEST_F(ZSend, FailuresCancelTheLine) {
    struct Case {
        const char* name;
        std::function<bool(Receiver&, const Event&, ScriptedPeer&)> hook;
        bool dataSent;
    };
    const Case cases[] = {
        {"cancel while waking",
         [](Receiver&, const Event& e, ScriptedPeer& p) {
             if (e.type == tZRQINIT) p.answer(Bytes(5, 0x18));
             return true;
         },
         false},
        {"no ZRINIT in ten headers",
         [](Receiver& r, const Event& e, ScriptedPeer&) {
             if (e.kind == Event::Header) r.say(hexHeader(tZDATA));
             return true;
         },
         false},
        {"silence", [](Receiver&, const Event&, ScriptedPeer&) { return true; }, false},
        {"offer aborted",
         [](Receiver& r, const Event& e, ScriptedPeer&) {
             if (e.kind == Event::Data) r.say(hexHeader(tZABORT));
             return e.kind == Event::Data;
         },
         false},
        // Last: the abort stays pending for the rest of the run.
        {"Esc during the data",
         [](Receiver& r, const Event& e, ScriptedPeer&) {
             if (e.kind == Event::Data && r.lastHeader == tZDATA && r.expected == 0) pc::pushKey(pc::kKeyEsc);
             return false;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver = Receiver{};
        receiver.attach(*peer);
        receiver.hook = c.hook;
        EXPECT_EQ(send(makeFile("x.bin", pattern(300000, 5))), kResultFailed);
        settle();
        EXPECT_TRUE(endsWithCancel(receiver.wire.loose)) << looseText(receiver.wire.loose);
        EXPECT_EQ(receiver.headers(tZDATA).empty(), !c.dataSent);
        EXPECT_TRUE(receiver.headers(tZEOF).empty());
        resetZmodemState();
    }
}

TEST_F(ZSend, NoCarrierSendsNothing) {
    peer->gone = true;
    settle();   // the UART sees the carrier drop
    EXPECT_EQ(send(makeFile("n.bin", pattern(10, 1))), kResultFailed);
    settle();
    EXPECT_TRUE(peer->sent.empty());
}

// A receiver that works through data already on its way repeats its ZRPOS:
// the block sent from there goes once, and again only when the receiver
// then falls silent (it never had it). Each repeat obeyed would put another
// copy on the line.
TEST_F(ZSend, RepeatedZrposSendsTheBlockOnce) {
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "the block is lost" : "the block arrives");
        receiver = Receiver{};
        receiver.attach(*peer);
        bool asked = false;
        int copies = 0;
        receiver.hook = [&](Receiver& r, const Event& e, ScriptedPeer& p) {
            if (e.kind == Event::Header && e.type == tZDATA && asked && e.position() == 4096) {
                // Three repeats, as three stretches of stale data would bring.
                if (copies++ == 0)
                    for (int i = 0; i < 3; ++i) p.answer(hexHeader(tZRPOS, 4096));
                if (lost && copies == 1) {
                    r.wire.hunt();
                    r.inFrame = false;
                    return true;   // swallowed with the stale data
                }
                return false;
            }
            if (asked || e.kind != Event::Data || r.lastHeader != tZDATA) return false;
            if (r.expected + e.data.size() < 8192) return false;
            asked = true;
            r.askFrom(4096);
            return true;
        };
        const Bytes content = pattern(20000, 8);
        EXPECT_EQ(send(makeFile("q.bin", content)), kResultEnd);
        EXPECT_EQ(copies, lost ? 2 : 1);
        EXPECT_EQ(receiver.file, content);
        EXPECT_EQ(logFacts.errors, 1u);   // the repeats are no new errors
        resetZmodemState();
    }
}

// Receivers that keep talking without the transfer getting anywhere: each
// run ends by itself within the bound of its case (simulated time), long
// before the guard hangs up. A file's failure cancels the line; a closing
// exchange that never ends leaves the batch as it was (every file went).
TEST_F(ZSend, TalkingReceiversDoNotKeepTheSenderAlive) {
    constexpr uint32_t kGuardTicks = 40000;   // about 37 minutes
    constexpr size_t kGuardBytes = 4'000'000;
    constexpr uint32_t kTenSeconds = 182;
    using Hook = std::function<bool(Receiver&, const Event&, ScriptedPeer&)>;
    auto afterFirstBlock = [](Bytes tick) -> Hook {
        auto started = std::make_shared<bool>(false);
        return [tick, started](Receiver& r, const Event& e, ScriptedPeer& p) {
            if (e.kind == Event::Data && r.lastHeader == tZDATA && !*started) {
                *started = true;
                talking::everyTick(p, [tick](ScriptedPeer& q) { q.answer(tick); });
            }
            return *started;
        };
    };
    auto garbage = [] {
        uint32_t state = 5;
        return talking::noise(64, state);
    };
    struct Case {
        const char* name;
        Hook hook;
        uint16_t bufferLength;
        bool closing;   // the hook plays the batch's end, after a file that went
        int result;
        uint32_t boundTicks;
    };
    const Case cases[] = {
        {"ZRINIT every tick",
         [](Receiver&, const Event& e, ScriptedPeer& p) {
             if (e.kind == Event::Header && e.type == tZRQINIT)
                 talking::everyTick(p, [](ScriptedPeer& q) { q.answer(zrinit(0x23, 0)); });
             return true;
         },
         0, false, kResultFailed, kTenSeconds},
        // Each repeat is waited on for a header behind it (about 17 s), and
        // the file is offered ten times: under four minutes.
        {"ZRINIT to every ZFILE",
         [](Receiver& r, const Event& e, ScriptedPeer&) {
             if (e.kind != Event::Data || r.lastHeader != tZFILE) return false;
             r.say(zrinit(r.flags, 0));
             return true;
         },
         0, false, kResultFailed, 24 * kTenSeconds},
        {"ZNAK to every ZFILE",
         [](Receiver& r, const Event& e, ScriptedPeer&) {
             if (e.kind != Event::Data || r.lastHeader != tZFILE) return false;
             r.say(hexHeader(tZNAK));
             return true;
         },
         0, false, kResultFailed, kTenSeconds},
        {"ZACK to every ZEOF",
         [](Receiver& r, const Event& e, ScriptedPeer&) {
             if (e.kind != Event::Header || e.type != tZEOF) return false;
             r.say(hexHeader(tZACK, e.position()));
             return true;
         },
         0, false, kResultFailed, kTenSeconds},
        {"ZRPOS to the start after every ZEOF",
         [](Receiver& r, const Event& e, ScriptedPeer&) {
             if (e.kind != Event::Header || e.type != tZEOF) return false;
             r.askFrom(0);
             return true;
         },
         0, false, kResultFailed, kTenSeconds},
        // Each wait for an answer meets damaged headers only: 20 garbage
        // limits at 64 bytes a tick.
        {"garbage while getting in sync", afterFirstBlock(garbage()), 512, false, kResultFailed, 3 * kTenSeconds},
        {"ZNAK to every ZFIN",
         [](Receiver& r, const Event& e, ScriptedPeer&) {
             if (e.kind != Event::Header || e.type != tZFIN) return false;
             r.say(hexHeader(tZNAK));
             return true;
         },
         0, true, kResultEnd, kTenSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string path = makeFile("t.bin", pattern(5000, 3));
        receiver = Receiver{};
        receiver.attach(*peer);
        receiver.bufferLength = c.bufferLength;
        if (c.closing) {
            ASSERT_EQ(send(path), kResultEnd);
        }
        receiver.hook = c.hook;
        talking::guard(*peer, kGuardTicks, peer->sent.size() + kGuardBytes);
        const uint64_t start = pc::nowNanos();
        EXPECT_EQ(send(c.closing ? std::string() : path), c.result);
        const double ticks = double(pc::nowNanos() - start) * pc::kTicksPerSecond / 1e9;
        EXPECT_FALSE(peer->gone) << "it ended only when the guard hung up";
        EXPECT_LE(ticks, c.boundTicks);
        settle();
        EXPECT_EQ(endsWithCancel(receiver.wire.loose), c.result == kResultFailed) << looseText(receiver.wire.loose);
        if (!c.closing) {
            EXPECT_EQ(std::string(logFacts.name), path);
        }
        resetZmodemState();
    }
}

// A receiver that holds the line by flow control for good, once data flows:
// the file fails after the line has been held a minute (a receiver may hold
// it that long while it writes a slow disk), and the console says why.
TEST_F(ZSend, ALineHeldForGoodFailsTheFile) {
    struct Case {
        const char* name;
        uint16_t flowControl;   // 1 RTS/CTS, 2 XON/XOFF
        std::function<void(ScriptedPeer&)> hold;
    };
    const Case cases[] = {
        {"CTS held low", 1, [](ScriptedPeer& p) { p.lines.cts = false; }},
        {"XOFF and never XON", 2, [](ScriptedPeer& p) { p.answer(0x13); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        showPanel();
        installConsoleReport();
        receiver = Receiver{};
        receiver.attach(*peer);
        setFlowControl(c.flowControl);
        const std::string path = makeFile("held.bin", pattern(200000, 7));
        auto held = std::make_shared<bool>(false);
        receiver.hook = [&c, held](Receiver& r, const Event& e, ScriptedPeer& p) {
            if (e.kind == Event::Data && r.lastHeader == tZDATA && !*held) {
                *held = true;
                c.hold(p);
            }
            return false;
        };
        talking::guard(*peer, 40000, peer->sent.size() + 4'000'000);
        testing::internal::CaptureStdout();
        const uint64_t start = pc::nowNanos();
        EXPECT_EQ(send(path), kResultFailed);
        const double ticks = double(pc::nowNanos() - start) * pc::kTicksPerSecond / 1e9;
        consoleReportRunEnded(true);
        const std::string console = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(*held) << console;
        EXPECT_FALSE(peer->gone) << "it ended only when the guard hung up";
        EXPECT_GE(ticks, kHubLineHeldTicks);
        EXPECT_LE(ticks, kHubLineHeldTicks + 20 * 18.2);
        EXPECT_NE(console.find("Failed (Line held by flow control)"), std::string::npos) << console;
        EXPECT_LT(logFacts.bytes, 200000u);
        resetZmodemState();
    }
}

// A position past the end of the file is the receiver's error, not a place
// to go on from: the file fails, and the log keeps what the receiver had
// confirmed (its ZACKs and ZRPOS), not what was sent.
TEST_F(ZSend, ZrposPastTheEndFailsTheFile) {
    struct Case {
        const char* name;
        bool atOffer;
        uint32_t confirmed;
    };
    // A 512-byte buffer: every full block is acknowledged; the short last
    // one (20000 = 39 * 512 + 32) is not.
    const Case cases[] = {{"after ZEOF", false, 39 * 512}, {"for the offer", true, 0}};
    const std::string path = makeFile("p.bin", pattern(20000, 7));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver = Receiver{};
        receiver.attach(*peer);
        receiver.bufferLength = 512;
        if (c.atOffer) receiver.startAt = 25000;
        bool asked = false;
        receiver.hook = [&](Receiver& r, const Event& e, ScriptedPeer&) {
            if (e.kind != Event::Header || e.type != tZEOF || asked) return false;
            asked = true;
            r.askFrom(25000);
            return true;
        };
        EXPECT_EQ(send(path), kResultFailed);
        settle();
        EXPECT_TRUE(endsWithCancel(receiver.wire.loose));
        for (const Event& e : receiver.headers(tZDATA)) EXPECT_LE(e.position(), 20000u);
        EXPECT_EQ(receiver.headers(tZEOF).size(), c.atOffer ? 0u : 1u);
        EXPECT_EQ(logFacts.bytes, c.confirmed);
        EXPECT_EQ(std::string(logFacts.name), path);
        resetZmodemState();
    }
}

// The receiver's ZRINIT stays in force for the whole batch, also past a
// file that could not be offered: the next file still goes with CRC-32,
// every control character escaped and a wait for each 512 bytes.
TEST_F(ZSend, FileNotOfferedKeepsTheReceiversWishes) {
    const std::string huge = makeFile("huge.bin", {});
    std::filesystem::resize_file(huge, 0x100000000LL);   // sparse, 4 GiB
    const std::string first = makeFile("one.bin", pattern(700, 1)), second = makeFile("two.bin", pattern(1500, 2));
    // Both are passed over (logged as failed, the batch goes on).
    for (const std::string& passedOver : {hostFile("absent.bin"), huge}) {
        SCOPED_TRACE(passedOver);
        receiver = Receiver{};
        receiver.attach(*peer);
        receiver.flags = 0x63;   // CANFDX CANOVIO CANFC32 ESCCTL
        receiver.bufferLength = 512;
        ASSERT_EQ(send(first), kResultEnd);
        EXPECT_EQ(send(passedOver), kResultSkipped);
        const size_t before = receiver.wire.events.size();
        receiver.wire.bareLow = receiver.wire.bareFlowControl = 0;
        ASSERT_EQ(send(second), kResultEnd);
        EXPECT_EQ(receiver.headers(tZRQINIT).size(), 1u) << "the receiver was not woken again";
        for (size_t i = before; i < receiver.wire.events.size(); ++i) {
            const Event& e = receiver.wire.events[i];
            if (e.kind == Event::Header) {
                EXPECT_EQ(e.headerKind, 'C') << int(e.type);
            }
        }
        EXPECT_EQ(receiver.wire.bareLow, 0u);
        EXPECT_EQ(receiver.file, pattern(1500, 2));
        EXPECT_EQ(packetsFrom(0).lengths, (std::vector<size_t>{512, 512, 476}));
        resetZmodemState();
    }
    std::filesystem::remove(huge);
}

// A receiver that answers at once never makes the sender sit out a tick:
// between the last subpacket and the ZEOF nothing is awaited.
TEST_F(ZSend, PromptReceiverCostsNoTick) {
    const Bytes content = pattern(1024, 6);
    const std::string path = makeFile("p.bin", content);
    const uint32_t before = tickCount();
    EXPECT_EQ(send(path), kResultEnd);
    EXPECT_EQ(receiver.file, content);
    EXPECT_EQ(tickCount() - before, 0u);
}
