// The BIOS timer, the DOS clock and scheduled events, over either the host's
// monotonic clock or the simulated clock of the tests.
//
// Both clocks count nanoseconds from a local midnight: the BIOS tick count
// and the DOS time of day are derived from that one count, so they agree, and
// neither jumps when the host's wall clock is stepped or daylight saving time
// changes (DOS has no time zones: its clock is set once at start-up).
#include <chrono>
#include <ctime>
#include <map>

#include "pc/core_internal.h"
#include "pc/machine.h"

namespace pc {
namespace {

constexpr uint64_t kNanosPerSecond = 1000000000ull;
// ticks = nanos * kTickRate / (65536 * kNanosPerSecond): 1193182/65536 a second.
constexpr uint64_t kTickRate = 1193182;
constexpr unsigned kTickShift = 16;

struct Clock {
    bool started = false;
    bool simulated = false;
    std::chrono::steady_clock::time_point hostStart{};
    uint64_t simNanos = 0;
    uint64_t baseNanos = 0;         // nanos since local midnight when elapsed was 0
    long long midnightSeconds = 0;  // DOS seconds of that midnight
    long long dosOffset = 0;        // set by the date repair and int 21h 2Bh/2Dh
    uint64_t daysSeen = 0;          // BIOS roll-overs noticed so far
    bool midnightFlag = false;
    // The tick of the last reading and the elapsed nanos it spans: a
    // reading inside them needs no division, and a hint of ticks ahead
    // counts from the tick the caller saw.
    uint64_t tick = 0;
    uint64_t tickFrom = 0, tickTo = 0;  // [from, to); empty: none yet
};
Clock clk;

struct Events {
    std::multimap<uint64_t, std::function<void()>> queue;
    bool running = false;
};
Events& events() {
    static Events& e = *new Events;  // never destroyed: usable during exit
    return e;
}

// Both conversions are exact in 64 bits, split where the products would
// overflow (no 128-bit division: it is a library call on every reading).
uint64_t ticksAtNanos(uint64_t sinceMidnight) {
    const uint64_t seconds = sinceMidnight / kNanosPerSecond, rest = sinceMidnight % kNanosPerSecond;
    // seconds * rate = high * 65536 + low: high whole ticks, and the low
    // part joins the fraction of a second.
    const uint64_t scaled = seconds * kTickRate;
    const uint64_t low = scaled & ((1u << kTickShift) - 1);
    return (scaled >> kTickShift) + (low * kNanosPerSecond + rest * kTickRate) / (kNanosPerSecond << kTickShift);
}
uint64_t nanosAtTick(uint64_t tick) {  // first nanosecond of `tick`
    const uint64_t units = tick << kTickShift;  // units / rate: the start in seconds
    const uint64_t whole = units / kTickRate, part = units % kTickRate;
    return whole * kNanosPerSecond + (part * kNanosPerSecond + kTickRate - 1) / kTickRate;
}

// Today's local midnight and the time since it, as DOS counts them.
void takeLocalTime(long long& midnight, uint64_t& sinceMidnight) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    long long ofDay = local.tm_hour * 3600LL + local.tm_min * 60 + local.tm_sec;
    midnight = (long long)timegm(&local) - ofDay;
    sinceMidnight = uint64_t(ofDay) * kNanosPerSecond + uint64_t(ts.tv_nsec);
}

void ensureStarted() {
    if (!clk.started) core::restartHostClock();
}

uint64_t sinceMidnightNow() { return clk.baseNanos + nowNanos(); }

void forgetTick() { clk.tickFrom = clk.tickTo = 0; }

// The ticks since the base midnight at elapsed time `now`, kept as the last
// reading.
uint64_t tickAt(uint64_t now) {
    if (now >= clk.tickTo || now < clk.tickFrom) {
        clk.tick = ticksAtNanos(clk.baseNanos + now);
        const uint64_t from = nanosAtTick(clk.tick);  // before the base in the first tick
        clk.tickFrom = from > clk.baseNanos ? from - clk.baseNanos : 0;
        clk.tickTo = nanosAtTick(clk.tick + 1) - clk.baseNanos;
    }
    return clk.tick;
}

// Recomputes the roll-over flag; answers the ticks since the base midnight.
uint64_t totalTicks() {
    uint64_t total = tickAt(nowNanos());
    uint64_t days = total / kTicksPerDay;
    if (days > clk.daysSeen) {
        clk.daysSeen = days;
        clk.midnightFlag = true;
    }
    return total;
}

long long dosSecondsNow(uint64_t* fractionNanos) {
    uint64_t n = sinceMidnightNow();
    if (fractionNanos) *fractionNanos = n % kNanosPerSecond;
    return clk.midnightSeconds + (long long)(n / kNanosPerSecond) + clk.dosOffset;
}

[[gnu::noinline]] void runQueue(Events& e) {
    e.running = true;
    while (!e.queue.empty()) {
        auto first = e.queue.begin();
        if (first->first > nowNanos()) break;
        std::function<void()> action = std::move(first->second);
        e.queue.erase(first);
        action();
    }
    e.running = false;
}

}  // namespace

// ---------------------------------------------------------------- core side
namespace core {

void restartHostClock() {
    clk.started = true;
    clk.simulated = false;
    clk.hostStart = std::chrono::steady_clock::now();
    takeLocalTime(clk.midnightSeconds, clk.baseNanos);
    forgetTick();
    clk.daysSeen = 0;
    clk.midnightFlag = false;
}

void resetClock() {
    events().queue.clear();
    clk.dosOffset = 0;
    restartHostClock();
}

uint64_t nextTickNanos(uint64_t now) {
    tickAt(now);
    return clk.tickTo;
}

uint64_t tickAheadNanos(uint32_t ticks) {
    ensureStarted();
    if (clk.tickTo == 0) tickAt(nowNanos());  // nothing read yet
    if (ticks == 1) return clk.tickTo;
    return nanosAtTick(clk.tick + ticks) - clk.baseNanos;
}

uint64_t nextEventNanos() {
    auto& q = events().queue;
    return q.empty() ? kNoEvent : q.begin()->first;
}

// The keyboard's look runs the queue every few dozen bytes: an empty one
// costs a test.
void runDueEvents() {
    Events& e = events();
    // An action that waits must not run the queue again.
    if (e.running || e.queue.empty()) return;
    runQueue(e);
}

void advanceSimulatedTo(uint64_t nanos) {
    if (!clk.simulated) return;
    // Step through the events so each sees the time it was scheduled for.
    while (!events().running) {  // from inside an action: just move time
        uint64_t ev = nextEventNanos();
        if (ev == kNoEvent || ev > nanos) break;
        if (ev > clk.simNanos) clk.simNanos = ev;
        runDueEvents();
    }
    if (nanos > clk.simNanos) clk.simNanos = nanos;
    runDueEvents();
}

}  // namespace core

// ---------------------------------------------------------------- public side
uint64_t nowNanos() {
    ensureStarted();
    if (clk.simulated) return clk.simNanos;
    auto d = std::chrono::steady_clock::now() - clk.hostStart;
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

uint32_t biosTickCount() { return uint32_t(totalTicks() % kTicksPerDay); }

bool biosMidnightPassed() {
    totalTicks();
    bool was = clk.midnightFlag;
    clk.midnightFlag = false;
    return was;
}

uint32_t biosReadTicks(bool& midnightPassed) {
    const uint32_t ticks = uint32_t(totalTicks() % kTicksPerDay);
    midnightPassed = clk.midnightFlag;
    clk.midnightFlag = false;
    return ticks;
}

void useSimulatedClock(uint32_t startTicksSinceMidnight) {
    long long midnight;
    uint64_t unused;
    takeLocalTime(midnight, unused);
    clk.started = true;
    clk.simulated = true;
    clk.simNanos = 0;
    clk.midnightSeconds = midnight;
    clk.baseNanos = nanosAtTick(startTicksSinceMidnight % kTicksPerDay);
    forgetTick();
    clk.daysSeen = 0;
    clk.midnightFlag = false;
}

bool simulatedClock() { return clk.started && clk.simulated; }

void advanceSimulatedTicks(uint32_t ticks) {
    if (!simulatedClock()) return;
    uint64_t target = nanosAtTick(tickAt(nowNanos()) + ticks) - clk.baseNanos;
    core::advanceSimulatedTo(target);
}

void scheduleAt(uint64_t nanos, std::function<void()> action) {
    events().queue.emplace(nanos, std::move(action));
}

uint64_t nanosForTicks(uint32_t ticks) { return nanosAtTick(ticks); }

// ---------------------------------------------------------------- DOS clock
DosDateTime dosNow() {
    uint64_t fraction = 0;
    time_t secs = time_t(dosSecondsNow(&fraction));
    std::tm t{};
    gmtime_r(&secs, &t);
    return DosDateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min,         t.tm_sec,     int(fraction / 10000000)};
}

long long dosClockSeconds() { return dosSecondsNow(nullptr); }

void dosSetClockSeconds(long long seconds) { clk.dosOffset += seconds - dosSecondsNow(nullptr); }

}  // namespace pc
