// The `qb` session against our scripted host: the ENQ reply, downloads and
// their names, refused transfer packets, uploads before and after the "+"
// exchange, the window, the host giving up, damage each way, and Esc.
#include <fstream>
#include <sstream>
#include <string>

#include "support/bp_fixture.h"
#include "bplus/bplus.h"
#include "pc/machine.h"

using namespace pixvane;

namespace {

using Bytes = BpHost::Bytes;

using Session = BplusSession;

TEST_F(Session, EnquiriesAreAnsweredAtStartAndLater) {
    host.enq();
    host.enq();
    host.download("A.TXT", {'h', 'i'});
    EXPECT_EQ(bpRun(), 0);
    EXPECT_TRUE(host.finished);
    // Once unasked at the start, once per ENQ.
    EXPECT_EQ(host.enqReplies, 3);
    settle();
    ASSERT_GE(peer->sent.size(), 4u);
    EXPECT_EQ(Bytes(peer->sent.begin(), peer->sent.begin() + 4), (Bytes{kBpDle, '+', kBpDle, '0'}));
    EXPECT_EQ(readFile(hostFile("A.TXT")), (Bytes{'h', 'i'}));
}

// With PIXVANE_LONGNAMES=1 a download keeps the host's spelling, still only
// its last component, never a device name, and a taken name gets a number.
TEST_F(Session, LongNamesKeepTheSpellingInsideTheReceiveDirectory) {
    settings.longNames = true;
    writeFile(hostFile("Pic.gif"), {'o', 'l', 'd'});
    struct Case {
        const char* offered;
        const char* stored;
    } cases[] = {
        {"Pic.gif", "Pic.1.gif"},
        {"..\\..\\Evil Script.bat", "Evil Script.bat"},
        {"C:\\DOS\\Long File Name.jpeg", "Long File Name.jpeg"},
        {"PRN.txt", "UNKNOWN.$$$"},
        {".netrc", "_netrc"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        host = BpHost{};
        host.emit = [this](const Bytes& bytes) { peer->answer(bytes); };
        const Bytes content = pattern(300, unsigned(++n));
        host.download(c.offered, content);
        EXPECT_EQ(bpRun(), 0);
        EXPECT_EQ(readFile(hostFile(c.stored)), content);
    }
    settings.longNames = false;
    EXPECT_EQ(readFile(hostFile("Pic.gif")), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "Evil Script.bat"));
}

// A download lands in the receive directory under its 8.3 name, a new one
// when that is taken; a name with a directory in it goes there too.
TEST_F(Session, DownloadNamesStayInTheReceiveDirectory) {
    writeFile(hostFile("PIC.GIF"), {'o', 'l', 'd'});
    struct Case {
        const char* offered;
        const char* stored;
    } cases[] = {
        {"NOTES.TXT", "NOTES.TXT"},
        {"PIC.GIF", "PIC.GI0"},
        {"..\\..\\EVIL.BAT", "EVIL.BAT"},
        {"C:\\DOS\\CMD.COM", "CMD.COM"},
        {"../up/above.txt", "ABOVE.TXT"},
        {"long name.jpeg", "LONG$NAM.JPE"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        host = BpHost{};
        host.emit = [this](const Bytes& bytes) { peer->answer(bytes); };
        const Bytes content = pattern(700, unsigned(++n));
        host.download(c.offered, content);
        EXPECT_EQ(bpRun(), 0);
        EXPECT_EQ(readFile(hostFile(c.stored)), content);
    }
    EXPECT_EQ(readFile(hostFile("PIC.GIF")), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(filesInDir().size(), std::size(cases) + 2) << "the old PIC.GIF and the log";
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "EVIL.BAT"));
    // One record per file, as the B+ status letter.
    EXPECT_NE(logText().find("C    700"), std::string::npos) << logText();
}

// An empty file is a file: stored empty and logged like any other.
TEST_F(Session, AnEmptyDownloadIsStoredAndLogged) {
    host.download("EMPTY.TXT", {});
    EXPECT_EQ(bpRun(), 0);
    EXPECT_TRUE(host.finished);
    ASSERT_TRUE(std::filesystem::exists(hostFile("EMPTY.TXT")));
    EXPECT_EQ(std::filesystem::file_size(hostFile("EMPTY.TXT")), 0u);
    const std::string record = lastLogLine();
    // Status C and a byte count of 0.
    EXPECT_EQ(record.substr(0, record.find_first_not_of(' ', 1) + 2), "C      0 ") << record;
    EXPECT_NE(record.find("EMPTY.TXT"), std::string::npos) << record;
}

// A transfer packet of a kind we do not know is refused with `F` `N`; a
// packet of another type too; the session goes on to the download after.
TEST_F(Session, UnknownTransferKindsAreRefusedAndTheSessionGoesOn) {
    host.packet({'T', 'D', 'X', 'A', '.', 'T', 'X', 'T'});
    host.packet({'T', 'Q', 'B', 'A', '.', 'T', 'X', 'T'});
    host.packet({'Z', '1'});
    host.packet({'?', 'x'});
    host.download("B.TXT", {'b'});
    EXPECT_EQ(bpRun(), 0);
    ASSERT_EQ(host.failures.size(), 3u);
    for (const Bytes& f : host.failures) EXPECT_EQ(f, (Bytes{'F', 'N'}));
    // The query is answered with its own packet.
    bool answered = false;
    for (const auto& p : host.fromTerminal) answered = answered || p.data == Bytes{'?', 1};
    EXPECT_TRUE(answered);
    EXPECT_EQ(readFile(hostFile("B.TXT")), (Bytes{'b'}));
    EXPECT_FALSE(std::filesystem::exists(hostFile("A.TXT")));
}

// Uploads go in packets of 511 bytes before any "+" exchange and of the
// block size after one; an empty file sends no data packet at all.
TEST_F(Session, UploadPacketSizesFollowTheExchange) {
    struct Case {
        size_t size;
        bool exchange;
        std::vector<size_t> packets;
    } cases[] = {
        {2500, false, {511, 511, 511, 511, 456}},
        {2500, true, {1024, 1024, 452}},
        {1022, false, {511, 511}},
        {0, false, {}},
        {0, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.exchange ? " after +" : ""));
        host = BpHost{};
        host.emit = [this](const Bytes& bytes) { peer->answer(bytes); };
        const Bytes content = pattern(c.size, unsigned(c.size));
        writeFile(hostFile("UP.BIN"), content);
        if (c.exchange) host.plus();
        host.upload(hostFile("UP.BIN"));
        EXPECT_EQ(bpRun(), 0);
        EXPECT_TRUE(host.finished);
        EXPECT_EQ(host.uploadSizes, c.packets);
        EXPECT_EQ(host.uploaded, content);
        EXPECT_EQ(host.crc, c.exchange);
        ASSERT_FALSE(host.fromTerminal.empty());
        EXPECT_EQ(host.fromTerminal.back().data, (Bytes{'T', 'C'}));
    }
}

// A name without a directory is looked for where the file list says; one
// that is nowhere is refused with `F` `E`.
TEST_F(Session, UploadNameIsLookedUpOrRefused) {
    static std::string where;
    where = dir.string() + "/";
    bpSetSendLookup([](const char*, const char*) { return where.c_str(); });
    writeFile(hostFile("FOUND.TXT"), {'f'});
    host.upload("FOUND.TXT");
    EXPECT_EQ(bpRun(), 0);
    EXPECT_EQ(host.uploaded, (Bytes{'f'}));

    host = BpHost{};
    host.emit = [this](const Bytes& bytes) { peer->answer(bytes); };
    host.upload("MISSING.TXT");
    EXPECT_EQ(bpRun(), -1);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], (Bytes{'F', 'E'}));
    EXPECT_EQ(lastLogLine().substr(0, 1), "E") << logText();
}

// After the exchange the host has two packets on the way under the CRC.
TEST_F(Session, DownloadWithTwoPacketsInFlight) {
    host.plus();
    const Bytes content = pattern(5000, 7);
    host.download("WIN.BIN", content);
    EXPECT_EQ(bpRun(), 0);
    EXPECT_TRUE(host.crc);
    EXPECT_EQ(host.maxInFlight, 2u);
    EXPECT_EQ(readFile(hostFile("WIN.BIN")), content);
    // And a host that offers no window keeps us at one.
    host = BpHost{};
    host.emit = [this](const Bytes& bytes) { peer->answer(bytes); };
    host.plus(BpOffer{1, 0, 4, 0});
    host.upload(hostFile("WIN.BIN"));
    EXPECT_EQ(bpRun(), 0);
    EXPECT_FALSE(host.crc);
    EXPECT_EQ(bp.windowLimit, 1u);
    EXPECT_EQ(host.uploadSizes.front(), 512u);
    EXPECT_EQ(host.uploaded, content);
}

// The host gives up in the middle: acknowledged, the download fails, the
// part received stays for the disposal rule, the log says so.
TEST_F(Session, HostFailureMidDownload) {
    host.failAfterData = 2;
    host.download("HALF.BIN", pattern(3000, 3));
    EXPECT_EQ(bpRun(), -1);
    EXPECT_TRUE(host.finished) << "our acknowledgement of its F";
    EXPECT_EQ(readFile(hostFile("HALF.BIN")).size(), 2u * 511);
    const std::string log = logText();
    EXPECT_EQ(log.substr(0, 1), "E") << log;
    EXPECT_NE(log.find("HALF.BIN"), std::string::npos) << log;
}

// One damaged packet each way: ours by the host's NAK and the ENQ-ENQ that
// follows it, the host's by our NAK. Nothing is lost or doubled.
TEST_F(Session, DamagedPacketsAreRecovered) {
    const Bytes content = pattern(4000, 9);
    for (bool exchange : {false, true}) {
        SCOPED_TRACE(exchange ? "window of two, CRC" : "one at a time, checksum");
        host = BpHost{};
        host.emit = [this](const Bytes& bytes) { peer->answer(bytes); };
        if (exchange) host.plus();
        host.damageSent = [](int i) { return i == 3; };
        host.download("D.BIN", content);
        EXPECT_EQ(bpRun(), 0);
        EXPECT_GE(host.naksReceived, 1);
        EXPECT_EQ(readFile(hostFile(exchange ? "D.BI0" : "D.BIN")), content);

        host = BpHost{};
        host.emit = [this](const Bytes& bytes) { peer->answer(bytes); };
        if (exchange) host.plus();
        host.refuseReceived = [exchange](int i) { return i == (exchange ? 2 : 3); };
        host.upload(hostFile("D.BIN"));
        EXPECT_EQ(bpRun(), 0);
        EXPECT_EQ(host.naksSent, 1);
        EXPECT_GE(host.resyncs, 1);
        EXPECT_EQ(host.uploaded, content);
    }
}

// Esc in the middle of a download: the host hears `F` `A`, the run fails.
TEST_F(Session, EscDuringADownloadFailsWithReasonA) {
    host.damageSent = [](int i) {
        if (i == 3) pc::pushKey(pc::kKeyEsc);
        return false;
    };
    host.download("ESC.BIN", pattern(5000, 4));
    EXPECT_EQ(bpRun(), -1);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], (Bytes{'F', 'A'}));
    EXPECT_EQ(lastLogLine().substr(0, 1), "E") << logText();
    EXPECT_EQ(hub.abortFlag, 0) << "the Esc was spent on the failure packet";
}

// Waiting for the host ends on Esc, and on a lost carrier when the line is
// checked for one; with checking off, a silent line goes on until Esc.
TEST_F(Session, WaitForTheHostEndsOnEscOrLostCarrier) {
    peer->react = nullptr;
    pc::scheduleAt(pc::nanosForTicks(100), [this] { peer->gone = true; });
    EXPECT_EQ(bpRun(), -1);
    EXPECT_GE(pc::biosTickCount(), 100u);

    TearDown();
    SetUp();
    peer->react = nullptr;
    setCarrierCheck(false);
    pc::scheduleAt(pc::nanosForTicks(pc::biosTickCount() + 400), [] { pc::pushKey(pc::kKeyEsc); });
    const uint32_t before = pc::biosTickCount();
    EXPECT_EQ(bpRun(), -1);
    EXPECT_GE(pc::biosTickCount(), before + 390);
    EXPECT_EQ(hub.abortFlag, 1);
}

}  // namespace
