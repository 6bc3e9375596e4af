// Start-up order, the command check and the view loop of the main driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "frame/driver.h"
#include "common/messages.h"
#include "frame/options.h"
#include "common/settings.h"
#include "pc/machine.h"
#include "serial/comm.h"
#include "support/scripted_peer.h"

using namespace pixvane;

namespace {

struct ProgramExited {
    int code;
};
[[noreturn]] void throwExit(int code) { throw ProgramExited{code}; }

// A scratch directory as the current directory, and environment variables
// that are put back afterwards.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pixvane-driver-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        oldCwd = here;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        for (const char* name : {"DSZLOG", "DSZPORT", "DIRRX", "PIXVANE", "QXCFG", "PIXVANE_SCREEN",
                                 "PIXVANE_SNAPSHOT", "PIXVANE_KEYS", "PIXVANE_VIDEO"}) {
            const char* value = getenv(name);
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            unsetenv(name);
        }
        setExitHook(throwExit);
    }
    void TearDown() override {
        setExitHook(nullptr);
        for (auto& [name, value] : saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        EXPECT_EQ(chdir(oldCwd.c_str()), 0);
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    void makeFile(const std::string& name, const std::string& content = "x") {
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    }
    // Runs the start-up over a command line; the error code it ended with.
    int startUp(std::vector<std::string> words) {
        words.insert(words.begin(), "pixvane");
        argv.clear();
        storage = words;
        for (std::string& word : storage) argv.push_back(word.data());
        testing::internal::CaptureStdout();
        int code = 0;
        try {
            readStartupSettings(int(argv.size()), argv.data());
        } catch (const ProgramExited&) {
            code = settings.errorCode;
        }
        output = testing::internal::GetCapturedStdout();
        return code;
    }
    int check() {
        testing::internal::CaptureStdout();
        int code = checkCommand(int(argv.size()), argv.data());
        output = testing::internal::GetCapturedStdout();
        return code;
    }

    std::string dir, oldCwd, output;
    std::map<std::string, std::optional<std::string>> saved;
    std::vector<std::string> storage;
    std::vector<char*> argv;
};

TEST_F(DriverTest, EnvironmentThenPixvaneWordsThenCommandLine) {
    setenv("DSZPORT", "3", 1);
    setenv("DSZLOG", "ENV.LOG", 1);
    ASSERT_EQ(startUp({"rz"}), 0);
    EXPECT_EQ(settings.port, 3);
    EXPECT_EQ(settings.dszLogPath, "ENV.LOG");

    setenv("PIXVANE", "   -p2  -lPIX.LOG -w3 ", 1);
    ASSERT_EQ(startUp({"rz"}), 0);
    EXPECT_EQ(settings.port, 2);
    EXPECT_EQ(settings.dszLogPath, "PIX.LOG");
    EXPECT_EQ(settings.viewDelay, 3);

    ASSERT_EQ(startUp({"-p4", "-lCMD.LOG", "rz"}), 0);
    EXPECT_EQ(settings.port, 4);
    EXPECT_EQ(settings.dszLogPath, "CMD.LOG");
    EXPECT_EQ(settings.viewDelay, 3);

    // Only blanks cut the PIXVANE words; a tab stays inside its word.
    setenv("PIXVANE", "-lTAB\tED.LOG -w7", 1);
    ASSERT_EQ(startUp({"rz"}), 0) << output;
    EXPECT_EQ(settings.dszLogPath, "TAB\tED.LOG");
    EXPECT_EQ(settings.viewDelay, 7);

    unsetenv("PIXVANE");
    setenv("DSZPORT", "3e8,5", 1);
    ASSERT_EQ(startUp({"rz"}), 0);
    EXPECT_EQ(settings.port, 5);
    EXPECT_EQ(portTable[4].base, 0x3E8);
    EXPECT_EQ(portTable[4].irq, 5);
}

TEST_F(DriverTest, ReceiveDirectoryFromDirrxThenPixvane) {
    ASSERT_EQ(mkdir((dir + "/inbox").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/other").c_str(), 0755), 0);
    setenv("DIRRX", (dir + "/inbox").c_str(), 1);
    ASSERT_EQ(startUp({"rz"}), 0);
    std::string receive = settings.receiveDirectories;
    EXPECT_NE(receive.find("inbox"), std::string::npos) << receive;
    EXPECT_STREQ(settings.sendDirectories, "") << "DIRRX is for receiving only";

    setenv("PIXVANE", ("-f" + dir + "/other").c_str(), 1);
    ASSERT_EQ(startUp({"rz"}), 0);
    EXPECT_NE(std::string(settings.receiveDirectories).find("other"), std::string::npos);
    EXPECT_STREQ(settings.sendDirectories, settings.receiveDirectories);
}

TEST_F(DriverTest, InvalidDszportIsReportedBeforeAnyWord) {
    setenv("DSZPORT", "9", 1);
    EXPECT_EQ(startUp({"-p2", "rz"}), 9);
    EXPECT_EQ(output, std::string("Command: \nError: ") + msg(2009) + "\n");
}

TEST_F(DriverTest, PixvaneHoldingACommandWord) {
    makeFile("A.GIF");
    makeFile("B.GIF");
    // Every command-line word is then a name, options too.
    setenv("PIXVANE", "sb", 1);
    ASSERT_EQ(startUp({"A.GIF", "B.GIF"}), 0);
    EXPECT_EQ(settings.direction, 'S');
    EXPECT_EQ(settings.protocol, 'B');
    EXPECT_EQ(fileQueue.count, 2);
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(startUp({"-k"}), 5);
    EXPECT_TRUE(settings.keepPartial);

    // Names in PIXVANE stay queued, before those of the command line.
    setenv("PIXVANE", "-w0 view A.GIF", 1);
    ASSERT_EQ(startUp({"B.GIF"}), 0);
    ASSERT_EQ(fileQueue.count, 2);
    EXPECT_EQ(fileQueue.names[0], "A.GIF");
    EXPECT_EQ(fileQueue.names[1], "B.GIF");

    setenv("PIXVANE", "sx A.GIF", 1);
    ASSERT_EQ(startUp({"B.GIF"}), 0);
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(output, std::string("Command: B.GIF \nError: ") + msg(2000) + "\n");
}

TEST_F(DriverTest, CommandCheck) {
    makeFile("A.GIF");
    makeFile("B.GIF");
    struct Case {
        std::vector<std::string> words;
        int result;
        int error;
    } cases[] = {
        {{"-k"}, 1, 2},
        {{"rx"}, 1, 4},
        {{"ro"}, 1, 4},
        {{"view"}, 1, 4},
        {{"sz"}, 1, 4},
        {{"sx", "A.GIF", "B.GIF"}, 1, 1},
        {{"sy", "A.GIF", "B.GIF"}, 1, 1},
        {{"sb", "A.GIF", "B.GIF"}, 0, 0},
        {{"view", "A.GIF", "B.GIF"}, 0, 0},
        {{"rx", "X.GIF", "Y.GIF"}, 0, 0},
        {{"rz", "X.GIF"}, 0, 0},
        {{"rb"}, 0, 0},
        {{"qb"}, 0, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(startUp(c.words), 0) << c.words[0];
        EXPECT_EQ(check(), c.result) << c.words[0];
        EXPECT_EQ(settings.errorCode, c.error) << c.words[0];
    }
    // The check shows every word of the command line.
    ASSERT_EQ(startUp({"-k", "-d"}), 0);
    ASSERT_EQ(check(), 1);
    EXPECT_EQ(output, std::string("Command: -k -d \nError: ") + msg(2001) + "\n");
}

TEST_F(DriverTest, NoWordsGiveTheUsageText) {
    ASSERT_EQ(startUp({}), 0);
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(settings.errorCode, 0);
    std::string usage = msg(20);
    for (uint16_t id = 1008; id <= 1025; ++id) usage += msg(id);  // no pager: not a terminal
    EXPECT_EQ(output, usage);
}

TEST_F(DriverTest, OutOfMemoryLeavesWithTheMessage) {
    ASSERT_EQ(startUp({"-w0", "view", "X"}), 5);  // only to have settings; X does not exist
    std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, nullptr) << "the start-up installs the handler";
    testing::internal::CaptureStdout();
    int code = 0;
    try {
        handler();
    } catch (const ProgramExited& exited) {
        code = exited.code;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(msg(1229)) + "\n");
}

// The whole view command on the simulated clock: the pause after a picture
// lasts the view delay (100 s here) unless space, S or Esc ends it; Esc also
// ends the run. Snapshots tell how many pictures were shown.
TEST_F(DriverTest, ViewPausesAfterEachPictureUntilAKey) {
    std::string tiles = std::string(PIXVANE_SOURCE_DIR) + "/samples/TILES.GIF";
    // A name that is there but cannot be opened, even by root: a socket.
    std::string unreadable = dir + "/SOCKET.GIF";
    int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", unreadable.c_str());
    ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        const char* keys;
        std::vector<std::string> names;
        int shown;
    } cases[] = {
        {"150:esc", {tiles, tiles, tiles}, 2},          // no key: the Esc lands in the second pause
        {"3:space,150:esc", {tiles, tiles, tiles}, 3},  // space ends the first pause early
        {"3:s,150:esc", {tiles, tiles, tiles}, 3},
        {"3:esc", {tiles, tiles, tiles}, 1},
        // A name that cannot be opened is passed over, but its pause is kept.
        {"50:esc", {unreadable, tiles}, 0},
        {"150:esc", {unreadable, tiles}, 1},
    };
    int run = 0;
    for (const Case& c : cases) {
        std::string shots = dir + "/run" + std::to_string(++run) + "-%d.png";
        setenv("PIXVANE_SCREEN", "none", 1);
        setenv("PIXVANE_SNAPSHOT", shots.c_str(), 1);
        setenv("PIXVANE_KEYS", c.keys, 1);
        std::vector<std::string> words{"pixvane", "-w100", "view"};
        words.insert(words.end(), c.names.begin(), c.names.end());
        std::vector<char*> args;
        for (std::string& word : words) args.push_back(word.data());
        pc::useSimulatedClock();
        testing::internal::CaptureStdout();
        int code = pixvaneMain(int(args.size()), args.data());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 0) << c.keys;
        int shown = 0;
        for (int n = 1; n <= 3; ++n) {
            char name[4096];
            std::snprintf(name, sizeof name, shots.c_str(), n);
            struct stat st;
            if (stat(name, &st) == 0 && st.st_size > 0) shown = n;
        }
        EXPECT_EQ(shown, c.shown) << c.keys << " " << c.names.size();
    }
    close(socketFd);
}

// A Ymodem batch sender of one file, A.GIF, that hangs up as soon as the
// receiver asks for the next header; `askedAgain` tells whether it did.
// With a `brokenSize`, the next header offers B.GIF of that size, and the
// line drops after its first block.
std::unique_ptr<ScriptedPeer> oneFileThenHangUp(const std::string& content, bool* askedAgain = nullptr,
                                                long brokenSize = 0) {
    auto peer = std::make_unique<ScriptedPeer>();
    const ScriptedPeer::Bytes header = xyHeaderBytes("A.GIF", long(content.size()));
    const ScriptedPeer::Bytes block = xyBlockBytes(1, ScriptedPeer::Bytes(content.begin(), content.end()));
    const ScriptedPeer::Bytes brokenHeader = xyHeaderBytes("B.GIF", brokenSize);
    const ScriptedPeer::Bytes brokenBlock = xyBlockBytes(1, ScriptedPeer::Bytes(128, 'x'));
    enum Phase { Start, HeaderSent, DataWanted, DataSent, EotSent, Done, BrokenHeaderSent, BrokenDataWanted, BrokenSent };
    auto phase = std::make_shared<Phase>(Start);
    peer->react = [=](ScriptedPeer& p, uint8_t byte) {
        switch (*phase) {
        case Start:
            if (byte == 'C') p.answer(header), *phase = HeaderSent;
            break;
        case HeaderSent:
            if (byte == kAck) *phase = DataWanted;
            else if (byte == kNak || byte == 'C') p.answer(header);
            break;
        case DataWanted:
            if (byte == 'C') p.answer(block), *phase = DataSent;
            break;
        case DataSent:
            if (byte == kAck) p.answer(kEot), *phase = EotSent;
            else if (byte == kNak) p.answer(block);
            break;
        case EotSent:
            if (byte == kNak) p.answer(kEot);
            else if (byte == kAck) *phase = Done;
            break;
        case Done:
            if (byte == 'C' && brokenSize) {
                p.answer(brokenHeader), *phase = BrokenHeaderSent;
            } else if (byte == 'C') {
                p.gone = true;
                if (askedAgain) *askedAgain = true;
            }
            break;
        case BrokenHeaderSent:
            if (byte == kAck) *phase = BrokenDataWanted;
            break;
        case BrokenDataWanted:
            if (byte == 'C') p.answer(brokenBlock), *phase = BrokenSent;
            break;
        case BrokenSent:
            if (byte == kAck) p.gone = true;
            break;
        }
    };
    return peer;
}

// A line without carrier, with CTS as given, left at 38400 bit/s.
class NoCarrierLink : public pc::Link {
public:
    NoCarrierLink(bool cts, uint32_t* speedSet) : cts_(cts), speedSet_(speedSet) {}
    long read(uint8_t*, size_t) override { return 0; }
    long write(const uint8_t*, size_t count) override { return long(count); }
    pc::ModemLines modemLines() override {
        pc::ModemLines lines;
        lines.cts = cts_;
        lines.dsr = true;
        return lines;
    }
    void setSpeed(uint32_t bitsPerSecond) override { *speedSet_ = bitsPerSecond; }
    uint32_t currentSpeed() const override { return 38400; }
    bool ready() const override { return false; }
    std::string describe() const override { return "line without carrier"; }

private:
    bool cts_;
    uint32_t* speedSet_;
};

// Opening the line: no -b takes the port's present speed; with CTS low,
// hardware flow control and the slow handshake are given up.
TEST_F(DriverTest, OpeningTheLineSettlesSpeedAndFlowControl) {
    setenv("PIXVANE_SCREEN", "none", 1);
    struct Case {
        bool cts;
        const char* baud;
        uint16_t hundreds;
        bool rtsCts;
    } cases[] = {
        {true, "-b19200", 192, true},
        {true, "-w0", 384, true},
        {false, "-b9600", 96, false},
    };
    for (const Case& c : cases) {
        pc::useSimulatedClock();
        uint32_t speedSet = 0;
        pc::attachLink(1, std::make_unique<NoCarrierLink>(c.cts, &speedSet));
        std::vector<std::string> words{"pixvane", "-w0", "-hs", c.baud, "rb"};
        std::vector<char*> args;
        for (std::string& word : words) args.push_back(word.data());
        testing::internal::CaptureStdout();
        int code = pixvaneMain(int(args.size()), args.data());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 1) << "no carrier: " << c.baud;
        EXPECT_EQ(settings.baudHundreds, c.hundreds) << c.baud;
        EXPECT_EQ(speedSet, c.hundreds * 100u) << c.baud;
        EXPECT_EQ(settings.rtsCts, c.rtsCts) << c.baud;
        EXPECT_EQ(settings.slowHandshake, c.rtsCts) << c.baud;
    }
}

// A batch that fails after one good file keeps that file, even with -k: the
// failed step received nothing of its own to delete.
TEST_F(DriverTest, FailedBatchAfterOneGoodFileKeepsIt) {
    ASSERT_EQ(mkdir((dir + "/in").c_str(), 0755), 0);
    setenv("PIXVANE_SCREEN", "none", 1);
    pc::useSimulatedClock();
    pc::attachLink(1, oneFileThenHangUp("HELLO"));
    std::vector<std::string> words{"pixvane", "-w0", "-k", "-b19200", "-f" + dir + "/in", "rb"};
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    testing::internal::CaptureStdout();
    int code = pixvaneMain(int(args.size()), args.data());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1) << "the batch failed";
    std::ifstream kept(dir + "/in/A.GIF", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.substr(0, 5), "HELLO");
}

// Standard output on a new pseudo-terminal for as long as it lives; what was
// written there, with the terminal's CR LF made LF again.
class StdoutOnTerminal {
public:
    StdoutOnTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master_);
        unlockpt(master_);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(slave_, STDOUT_FILENO);
    }
    std::string end() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(slave_);
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(master_, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
        close(master_);
        for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
        return text;
    }

private:
    int master_ = -1, slave_ = -1, saved_ = -1;
};

// Without a window the console reports each file: a line when it starts, one
// when it ends, the reason for a failure in the program's words; a progress
// line redrawn in place only when the console is a terminal; nothing with
// PIXVANE_REPORT=0.
TEST_F(DriverTest, ConsoleReportsAGoodAndAFailedFile) {
    setenv("PIXVANE_SCREEN", "none", 1);
    const struct {
        const char* report;
        bool terminal;
    } cases[] = {{"1", false}, {"1", true}, {"0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("PIXVANE_REPORT=") + c.report + (c.terminal ? " on a terminal" : ""));
        ASSERT_EQ(mkdir((dir + "/in").c_str(), 0755), 0);
        setenv("PIXVANE_REPORT", c.report, 1);
        pc::useSimulatedClock();
        pc::attachLink(1, oneFileThenHangUp("HELLO", nullptr, 3000));
        std::vector<std::string> words{"pixvane", "-w0", "-b19200", "-f" + dir + "/in", "rb"};
        std::vector<char*> args;
        for (std::string& word : words) args.push_back(word.data());
        std::string console;
        int code;
        if (c.terminal) {
            StdoutOnTerminal terminal;
            code = pixvaneMain(int(args.size()), args.data());
            console = terminal.end();
        } else {
            testing::internal::CaptureStdout();
            code = pixvaneMain(int(args.size()), args.data());
            console = testing::internal::GetCapturedStdout();
        }
        unsetenv("PIXVANE_REPORT");
        ASSERT_EQ(std::system(("rm -rf '" + dir + "/in'").c_str()), 0);
        EXPECT_EQ(code, 1);
        if (*c.report == '0') {
            EXPECT_EQ(console, "");
            continue;
        }
        // In order; the end lines up to their times, which are not tested.
        const std::string lines[] = {
            "Receiving A.GIF (5 bytes) with Batch Ymodem\n",
            "A.GIF: Completed, 5 bytes in ",
            "Receiving B.GIF (3000 bytes) with Batch Ymodem\n",
            "B.GIF: Failed (Lost carrier), 128 bytes in ",
        };
        size_t at = 0;
        for (const std::string& line : lines) {
            size_t found = console.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "in:\n" << console;
            if (found != std::string::npos) at = found + line.size();
        }
        // The progress line, and the line that wipes it before the end line.
        const bool progress = console.find("\r  128 of 3000 bytes  4%") != std::string::npos;
        EXPECT_EQ(progress, c.terminal) << console;
        EXPECT_EQ(console.find("\r\033[KB.GIF: Failed") != std::string::npos, c.terminal) << console;
        if (!c.terminal) {
            EXPECT_EQ(console.find('\r'), std::string::npos) << console;
        }
    }
}

// After a file of a batch the receiver pauses the view delay before it asks
// for the next one; space ends the pause, Esc ends the run there.
TEST_F(DriverTest, ReceivedFileIsFollowedByThePause) {
    setenv("PIXVANE_SCREEN", "none", 1);
    struct Case {
        const char* keys;
        bool askedAgain;
    } cases[] = {{"50:esc", false}, {"3:space,200:esc", true}};
    for (const Case& c : cases) {
        ASSERT_EQ(mkdir((dir + "/in").c_str(), 0755), 0);
        setenv("PIXVANE_KEYS", c.keys, 1);
        pc::useSimulatedClock();
        bool askedAgain = false;
        pc::attachLink(1, oneFileThenHangUp("HELLO", &askedAgain));
        std::vector<std::string> words{"pixvane", "-w100", "-b19200", "-f" + dir + "/in", "rb"};
        std::vector<char*> args;
        for (std::string& word : words) args.push_back(word.data());
        testing::internal::CaptureStdout();
        int code = pixvaneMain(int(args.size()), args.data());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 1) << c.keys;
        EXPECT_EQ(askedAgain, c.askedAgain) << c.keys;
        struct stat st;
        EXPECT_EQ(stat((dir + "/in/A.GIF").c_str(), &st), 0) << c.keys;
        EXPECT_EQ(std::system(("rm -rf '" + dir + "/in'").c_str()), 0);
    }
}

}  // namespace

// Runs in one process each say their own end: the end line a run said does
// not keep the next run that fails before any file from saying its own.
TEST_F(DriverTest, EachRunSaysItsOwnEnd) {
    setenv("PIXVANE_SCREEN", "none", 1);
    for (int run = 1; run <= 2; ++run) {
        pc::useSimulatedClock();
        pc::attachLink(1, std::make_unique<FakeLink>());   // a host that never starts a transfer
        std::vector<std::string> words{"pixvane", "-w0", "-b19200", "qb"};
        std::vector<char*> args;
        for (std::string& word : words) args.push_back(word.data());
        testing::internal::CaptureStdout();
        const int code = pixvaneMain(int(args.size()), args.data());
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 1) << "run " << run;
        EXPECT_NE(console.find("CIS Quick B: Failed (No transfer from the host)\n"), std::string::npos)
            << "run " << run << ":\n" << console;
    }
}
