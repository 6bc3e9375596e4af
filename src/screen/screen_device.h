// The program's one screen, as the picture path sees it.
#pragma once

#include <cstdint>

class ScreenDeviceBase {
public:
    virtual ~ScreenDeviceBase() = default;
    virtual int state() = 0;
    virtual int width() = 0;
    virtual int height() = 0;
    virtual int colourCount() = 0;
    virtual void pictureSizeNotice(int width, int height) = 0;
    virtual void getRow(int x, int y, uint8_t* buffer, int n) = 0;
    virtual void putRow(int x, int y, const uint8_t* pixels, int n) = 0;
    // RGB triples with 6-bit components (0..63).
    virtual void setPalette(const uint8_t* rgb, int first, int count) = 0;
    virtual void getPalette(uint8_t* rgb, int first, int count) = 0;
};
