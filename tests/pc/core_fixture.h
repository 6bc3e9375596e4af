// A clean virtual PC for each test of the core: no terminal, no window, the
// simulated clock unless a test asks for the host's.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "pc/machine.h"
#include "serial/timing.h"

using namespace pixvane;

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::shutdown();
        for (const char* v : {"PIXVANE_KEYS", "PIXVANE_SCREEN", "PIXVANE_FOSSIL", "PIXVANE_BIOSEXT"})
            unsetenv(v);
        setenv("PIXVANE_TERMINAL", "0", 1);
        resetTiming();
    }
    void TearDown() override {
        pc::shutdown();
        resetTiming();
    }
    // Boots on the simulated clock at `ticks` since midnight.
    void bootSimulated(uint32_t ticks = 1000) {
        pc::useSimulatedClock(ticks);
        pc::boot();
    }
};
