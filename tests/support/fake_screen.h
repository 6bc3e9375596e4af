// An in-memory palette screen for the picture tests: a framebuffer of colour
// indices and a palette of 6-bit components, clipped like the real device.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "screen/screen_device.h"

using namespace pixvane;

class FakeScreen : public ScreenDeviceBase {
public:
    FakeScreen(int width, int height, int colours = 256, uint8_t fill = 0)
        : w(width), h(height), colours(colours), pixels(size_t(width) * height, fill),
          palette(768, 0) {}

    int state() override { return 0; }
    int width() override { return w; }
    int height() override { return h; }
    int colourCount() override { return colours; }
    void pictureSizeNotice(int width, int height) override {
        noticeWidth = width;
        noticeHeight = height;
    }
    void getRow(int x, int y, uint8_t* buffer, int n) override {
        n = clip(x, y, n);
        if (n > 0) std::memcpy(buffer, &pixels[size_t(y) * w + x], size_t(n));
    }
    void putRow(int x, int y, const uint8_t* row, int n) override {
        ++putRowCalls;
        n = clip(x, y, n);
        if (n > 0) std::memcpy(&pixels[size_t(y) * w + x], row, size_t(n));
    }
    void setPalette(const uint8_t* rgb, int first, int count) override {
        count = std::min(count, colours - first);
        if (count > 0) std::memcpy(&palette[size_t(first) * 3], rgb, size_t(count) * 3);
    }
    void getPalette(uint8_t* rgb, int first, int count) override {
        std::memset(rgb, 0, size_t(count) * 3);
        const int have = std::min(count, colours - first);
        if (have > 0) std::memcpy(rgb, &palette[size_t(first) * 3], size_t(have) * 3);
    }

    uint8_t at(int x, int y) const { return pixels[size_t(y) * w + x]; }
    // True when every pixel outside the rectangle still holds `fill`.
    bool untouchedOutside(int x, int y, int width, int height, uint8_t fill) const {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const bool inside = c >= x && c < x + width && r >= y && r < y + height;
                if (!inside && at(c, r) != fill) return false;
            }
        return true;
    }

    int w, h, colours;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;
    int noticeWidth = -1, noticeHeight = -1;
    int putRowCalls = 0;

private:
    // The device cuts rows at the screen's right edge; a real library also
    // clips rows off the screen, which the renderer must never ask for.
    int clip(int x, int y, int n) {
        if (y < 0 || y >= h || x < 0 || x >= w) {
            ++outOfScreen;
            return 0;
        }
        return std::min(n, w - x);
    }

public:
    int outOfScreen = 0;
};
