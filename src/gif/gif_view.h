// The decoder tied to the renderer: GifView draws what GifDecoder decodes,
// FittedGifView fits each picture into the area beside the status panel.
#pragma once

#include <cstdint>

#include "gif/gif_decoder.h"
#include "gif/picture_view.h"
#include "gif/viewer.h"

namespace pixvane {

class GifView : public PictureView, public GifDecoder {
public:
    explicit GifView(ScreenDeviceBase* device);
    ~GifView() override;

    // Decodes a whole file from disk: 1 when every step succeeded.
    virtual int showFile(const char* name);
    int onScreenDescriptor(const ScreenDescriptor& screen) override;
    int onImageStart(const ImageDescriptor& image, const GraphicControl* control) override;
    int putRow(int x, int y, const uint8_t* pixels, int count) override;
    int getRow(int x, int y, uint8_t* buffer, int count) override;
};

class FittedGifView : public GifView {
public:
    // fullColour: a 256-colour screen not in grey scale, whose entries from
    // 16 up are the pictures'; otherwise pictures use the fixed palette.
    FittedGifView(ScreenDeviceBase* device, bool fullColour);
    ~FittedGifView() override;

    int onScreenDescriptor(const ScreenDescriptor& screen) override;

    const PictureRect& pictureArea() const { return pictureArea_; }
    const PictureRect& pictureRect() const { return pictureRect_; }

    // Where pictures go on a screen of this height; 1 x 1 at (0, 0) for a
    // height without a layout.
    static PictureRect areaForScreenHeight(int height);
    // Where a width x height logical screen is shown inside `area`.
    static PictureRect fit(const PictureRect& area, uint16_t width, uint16_t height);

    // Who hears of each fitted picture (width, height, colours): none until
    // the program's set-up installs the status panel's (installProgramHooks).
    using PictureReport = void (*)(int width, int height, int colours);
    static PictureReport pictureReport;
    // Who hears why a stream could not be drawn (notAGif: it never began as
    // a GIF): likewise installed by the set-up.
    using TroubleReport = void (*)(const char* reason, bool notAGif);
    static TroubleReport troubleReport;

private:
    PictureRect pictureArea_;
    PictureRect pictureRect_;
};

}  // namespace pixvane
