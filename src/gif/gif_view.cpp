#include "gif/gif_view.h"

#include <algorithm>

#include "common/messages.h"
#include "pc/pc.h"
#include "screen/screen_device.h"

namespace pixvane {

FittedGifView* fittedView = nullptr;

// ---------------------------------------------------------------- GifView

GifView::GifView(ScreenDeviceBase* device) : PictureView(device), GifDecoder() {}

GifView::~GifView() = default;

int GifView::showFile(const char* name) {
    int ok = reset(name) == 1;
    if (ok) ok = decodeAll() == 1;
    return (release() == 1 && ok) ? 1 : 0;
}

int GifView::onScreenDescriptor(const ScreenDescriptor& screen) {
    if (!beginPicture(screen.width, screen.height)) return 0;
    return GifDecoder::onScreenDescriptor(screen);
}

int GifView::onImageStart(const ImageDescriptor& image, const GraphicControl*) {
    const ScreenDescriptor& screen = screenDescriptor();
    if (image.hasLocalTable() && image.localTable)
        return setColours(image.localTable.get(), int(image.colours()));
    if (screen.hasGlobalTable() && screen.globalTable)
        return setColours(screen.globalTable.get(), int(screen.colours()));
    return setColours(defaultPalette, 256);
}

int GifView::putRow(int x, int y, const uint8_t* pixels, int count) {
    return PictureView::putRow(x, y, pixels, count);
}

int GifView::getRow(int x, int y, uint8_t* buffer, int count) {
    return PictureView::getRow(x, y, buffer, count);
}

// ---------------------------------------------------------------- FittedGifView

// Installed by the program's set-up (the status panel's): the viewer names
// no panel.
FittedGifView::PictureReport FittedGifView::pictureReport = nullptr;
FittedGifView::TroubleReport FittedGifView::troubleReport = nullptr;

FittedGifView::FittedGifView(ScreenDeviceBase* device, bool fullColour) : GifView(device) {
    setRowTracking(true);
    mapper().reserve(16);   // the status panel's colours
    if (fullColour)
        mapper().setFirstSearchIndex(16);
    else
        mapper().reserve(256);   // every picture colour goes to the fixed palette
    pictureArea_ = areaForScreenHeight(device->height());
    pictureRect_ = pictureArea_;
}

FittedGifView::~FittedGifView() = default;

PictureRect FittedGifView::areaForScreenHeight(int height) {
    switch (height) {
    case 400: return {156, 100, 448, 280};
    case 480: return {140, 100, 480, 360};
    case 600: return {140, 100, 640, 480};
    case 768: return {172, 124, 800, 600};
    default: return {0, 0, 1, 1};
    }
}

PictureRect FittedGifView::fit(const PictureRect& area, uint16_t width, uint16_t height) {
    const int32_t ax = area.x, ay = area.y, aw = area.width, ah = area.height;
    const int32_t w = width, h = height;
    auto centred = [&](int32_t fw, int32_t fh) {
        return PictureRect{uint16_t(ax + (aw - fw) / 2), uint16_t(ay + (ah - fh) / 2),
                           uint16_t(fw), uint16_t(fh)};
    };

    const bool standard = (w == 320 && h == 200) || (w == 360 && h == 480) ||
                          (w == 640 && h == 350) || (w == 640 && h == 400) || 3 * w == 4 * h;
    if (standard) {
        // Pictures made for a 4:3 screen fill the area, unless they are big
        // enough to look right at their own size.
        if (h < ah && h >= 480 && w <= aw) return centred(w, h);
        return area;
    }

    // Correct for an area whose pixels are not square; an area too small to
    // have a shape (no layout for this screen height) gets no correction.
    const int32_t across = aw / 4, down = ah / 3;
    int32_t fw = down > 0 ? int32_t(int64_t(w) * across / down) : w;
    int32_t fh = h;
    for (int i = 0; i < 1000 && fw * 17 / 16 <= aw && fh * 17 / 16 <= ah; ++i) {
        fw = fw * 17 / 16;
        fh = fh * 17 / 16;
    }
    for (int i = 0; i < 1000 && (fw > aw || fh > ah); ++i) {
        fw = fw * 15 / 16;
        fh = fh * 15 / 16;
    }
    fw = std::max(std::min(fw, aw), int32_t(1));
    fh = std::max(std::min(fh, ah), int32_t(1));
    return centred(fw, fh);
}

int FittedGifView::onScreenDescriptor(const ScreenDescriptor& screen) {
    const PictureRect r = fit(pictureArea_, screen.width, screen.height);
    setArea(r.x, r.y, r.width, r.height);
    pictureRect_ = r;
    if (pictureReport) pictureReport(screen.width, screen.height, int(screen.colours()));
    return GifView::onScreenDescriptor(screen);
}

// ---------------------------------------------------------------- the one viewer

namespace {

// The decoder's reason for stopping, as the panel words it.
const char* troubleText(int error) {
    switch (error) {
    case GifDecoder::errSignature: return msg(Msg::NotAGif);
    case GifDecoder::errData:
    case GifDecoder::errBlock: return msg(Msg::BadGifData);
    case GifDecoder::errScreen:
    case GifDecoder::errImage: return msg(Msg::CannotShow);
    default: return msg(Msg::BadPicture);
    }
}

}  // namespace

int viewerFeed(const uint8_t* data, unsigned count) {
    if (!fittedView) return 0;
    // No piece may be taken as the end of the data, so an empty one feeds nothing.
    if (count == 0) return fittedView->state();
    // The decoder holds a bounded amount of input; larger pieces go in parts.
    constexpr unsigned part = 4096;
    int state = GifDecoder::Stopped;
    for (unsigned done = 0; done < count; done += part) {
        state = fittedView->feed(data + done, std::min(part, count - done));
        if (state == GifDecoder::Stopped) break;
    }
    // Decoding gave up: say why, or the area would just stay empty.
    const int error = fittedView->error();
    if (state == GifDecoder::Stopped && error != GifDecoder::errNone) {
        PC_TRACE_EVENT("picture: %s", fittedView->errorReason());
        if (FittedGifView::troubleReport)
            FittedGifView::troubleReport(troubleText(error), error == GifDecoder::errSignature);
    }
    return state;
}

void viewerReset() {
    if (fittedView) fittedView->reset(nullptr);
}

void viewerRelease() {
    if (fittedView) fittedView->release();
}

FittedGifView* createFittedView(ScreenDeviceBase* device, bool fullColour) {
    destroyFittedView();
    fittedView = new FittedGifView(device, fullColour);
    return fittedView;
}

void destroyFittedView() {
    delete fittedView;
    fittedView = nullptr;
}

PictureRect viewerPictureRect() { return fittedView ? fittedView->pictureRect() : PictureRect{}; }

PictureRect viewerPictureArea() { return fittedView ? fittedView->pictureArea() : PictureRect{}; }

}  // namespace pixvane
