#include <ctime>
#include <vector>

#include "pc/core_fixture.h"
#include "pc/core_internal.h"
#include "pc/pc.h"

namespace {

using ClockTest = CoreTest;

// Runs a wait of `ticks` ticks the way the program does: poll the tick count
// and give the time slice away. Answers the releases it took.
uint64_t waitTicks(uint32_t ticks) {
    // The counter is read before and after, so releases made earlier do not count.
    uint64_t before = pc::sliceStats().releases;
    uint32_t deadline = tickCount() + ticks;
    while (tickCount() < deadline) releaseTimeSlice();
    return pc::sliceStats().releases - before;
}

TEST_F(ClockTest, SimulatedWaitTakesOneIdleReleasePerTickAndNeverSleeps) {
    bootSimulated(5000);
    uint64_t releases = waitTicks(91);
    EXPECT_EQ(releases, 91u);
    EXPECT_EQ(pc::biosTickCount(), 5091u);
    EXPECT_EQ(pc::sliceStats().sleeps, 0u);
    uint64_t end = pc::nowNanos();
    // Nanoseconds run from boot, not from midnight, hence the difference of two tick times.
    EXPECT_EQ(end, pc::nanosForTicks(5091) - pc::nanosForTicks(5000));

    // A second run repeats exactly.
    pc::shutdown();
    // Timing is reset between shutdown and the new boot, so the second run starts from the same
    // state as the first.
    resetTiming();
    bootSimulated(5000);
    EXPECT_EQ(waitTicks(91), releases);
    EXPECT_EQ(pc::nowNanos(), end);
}

TEST_F(ClockTest, BusyReleaseDoesNotMoveSimulatedTime) {
    bootSimulated();
    uint32_t t = pc::biosTickCount();
    // Noted activity is used up by one release: the first only clears it, and the second finds the
    // PC idle and moves one tick.
    pc::noteActivity();
    pc::releaseTimeSlice();
    EXPECT_EQ(pc::biosTickCount(), t);
    pc::releaseTimeSlice();
    EXPECT_EQ(pc::biosTickCount(), t + 1);
}

TEST_F(ClockTest, IdleReleaseStopsAtAnEarlierEventAndRunsEventsInOrder) {
    bootSimulated();
    std::vector<int> order;
    uint64_t early = pc::nanosForTicks(1) / 3;
    pc::scheduleAt(early, [&] { order.push_back(2); });
    pc::scheduleAt(early, [&] { order.push_back(3); });  // same time: in the order scheduled
    // Scheduled last but due first, at a sixth of a tick; a release that went straight to the next
    // tick would pass all three events.
    pc::scheduleAt(early / 2, [&] { order.push_back(1); });
    pc::releaseTimeSlice();
    EXPECT_EQ(pc::nowNanos(), early / 2);
    EXPECT_EQ(order, (std::vector<int>{1}));
    pc::releaseTimeSlice();
    EXPECT_EQ(pc::nowNanos(), early);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // advanceSimulatedTicks runs what lies on the way, each at its time.
    uint64_t seenAt = 0;
    pc::scheduleAt(pc::nanosForTicks(5), [&] { seenAt = pc::nowNanos(); });
    pc::advanceSimulatedTicks(10);
    EXPECT_EQ(seenAt, pc::nanosForTicks(5));
}

TEST_F(ClockTest, BiosCountWrapsAtMidnightAndRaisesTheFlagOnce) {
    bootSimulated(pc::kTicksPerDay - 2);
    pc::Regs r;
    // AH is 0: read the count into CX:DX, with the midnight flag in AL. Reading clears the flag,
    // so the third call sees 0.
    pc::int86(0x1A, r);
    EXPECT_EQ(uint32_t(r.cx) << 16 | r.dx, pc::kTicksPerDay - 2);
    EXPECT_EQ(r.al(), 0);
    // Two ticks reach midnight and the third makes the count 1.
    pc::advanceSimulatedTicks(3);
    r = {};
    pc::int86(0x1A, r);
    EXPECT_EQ(uint32_t(r.cx) << 16 | r.dx, 1u);
    EXPECT_EQ(r.al(), 1);
    r = {};
    pc::int86(0x1A, r);
    EXPECT_EQ(r.al(), 0);
    EXPECT_EQ(pc::biosTickLowByte(), 1);
}

TEST_F(ClockTest, DosClockFollowsTheTicksAndTakesAnOffset) {
    // 12:00:00 falls in tick 786521; 786522 is the first to begin after it.
    bootSimulated(786522);
    pc::DosDateTime t = pc::dosNow();
    EXPECT_EQ(t.hour, 12);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);

    pc::Regs date;
    // Function 2Ah answers the year in CX, the month in DH and the day in DL.
    date.ax = 0x2A00;
    pc::int86(0x21, date);
    EXPECT_EQ(date.cx, t.year);
    EXPECT_EQ(date.dx, t.month << 8 | t.day);

    long long secs = pc::dosClockSeconds();
    pc::dosSetClockSeconds(secs + 86400);
    pc::DosDateTime next = pc::dosNow();
    EXPECT_EQ(next.hour, 12);
    EXPECT_NE(next.day, t.day);
    EXPECT_EQ(pc::dosClockSeconds(), secs + 86400);
    EXPECT_EQ(pc::biosTickCount(), 786522u);  // setting the DOS clock leaves the ticks alone

    // int 21h 2Dh sets the time, 2Bh the date; a bad one is refused.
    pc::Regs set;
    set.ax = 0x2D00;
    set.cx = 23 << 8 | 59;
    // Hour and minute go in CH and CL, seconds in DH: 23:59:58.
    set.dx = 58 << 8;
    pc::int86(0x21, set);
    EXPECT_EQ(set.al(), 0);
    pc::Regs get;
    get.ax = 0x2C00;
    pc::int86(0x21, get);
    EXPECT_EQ(get.cx, 23 << 8 | 59);
    EXPECT_EQ(get.dx >> 8, 58);
    set = {};
    set.ax = 0x2B00;
    set.cx = 2023;
    // 2023 is no leap year, so 29 February does not exist.
    set.dx = 2 << 8 | 29;
    pc::int86(0x21, set);
    EXPECT_EQ(set.al(), 0xFF);
    // AX is loaded again because the refusal left 0xFF in AL; CX still holds 2023.
    set.ax = 0x2B00;
    set.dx = 3 << 8 | 1;
    pc::int86(0x21, set);
    EXPECT_EQ(set.al(), 0);
    EXPECT_EQ(pc::dosNow().year, 2023);
    EXPECT_EQ(pc::dosNow().month, 3);
    // Setting the date keeps the time of day set above.
    EXPECT_EQ(pc::dosNow().hour, 23);
}

TEST_F(ClockTest, HostTicksCountTheLocalTimeOfDay) {
    pc::boot();
    ASSERT_FALSE(pc::simulatedClock());
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    double ofDay = local.tm_hour * 3600.0 + local.tm_min * 60 + local.tm_sec;
    double fromTicks = pc::biosTickCount() / pc::kTicksPerSecond;
    double diff = std::abs(ofDay - fromTicks);
    // The distance is taken around the clock: 23:59:59 against 00:00:01 differs by 86398 seconds,
    // which counts as 2.
    EXPECT_LT(std::min(diff, 86400 - diff), 5.0);
    pc::DosDateTime d = pc::dosNow();
    EXPECT_EQ(d.year, local.tm_year + 1900);
}

}  // namespace

// How long an idle wait may sleep: to the next tick unless the waiter gave a
// later deadline, which holds until activity is noted or it is reached, and
// never past a scheduled event.
TEST_F(ClockTest, AnIdleWaitSleepsToTheDeadlineItWasGivenAndNoFurther) {
    bootSimulated(5000);
    auto idleWait = [] {
        const uint32_t t = pc::biosTickCount();
        pc::releaseTimeSlice();
        return pc::biosTickCount() - t;
    };
    pc::releaseTimeSlice();  // forget whatever start-up did
    EXPECT_EQ(idleWait(), 1u);
    pc::idleMaySleepTicks(50);
    pc::idleMaySleepTicks(20);  // the earliest counts
    EXPECT_EQ(idleWait(), 20u);
    EXPECT_EQ(idleWait(), 1u) << "a deadline reached held the next wait";

    pc::idleMaySleepTicks(50);
    pc::noteActivity();
    pc::releaseTimeSlice();  // busy: no wait, and the deadline is forgotten
    EXPECT_EQ(idleWait(), 1u);

    bool ran = false;
    pc::scheduleAt(pc::nowNanos() + pc::nanosForTicks(10), [&ran] { ran = true; });
    pc::idleMaySleepTicks(50);
    const uint32_t t = pc::biosTickCount();
    pc::releaseTimeSlice();
    EXPECT_TRUE(ran);
    EXPECT_LE(pc::biosTickCount() - t, 10u);
    // The deadline still holds for the waits after the event: the waiter
    // has not heard of anything yet.
    EXPECT_GE(idleWait(), 39u);
}

// The tick count at and just before the first nanosecond of each tick, and
// that nanosecond itself, against the plain formula in 128 bits: the count
// is worked out in 64-bit pieces and kept between readings inside a tick.
TEST_F(ClockTest, TicksBeginExactlyWhereTheFormulaSays) {
    auto firstNanos = [](uint64_t tick) {
        const unsigned __int128 unit = (unsigned __int128)65536 * 1000000000u;
        return uint64_t((tick * unit + 1193182 - 1) / 1193182);
    };
    for (uint64_t tick : std::initializer_list<uint64_t>{0, 1, 17, 18, 65535, 65536, 1193181, 1193182, 786521,
                                                         pc::kTicksPerDay - 1, pc::kTicksPerDay, 0xFFFFFFFF})
        EXPECT_EQ(pc::nanosForTicks(uint32_t(tick)), firstNanos(tick)) << "tick " << tick;

    const uint32_t start = 3;
    bootSimulated(start);
    std::vector<uint32_t> probes = {4, 5, 17, 18, 19, 65535, 65536, 1193181, 1193182, 1193183, 786522,
                                    pc::kTicksPerDay - 1};
    struct Seen {
        uint32_t before = 0, at = 0;
    };
    std::vector<Seen> seen(probes.size());
    for (size_t i = 0; i < probes.size(); ++i) {
        const uint64_t at = firstNanos(probes[i]) - firstNanos(start);
        pc::scheduleAt(at - 1, [&seen, i] { seen[i].before = pc::biosTickCount(); });
        pc::scheduleAt(at, [&seen, i] { seen[i].at = pc::biosTickCount(); });
    }
    pc::advanceSimulatedTicks(pc::kTicksPerDay - start);
    for (size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(seen[i].before, probes[i] - 1) << "tick " << probes[i];
        EXPECT_EQ(seen[i].at, probes[i]) << "tick " << probes[i];
    }
    EXPECT_EQ(pc::biosTickCount(), 0u);
}

// A waiter that read the count, then ran while ticks went by, and then says
// how many ticks it may sleep, must not sleep past the tick it counted to.
TEST_F(ClockTest, AnIdleWaitCountsTheTicksAllowedFromTheCountTheWaiterRead) {
    bootSimulated(5000);
    pc::releaseTimeSlice();  // forget whatever start-up did
    const uint32_t read = pc::biosTickCount();
    pc::core::advanceSimulatedTo(pc::nanosForTicks(read + 3) - pc::nanosForTicks(5000));
    pc::idleMaySleepTicks(10);  // the deadline: tick read + 10 begins
    pc::releaseTimeSlice();
    EXPECT_EQ(pc::biosTickCount(), read + 10);
}
