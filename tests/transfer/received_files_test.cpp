// Received files as every receiving engine leaves them, against scripted
// senders on the simulated clock: the name an offer is stored under, a
// resume that meets a link, and a file that loses its name on the way
// (deleted, its directory removed, a link swapped in) is no success, and
// nothing outside the receive directory is stamped or deleted for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "support/bp_fixture.h"
#include "bplus/bplus.h"
#include "common/messages.h"
#include "frame/dispatch.h"
#include "screen/console_report.h"
#include "transfer/naming.h"
#include "transfer/zm_options.h"
#include "xymodem/xymodem.h"
#include "support/zm_sender_script.h"
#include "zmodem/zmframe.h"
#include "zmodem/zmodem.h"

using namespace pixvane;

namespace {

using Bytes = ScriptedPeer::Bytes;
using Header = zmwire::SentHeader;

constexpr long long kMtime = 1700000000;     // the sender's stamp
constexpr long long kOutsideMtime = 1500000000;
constexpr uint8_t tZRPOS = 9, tZACK = 3, tZDATA = 10, tZEOF = 11;

std::string octal(long long v) {
    char text[32];
    std::snprintf(text, sizeof text, "%llo", v);
    return text;
}

time_t mtimeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

class ReceivedFiles : public BplusLine {
protected:
    SenderScript zsender;
    std::string outsideDir;

    void SetUp() override {
        BplusLine::SetUp();
        zmState = ZmodemState{};
        zmResetConversion();
        hub.skipRequested = zmOptions.reportSkipAfterEof = false;
        bpSetSendLookup(nullptr);
        char pattern[] = "/tmp/pixvane-outside-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        outsideDir = pattern;
        // The log lives outside the receive directory, which a case removes.
        settings.dszLogPath = outsideDir + "/dsz.log";
        settings.hasDszLog = true;
        installConsoleReport();   // the end line of each file, with its reason
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(outsideDir, ignored);
        BplusLine::TearDown();
    }

    std::string lastLogLine() const {
        std::ifstream in(settings.dszLogPath, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::string text = s.str();
        if (text.size() >= 2) text.resize(text.size() - 2);
        return text.substr(text.find_last_of('\n') + 1);
    }

    // A Zmodem sender of `data` as `name` that calls `midway` after the
    // first half has been acknowledged (a ZCRCW), then sends the rest.
    void zmodemSender(const std::string& name, const Bytes& data, std::function<void()> midway) {
        zsender = SenderScript{};
        zsender.name = name;
        zsender.data = data;
        zsender.info = std::to_string(data.size()) + " " + octal(kMtime) + " 100644";
        const uint32_t half = uint32_t(data.size() / 2);
        auto done = std::make_shared<bool>(false);
        zsender.react = [this, data, half, midway, done](ScriptedPeer& p, const Header& h) {
            if (h.type == tZRPOS && h.position() == 0) {
                p.answer(zmwire::cat({zmwire::binHeader(tZDATA, zmwire::pos(0)),
                                      zmwire::subpacket(Bytes(data.begin(), data.begin() + half), 'k')}));
                return true;
            }
            if (h.type == tZACK && !*done) {
                *done = true;
                if (midway) midway();
                p.answer(zmwire::cat({zmwire::binHeader(tZDATA, zmwire::pos(half)),
                                      zmwire::subpacket(Bytes(data.begin() + half, data.end()), 'h'),
                                      zmwire::binHeader(tZEOF, zmwire::pos(uint32_t(data.size())))}));
                return true;
            }
            return false;
        };
        peer->react = zsender.reaction();
    }

    // A Ymodem batch sender of `data` (two 1 KiB blocks at most) as `name`,
    // with `midway` called between its first and second block.
    void ymodemSender(const std::string& name, const Bytes& data, std::function<void()> midway) {
        const Bytes one(data.begin(), data.begin() + std::min<size_t>(1024, data.size()));
        const Bytes two(data.begin() + long(one.size()), data.end());
        auto step = std::make_shared<int>(0);
        peer->react = [=](ScriptedPeer& p, uint8_t byte) {
            const int at = *step;
            if (at == 0 && byte == 'C') p.answer(xyHeaderBytes(name, long(data.size()), kMtime));
            else if (at == 1 && byte == 'C') p.answer(xyBlockBytes(1, one));
            else if (at == 2 && byte == kAck) {
                if (midway) midway();
                p.answer(two.empty() ? Bytes{kEot} : xyBlockBytes(2, two));
            } else if (at == 3 && byte == kAck && !two.empty()) p.answer(Bytes{kEot});
            else return;
            ++*step;
        };
    }
};

// The same offer is stored under the same DOS 8.3 name in upper case by
// every receiving protocol.
TEST_F(ReceivedFiles, EveryProtocolStoresTheSameUpperCaseDosName) {
    const struct {
        const char* offered;
        const char* stored;
    } names[] = {
        {"holiday photo.gif", "HOLIDAY$.GIF"},
        {"Report.Final.txt", "REPORT$F.TXT"},
        {"../up/notes", "NOTES"},
    };
    const Bytes data = pattern(300, 5);
    const struct {
        const char* command;
        std::function<int(const char*)> receive;
    } protocols[] = {
        {"rz", [&](const char* offered) {
             zmodemSender(offered, data, nullptr);
             return zmReceiveFile();
         }},
        {"rb", [&](const char* offered) {
             ymodemSender(offered, data, nullptr);
             return xyReceiveFile("", 'B');
         }},
        {"rg", [&](const char* offered) {
             peer->react = playSteps({{'G', xyHeaderBytes(offered, long(data.size()))},
                                      {'G', concat({xyBlockBytes(1, data), Bytes{kEot}})}});
             return xyReceiveFile("", 'G');
         }},
        {"qb", [&](const char* offered) {
             host = BpHost{};
             host.emit = [this](const Bytes& bytes) { peer->answer(bytes); };
             peer->react = [this](ScriptedPeer&, uint8_t byte) { host.feed(byte); };
             host.download(offered, data);
             bpReleaseBuffers();   // bpRun starts from none, as the program does
             settings.protocol = 'C';
             return bpRun() == 0 ? kResultFileArrived : kResultFailed;
         }},
    };
    for (const auto& protocol : protocols) {
        for (const auto& name : names) {
            SCOPED_TRACE(std::string(protocol.command) + " " + name.offered);
            for (const auto& entry : filesInDir()) std::filesystem::remove(dir / entry);
            zmState = ZmodemState{};
            zmResetConversion();
            const int result = protocol.receive(name.offered);
            EXPECT_TRUE(result == kResultFileArrived || result == kResultEnd) << result;
            EXPECT_EQ(filesInDir(), std::vector<std::string>{name.stored});
            EXPECT_EQ(readFile(hostFile(name.stored)), data);
        }
    }
}

// rz -r meets a link under the offered name: the link's target is neither
// added to nor stamped, the offer arrives whole under a new name, and the
// console says so.
TEST_F(ReceivedFiles, ResumeOntoALinkStoresTheOfferAnew) {
    const std::string outside = outsideDir + "/target.bin";
    const Bytes old = pattern(100, 9);
    writeFile(outside, old);
    // The target looks like a part already received: newer than the offer.
    struct timespec times[2] = {{kMtime + 60, 0}, {kMtime + 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, outside.c_str(), times, 0), 0);
    std::filesystem::create_symlink(outside, dir / "PIC.BIN");
    const Bytes data = pattern(3000, 1);
    zmodemSender("pic.bin", data, nullptr);
    zmApplyOptions("r");
    testing::internal::CaptureStdout();
    EXPECT_EQ(zmReceiveFile(), kResultFileArrived);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(outside), old);
    EXPECT_EQ(mtimeOf(outside), kMtime + 60);
    EXPECT_EQ(readFile(hostFile("PIC.BI0")), data);
    EXPECT_EQ(mtimeOf(hostFile("PIC.BI0")), kMtime);
    ASSERT_FALSE(zsender.headers.empty());
    EXPECT_EQ(zsender.headers[1].type, tZRPOS);
    EXPECT_EQ(zsender.headers[1].position(), 0u);   // asked from the start
    EXPECT_NE(console.find(std::string("PIC.BIN ") + msg(Msg::ZmRecvStoredAnew) + " PIC.BI0"), std::string::npos)
        << console;
}

// A file that loses its name while it arrives has not been received: the
// run fails with the reason, the log says E with nothing stored, the stamp
// goes nowhere else, and the disposal of the failed file deletes nothing
// that took its place.
TEST_F(ReceivedFiles, FileThatLosesItsNameOnTheWayIsNoSuccess) {
    const std::string outside = outsideDir + "/outside.txt";
    const struct {
        const char* what;
        std::function<void(const std::string& stored)> change;
    } changes[] = {
        {"deleted", [](const std::string& stored) { unlink(stored.c_str()); }},
        {"its directory removed", [this](const std::string&) { std::filesystem::remove_all(dir); }},
        {"replaced by another file",
         [](const std::string& stored) {
             unlink(stored.c_str());
             std::ofstream(stored) << "someone else's";
         }},
        {"replaced by a link",
         [&](const std::string& stored) {
             unlink(stored.c_str());
             symlink(outside.c_str(), stored.c_str());
         }},
    };
    const Bytes data = pattern(2000, 3);
    const struct {
        const char* command;
        uint16_t protocol;
        Msg reason;
    } protocols[] = {{"rz", 'Z', Msg::ZmRecvFileGone}, {"rb", 'B', Msg::XyRecvFileGone}};
    for (const auto& protocol : protocols) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(protocol.command) + ", file " + change.what);
            std::filesystem::create_directories(dir);
            for (const auto& entry : filesInDir()) std::filesystem::remove(dir / entry);
            std::ofstream(outside) << "outside";
            struct timespec times[2] = {{kOutsideMtime, 0}, {kOutsideMtime, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, outside.c_str(), times, 0), 0);
            const std::string stored = hostFile("DATA.BIN");
            auto midway = [&] { change.change(stored); };
            if (protocol.protocol == 'Z') zmodemSender("data.bin", data, midway);
            else ymodemSender("data.bin", data, midway);
            settings.keepPartial = false;
            testing::internal::CaptureStdout();
            const int result = runTransfer('R', "", protocol.protocol);
            disposeReceivedFile(result);
            const std::string console = testing::internal::GetCapturedStdout();
            EXPECT_EQ(result, kResultFailed);
            EXPECT_EQ(lastLogLine().substr(0, 8), "E      0") << lastLogLine();
            EXPECT_NE(console.find(msg(protocol.reason)), std::string::npos) << console;
            EXPECT_EQ(mtimeOf(outside), kOutsideMtime);
            EXPECT_EQ(readFile(outside), (Bytes{'o', 'u', 't', 's', 'i', 'd', 'e'}));
            if (std::string(change.what) == "replaced by another file") {
                EXPECT_EQ(readFile(stored).size(), std::string("someone else's").size());
            }
        }
    }
}

}  // namespace
