// The `,bps=N` link setting: the schedule on a fake clock, and the suffix.
#include <gtest/gtest.h>

#include <vector>

#include "host/paced_link.h"

namespace {

using pc::host::LinePacer;

constexpr uint64_t kMs = 1000000;

uint64_t fakeNow = 0;
uint64_t fakeClock() { return fakeNow; }

// Takes up to `room` bytes a write, and keeps them.
class SinkLink final : public pc::Link {
public:
    long read(uint8_t*, size_t) override { return 0; }
    long write(const uint8_t* b, size_t n) override {
        size_t take = std::min(n, room);
        got.insert(got.end(), b, b + take);
        return long(take);
    }
    int pollFd() const override { return 7; }
    std::string describe() const override { return "sink"; }
    size_t room = 1 << 20;
    std::vector<uint8_t> got;
};

TEST(LinePacer, SendsTenBitsAByteWithATenthOfASecondOfSlack) {
    LinePacer p(115200);  // 11520 bytes a second
    EXPECT_EQ(p.allowance(0), 1152u);  // an idle wire: the slack's worth
    p.spent(1152, 0);
    EXPECT_EQ(p.allowance(0), 0u);
    EXPECT_EQ(p.allowance(50 * kMs), 576u);  // half of it has gone out since
    p.spent(100, 50 * kMs);
    EXPECT_EQ(p.allowance(50 * kMs), 476u);
    // A long pause earns no more than the slack: no burst after idling.
    EXPECT_EQ(p.allowance(60000 * kMs), 1152u);
}

TEST(LinePacer, KeepsTheRateOverManyWakeUps) {
    // Written at every 55 ms tick, as the idle wait does: after ten seconds
    // the wire has taken ten seconds' worth plus at most the slack.
    for (uint32_t bps : {2400u, 115200u, 1000000u}) {
        LinePacer p(bps);
        uint64_t sent = 0, now = 0;
        for (; now <= 10000 * kMs; now += 55 * kMs) {
            uint64_t n = p.allowance(now);
            p.spent(n, now);
            sent += n;
        }
        uint64_t due = uint64_t(bps) / 10 * 10;  // ten seconds of bytes
        EXPECT_GE(sent, due - uint64_t(bps) / 10 * 55 / 1000 - 1) << bps;
        EXPECT_LE(sent, due + uint64_t(bps) / 100 + 1) << bps;
    }
}

TEST(LinePacer, SaysWhenMostOfTheSlackIsFreeAgain) {
    // Woken when roomIn says (a millisecond late, as a loaded machine
    // would), a writer takes three quarters of the slack each time and the
    // wire never runs dry: the rate holds with a wake-up per 75 ms.
    for (uint32_t bps : {2400u, 115200u, 1000000u}) {
        LinePacer p(bps);
        EXPECT_EQ(p.roomIn(0), 0u);
        const uint64_t slackBytes = uint64_t(bps) / 100;
        uint64_t sent = 0, now = 0, wakeUps = 0;
        while (now <= 10000 * kMs) {
            const uint64_t n = p.allowance(now);
            EXPECT_GE(n, slackBytes * 3 / 4 - 1) << bps << " at " << now;
            p.spent(n, now);
            sent += n;
            EXPECT_GT(p.roomIn(now), 0u);
            now += p.roomIn(now) + kMs;
            ++wakeUps;
        }
        const uint64_t due = uint64_t(bps) / 10 * 10;
        EXPECT_GE(sent, due) << bps;
        EXPECT_LE(sent, due + slackBytes + uint64_t(bps) / 10000 * 2) << bps;
        EXPECT_LE(wakeUps, 10000u / 74 + 2) << bps;
    }
}

TEST(PacedLink, CutsWritesToTheScheduleAndHidesTheWriteDescriptorWhileHeld) {
    fakeNow = 1000 * kMs;
    auto sink = std::make_unique<SinkLink>();
    SinkLink* raw = sink.get();
    auto link = pc::host::makePacedLink(std::move(sink), 9600, fakeClock);  // 960 bytes a second
    std::vector<uint8_t> data(500, 0x55);
    EXPECT_EQ(link->write(data.data(), data.size()), 96);
    EXPECT_EQ(link->write(data.data(), data.size()), 0);
    EXPECT_EQ(link->pollWriteFd(), -1);  // nothing to wait for on the socket
    // but it says when to try again: once 72 of the 96 bytes' room is back.
    EXPECT_EQ(link->writeRoomInNanos(), 75 * kMs);
    fakeNow += 10 * kMs;  // room for 9 bytes: not yet worth a wake-up
    EXPECT_EQ(link->pollWriteFd(), -1);
    fakeNow -= 10 * kMs;
    fakeNow += 250 * kMs;
    EXPECT_EQ(link->pollWriteFd(), 7);
    // What the far side did not take is not counted as sent.
    raw->room = 50;
    EXPECT_EQ(link->write(data.data(), data.size()), 50);
    raw->room = 1000;
    EXPECT_EQ(link->write(data.data(), data.size()), 46);
    EXPECT_EQ(raw->got.size(), 192u);
    EXPECT_EQ(link->describe(), "sink,bps=9600");
}

TEST(PacedLink, ReadsTheSuffix) {
    struct Case {
        const char* value;
        bool suffix;
        const char* inner;
        uint32_t bps;
    } cases[] = {
        {"tcp:127.0.0.1:23,bps=115200", true, "tcp:127.0.0.1:23", 115200},
        {"fd:5,telnet,BPS=2400", true, "fd:5,telnet", 2400},
        {"/dev/ttyS0", false, "", 0},
        {"fd:5,telnet", false, "", 0},
        {"stdio,bps=", true, "stdio", 0},
        {"stdio,bps=12x", true, "stdio", 0},
        {"stdio,bps=10", true, "stdio", 0},
        {"stdio,bps=99999999", true, "stdio", 0},
    };
    for (const Case& c : cases) {
        std::string inner, error;
        uint32_t bps = 1;
        bool found = pc::host::hasPaceSuffix(c.value, inner, bps, error);
        EXPECT_EQ(found, c.suffix) << c.value;
        if (!found) continue;
        EXPECT_EQ(inner, c.inner) << c.value;
        EXPECT_EQ(bps, c.bps) << c.value;
        EXPECT_EQ(error.empty(), c.bps != 0) << c.value;
    }
}

}  // namespace
