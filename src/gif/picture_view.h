// Putting decoded picture rows onto a palette screen: scaling into an area,
// translating colours around the entries the status panel keeps, and reading
// drawn rows back in picture colours.
#pragma once

#include <cstdint>
#include <vector>

namespace pixvane {

class ScreenDeviceBase;

// Picture colour index <-> screen colour index, and the palette being built.
class ColourMapper {
public:
    ColourMapper();

    // Entries 0 .. n-1 are kept as they are; all others are free.
    void reserve(int n);
    void setFirstSearchIndex(int i);
    // 3 * count bytes, 6-bit components.
    void setScreenPalette(const uint8_t* rgb, int count);
    void getScreenPalette(uint8_t* rgb, int count) const;
    // 8-bit components; loads the free entries and builds the maps.
    void setPictureColours(const uint8_t* rgb, int count);
    void mapRow(uint8_t* pixels, int count) const;
    void unmapRow(uint8_t* pixels, int count) const;
    // Closest entry of the 256-entry `palette` (6-bit) to (r, g, b), green
    // weighted twice, ties to the lowest index, from the first search index.
    int nearest(const uint8_t* palette, int r, int g, int b) const;

    int reservedCount() const { return reservedCount_; }
    int firstSearchIndex() const { return firstSearchIndex_; }
    uint8_t forward(int pictureIndex) const { return forward_[pictureIndex & 255]; }
    uint8_t backward(int screenIndex) const { return backward_[screenIndex & 255]; }
    const uint8_t* screenPalette() const { return screenPalette_; }

private:
    int reservedCount_ = 0;
    uint16_t reservedFlags_[256];
    int firstSearchIndex_ = 0;
    uint8_t forward_[256];
    uint8_t backward_[256];
    uint8_t screenPalette_[256 * 3];
    uint8_t picturePalette_[256 * 3];
};

class PictureView {
public:
    explicit PictureView(ScreenDeviceBase* device);
    virtual ~PictureView();
    virtual int isPictureView() { return 1; }

    void setArea(int x, int y, int width, int height);
    // Called for every screen descriptor: ratios and row flags. 0 when the
    // buffers are missing.
    int beginPicture(int pictureWidth, int pictureHeight);
    // Called at every image start: 8-bit RGB triples.
    int setColours(const uint8_t* rgb, int count);
    // x and y in picture coordinates.
    int putRow(int x, int y, const uint8_t* pixels, int count);
    int getRow(int x, int y, uint8_t* buffer, int count);

    void setRowTracking(bool on) { rowTracking_ = on; }
    bool rowTracking() const { return rowTracking_; }
    ColourMapper& mapper() { return mapper_; }
    const ColourMapper& mapper() const { return mapper_; }
    ScreenDeviceBase* device() const { return device_; }

    // The state beginPicture settled on, for the owner and for tests.
    int areaX() const { return areaX_; }
    int areaY() const { return areaY_; }
    int areaWidth() const { return areaWidth_; }
    int areaHeight() const { return areaHeight_; }
    bool areaSet() const { return areaSet_; }
    bool direct() const { return direct_; }
    bool drawable() const { return drawable_; }
    unsigned hNum() const { return hNum_; }
    unsigned hDen() const { return hDen_; }
    unsigned vNum() const { return vNum_; }
    unsigned vDen() const { return vDen_; }

    // A ratio a / b in lowest terms that are kept small (product at most
    // 32768); either term may end up 0 for extreme ratios.
    static void reduceRatio(uint32_t& a, uint32_t& b);

private:
    int convertRow(const uint8_t* pixels, int count, int limit);
    int visibleWidth(int sx) const;

    ColourMapper mapper_;
    ScreenDeviceBase* device_;
    int screenWidth_;
    int screenHeight_;
    std::vector<uint8_t> scratch_;
    bool direct_ = false;
    bool drawable_ = true;
    int areaX_ = 0, areaY_ = 0, areaWidth_ = 1, areaHeight_ = 1;
    bool areaSet_ = false;
    int sourceWidth_ = 0, sourceHeight_ = 0;
    uint32_t hNum_ = 1, hDen_ = 1, vNum_ = 1, vDen_ = 1;
    bool rowTracking_ = false;
    std::vector<uint16_t> rowFlags_;
};

}  // namespace pixvane
