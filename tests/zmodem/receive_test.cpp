// The Zmodem receiver against scripted senders, through the real serial
// front end on the simulated clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "pc/pc.h"
#include "transfer/zm_options.h"
#include "support/line_fixture.h"
#include "screen/console_report.h"
#include "zmodem/talking_peer.h"
#include "support/zm_sender_script.h"
#include "zmodem/zmframe.h"
#include "zmodem/zmodem.h"

using namespace pixvane;

namespace {

using zmwire::Bytes;
using Header = zmwire::SentHeader;

constexpr long long kMtime = 1700000000;   // 2023-11-14 22:13:20 UTC

class Receive : public LineTest {
protected:
    SenderScript sender;

    void SetUp() override {
        LineTest::SetUp();
        resetZmodemState();
        zmResetConversion();
        hub.skipRequested = zmOptions.reportSkipAfterEof = false;
        sender.data = pattern(3000, 1);
        sender.info = std::to_string(sender.data.size()) + " " + octal(kMtime) + " 100644 0 1 3000";
        peer->react = sender.reaction();
    }

    static std::string octal(long long v) {
        char text[32];
        std::snprintf(text, sizeof text, "%llo", v);
        return text;
    }

    std::vector<int> positionsAsked() const {
        std::vector<int> asked;
        for (const Header& h : sender.headers)
            if (h.type == ZRPOS) asked.push_back(int(h.position()));
        return asked;
    }

    bool cancelled() const {
        const Bytes cancel(10, 0x18);
        return std::search(peer->sent.begin(), peer->sent.end(), cancel.begin(), cancel.end()) != peer->sent.end();
    }

    // Changes a letter of the data (never a ZDLE sequence): the CRC fails.
    static void spoil(Bytes& packet) {
        for (size_t i = 1; i < packet.size(); ++i)
            if (packet[i] >= 'A' && packet[i] <= 'Z' && packet[i - 1] != zmwire::kZdle) {
                packet[i] ^= 0x20;
                return;
            }
        FAIL() << "no letter to spoil";
    }

    static time_t mtimeOf(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
    }
};

TEST_F(Receive, FileArrivesWithItsNameAndStamp) {
    sender.chunk = 700;
    EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
    EXPECT_EQ(readFile(hostFile("PIC.BIN")), sender.data);
    EXPECT_EQ(mtimeOf(hostFile("PIC.BIN")), kMtime);
    EXPECT_EQ(logFacts.bytes, 3000u);
    EXPECT_EQ(std::string(logFacts.name), dir.string() + "/PIC.BIN");
    ASSERT_FALSE(sender.headers.empty());
    EXPECT_EQ(sender.headers[0].type, ZRINIT);
    EXPECT_EQ(sender.headers[0].bytes[3], 0x23);   // CANFDX CANOVIO CANFC32, buffer length 0
    EXPECT_EQ(positionsAsked(), (std::vector<int>{0}));
    // The next call meets the end of the batch.
    EXPECT_EQ(zmReceiveFile(), kResultEnd);
    EXPECT_EQ(zmwire::typesOf(sender.headers), (std::vector<int>{ZRINIT, ZRPOS, ZRINIT, ZFIN}));
}

// PIXVANE_TRACE: every header sent and received is an event with its type
// and its position (or flags), between the bytes that carried it.
TEST_F(Receive, TraceNamesEveryHeader) {
    const std::string trace = (dir / "line.trace").string();
    setenv("PIXVANE_TRACE", trace.c_str(), 1);
    pc::boot();   // again: it opens the trace the setting names
    unsetenv("PIXVANE_TRACE");
    ASSERT_TRUE(pc::traceActive());
    Bytes broken = zmwire::hexHeader(ZNAK, zmwire::pos(0));
    broken[6] ^= 1;   // a digit of the type: the CRC fails
    sender.react = [&](ScriptedPeer& p, const Header& h) {
        if (h.type != ZRPOS || h.position() != 0) return false;
        p.answer(broken);
        p.answer(sender.dataFrom(0));
        return true;
    };
    EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
    pc::shutdown();
    std::ifstream in(trace);
    std::vector<std::string> events;
    for (std::string line; std::getline(in, line);)
        if (line.size() > 16 && line[14] == '*') events.push_back(line.substr(16));
    const std::vector<std::string> expected = {
        "header sent: B ZRINIT flags 23 00 00 00",
        "header received: C ZFILE flags 01 00 00 00",
        "header sent: B ZRPOS 0",
        "header received: B damaged",
        "header received: C ZDATA 0",
        "header received: C ZEOF 3000",
    };
    EXPECT_EQ(events, expected);
}

TEST_F(Receive, BatchEndedAtOnce) {
    sender.name.clear();
    EXPECT_EQ(zmReceiveFile(), kResultEnd);
    EXPECT_EQ(zmwire::typesOf(sender.headers), (std::vector<int>{ZRINIT, ZFIN}));
    EXPECT_TRUE(filesInDir().empty());
    EXPECT_STREQ(logFacts.name, "");
    EXPECT_EQ(peer->waiting() + rxAvailable(), 0u);   // both O read
}

TEST_F(Receive, BothCrcsAndEveryEnd) {
    // CRC-16 headers and subpackets, ending in each of the four ways.
    sender.crc32 = false;
    sender.react = [&](ScriptedPeer& p, const Header& h) {
        if (h.type != ZRPOS || h.position() != 0) return false;
        const Bytes a(sender.data.begin(), sender.data.begin() + 1000), b(sender.data.begin() + 1000, sender.data.begin() + 2000);
        p.answer(zmwire::cat({zmwire::binHeader(ZDATA, zmwire::pos(0), false), zmwire::subpacket(a, ZCRCQ, false),
                              zmwire::subpacket(b, ZCRCW, false)}));
        return true;
    };
    auto base = sender.react;
    sender.react = [&, base](ScriptedPeer& p, const Header& h) {
        if (h.type == ZACK && h.position() == 2000) {
            const Bytes c(sender.data.begin() + 2000, sender.data.end());
            p.answer(zmwire::cat({zmwire::binHeader(ZDATA, zmwire::pos(2000), false), zmwire::subpacket(c, ZCRCE, false),
                                  zmwire::binHeader(ZEOF, zmwire::pos(3000), false)}));
            return true;
        }
        return base(p, h);
    };
    EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
    EXPECT_EQ(readFile(hostFile("PIC.BIN")), sender.data);
    std::vector<int> acks;
    for (const Header& h : sender.headers)
        if (h.type == ZACK) acks.push_back(int(h.position()));
    EXPECT_EQ(acks, (std::vector<int>{1000, 2000}));
}

TEST_F(Receive, StaleEofIsPassedOver) {
    sender.react = [&](ScriptedPeer& p, const Header& h) {
        if (h.type != ZRPOS) return false;
        if (h.position() == 0) {
            // All the data, then an end that lies behind it.
            const Bytes all = sender.dataFrom(0);
            p.answer(Bytes(all.begin(), all.end() - long(zmwire::binHeader(ZEOF, zmwire::pos(3000)).size())));
            p.answer(zmwire::binHeader(ZEOF, zmwire::pos(1500)));
            return true;
        }
        p.answer(zmwire::binHeader(ZEOF, zmwire::pos(3000)));
        return true;
    };
    EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
    // After the time-out the receiver asked for its own position again.
    EXPECT_EQ(positionsAsked(), (std::vector<int>{0, 3000}));
    EXPECT_EQ(readFile(hostFile("PIC.BIN")), sender.data);
}

TEST_F(Receive, WrongPositionTwentyOneTimesFails) {
    int frames = 0;
    sender.react = [&](ScriptedPeer& p, const Header& h) {
        if (h.type != ZRPOS) return false;
        ++frames;
        p.answer(zmwire::binHeader(ZDATA, zmwire::pos(h.position() + 5)));
        return true;
    };
    EXPECT_EQ(zmReceiveFile(), kResultFailed);
    settle();
    EXPECT_EQ(frames, 21);
    EXPECT_TRUE(cancelled());
    // The position never moved: those were not counted as errors.
    EXPECT_EQ(logFacts.errors, 0u);
}

TEST_F(Receive, RetriesAndTheAttentionString) {
    // The sender asks for "@!" before every ZRPOS. A bad subpacket at 0 is
    // asked for again without counting (the position did not move); after
    // 1024 good bytes two bad ones in a row count once.
    auto piece = [&](uint32_t at, bool good) {
        Bytes packet = zmwire::subpacket(Bytes(sender.data.begin() + at, sender.data.begin() + at + 1024), ZCRCG);
        if (!good) spoil(packet);
        return packet;
    };
    sender.react = [&](ScriptedPeer& p, const Header& h) {
        if (h.type == ZRINIT && !sender.offered) {
            sender.offered = true;
            p.answer(zmwire::cat({zmwire::binHeader(ZSINIT, zmwire::flags(0)),
                                  zmwire::subpacket(Bytes{'@', '!', 0}, ZCRCW), sender.offer()}));
            return true;
        }
        if (h.type != ZRPOS) return false;
        const Bytes header = zmwire::binHeader(ZDATA, zmwire::pos(h.position()));
        switch (sender.count(ZRPOS)) {
        case 1: p.answer(zmwire::cat({header, piece(0, false)})); return true;
        case 2: p.answer(zmwire::cat({header, piece(0, true), piece(1024, false)})); return true;
        case 3: p.answer(zmwire::cat({header, piece(1024, false)})); return true;
        default: return false;
        }
    };
    EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
    EXPECT_EQ(readFile(hostFile("PIC.BIN")), sender.data);
    EXPECT_EQ(positionsAsked(), (std::vector<int>{0, 0, 1024, 1024}));
    EXPECT_EQ(logFacts.errors, 1u);
    // The attention string went out before each ZRPOS after the first.
    const Bytes& sent = peer->sent;
    int attentions = 0;
    for (size_t i = 0; i + 1 < sent.size(); ++i) attentions += sent[i] == '@' && sent[i + 1] == '!';
    EXPECT_EQ(attentions, 3);
    EXPECT_EQ(sender.headers[1].type, ZACK);   // ZSINIT taken
    EXPECT_EQ(sender.headers[1].position(), 1u);
}

TEST_F(Receive, StaleStreamAfterAnErrorIsPassedOver) {
    // The sender goes on streaming for a while before it sees the ZRPOS (a
    // socket or a modem holds that much): one ZRPOS, not one per garbage limit.
    sender.react = [&](ScriptedPeer& p, const Header& h) {
        if (h.type != ZRPOS) return false;
        if (sender.count(ZRPOS) == 1) {
            Bytes bad = zmwire::subpacket(Bytes(sender.data.begin() + 1024, sender.data.begin() + 2048), ZCRCG);
            spoil(bad);
            const Bytes good = zmwire::subpacket(Bytes(sender.data.begin(), sender.data.begin() + 1024), ZCRCG);
            p.answer(zmwire::cat({zmwire::binHeader(ZDATA, zmwire::pos(0)), good, bad}));
        } else {
            // What was on its way when the ZRPOS went out, no header in it;
            // then the answer to it.
            Bytes stale(6000);
            for (size_t i = 0; i < stale.size(); ++i) stale[i] = uint8_t('a' + i % 26);
            p.answer(zmwire::cat({stale, sender.dataFrom(h.position())}));
        }
        return true;
    };
    EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
    EXPECT_EQ(readFile(hostFile("PIC.BIN")), sender.data);
    EXPECT_EQ(positionsAsked(), (std::vector<int>{0, 1024}));
}

TEST_F(Receive, OldFrameEndsAndDamagedHeadersBehindAZrposArePassedOver) {
    // A noisy line: after a bad subpacket at 1024, what the sender had on
    // its way arrives before its answer, and that answer's first header is
    // damaged too: the ends of old ZCRCW frames whose headers were lost, a
    // ZDATA with a bad CRC. Asked for again one by one, each sets the
    // sender back once more and the retries run out; passed over, the one
    // ZRPOS is answered.
    auto piece = [&](uint32_t at, unsigned length, uint8_t end) {
        return zmwire::subpacket(Bytes(sender.data.begin() + at, sender.data.begin() + at + length), end);
    };
    sender.react = [&](ScriptedPeer& p, const Header& h) {
        if (h.type != ZRPOS) return false;
        if (h.position() == 0) {
            Bytes bad = piece(1024, 1024, ZCRCG);
            spoil(bad);
            p.answer(zmwire::cat({zmwire::binHeader(ZDATA, zmwire::pos(0)), piece(0, 1024, ZCRCG), bad}));
            return true;
        }
        Bytes stale;
        for (int i = 0; i < 12; ++i) stale = zmwire::cat({stale, piece(1024 + 128 * i, 128, ZCRCW)});
        Bytes damaged = zmwire::binHeader(ZDATA, zmwire::pos(h.position()));
        damaged[damaged.size() - 2] ^= 0x04;
        p.answer(zmwire::cat({stale, damaged, piece(1024, 128, ZCRCW), sender.dataFrom(h.position())}));
        return true;
    };
    EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
    EXPECT_EQ(readFile(hostFile("PIC.BIN")), sender.data);
    EXPECT_EQ(positionsAsked(), (std::vector<int>{0, 1024}));
}

TEST_F(Receive, SenderWaitingForUsIsAskedAgainBeforeItGivesUp) {
    // The answer to the first ZRPOS lost its header (the subpacket behind
    // it ends with ZCRCW and the sender waits for our word), or the sender
    // took our ZRPOS for garbage and said ZNAK. Its own wait is longer than
    // ours, then it cancels: the receiver must ask again first.
    Bytes damaged = zmwire::binHeader(ZDATA, zmwire::pos(0));
    damaged[damaged.size() - 2] ^= 0x04;
    const Bytes answers[] = {
        zmwire::cat({damaged, zmwire::subpacket(Bytes(sender.data.begin(), sender.data.begin() + 512), ZCRCW)}),
        zmwire::hexHeader(ZNAK, zmwire::pos(0), false),
    };
    for (const Bytes& answer : answers) {
        SCOPED_TRACE(answer.size());
        sender.headers.clear();
        sender.offered = false;
        bool first = true;
        sender.react = [&](ScriptedPeer& p, const Header& h) {
            if (h.type != ZRPOS || !first) return false;
            first = false;
            p.answer(answer);
            pc::scheduleAt(pc::nowNanos() + 20'000'000'000ull, [&] {
                if (sender.count(ZRPOS) < 2) p.answer(Bytes(10, 0x18));
            });
            return true;
        };
        EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
        EXPECT_EQ(readFile(hostFile("PIC.BIN")), sender.data);
        EXPECT_EQ(positionsAsked(), (std::vector<int>{0, 0}));
        settle();
        std::remove(hostFile("PIC.BIN").c_str());
    }
}

TEST_F(Receive, SenderAsksForEscapeAll) {
    // ZSINIT with TESCCTL: the next invitation says ESCCTL, and the data,
    // every control character escaped, arrive with line noise dropped.
    sender.react = [&](ScriptedPeer& p, const Header& h) {
        if (h.type != ZRINIT || sender.offered) return false;
        if (sender.count(ZRINIT) == 1) {
            p.answer(zmwire::cat({zmwire::binHeader(ZSINIT, zmwire::flags(TESCCTL)),
                                  zmwire::subpacket(Bytes{0}, ZCRCW, true, true)}));
            return true;   // then silence: the receiver invites again
        }
        return false;
    };
    sender.react = [&, first = sender.react](ScriptedPeer& p, const Header& h) {
        if (h.type == ZRPOS) {
            Bytes frame = sender.dataFrom(h.position());
            frame.insert(frame.begin() + 40, {0x0D, 0x0A, 0x07});   // bare controls: noise
            p.answer(frame);
            return true;
        }
        return first(p, h);
    };
    sender.escapeAll = true;
    EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
    EXPECT_EQ(readFile(hostFile("PIC.BIN")), sender.data);
    const auto types = zmwire::typesOf(sender.headers);
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[1], ZACK);
    EXPECT_EQ(sender.headers[0].bytes[3], 0x23);
    EXPECT_EQ(sender.headers[2].bytes[3], 0x63);   // CANFDX CANOVIO CANFC32 ESCCTL
}

TEST_F(Receive, ResumeByDate) {
    struct Case {
        const char* what;
        long long localMtime;   // 0: no local file
        size_t localSize;
        bool resumes;
    } cases[] = {
        {"same minute", kMtime - 20, 1200, true},
        {"local later", kMtime + 3600, 1200, true},
        {"local older", kMtime - 60, 1200, false},
        {"no local file", 0, 0, true},
        {"local complete", kMtime, 3000, true},
        {"local longer than the offer", kMtime, 3500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : filesInDir()) std::filesystem::remove(dir / name);
        sender = SenderScript{};
        sender.data = pattern(3000, 1);
        sender.info = "3000 " + octal(kMtime) + " 100644";
        peer->react = sender.reaction();
        Bytes local = pattern(3500, 1);
        local.resize(c.localSize);
        if (c.localMtime) {
            writeFile(hostFile("PIC.BIN"), local);
            struct timespec times[2] = {{c.localMtime, 0}, {c.localMtime, 0}};
            utimensat(AT_FDCWD, hostFile("PIC.BIN").c_str(), times, 0);
        }
        zmResetConversion();
        zmApplyOptions("r");
        EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
        const int from = c.resumes ? int(c.localSize) : 0;
        EXPECT_EQ(positionsAsked(), (std::vector<int>{from}));
        if (c.resumes) {
            EXPECT_EQ(readFile(hostFile("PIC.BIN")), sender.data);
            EXPECT_EQ(filesInDir().size(), 1u);
        } else {
            EXPECT_EQ(readFile(hostFile("PIC.BIN")), local);
            EXPECT_EQ(readFile(hostFile("PIC.BI0")), sender.data);
        }
    }
}

// Data past the announced size is taken (a file may grow while it is sent);
// data past what the 32-bit position can count fails the file, with none of
// it written. A local file that long is not resumed: the position could not
// name its end. The long local files are sparse.
TEST_F(Receive, FilesPastTheirSizeAndPastThePositionLimit) {
    constexpr uint64_t kLimit = 0xFFFFFFFFull;   // the last position a header names
    struct Case {
        const char* what;
        uint64_t localSize;     // resumed from; 0: no local file
        uint32_t dataSize;      // what the sender sends from the position asked
        const char* announced;  // the size in the offer
        int result;
        uint64_t storedSize;    // PIC.BIN's length at the end
        bool newName;           // the data went to PIC.BI0 instead
    };
    const Case cases[] = {
        {"grown a little past its size", 0, 3500, "3000", kResultFileArrived, 3500, false},
        {"past the position limit", kLimit - 3000, 8192, "0", kResultFailed, kLimit - 3000 + 2048, false},
        {"a local file past the limit", kLimit + 5000, 3000, "0", kResultFileArrived, kLimit + 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        showPanel();
        installConsoleReport();
        if (c.localSize) {
            writeFile(hostFile("PIC.BIN"), {});
            std::filesystem::resize_file(hostFile("PIC.BIN"), c.localSize);
            struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
            utimensat(AT_FDCWD, hostFile("PIC.BIN").c_str(), times, 0);
        }
        sender = SenderScript{};
        sender.info = std::string(c.announced) + " " + octal(kMtime) + " 100644";
        const Bytes data = pattern(c.dataSize, 4);
        sender.react = [&data](ScriptedPeer& p, const Header& h) {
            if (h.type != ZRPOS) return false;
            Bytes out = zmwire::binHeader(ZDATA, zmwire::pos(h.position()));
            for (size_t at = 0; at < data.size(); at += 1024) {
                const Bytes piece(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 1024)));
                out = zmwire::cat({out, zmwire::subpacket(piece, at + 1024 >= data.size() ? ZCRCE : ZCRCG)});
            }
            p.answer(zmwire::cat({out, zmwire::binHeader(ZEOF, zmwire::pos(uint32_t(h.position() + data.size())))}));
            return true;
        };
        peer->react = sender.reaction();
        zmApplyOptions("r");
        testing::internal::CaptureStdout();
        EXPECT_EQ(zmReceiveFile(), c.result);
        consoleReportRunEnded(c.result == kResultFailed);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::filesystem::file_size(hostFile("PIC.BIN")), c.storedSize);
        if (c.newName) {
            EXPECT_EQ(readFile(hostFile("PIC.BI0")), data);
        } else {
            EXPECT_EQ(filesInDir().size(), 1u);
        }
        if (c.result == kResultFailed) {
            EXPECT_NE(console.find("Failed (File too large)"), std::string::npos) << console;
            EXPECT_TRUE(cancelled());
        }
    }
}

TEST_F(Receive, ExistingFileWithoutResume) {
    // Without resume a taken name gets a new one; the sender's ZMPROT
    // refuses instead; its ZMAPND appends.
    struct Case {
        uint8_t management;
        int result;
        const char* stored;
    } cases[] = {{0, kResultFileArrived, "PIC.BI0"}, {ZMPROT, kResultFailed, nullptr}, {ZMAPND, kResultFileArrived, "PIC.BIN"}};
    const Bytes old = pattern(100, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.management));
        for (const auto& name : filesInDir()) std::filesystem::remove(dir / name);
        writeFile(hostFile("PIC.BIN"), old);
        sender = SenderScript{};
        sender.data = pattern(3000, 1);
        sender.zf1 = c.management;
        peer->react = sender.reaction();
        EXPECT_EQ(zmReceiveFile(), c.result);
        if (!c.stored) {
            EXPECT_EQ(readFile(hostFile("PIC.BIN")), old);
            EXPECT_EQ(filesInDir().size(), 1u);
            EXPECT_TRUE(cancelled());
            continue;
        }
        const Bytes expected = c.management == ZMAPND ? zmwire::cat({old, sender.data}) : sender.data;
        EXPECT_EQ(readFile(hostFile(c.stored)), expected);
        EXPECT_EQ(positionsAsked(), (std::vector<int>{0}));
    }
}

TEST_F(Receive, TextMode) {
    sender.zf0 = ZCNL;
    const std::string text = "one\r\ntwo\nthree\r\n\x1A" "after the end\n";
    sender.data = Bytes(text.begin(), text.end());
    sender.data.insert(sender.data.end(), 2000, 'z');   // still sent, still acknowledged
    sender.chunk = 20;
    sender.info.clear();
    EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
    const std::string stored = "one\r\ntwo\r\nthree\r\n";
    EXPECT_EQ(readFile(hostFile("PIC.BIN")), Bytes(stored.begin(), stored.end()));
    EXPECT_EQ(logFacts.bytes, sender.data.size());
}

// Stored as the 8.3 name in upper case, or with PIXVANE_LONGNAMES=1 as the
// sender spelled it; either way inside the receive directory.
TEST_F(Receive, Names) {
    struct Case {
        std::string offered, info, stored, storedLong;
    } cases[] = {
        {"/some/dir/photo.gif", "10", "PHOTO.GIF", "photo.gif"},
        {"..\\..\\evil.txt", "10", "EVIL.TXT", "evil.txt"},
        {"a/b.", "", "A_B", "a_b"},   // no information: slashes become _, a final dot goes
        {"long name.text", "10", "LONG$NAM.TEX", "long name.text"},
        {".profile", "10", "$PROFILE", "_profile"},
        {"NUL.gif", "10", "NUL.GIF", "UNKNOWN.$$$"},
        {"tab\there.gif", "10", "TAB$HERE.GIF", "tab_here.gif"},
    };
    for (bool longNames : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.offered + (longNames ? " long" : ""));
            for (const auto& name : filesInDir()) std::filesystem::remove(dir / name);
            settings.longNames = longNames;
            sender = SenderScript{};
            sender.name = c.offered;
            sender.info = c.info;
            sender.data = pattern(10, 3);
            peer->react = sender.reaction();
            EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
            EXPECT_EQ(filesInDir(), (std::vector<std::string>{longNames ? c.storedLong : c.stored}));
        }
    settings.longNames = false;
}

TEST_F(Receive, SkipKeyAndSkipReports) {
    // S during the data: ZSKIP, result 5. The sender stops; what it had on
    // the way is passed over by the next call, which takes the next file.
    sender.react = [&](ScriptedPeer& p, const Header& h) {
        if (h.type != ZRPOS) return false;
        hub.skipRequested = true;
        p.answer(zmwire::cat({zmwire::binHeader(ZDATA, zmwire::pos(0)), zmwire::subpacket(Bytes(1024, 'x'), ZCRCG)}));
        return true;
    };
    EXPECT_EQ(zmReceiveFile(), kResultSkipped);
    settle();
    EXPECT_EQ(sender.count(ZSKIP), 1);
    EXPECT_FALSE(cancelled());

    // With the skip reports on, a stored file is answered with ZSKIP too.
    sender = SenderScript{};
    sender.name = "next.bin";
    sender.data = pattern(500, 2);
    zmApplyOptions("za");
    EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
    settle();
    EXPECT_EQ(readFile(hostFile("NEXT.BIN")), sender.data);
    EXPECT_EQ(zmwire::typesOf(sender.headers), (std::vector<int>{ZRINIT, ZRPOS, ZSKIP}));
    zmApplyOptions("z");
}

TEST_F(Receive, StaleStreamAfterASkipIsPassedOver) {
    // The next call's ZRINIT meets what the sender had on its way when the
    // ZSKIP went out: far more than the garbage limit of each invitation
    // (a socket holds that much); the next file of the batch still comes.
    sender.name = "next.bin";
    sender.data = pattern(500, 2);
    bool first = true;
    sender.react = [&](ScriptedPeer& p, const Header& h) {
        if (h.type != ZRINIT || !first) return false;
        first = false;
        Bytes stale(40000);
        for (size_t i = 0; i < stale.size(); ++i) stale[i] = uint8_t('a' + i % 26);
        p.answer(zmwire::cat({stale, sender.offer()}));
        return true;
    };
    EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
    EXPECT_EQ(readFile(hostFile("NEXT.BIN")), sender.data);
}

TEST_F(Receive, CommandIsAcknowledgedNeverRun) {
    const std::string marker = hostFile("ran");
    const std::string command = "touch " + marker;
    bool sent = false;
    sender.react = [&](ScriptedPeer& p, const Header& h) {
        if (h.type == ZRINIT && !sent) {
            sent = true;
            p.answer(zmwire::cat({zmwire::binHeader(ZCOMMAND, zmwire::flags(0)),
                                  zmwire::subpacket(zmwire::fileInfo(command, ""), ZCRCW)}));
            return true;
        }
        if (h.type == ZCOMPL) {
            p.answer(zmwire::hexHeader(ZFIN, zmwire::pos(0), false));
            return true;
        }
        return false;
    };
    EXPECT_EQ(zmReceiveFile(), kResultEnd);
    EXPECT_EQ(zmwire::typesOf(sender.headers), (std::vector<int>{ZRINIT, ZCOMPL, ZFIN}));
    EXPECT_TRUE(filesInDir().empty());
}

TEST_F(Receive, CancelAndSilence) {
    // A sender that cancels while being invited, and one that never answers.
    sender.react = [&](ScriptedPeer& p, const Header& h) {
        if (h.type == ZRINIT) p.answer(Bytes(8, 0x18));
        return true;
    };
    EXPECT_EQ(zmReceiveFile(), kResultFailed);
    settle();
    EXPECT_TRUE(cancelled());

    peer->sent.clear();
    sender.headers.clear();
    sender.react = [](ScriptedPeer&, const Header&) { return true; };
    EXPECT_EQ(zmReceiveFile(), kResultFailed);
    EXPECT_EQ(sender.count(ZRINIT), 15);

    // No carrier: nothing is sent at all.
    settle();
    peer->sent.clear();
    peer->gone = true;
    settle();   // the modem status change reaches the UART
    EXPECT_EQ(zmReceiveFile(), kResultFailed);
    settle();
    EXPECT_TRUE(peer->sent.empty());
}

TEST_F(Receive, EscDuringTheData) {
    sender.react = [&](ScriptedPeer& p, const Header& h) {
        if (h.type != ZRPOS) return false;
        const Bytes all = sender.dataFrom(0);
        p.answer(Bytes(all.begin(), all.begin() + 1500));   // the rest never comes
        pc::scheduleAt(pc::nowNanos() + 3'000'000'000ull, [] { hub.abortFlag = 1; });
        return true;
    };
    EXPECT_EQ(zmReceiveFile(), kResultFailed);
    settle();
    EXPECT_TRUE(cancelled());
    EXPECT_EQ(readFile(hostFile("PIC.BIN")).size(), 1024u);   // what arrived is on disk
}

// Senders that keep talking without the transfer getting anywhere: each
// run ends by itself, failed and with the sender cancelled, within the
// bound of its case (simulated time), long before the guard hangs up; a
// file that was open is left for the log.
TEST_F(Receive, TalkingSendersDoNotKeepTheReceiverAlive) {
    constexpr uint32_t kGuardTicks = 40000;   // about 37 minutes
    constexpr size_t kGuardBytes = 2'000'000;
    constexpr uint32_t kTenSeconds = 182;
    using React = std::function<bool(ScriptedPeer&, const Header&)>;
    // The file is offered at the first ZRINIT when `offer` is set; `answer`
    // goes back to every header of the types listed, and once the first
    // header of those types came, `tick` goes out every tick.
    struct Talk {
        bool offer;
        std::vector<int> types;
        Bytes answer, tick;
    };
    auto talk = [this](Talk t) -> React {
        auto ticking = std::make_shared<bool>(false);
        return [this, t, ticking](ScriptedPeer& p, const Header& h) {
            if (t.offer && h.type == ZRINIT && !sender.offered) {
                sender.offered = true;
                p.answer(sender.offer());
                return true;
            }
            if (std::find(t.types.begin(), t.types.end(), h.type) == t.types.end()) return true;
            p.answer(t.answer);
            if (!t.tick.empty() && !*ticking) {
                *ticking = true;
                talking::everyTick(p, [tick = t.tick](ScriptedPeer& q) { q.answer(tick); });
            }
            return true;
        };
    };
    Bytes badOffer = sender.offer();
    badOffer[badOffer.size() - 2] ^= 0x01;   // a CRC byte of the subpacket, before the XON
    const Bytes sinit = zmwire::cat({zmwire::binHeader(ZSINIT, zmwire::flags(0)), zmwire::subpacket({'a', 't'}, ZCRCW)});
    const Bytes emptyFrame = zmwire::cat({zmwire::binHeader(ZDATA, zmwire::pos(0)), zmwire::subpacket({}, ZCRCW)});
    struct Case {
        const char* name;
        Talk talk;
        bool fileOpen;
        uint32_t boundTicks;
    };
    const Case cases[] = {
        {"ZSINIT again and again", {false, {ZRINIT, ZACK}, sinit, {}}, false, kTenSeconds},
        {"ZFREECNT again and again", {false, {ZRINIT, ZACK}, zmwire::hexHeader(ZFREECNT, zmwire::pos(0)), {}}, false,
         kTenSeconds},
        {"a ZFILE with a bad CRC, again and again", {false, {ZRINIT, ZNAK}, badOffer, {}}, false, kTenSeconds},
        {"ZCOMPL every tick", {false, {ZRINIT}, {}, zmwire::hexHeader(ZCOMPL, zmwire::pos(0))}, false, kTenSeconds},
        {"ZFILE during the data", {true, {ZRPOS}, sender.offer(), {}}, true, kTenSeconds},
        {"ZEOF at a wrong position every tick", {true, {ZRPOS}, {}, zmwire::binHeader(ZEOF, zmwire::pos(1234))}, true,
         kTenSeconds},
        {"empty subpackets for ever", {true, {ZRPOS, ZACK}, emptyFrame, {}}, true, kTenSeconds},
        // Each subpacket fails on the garbage limit: 21 of them at 64 bytes a tick.
        {"flow control for ever inside the data", {true, {ZRPOS}, zmwire::binHeader(ZDATA, zmwire::pos(0)), Bytes(64, 0x11)},
         true, 6 * kTenSeconds},
        // Taken for a stale stream until its deadline, then as lost ZRINITs.
        {"pads for ever", {false, {ZRINIT}, {}, Bytes(64, '*')}, false, 6 * kTenSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        sender = SenderScript{};
        SetUp();
        sender.react = talk(c.talk);
        talking::guard(*peer, kGuardTicks, kGuardBytes);
        const uint64_t start = pc::nowNanos();
        EXPECT_EQ(zmReceiveFile(), kResultFailed);
        const double ticks = double(pc::nowNanos() - start) * pc::kTicksPerSecond / 1e9;
        EXPECT_FALSE(peer->gone) << "it ended only when the guard hung up";
        EXPECT_LE(ticks, c.boundTicks);
        settle();
        EXPECT_TRUE(cancelled());
        EXPECT_EQ(logFacts.name[0] != 0, c.fileOpen);
    }
}

}  // namespace
