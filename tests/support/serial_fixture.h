// A clean serial stack for each test: simulated clock, fresh UARTs and
// controllers, the default port table, the UART driver installed, and a
// scripted far side on COM1 (or another port) that the test drives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "frame/program_state.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "serial/comm.h"
#include "serial/timing.h"
#include "serial/uart_driver.h"
#include "support/fake_link.h"

using namespace pixvane;

// The far side: bytes the test queues arrive at once; what the UART sends is
// kept. It can refuse output, hang up and change its modem lines.
// The one fake link of the tests, under the name these tests know it by.
using ScriptLink = FakeLink;

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(true, true); }
    void TearDown() override { resetProgramState(); }

    // A new virtual PC with FOSSIL presence and the BIOS extension as given.
    void fresh(bool fossil, bool biosExtended) {
        resetProgramState();
        setenv("PIXVANE_TERMINAL", "0", 1);
        setenv("PIXVANE_FOSSIL", fossil ? "1" : "0", 1);
        setenv("PIXVANE_BIOSEXT", biosExtended ? "1" : "0", 1);
        unsetenv("PIXVANE_KEYS");
        pc::useSimulatedClock(1000);
        pc::boot();
        pc::installSerialServices();
        pc::setSoftwareInterrupt(0x14, pc::int14Services);
        pc::enable();
    }

    ScriptLink* attach(int com = 1) {
        auto link = std::make_unique<ScriptLink>();
        ScriptLink* raw = link.get();
        pc::attachLink(com, std::move(link));
        return raw;
    }

    // Lets the virtual PC run for a while, as a waiting program would.
    static void idle(int times = 4) {
        for (int i = 0; i < times; ++i) {
            pc::releaseTimeSlice();
            rxAvailable();
        }
    }

    static std::string drain() {
        std::string got;
        uint8_t b;
        for (int spins = 0; spins < 64; ++spins) {
            while (readByte(&b)) got.push_back(char(b));
            idle(1);
            if (!rxAvailable()) {
                idle(1);
                if (!rxAvailable()) break;
            }
        }
        return got;
    }
};
