// Scripts for the far end of COM1 (the shared fake link): X/Ymodem blocks
// and headers as they go on the wire, and a peer played as steps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"
#include "support/fake_link.h"
#include "serial/timing.h"
#include "common/crc.h"
#include "xymodem/xyblocks.h"

using namespace pixvane;

// The one fake link of the tests, under the name these tests know it by.
using ScriptedPeer = FakeLink;

// One Xmodem/Ymodem block as it goes on the wire.
inline ScriptedPeer::Bytes xyBlockBytes(int number, const ScriptedPeer::Bytes& data, bool crc = true,
                                        bool corrupt = false) {
    const unsigned size = data.size() > 128 ? 1024 : 128;
    ScriptedPeer::Bytes out{uint8_t(size == 1024 ? kStx : kSoh), uint8_t(number), uint8_t(~number)};
    ScriptedPeer::Bytes body(data);
    body.resize(size, kSub);
    out.insert(out.end(), body.begin(), body.end());
    if (crc) {
        const uint16_t value = crc16Of(body.data(), body.size());
        out.push_back(uint8_t(value >> 8));
        out.push_back(uint8_t(value));
    } else {
        out.push_back(xyChecksum(body.data(), unsigned(body.size())));
    }
    if (corrupt) out.back() ^= 0x5A;
    return out;
}

// Block 0 announcing a file; an empty name gives the closing header. A
// sender that heard only a NAK protects it with the sum.
inline ScriptedPeer::Bytes xyHeaderBytes(const std::string& name, long size, long long mtime = 0,
                                         bool crc = true) {
    ScriptedPeer::Bytes data(128, 0);
    if (!name.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "%ld %llo 0 0", size, (unsigned long long)mtime);
        std::copy(name.begin(), name.end(), data.begin());
        std::string t(text);
        std::copy(t.begin(), t.end(), data.begin() + name.size() + 1);
    }
    ScriptedPeer::Bytes out{kSoh, 0, 0xFF};
    out.insert(out.end(), data.begin(), data.end());
    if (!crc) {
        out.push_back(xyChecksum(data.data(), unsigned(data.size())));
        return out;
    }
    const uint16_t value = crc16Of(data.data(), data.size());
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
    return out;
}

// A sender or receiver played as a list of steps: when the program sends the
// step's trigger byte (or any byte, for -1), the response goes back at once
// and the script moves on. Other bytes are only recorded.
struct ScriptStep {
    int trigger;
    ScriptedPeer::Bytes response;
};
inline std::function<void(ScriptedPeer&, uint8_t)> playSteps(std::vector<ScriptStep> steps) {
    auto list = std::make_shared<std::vector<ScriptStep>>(std::move(steps));
    auto index = std::make_shared<size_t>(0);
    return [list, index](ScriptedPeer& peer, uint8_t byte) {
        if (*index < list->size() && ((*list)[*index].trigger < 0 || (*list)[*index].trigger == byte))
            peer.answer((*list)[(*index)++].response);
    };
}

inline ScriptedPeer::Bytes concat(std::initializer_list<ScriptedPeer::Bytes> parts) {
    ScriptedPeer::Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// `count` bytes from `from` on, fewer where the bytes end first: a block cut
// short on the wire.
inline ScriptedPeer::Bytes slice(const ScriptedPeer::Bytes& bytes, size_t from, size_t count) {
    return ScriptedPeer::Bytes(bytes.begin() + long(from), bytes.begin() + long(std::min(bytes.size(), from + count)));
}

// A sender's end of file, alone.
inline const ScriptedPeer::Bytes kEotByte{kEot};

// Runs `action` on every tick from now on while the peer is there: a far end
// that keeps talking. Each run schedules a copy of itself, so nothing holds
// on to the chain once the peer is gone.
struct EveryTick {
    ScriptedPeer* peer;
    std::function<void(ScriptedPeer&)> action;
    void operator()() const {
        if (peer->gone) return;
        action(*peer);
        pc::scheduleAt(pc::nowNanos() + pc::nanosForTicks(1), *this);
    }
};

inline void everyTick(ScriptedPeer& peer, std::function<void(ScriptedPeer&)> action) {
    pc::scheduleAt(pc::nowNanos(), EveryTick{&peer, std::move(action)});
}
