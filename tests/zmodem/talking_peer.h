// Helpers for peers that keep talking without getting anywhere: a peer that
// says something every tick of the simulated clock, and a guard that ends
// the line when the program under test has not ended by itself (by the
// simulated time, or by how much it sent when its loop costs no time).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "pc/machine.h"
#include "support/scripted_peer.h"

namespace talking {

inline uint64_t ticksToNanos(uint32_t ticks) { return uint64_t(ticks * 1e9 / pc::kTicksPerSecond); }

// Runs `action` now and then once a tick, until the peer is gone.
inline void everyTick(ScriptedPeer& peer, std::function<void(ScriptedPeer&)> action) {
    struct Tick {
        ScriptedPeer* peer;
        std::shared_ptr<std::function<void(ScriptedPeer&)>> action;
        void operator()() const {
            if (peer->gone) return;
            (*action)(*peer);
            pc::scheduleAt(pc::nowNanos() + ticksToNanos(1), *this);
        }
    };
    pc::scheduleAt(pc::nowNanos(), Tick{&peer, std::make_shared<std::function<void(ScriptedPeer&)>>(std::move(action))});
}

// Hangs up after `ticks`, or once the program has sent `maxSent` bytes.
inline void guard(ScriptedPeer& peer, uint32_t ticks, size_t maxSent) {
    if (auto react = peer.react)
        peer.react = [react, maxSent](ScriptedPeer& q, uint8_t byte) {
            if (q.sent.size() > maxSent) q.gone = true;
            if (!q.gone) react(q, byte);
        };
    ScriptedPeer* guarded = &peer;
    pc::scheduleAt(pc::nowNanos() + ticksToNanos(ticks), [guarded] { guarded->gone = true; });
}

// Bytes of a pseudo-random stream that hold no header start and no cancel.
inline ScriptedPeer::Bytes noise(size_t count, uint32_t& state) {
    ScriptedPeer::Bytes out(count);
    for (auto& b : out) {
        b = uint8_t((state = state * 1103515245u + 12345u) >> 16);
        if (b == '*' || b == 0x18 || b == ('*' | 0x80)) b = 'g';
    }
    return out;
}

}  // namespace talking
