// The transfer log record and the usage log line.
#include "transfer/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/dos_scratch.h"
#include "common/settings.h"
#include "common/transfer_events.h"
#include "pc/machine.h"
#include "serial/comm.h"
#include "transfer/hub.h"

using namespace pixvane;

namespace {

class LogTest : public ::testing::Test {
protected:
    DosScratch tree;
    void SetUp() override {
        resetSettings();
        logFacts = LogFacts();
        hub = HubState();
        line.speed = 19200;  // the line as it was opened
        settings.baudHundreds = 192;
        tree.dir("dl");
        tree.file("dl/Pic.gif", "x");
        hubFileStarted('R', "D:\\DL\\PIC.GIF", 0);
        settings.dszLogPath = tree.at("dsz.log");
    }
    void TearDown() override {
        resetSettings();
        logFacts = LogFacts();
        hub = HubState();
        line.speed = 0;
    }
    std::string hostFile() const { return tree.at("dl/Pic.gif"); }
};

TEST_F(LogTest, TransferRecordByteForByte) {
    struct Case {
        uint16_t protocol;
        bool sending, success;
        uint32_t bytes, effective;
        int32_t seconds;
        uint32_t errors;
        std::string record;
    } cases[] = {
        // 2048 bytes in 4 s at 19200 bps: the last block is a whole 1024.
        {'Z', false, true, 2048, 0, 4, 2, "Z   2048 19200 bps  512 cps   2 errors     0 1024 "},
        {'X', false, true, 1000, 0, 10, 0, "R   1000 19200 bps  100 cps   0 errors     0  232 "},
        {'X', true, true, 512, 0, 1, 1, "S    512 19200 bps  512 cps   1 errors     0  256 "},
        {'O', false, false, 1500, 0, 3, 4, "E   1500 19200 bps  500 cps  99 errors     0  476 "},
        {'C', true, true, 0, 0, 0, 0, "C      0 19200 bps 9999 cps   0 errors     0 1024 "},
        {'Y', false, true, 400000, 14400, 2, 0, "R 400000 14400 bps 9999 cps   0 errors     0  640 "},
        // A value wider than its column still has a blank before it: hosts
        // split the record at blanks and take the second token as the size.
        {'Z', false, true, 16952, 115200, 2, 0, "Z  16952 115200 bps 8476 cps   0 errors     0  568 "},
        {'Y', false, true, 1500000, 0, 100, 3, "R 1500000 19200 bps 9999 cps   3 errors     0  864 "},
        {'B', true, true, 10485760, 115200, 2000, 0, "S 10485760 115200 bps 5242 cps   0 errors     0 1024 "},
        // The retry count is 32 bits wide, as the record's field is a long.
        {'B', false, true, 4096, 0, 8, 70000, "R   4096 19200 bps  512 cps 70000 errors     0 1024 "},
    };
    for (const Case& c : cases) {
        unlink(settings.dszLogPath.c_str());
        settings.protocol = c.protocol;
        settings.effectiveBaud = c.effective;
        logFacts.bytes = c.bytes;
        logFacts.elapsedSeconds = c.seconds;
        logFacts.errors = c.errors;
        logTransfer("D:\\DL\\PIC.GIF", c.sending, c.protocol, c.success);
        // The path as the host spells it, so the caller can open it.
        EXPECT_EQ(tree.read("dsz.log"), c.record + hostFile() + " 0\r\n") << char(c.protocol);
    }
}

// The retries an engine tells reach the record whole, not cut to the panel's field.
TEST_F(LogTest, ErrorCountFromTheRetriesIsNotCut) {
    settings.protocol = 'Y';
    transferEvent::retried(70000);
    logFacts.bytes = 4096;
    logFacts.elapsedSeconds = 8;
    logTransfer("D:\\DL\\PIC.GIF", false, 'Y', true);
    EXPECT_EQ(tree.read("dsz.log"), "R   4096 19200 bps  512 cps 70000 errors     0 1024 " + hostFile() + " 0\r\n");
}

// The speed the line really runs at: a port found at 230400 is driven at
// 115200, and -e overrides both.
TEST_F(LogTest, RecordedSpeed) {
    struct Case { uint32_t effective, lineSpeed; uint16_t hundreds; const char* bps; } cases[] = {
        {14400, 19200, 192, "Z     10 14400 bps"},
        {0, 115200, 2304, "Z     10 115200 bps"},
        {0, 0, 96, "Z     10  9600 bps"},  // no speed from the line: the one asked for
    };
    logFacts.bytes = 10;
    settings.protocol = 'Z';
    for (const Case& c : cases) {
        unlink(settings.dszLogPath.c_str());
        settings.effectiveBaud = c.effective;
        line.speed = c.lineSpeed;
        settings.baudHundreds = c.hundreds;
        logTransfer("PIC.GIF", 0, 'Z', 1);
        EXPECT_EQ(tree.read("dsz.log").substr(0, std::strlen(c.bps)), c.bps) << c.lineSpeed;
    }
}

TEST_F(LogTest, RecordsAreAppendedAfterACtrlZCut) {
    struct Case { std::string before, kept; } cases[] = {
        {"", ""},
        {"old\r\n", "old\r\n"},
        {"old\r\n\x1A\x1A", "old\r\n"},                                   // cut at the first mark
        {"\x1A" + std::string(200, 'x'), "\x1A" + std::string(200, 'x')},  // too far back: kept
        {std::string(300, 'y') + "\x1Atail", std::string(300, 'y')},
    };
    settings.protocol = 'Z';
    logFacts.bytes = 10;
    logFacts.elapsedSeconds = 1;
    std::string record = "Z     10 19200 bps   10 cps   0 errors     0   10 " + hostFile() + " 0\r\n";
    for (const Case& c : cases) {
        unlink(settings.dszLogPath.c_str());
        if (!c.before.empty()) tree.file("dsz.log", c.before);
        logTransfer("PIC.GIF", 0, 'Z', 1);
        EXPECT_EQ(tree.read("dsz.log"), c.kept + record) << c.before.size();
    }
}

TEST_F(LogTest, NoLogIsWrittenWithoutAPlaceForIt) {
    settings.dszLogPath.clear();
    logTransfer("PIC.GIF", 0, 'Z', 1);  // no transfer log named: nothing, no failure
    settings.dszLogPath = "D:\\NODIR\\DSZ.LOG";
    logTransfer("PIC.GIF", 0, 'Z', 1);
    EXPECT_FALSE(tree.exists("NODIR"));

    // With the usage log chosen but switched off, not even the transfer log.
    settings.dszLogPath = tree.at("dsz.log");
    settings.usageLogMode = true;
    settings.usageLogEnabled = false;
    logTransfer("PIC.GIF", 0, 'Z', 1);
    EXPECT_FALSE(tree.exists("dsz.log"));
    EXPECT_FALSE(tree.exists("qx.use"));
}

TEST_F(LogTest, UsageLogLines) {
    tree.dir("logs");
    settings.usageLogMode = true;
    std::strcpy(settings.logDirectory, "D:\\LOGS\\");
    struct Case { uint32_t bytes; int sending, success; int32_t seconds; const char* text; } cases[] = {
        {0, 0, 1, 4, "Receive-Z PIC.GIF (0K) success, transfer time 00:00:04"},
        {1, 1, 1, 61, "Send-Z PIC.GIF (1K) success, transfer time 00:01:01"},
        {1025, 0, 0, 3725, "Receive-Z PIC.GIF (2K) fail, transfer time 01:02:05"},
        {0xFFFFFFFFu, 0, 1, 360005, "Receive-Z PIC.GIF (4194304K) success, transfer time 100:00:05"},
    };
    std::string expected;
    for (const Case& c : cases) {
        logFacts.bytes = c.bytes;
        logFacts.elapsedSeconds = c.seconds;
        logTransfer("d:\\dl\\pic.gif", c.sending, 'Z', c.success);
        expected += std::string(c.text) + "\r\n";
    }
    // Each line begins with the time and date, "hh:mm:ss mm-dd-yy  " (the
    // month padded with a blank); the rest is the line itself.
    std::string got = tree.read("logs/qx.use"), rest;
    const std::string shape = "dd:dd:dd Dd-dd-dd  ";
    for (size_t start = 0; start < got.size();) {
        size_t end = got.find('\n', start);
        end = end == std::string::npos ? got.size() : end + 1;
        std::string one = got.substr(start, end - start);
        start = end;
        ASSERT_GT(one.size(), shape.size()) << one;
        for (size_t i = 0; i < shape.size(); ++i) {
            char c = one[i];
            bool ok = shape[i] == 'd'   ? isdigit((unsigned char)c) != 0
                      : shape[i] == 'D' ? c == ' ' || c == '1'
                                        : c == shape[i];
            EXPECT_TRUE(ok) << "prefix of " << one;
        }
        rest += one.substr(shape.size());
    }
    EXPECT_EQ(rest, expected);
    EXPECT_FALSE(tree.exists("dsz.log"));
}

TEST_F(LogTest, ElapsedTimeFollowsTheDosClock) {
    pc::useSimulatedClock(0);
    EXPECT_STREQ(elapsedTime(0), "00:00:00");
    pc::advanceSimulatedTicks(67820);  // 3725 seconds and a little
    EXPECT_STREQ(elapsedTime(1), "01:02:05");
    EXPECT_EQ(logFacts.elapsedSeconds, 3725);
    EXPECT_STREQ(elapsedTime(0), "00:00:00");  // restarted
}

}  // namespace
