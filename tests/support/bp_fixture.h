// The B+ tests' line: COM1 through the real front end and UART driver, its
// far end a scripted peer that our host plays, on the simulated clock.
#pragma once

#include "support/bp_host.h"
#include "bplus/bplus_packet.h"
#include "support/line_fixture.h"

using namespace pixvane;

class BplusLine : public LineTest {
protected:
    using Bytes = BpHost::Bytes;
    BpHost host;

    void SetUp() override {
        LineTest::SetUp();
        bpReleaseBuffers();
        ASSERT_TRUE(bpEnsureBuffers());
        host.emit = [this](const Bytes& bytes) { peer->answer(bytes); };
        peer->react = [this](ScriptedPeer&, uint8_t byte) { host.feed(byte); };
    }
    void TearDown() override {
        bpReleaseBuffers();
        LineTest::TearDown();
    }

    // What the terminal sent from `from` on, once the UART has put it out.
    Bytes sentSince(size_t from) {
        settle();
        return Bytes(peer->sent.begin() + long(from), peer->sent.end());
    }
    // Where the terminal's output stands once the UART has put it out.
    size_t mark() {
        settle();
        return peer->sent.size();
    }
    static size_t count(const Bytes& bytes, const Bytes& what) {
        size_t n = 0;
        for (size_t i = 0; i + what.size() <= bytes.size(); ++i)
            n += std::equal(what.begin(), what.end(), bytes.begin() + long(i));
        return n;
    }
};
