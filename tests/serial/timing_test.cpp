#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/pc.h"
#include "serial/timing.h"

using namespace pixvane;

namespace {

class TimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::shutdown();
        setenv("PIXVANE_TERMINAL", "0", 1);
        unsetenv("PIXVANE_KEYS");
        resetTiming();
    }
    void TearDown() override {
        pc::setSoftwareInterrupt(0x21, nullptr);
        pc::setSoftwareInterrupt(0x2F, nullptr);
        pc::shutdown();
        resetTiming();
    }
    void start(uint32_t ticks) {
        pc::useSimulatedClock(ticks);
        pc::boot();
    }
};

TEST_F(TimingTest, TickCountKeepsRisingAcrossMidnight) {
    start(pc::kTicksPerDay - 20);
    uint32_t previous = tickCount();
    const uint32_t deadline = previous + 30;  // set before midnight
    uint32_t rollOverStep = 0;
    int steps = 0;
    while (int32_t(tickCount()) <= int32_t(deadline)) {  // the hub's expiry test
        releaseTimeSlice();
        uint32_t now = tickCount();
        ASSERT_GT(now, previous);
        if (now - previous != 1) rollOverStep = now - previous;
        previous = now;
        ASSERT_LT(++steps, 40) << "deadline set before midnight never expired";
    }
    // Two ticks more than a day's length: 0x1800AF -> 0 counts 1 + 2.
    EXPECT_EQ(rollOverStep, 3u);
    EXPECT_EQ(previous, deadline + 1);
    EXPECT_LT(pc::biosTickCount(), 20u);
}

// Simulates DOS missing a midnight by putting its clock a day back; the next
// check (a tick count that is a multiple of 36) puts it forward again.
TEST_F(TimingTest, DateRepairPutsAMissedDayBack) {
    start(36 * 1000 - 2);
    auto runTo = [](uint32_t biosTick) {
        while (pc::biosTickCount() < biosTick) {
            releaseTimeSlice();
            tickCount();
        }
    };
    runTo(36 * 1000 + 1);  // the first check takes the reference
    const long long right = pc::dosClockSeconds();

    pc::dosSetClockSeconds(right - 86400);
    runTo(36 * 1000 + 35);
    EXPECT_LT(pc::dosClockSeconds(), right) << "repaired before the next check";
    runTo(36 * 1001 + 1);
    EXPECT_GE(pc::dosClockSeconds(), right);
    EXPECT_LT(pc::dosClockSeconds(), right + 10);

    // A right clock is left alone, also the next day; and a miss later in
    // the day than the first reference is still seen.
    pc::advanceSimulatedTicks(pc::kTicksPerDay - 100);
    runTo(36 * 1010 + 1);
    const long long later = pc::dosClockSeconds();
    EXPECT_GT(later, right + 86000);
    EXPECT_LT(later, right + 86400 + 30);
    pc::dosSetClockSeconds(later - 86400);
    runTo(36 * 1011 + 1);
    EXPECT_GE(pc::dosClockSeconds(), later);
    EXPECT_LT(pc::dosClockSeconds(), later + 10);
}

uint16_t answerBx;
void dosWithBx(pc::Regs& r, void*) {
    if (r.ax == 0x2B01) r.bx = answerBx;
}
uint8_t answerAl;
void multiplexWithAl(pc::Regs& r, void*) {
    if (r.ax == 0x1600) r.setAl(answerAl);
}

TEST_F(TimingTest, MultitaskerVersion) {
    start(0);
    EXPECT_NE(multitaskerVersion(), 0) << "the host multitasks";

    struct Case { uint16_t bx, version; };
    for (Case c : {Case{0, 0}, Case{2, 0x0200}, Case{0x0252, 0x0252}}) {
        resetTiming();
        answerBx = c.bx;
        pc::setSoftwareInterrupt(0x21, dosWithBx);
        EXPECT_EQ(multitaskerVersion(), c.version) << "BX " << c.bx;
        answerBx = 0x0300;  // asked once: the cache answers
        EXPECT_EQ(multitaskerVersion(), c.version);
    }
}

TEST_F(TimingTest, WindowsEnhancedMode) {
    start(0);
    EXPECT_EQ(windowsEnhancedMode(), 0);
    struct Case { uint8_t al; int enhanced; };
    for (Case c : {Case{0x00, 0}, Case{0x80, 0}, Case{0x03, 1}, Case{0xFF, 1}}) {
        resetTiming();
        answerAl = c.al;
        pc::setSoftwareInterrupt(0x2F, multiplexWithAl);
        EXPECT_EQ(windowsEnhancedMode(), c.enhanced) << "AL " << int(c.al);
        answerAl = c.enhanced ? 0 : 3;
        EXPECT_EQ(windowsEnhancedMode(), c.enhanced);
    }
}

TEST_F(TimingTest, ReleaseGoesThroughInterrupt15) {
    start(0);
    uint64_t before = pc::sliceStats().releases;
    releaseTimeSlice();
    EXPECT_EQ(pc::sliceStats().releases, before + 1);
}

}  // namespace
