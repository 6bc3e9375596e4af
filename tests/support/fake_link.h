// The far end of a COM port for tests, on the simulated clock: it records
// what the program sends (and at which tick), answers through a reaction to
// each byte or with bytes made ready now or later, takes only so many bytes
// per write when asked to, and can lose its carrier or hang up. The serial,
// engine and driver tests all use this one.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"

class FakeLink : public pc::Link {
public:
    using Bytes = std::vector<uint8_t>;
    // Called for every byte the program sends.
    std::function<void(FakeLink&, uint8_t)> react;

    Bytes sent;                       // everything the program sent, in order
    std::vector<uint32_t> sentTicks;  // the tick count at each of them
    std::deque<uint8_t> incoming;     // ready for the program to read
    size_t accept = SIZE_MAX;         // bytes it takes per write call
    size_t batch = 0;                 // its writeBatch (0: a serial driver's)
    std::vector<size_t> offered;      // the count of each write call
    bool gone = false;                // carrier lost for good: the lines drop
    bool hangUp = false;              // the link ends: reads and writes fail
    pc::ModemLines lines;             // while not gone
    // Its carrier and hang-up change only from scheduled events, which end
    // an idle wait anyway: the port need not look at the lines every tick.
    bool tellsEvents = false;
    bool rts = true, dtr = true, breaking = false;
    uint32_t speed = 0;
    long queued = -1;                 // what it says it holds unread (-1: cannot tell)

    void answer(const Bytes& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }
    void answer(uint8_t byte) { incoming.push_back(byte); }
    void queue(const std::string& text) { incoming.insert(incoming.end(), text.begin(), text.end()); }
    void queue(const Bytes& bytes) { answer(bytes); }
    // Bytes that arrive `ticks` ticks from now.
    void answerAfter(uint32_t ticks, Bytes bytes) {
        const uint64_t at = pc::nowNanos() + uint64_t(ticks * 1e9 / pc::kTicksPerSecond);
        pc::scheduleAt(at, [this, bytes = std::move(bytes)] { answer(bytes); });
    }
    size_t waiting() const { return incoming.size(); }
    std::string sentText() const { return std::string(sent.begin(), sent.end()); }

    long read(uint8_t* buffer, size_t max) override {
        if (incoming.empty()) return gone || hangUp ? -1 : 0;
        size_t n = 0;
        while (n < max && !incoming.empty()) {
            buffer[n++] = incoming.front();
            incoming.pop_front();
        }
        return long(n);
    }
    long write(const uint8_t* buffer, size_t count) override {
        if (hangUp) return -1;
        offered.push_back(count);
        const size_t n = count < accept ? count : accept;
        for (size_t i = 0; i < n; ++i) {
            sent.push_back(buffer[i]);
            sentTicks.push_back(pc::biosTickCount());
            if (react) react(*this, buffer[i]);
        }
        return long(n);
    }
    pc::ModemLines modemLines() override {
        if (!gone) return lines;
        pc::ModemLines down = lines;
        down.dcd = down.cts = down.dsr = false;
        return down;
    }
    void setSpeed(uint32_t bps) override { speed = bps; }
    void setDtr(bool on) override { dtr = on; }
    void setRts(bool on) override { rts = on; }
    void setBreak(bool on) override { breaking = on; }
    bool ready() const override { return !incoming.empty(); }
    long outputQueued() const override { return queued; }
    bool tellsHangUp() const override { return tellsEvents; }
    size_t writeBatch() const override { return batch; }
    std::string describe() const override { return "fake link"; }
};
