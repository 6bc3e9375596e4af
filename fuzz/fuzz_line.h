// The line for the fuzz targets of the protocol engines: COM1 through the
// real serial front end, UART driver and emulated UART, on the simulated
// clock. Its far end hands over the fuzz input as fast as the line takes it
// and then hangs up, so every reader meets the bytes exactly as they come
// from a peer and ends at once on the lost carrier instead of waiting out
// its time-outs (which would cost more than the parsing). What the program
// sends back is kept, for the targets that read their own answers again.
//
// Each input gets a freshly booted virtual PC and clock, so that a finding
// replays from its input alone.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/settings.h"
#include "frame/program_state.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "serial/comm.h"

using namespace pixvane;

class FuzzPeer : public pc::Link {
public:
    std::vector<uint8_t> input;   // what the peer sends, in order
    size_t at = 0;
    bool hangUpWhenDone = true;   // false: stay silent with the carrier up
    std::vector<uint8_t> sent;    // what the program sent (the first MiB)

    long read(uint8_t* buffer, size_t max) override {
        size_t n = 0;
        while (n < max && at < input.size()) buffer[n++] = input[at++];
        // The UART reads again only once it has passed on all it took, so
        // the carrier goes after the last byte, never before it.
        if (n == 0 && hangUpWhenDone) hungUp_ = true;
        return hungUp_ ? -1 : long(n);
    }
    long write(const uint8_t* buffer, size_t count) override {
        if (sent.size() < kSentKept) sent.insert(sent.end(), buffer, buffer + count);
        return long(count);
    }
    pc::ModemLines modemLines() override {
        pc::ModemLines lines;
        lines.dcd = lines.cts = lines.dsr = !hungUp_;
        return lines;
    }
    bool ready() const override { return at < input.size(); }
    std::string describe() const override { return "fuzz peer"; }

    // Gives the peer new bytes to send, then hangs up again.
    void sendAgain(std::vector<uint8_t> bytes) {
        input = std::move(bytes);
        at = 0;
        hangUpWhenDone = true;
    }

private:
    static constexpr size_t kSentKept = 1 << 20;
    bool hungUp_ = false;
};

// Once per process (each target includes this header once): no screen, no
// terminal, no keys, one time zone.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("PIXVANE_SCREEN", "none", 1);
    setenv("PIXVANE_TERMINAL", "0", 1);
    unsetenv("PIXVANE_KEYS");
    setenv("TZ", "UTC0", 1);
    return 0;
}

// A fresh line whose peer will send `data` and then hang up.
inline FuzzPeer& fuzzLineOpen(const uint8_t* data, size_t size) {
    resetProgramState();
    pc::boot();
    pc::useSimulatedClock(0);
    auto link = std::make_unique<FuzzPeer>();
    FuzzPeer& peer = *link;
    peer.input.assign(data, data + size);
    pc::attachLink(1, std::move(link));
    settings.port = 1;
    selectConnection(Connection::Modem);
    setPort(1);
    openLine(1, 115200, 3);
    return peer;
}

// Lets the transmit ring and the emulated UART empty onto the link.
inline void fuzzLineSettle() {
    for (int i = 0; i < 4 || (txPending() > 0 && i < 4096); ++i) pc::releaseTimeSlice();
}

// The targets' inputs: an options byte, then what the peer sends. Opens the
// line for the rest and gives the options byte; -1 for an empty input.
inline int fuzzLineStart(const uint8_t* data, size_t size) {
    if (size < 1) return -1;
    fuzzLineOpen(data + 1, size - 1);
    return data[0];
}

// What the program could still read after a reader met the hang-up: none,
// unless the hang-up overtook bytes the peer sent before it.
inline unsigned fuzzLineUnread() {
    fuzzLineSettle();
    return rxAvailable();
}

// A new peer on the open line, silent with the carrier up: what the program
// sends to it can be handed back with sendAgain once fuzzLineSettle has
// let it out. Whatever the reader left of the last input is dropped.
inline FuzzPeer& fuzzLineAnswerer() {
    auto link = std::make_unique<FuzzPeer>();
    FuzzPeer& peer = *link;
    peer.hangUpWhenDone = false;
    pc::attachLink(1, std::move(link));
    fuzzLineSettle();
    purgeInput();
    return peer;
}
