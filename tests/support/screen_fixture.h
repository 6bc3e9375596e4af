// A virtual PC on the simulated clock with no window, and helpers that read
// the screen back: texts against the card's font, palette entries through
// the DAC ports.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/settings.h"
#include "frame/program_state.h"
#include "pc/graphics.h"
#include "pc/machine.h"
#include "screen/screen.h"
#include "screen/screen_device.h"
#include "serial/comm.h"
#include "serial/timing.h"
#include "transfer/hub.h"
#include "transfer/log.h"

using namespace pixvane;

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetProgramState();
        setenv("PIXVANE_SCREEN", "none", 1);
        setenv("PIXVANE_TERMINAL", "0", 1);
        unsetenv("PIXVANE_KEYS");
        unsetenv("PIXVANE_SNAPSHOT");
        unsetenv("PIXVANE_VIDEO");
        boot(1000);
        pc::setCardModes("");
    }
    void TearDown() override {
        pc::setCardModes(nullptr);
        resetProgramState();
    }
    void boot(uint32_t ticks) {
        pc::shutdown();
        pc::useSimulatedClock(ticks);
        pc::boot();
    }
    // Sets up a screen of the card's modes with the settings as they stand.
    void up(const char* cardModes = "") {
        pc::setCardModes(cardModes);
        ASSERT_EQ(setUpGraphics(), 1);
    }
};

// The text of n character cells at (x, y): a pixel is lit when it has one
// of `colours`; a cell that matches no glyph reads as '?'. Trailing blanks
// are dropped.
inline std::string readText(int x, int y, int n, std::initializer_list<int> colours = {14}) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        uint8_t cell[8] = {};
        for (int r = 0; r < 8; ++r)
            for (int b = 0; b < 8; ++b) {
                int p = pc::getPixel(x + 8 * i + b, y + r);
                for (int c : colours)
                    if (p == c) cell[r] |= uint8_t(0x80 >> b);
            }
        char found = '?';
        for (int ch = 0x20; ch < 0x7F && found == '?'; ++ch) {
            bool same = true;
            for (int r = 0; r < 8 && same; ++r) same = pc::fontGlyph(uint8_t(ch))[r] == cell[r];
            if (same) found = char(ch);
        }
        out += found;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Palette entries as the program reads them (ports 3C7h/3C9h).
inline std::vector<uint8_t> dacEntries(int first, int count) {
    std::vector<uint8_t> rgb(size_t(count) * 3);
    for (int i = 0; i < count; ++i) {
        pc::outportb(0x3C7, uint8_t(first + i));
        for (int k = 0; k < 3; ++k) rgb[size_t(i) * 3 + k] = pc::inportb(0x3C9);
    }
    return rgb;
}

inline std::vector<uint8_t> screenPixels() {
    std::vector<uint8_t> out;
    for (int y = 0; y <= pc::getMaxY(); ++y)
        for (int x = 0; x <= pc::getMaxX(); ++x) out.push_back(uint8_t(pc::getPixel(x, y)));
    return out;
}
