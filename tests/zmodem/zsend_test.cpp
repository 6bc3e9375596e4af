// The Zmodem sender against a scripted receiver on the simulated clock:
// what it sends (headers, subpacket lengths and ends) for the receivers'
// announcements, its answers to ZRPOS, ZACK and ZSKIP, the batch, and the
// failures that cancel the line.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "transfer/zm_options.h"
#include "xymodem/line_fixture.h"
#include "zmodem/zmodem.h"
#include "zmodem/zsend_peer.h"

using namespace pixvane;

namespace {

using namespace zsendpeer;

class ZSend : public LineTest {
protected:
    Receiver receiver;

    void SetUp() override {
        LineTest::SetUp();
        zmSendForgetReceiver();
        receiver.attach(*peer);
    }

    std::string makeFile(const std::string& name, const Bytes& bytes) {
        writeFile(hostFile(name), bytes);
        return hostFile(name);
    }

    int send(const std::string& path) {
        zmResetState();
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
        zmSendForgetReceiver();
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
        zmSendForgetReceiver();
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
        zmSendForgetReceiver();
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
        zmSendForgetReceiver();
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

// Files the sender cannot offer: the receiver hears nothing of them.
TEST_F(ZSend, FilesThatAreNotOffered) {
    const std::string huge = makeFile("huge.bin", {});
    std::filesystem::resize_file(huge, 0x100000000LL);   // sparse, 4 GiB
    std::filesystem::create_directory(hostFile("folder"));
    struct Case {
        std::string path;
        int result;
        bool logged;
    };
    const Case cases[] = {
        // Each is logged as failed, and the batch goes on.
        {hostFile("absent.bin"), kResultSkipped, true},
        {hostFile("folder"), kResultSkipped, true},
        {huge, kResultSkipped, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        receiver = Receiver{};
        receiver.attach(*peer);
        EXPECT_EQ(send(c.path), c.result);
        EXPECT_TRUE(receiver.headers(tZFILE).empty());
        EXPECT_EQ(logFacts.name[0] != 0, c.logged);
        zmSendForgetReceiver();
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
        zmSendForgetReceiver();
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
        zmSendForgetReceiver();
    }
}
