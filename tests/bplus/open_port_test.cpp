// `qb` against a host that cannot be trusted, as on an open port: the files
// an upload may take, FIFOs and devices, sizes past 2 and 4 GiB, hosts that
// keep talking without getting anywhere, and the end of the line inside a
// file. All on the simulated clock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/bp_fixture.h"
#include "bplus/bplus.h"
#include "pc/machine.h"
#include "screen/console_report.h"
#include "support/screen_fixture.h"

using namespace pixvane;

namespace {

using Bytes = BpHost::Bytes;
namespace fs = std::filesystem;

class OpenPort : public BplusSession {
protected:
    void SetUp() override {
        BplusSession::SetUp();
        installConsoleReport();   // the end line of each file, as the program has it
        send = dir / "send";
        fs::create_directories(send);
        setSendDirectory(send);
    }
    void TearDown() override {
        unsetenv("PIXVANE_QBANYFILE");
        BplusSession::TearDown();
    }
    // A host of our own for the next run.
    void freshHost() {
        host = BpHost{};
        host.emit = [this](const Bytes& bytes) { peer->answer(bytes); };
        peer->react = [this](ScriptedPeer&, uint8_t byte) { host.feed(byte); };
    }
    // The file size and the status word as the panel shows them.
    static std::string panelSize() { return readText(20, 238, 13); }
    static std::string panelStatus() { return readText(20, 168, 13); }

    fs::path send;
};

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The names a host may give for an upload, with the rule on and off. By
// default a file goes out only when the file that was opened lies inside
// the send directory or the current directory.
TEST_F(OpenPort, UploadsComeOnlyFromTheSendDirectoryOrTheCurrentOne) {
    const fs::path outside = dir / "outside", here = dir / "here", sub = send / "SUB";
    fs::create_directories(outside);
    fs::create_directories(here);
    fs::create_directories(sub);
    writeFile((outside / "SECRET.TXT").string(), {'s', 'e', 'c', 'r', 'e', 't'});
    writeFile((send / "IN.TXT").string(), {'i', 'n'});
    writeFile((sub / "DEEP.TXT").string(), {'d', 'e', 'e', 'p'});
    writeFile((here / "HERE.TXT").string(), {'h', 'e', 'r', 'e'});
    fs::create_symlink(outside / "SECRET.TXT", send / "OUT.LNK");
    fs::create_symlink(outside, send / "OUTDIR");
    fs::create_symlink(send / "IN.TXT", send / "IN.LNK");
    // A bare name is looked for in the send directory, as the file list does.
    static std::string sendDir;
    sendDir = send.string() + "/";
    bpSetSendLookup([](const char* name, const char* extension) {
        return fs::exists(sendDir + name + extension) ? sendDir.c_str() : "";
    });
    // In the current directory for the test, and back whatever happens.
    struct InDirectory {
        fs::path before = fs::current_path();
        explicit InDirectory(const fs::path& to) { fs::current_path(to); }
        ~InDirectory() { fs::current_path(before); }
    } inHere(here);

    const std::string s = send.string() + "/";
    struct Case {
        std::string name;
        std::string file;   // what the name leads to
        bool inside;
    } cases[] = {
        {"/etc/passwd", "/etc/passwd", false},
        {"C:\\ETC\\PASSWD", "/etc/passwd", false},
        {"..\\..\\..\\..\\..\\..\\..\\..\\..\\etc\\passwd", "/etc/passwd", false},
        {s + "..\\outside\\SECRET.TXT", (outside / "SECRET.TXT").string(), false},
        {s + "OUT.LNK", (outside / "SECRET.TXT").string(), false},
        {s + "OUTDIR\\SECRET.TXT", (outside / "SECRET.TXT").string(), false},
        {"IN.TXT", (send / "IN.TXT").string(), true},
        {s + "SUB\\DEEP.TXT", (sub / "DEEP.TXT").string(), true},
        {s + "SUB\\..\\IN.TXT", (send / "IN.TXT").string(), true},
        {s + "IN.LNK", (send / "IN.TXT").string(), true},
        {"HERE.TXT", (here / "HERE.TXT").string(), true},
    };
    for (bool anyFile : {false, true}) {
        if (anyFile) setenv("PIXVANE_QBANYFILE", "1", 1);
        pc::boot();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (anyFile ? " with any file allowed" : ""));
            freshHost();
            host.upload(c.name);
            const bool allowed = anyFile || c.inside;
            EXPECT_EQ(bpRun(), allowed ? 0 : -1);
            const std::string content = contentOf(c.file);
            ASSERT_FALSE(content.empty());
            if (allowed) {
                EXPECT_EQ(std::string(host.uploaded.begin(), host.uploaded.end()), content);
                EXPECT_EQ(lastLogLine().substr(0, 1), "C");
            } else {
                EXPECT_TRUE(host.uploaded.empty());
                ASSERT_EQ(host.failures.size(), 1u);
                EXPECT_EQ(host.failures[0], (Bytes{'F', 'E'}));
                EXPECT_EQ(lastLogLine().substr(0, 1), "E");
            }
        }
    }
}

// What is not an ordinary file is an unknown file, found out without
// waiting: opening a FIFO that nobody writes to would block for good.
TEST_F(OpenPort, FifosDevicesAndDirectoriesAreRefusedAtOnce) {
    ASSERT_EQ(mkfifo((send / "PIPE").c_str(), 0600), 0);
    fs::create_directories(send / "FOLDER");
    setenv("PIXVANE_QBANYFILE", "1", 1);   // so that the place is not what refuses them
    pc::boot();
    for (const std::string& name : {(send / "PIPE").string(), std::string("/dev/zero"), (send / "FOLDER").string()}) {
        SCOPED_TRACE(name);
        freshHost();
        host.upload(name);
        const uint32_t start = pc::biosTickCount();
        EXPECT_EQ(bpRun(), -1);
        EXPECT_LT(pc::biosTickCount() - start, 36u) << "no wait beyond the failure's acknowledgement";
        EXPECT_TRUE(host.uploaded.empty());
        ASSERT_EQ(host.failures.size(), 1u);
        EXPECT_EQ(host.failures[0], (Bytes{'F', 'E'}));
        EXPECT_EQ(lastLogLine().substr(0, 1), "E");
    }
}

// Sparse files past 2 GiB: the panel and the console show their size as it
// is; at 4 GiB and more, which the log cannot count, nothing is offered.
TEST_F(OpenPort, SizesPastTwoGigabytesAreShownAndFourAreRefused) {
    showPanel();
    struct Case {
        long long size;
        bool offered;
    } cases[] = {
        {3221225472LL, true},    // 3 GiB
        {4294967295LL, true},    // the largest the log counts
        {4294967296LL, false},   // 4 GiB
        {5368709120LL, false},   // 5 GiB
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.size);
        SCOPED_TRACE(size);
        const std::string path = (send / "BIG.BIN").string();
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, off_t(c.size)), 0);
            ::close(fd);
        }
        freshHost();
        // Esc once the data flows: the rest would take days on this line.
        host.refuseReceived = [](int i) {
            if (i == 1) pc::pushKey(pc::kKeyEsc);
            return false;
        };
        host.upload(path);
        testing::internal::CaptureStdout();
        EXPECT_EQ(bpRun(), -1);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(panelSize(), size);
        EXPECT_NE(console.find("BIG.BIN (" + size + " bytes)"), std::string::npos) << console;
        ASSERT_EQ(host.failures.size(), 1u);
        if (c.offered) {
            EXPECT_EQ(host.failures[0], (Bytes{'F', 'A'}));
            EXPECT_FALSE(host.uploaded.empty());
        } else {
            EXPECT_EQ(host.failures[0], (Bytes{'F', 'E'}));
            EXPECT_TRUE(host.uploaded.empty());
            EXPECT_NE(console.find("Failed (File too large)"), std::string::npos) << console;
        }
        EXPECT_EQ(lastLogLine().substr(0, 1), "E");
    }
}

Bytes packet(int sequence, const std::string& data, bool damaged = false) {
    return BpHost::frameOf(sequence, Bytes(data.begin(), data.end()), false, damaged);
}
Bytes noise() {
    std::string yes;
    for (int i = 0; i < 32; ++i) yes += "y\n";
    return Bytes(yes.begin(), yes.end());
}

// Hosts that keep talking without getting anywhere. Each ends the run on
// its own, within the bound given for it (in ticks), well before the guard
// hangs up the line; a file that was open is logged as failed, and the
// console says why.
//   waiting for the host: 60 s (1092 ticks) from the start or the last
//     good packet, 16 packets at most;
//   inside a file: ten errors, where noise counts one per packet's worth,
//     and every ENQ, repeated or stale packet or acknowledgement one;
//   a line held by flow control: 121 s (2200 ticks) for the held bytes, then
//     a few read time-outs for the wait and the failure packet.
TEST_F(OpenPort, TalkingHostsEndTheRun) {
    constexpr uint32_t kGuardTicks = 40000;   // about 37 minutes
    const std::string download = "TDBX.BIN", upload = "TUB";
    auto naks = std::make_shared<long>(0);   // the host's refusals of our packets
    struct Case {
        const char* name;
        std::function<void(ScriptedPeer&)> start;
        uint32_t bound;
        const char* reason;   // on the console for a file, else on the panel
        bool file;
    };
    const Case cases[] = {
        {"a silent host", [](ScriptedPeer&) {}, 1150, "No transfer", false},
        {"an ENQ storm", [](ScriptedPeer& p) { everyTick(p, [](ScriptedPeer& q) { q.answer(kBpEnq); }); },
         1150, "No transfer", false},
        {"yes-style noise", [](ScriptedPeer& p) { everyTick(p, [](ScriptedPeer& q) { q.answer(noise()); }); },
         1150, "No transfer", false},
        {"packets with a bad check for ever",
         [](ScriptedPeer& p) {
             everyTick(p, [](ScriptedPeer& q) { q.answer(packet(1, "TDBX.BIN", true)); });
         },
         1150, "No transfer", false},
        {"queries for ever",
         [](ScriptedPeer& p) {
             auto next = std::make_shared<int>(1);
             everyTick(p, [next](ScriptedPeer& q) {
                 q.answer(packet(*next, "?x"));
                 *next = (*next + 1) % 10;
             });
         },
         300, "No transfer", false},
        {"a download, then noise",
         [download](ScriptedPeer& p) {
             p.answer(packet(1, download));
             everyTick(p, [](ScriptedPeer& q) { q.answer(noise()); });
         },
         400, "X.BIN: Failed (Too many errors)", true},
        {"a download, then an ENQ storm",
         [download](ScriptedPeer& p) {
             p.answer(packet(1, download));
             everyTick(p, [](ScriptedPeer& q) { q.answer(kBpEnq); });
         },
         30, "X.BIN: Failed (Too many errors)", true},
        {"a download, then damaged packets for ever",
         [download](ScriptedPeer& p) {
             p.answer(packet(1, download));
             everyTick(p, [](ScriptedPeer& q) { q.answer(packet(2, "Ndata", true)); });
         },
         30, "X.BIN: Failed (Too many errors)", true},
        {"a download, then its transfer packet again and again",
         [download](ScriptedPeer& p) {
             p.answer(packet(1, download));
             everyTick(p, [download](ScriptedPeer& q) { q.answer(packet(1, download)); });
         },
         30, "X.BIN: Failed (Too many errors)", true},
        {"a download, then packets that mean nothing",
         [download](ScriptedPeer& p) {
             p.answer(packet(1, download));
             auto next = std::make_shared<int>(2);
             everyTick(p, [next](ScriptedPeer& q) {
                 q.answer(packet(*next, "Qx"));
                 *next = (*next + 1) % 10;
             });
         },
         30, "X.BIN: Failed (Bad packet)", true},
        {"an upload, and a NAK to every packet",
         [this, naks](ScriptedPeer&) {
             freshHost();
             host.refuseReceived = [naks](int) { return ++*naks, true; };
             host.upload((send / "UP.BIN").string());
         },
         2300, "UP.BIN: Failed (Too many errors)", true},
        {"an upload, and a stale acknowledgement for ever",
         [this, upload](ScriptedPeer& p) {
             p.answer(packet(1, upload + (send / "UP.BIN").string()));
             everyTick(p, [](ScriptedPeer& q) { q.answer(Bytes{kBpDle, '1'}); });
         },
         30, "UP.BIN: Failed (Too many errors)", true},
        {"an upload, and a packet of its own to every packet",
         [this, upload](ScriptedPeer& p) {
             p.answer(packet(1, upload + (send / "UP.BIN").string()));
             auto next = std::make_shared<int>(3);
             everyTick(p, [next](ScriptedPeer& q) {
                 q.answer(packet(*next, "Qx"));
                 *next = (*next + 1) % 10;
             });
         },
         30, "UP.BIN: Failed (Too many errors)", true},
        {"an upload, and the line held by flow control",
         [this](ScriptedPeer& p) {
             setFlowControl(1);   // RTS/CTS
             freshHost();
             host.plus();
             host.upload((send / "UP.BIN").string());
             p.react = [this](ScriptedPeer& q, uint8_t byte) {
                 host.feed(byte);
                 if (!host.uploaded.empty()) q.lines.cts = false;
             };
         },
         2900, "UP.BIN: Failed (Line held by flow control)", true},
        {"an upload, then noise",
         [this, upload](ScriptedPeer& p) {
             p.answer(packet(1, upload + (send / "UP.BIN").string()));
             everyTick(p, [](ScriptedPeer& q) { q.answer(noise()); });
         },
         2300, "UP.BIN: Failed (Too many errors)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        showPanel();
        writeFile((send / "UP.BIN").string(), pattern(20000, 5));
        peer->react = nullptr;
        c.start(*peer);
        ScriptedPeer* guarded = peer;
        // A run stuck in a loop that costs no time meets the guard by what
        // it sends instead.
        auto react = peer->react;
        peer->react = [react](ScriptedPeer& q, uint8_t byte) {
            if (q.sent.size() > 400000) q.gone = true;
            if (!q.gone && react) react(q, byte);
        };
        pc::scheduleAt(pc::nowNanos() + pc::nanosForTicks(kGuardTicks), [guarded] {
            guarded->gone = true;
            guarded->react = nullptr;
        });
        const uint32_t start = pc::biosTickCount();
        testing::internal::CaptureStdout();
        EXPECT_EQ(bpRun(), -1);
        const std::string console = testing::internal::GetCapturedStdout();
        const uint32_t took = pc::biosTickCount() - start;
        EXPECT_FALSE(guarded->gone) << "it ended only when the guard hung up";
        EXPECT_LE(took, c.bound);
        if (c.file) {
            EXPECT_EQ(lastLogLine().substr(0, 1), "E") << logText();
            EXPECT_NE(console.find(c.reason), std::string::npos) << console;
            // The end line counts the retries it took (the log's record says
            // 99): past the limit when that is what ended the file.
            const size_t counted = console.rfind(" errors\n");
            ASSERT_NE(counted, std::string::npos) << console;
            const long errors = std::stol(console.substr(console.rfind(", ", counted) + 2));
            if (std::string(c.reason).find("Too many errors") != std::string::npos) {
                EXPECT_GT(errors, 0) << console;
            }
            if (c.name == std::string("an upload, and a NAK to every packet")) {
                EXPECT_EQ(errors, *naks) << console;
            }
        } else {
            EXPECT_EQ(logText(), "");
            EXPECT_EQ(panelStatus().substr(0, 11), std::string(c.reason).substr(0, 11));
        }
        guarded->gone = true;   // ends the chatter's chain
    }
}

// The end of the line inside a file is a hang-up at once, although the
// carrier is not checked there: no waiting out the time-outs.
TEST_F(OpenPort, TheEndOfTheLineInAFileIsAHangUp) {
    for (bool downloading : {true, false}) {
        SCOPED_TRACE(downloading ? "download" : "upload");
        TearDown();
        SetUp();
        freshHost();
        ScriptedPeer* p = peer;
        auto goneAt = std::make_shared<uint32_t>(0);
        auto hangUp = [p, goneAt] {
            p->gone = true;
            *goneAt = pc::biosTickCount();
        };
        if (downloading) {
            // The host falls silent after two packets and then hangs up.
            host.stallAfterData = 2;
            host.download("GONE.BIN", pattern(20000, 6));
            pc::scheduleAt(pc::nanosForTicks(pc::biosTickCount() + 30), hangUp);
        } else {
            // The host hangs up once part of the file has arrived.
            writeFile((send / "GONE.BIN").string(), pattern(100000, 6));
            host.upload((send / "GONE.BIN").string());
            peer->react = [this, hangUp](ScriptedPeer& q, uint8_t byte) {
                if (q.gone) return;
                host.feed(byte);
                if (host.uploaded.size() >= 5000) hangUp();
            };
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(bpRun(), -1);
        const std::string console = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(p->gone);
        EXPECT_LT(pc::biosTickCount() - *goneAt, 10u) << "a hang-up, not ten read time-outs";
        EXPECT_EQ(lastLogLine().substr(0, 1), "E") << logText();
        EXPECT_NE(console.find("GONE.BIN: Failed (Lost carrier)"), std::string::npos) << console;
    }
}

}  // namespace
