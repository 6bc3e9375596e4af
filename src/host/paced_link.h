// Pacing at a line rate: a `,bps=N` suffix on any PIXVANE_COMn value holds
// what the program sends to N bits per second (ten bits a byte, as 8N1 on a
// wire), so a socket or a pty pair behaves as a modem caller would see it:
// a transfer over loopback takes the time it takes at that speed. Only our
// own sending is held; the far side paces its own if it wants to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/link.h"

namespace pc::host {

// The schedule of a line that sends `bps` bits per second: how many bytes
// may go now, given what went before. A little slack lets the bytes due
// until the next wake-up go in one piece (while the pacing holds bytes back
// the idle wait sleeps until roomIn says).
class LinePacer {
public:
    static constexpr uint64_t kSlackNanos = 100000000;  // a tenth of a second
    explicit LinePacer(uint32_t bps) : bps_(bps) {}
    // Bytes that may be written at `now` (nanoseconds on any steady clock).
    uint64_t allowance(uint64_t now) const;
    // Nanoseconds from `now` until three quarters of the slack's worth may
    // be written (0: now).
    uint64_t roomIn(uint64_t now) const;
    // `count` bytes were written at `now`.
    void spent(uint64_t count, uint64_t now);
    uint32_t bps() const { return bps_; }

private:
    uint32_t bps_;
    uint64_t busyUntil_ = 0;  // when the wire has sent everything given so far
};

// Takes the pacing suffix off a PIXVANE_COMn value: true when it ends in
// ",bps=N" (the word in any case), with the value before it in `inner`. A
// suffix whose N is not a speed from 50 to 4000000 puts the reason in
// `error` and returns true with bps 0.
bool hasPaceSuffix(const std::string& value, std::string& inner, uint32_t& bps, std::string& error);

using SteadyNanos = uint64_t (*)();
// Wraps a link so that its writes keep to `bps`; `clock` is for tests.
std::unique_ptr<Link> makePacedLink(std::unique_ptr<Link> inner, uint32_t bps, SteadyNanos clock = nullptr);

}  // namespace pc::host
