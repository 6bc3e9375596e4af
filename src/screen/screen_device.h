// The program's one screen, as the picture path sees it.
#pragma once

#include <cstdint>

namespace pixvane {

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

// The graphics card as the picture path draws on it: rows travel as one-row
// images (8-bit, or four bit planes in 16 colours) and the palette goes
// through the VGA DAC ports.
class ScreenDevice : public ScreenDeviceBase {
public:
    ScreenDevice();
    ~ScreenDevice() override = default;
    int state() override { return 0; }
    int width() override;
    int height() override;
    int colourCount() override;
    void pictureSizeNotice(int, int) override {}
    void getRow(int x, int y, uint8_t* buffer, int n) override;
    void putRow(int x, int y, const uint8_t* pixels, int n) override;
    void setPalette(const uint8_t* rgb, int first, int count) override;
    void getPalette(uint8_t* rgb, int first, int count) override;

private:
    // One-row image: width - 1 and height - 1 = 0, then the pixels.
    alignas(2) uint8_t image_[4 + 4098];
};

}  // namespace pixvane
