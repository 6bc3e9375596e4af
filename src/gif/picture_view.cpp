#include "gif/picture_view.h"

#include <algorithm>
#include <cstring>

#include "screen/screen_device.h"

namespace pixvane {

// ---------------------------------------------------------------- mapper

ColourMapper::ColourMapper() {
    reserve(0);
    for (int i = 0; i < 256; ++i) forward_[i] = backward_[i] = uint8_t(i);
    std::memset(screenPalette_, 0, sizeof screenPalette_);
    std::memset(picturePalette_, 0, sizeof picturePalette_);
}

void ColourMapper::reserve(int n) {
    reservedCount_ = std::clamp(n, 0, 256);
    for (int i = 0; i < 256; ++i) reservedFlags_[i] = i < reservedCount_ ? 1 : 0;
}

void ColourMapper::setFirstSearchIndex(int i) { firstSearchIndex_ = std::clamp(i, 0, 255); }

void ColourMapper::setScreenPalette(const uint8_t* rgb, int count) {
    std::memcpy(screenPalette_, rgb, 3 * size_t(std::clamp(count, 0, 256)));
}

void ColourMapper::getScreenPalette(uint8_t* rgb, int count) const {
    std::memcpy(rgb, screenPalette_, 3 * size_t(std::clamp(count, 0, 256)));
}

void ColourMapper::setPictureColours(const uint8_t* rgb, int count) {
    const int n = std::clamp(count, 0, 256);
    for (int i = 0; i < 3 * n; ++i) picturePalette_[i] = uint8_t(rgb[i] / 4);

    if (reservedCount_ == 0) {
        std::memcpy(screenPalette_, picturePalette_, 3 * size_t(n));
        return;
    }
    for (int i = 0; i < 256; ++i) forward_[i] = backward_[i] = uint8_t(i);

    if (n + reservedCount_ <= 256) {
        // Enough free entries: every picture colour gets one of its own.
        int k = 0;
        for (int entry = 0; entry < 256 && k < n; ++entry) {
            if (reservedFlags_[entry]) continue;
            std::memcpy(screenPalette_ + 3 * entry, picturePalette_ + 3 * k, 3);
            forward_[k] = uint8_t(entry);
            backward_[entry] = uint8_t(k);
            ++k;
        }
        return;
    }
    // Too many colours: the free entries keep their own picture colours and
    // the picture colours that fall on reserved entries borrow the nearest.
    for (int i = 0; i < 256; ++i)
        if (!reservedFlags_[i]) std::memcpy(screenPalette_ + 3 * i, picturePalette_ + 3 * i, 3);
    for (int i = 0; i < n; ++i) {
        if (!reservedFlags_[i]) continue;
        const uint8_t* c = picturePalette_ + 3 * i;
        forward_[i] = uint8_t(nearest(screenPalette_, c[0], c[1], c[2]));
        backward_[forward_[i]] = uint8_t(i);
    }
}

void ColourMapper::mapRow(uint8_t* pixels, int count) const {
    if (reservedCount_ == 0) return;
    for (int i = 0; i < count; ++i) pixels[i] = forward_[pixels[i]];
}

void ColourMapper::unmapRow(uint8_t* pixels, int count) const {
    if (reservedCount_ == 0) return;
    for (int i = 0; i < count; ++i) pixels[i] = backward_[pixels[i]];
}

int ColourMapper::nearest(const uint8_t* palette, int r, int g, int b) const {
    int best = firstSearchIndex_;
    int bestDistance = 0x7FFFFFFF;
    for (int i = firstSearchIndex_; i < 256; ++i) {
        const uint8_t* c = palette + 3 * i;
        const int dr = c[0] - r, dg = c[1] - g, db = c[2] - b;
        const int d = dr * dr + 2 * dg * dg + db * db;
        if (d == 0) return i;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// ---------------------------------------------------------------- view

PictureView::PictureView(ScreenDeviceBase* device)
    : device_(device),
      screenWidth_(std::max(device->width(), 0)),
      screenHeight_(std::max(device->height(), 0)) {
    scratch_.assign(std::max<size_t>(3 * size_t(screenWidth_), 2048), 0);
    rowFlags_.assign(size_t(screenHeight_), 0);
    areaWidth_ = std::max(screenWidth_, 1);
    areaHeight_ = std::max(screenHeight_, 1);
}

PictureView::~PictureView() = default;

void PictureView::setArea(int x, int y, int width, int height) {
    const int w0 = screenWidth_, h0 = screenHeight_;
    if (x >= w0 - 1) x = w0 - 101;
    if (y >= h0 - 1) y = h0 - 101;
    // Only a screen narrower than 101 pixels pushes these below 0.
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (x + width > w0) width = w0 - x;
    if (y + height > h0) height = h0 - y;
    areaX_ = x;
    areaY_ = y;
    areaWidth_ = std::max(width, 1);
    areaHeight_ = std::max(height, 1);
    areaSet_ = true;
}

void PictureView::reduceRatio(uint32_t& a, uint32_t& b) {
    if (a == 0 || b == 0) return;
    if (a % b == 0) {
        a /= b;
        b = 1;
        return;
    }
    if (b % a == 0) {
        b /= a;
        a = 1;
        return;
    }
    for (uint32_t p : {2u, 3u, 5u, 7u, 11u})
        while (a % p == 0 && b % p == 0) {
            a /= p;
            b /= p;
        }
    // The general case of a row conversion works in a block of a * b pixels.
    while (a * b > 32768) {
        a /= 2;
        b /= 2;
    }
}

int PictureView::beginPicture(int pictureWidth, int pictureHeight) {
    device_->pictureSizeNotice(pictureWidth, pictureHeight);
    sourceWidth_ = pictureWidth;
    sourceHeight_ = pictureHeight;
    if (rowTracking_) rowFlags_.assign(size_t(screenHeight_), 0);

    hNum_ = hDen_ = vNum_ = vDen_ = 1;
    // An empty logical screen has no shape to scale: nothing of it is drawn.
    drawable_ = pictureWidth > 0 && pictureHeight > 0;
    if (areaSet_ && drawable_) {
        int q = pictureWidth > 1024 ? 16 : pictureWidth > 640 ? 4 : 2;
        q = std::min({q, areaWidth_, sourceWidth_});
        hNum_ = uint32_t(areaWidth_ / q);
        hDen_ = uint32_t(sourceWidth_ / q);
        vNum_ = uint32_t(areaHeight_);
        vDen_ = uint32_t(sourceHeight_);
        reduceRatio(hNum_, hDen_);
        reduceRatio(vNum_, vDen_);
        drawable_ = hNum_ && hDen_ && vNum_ && vDen_;
    }
    direct_ = hNum_ == 1 && hDen_ == 1 && vNum_ == 1 && vDen_ == 1 && areaX_ == 0 &&
              areaY_ == 0 && mapper_.reservedCount() == 0;
    return !scratch_.empty() && rowFlags_.size() == size_t(screenHeight_) ? 1 : 0;
}

int PictureView::setColours(const uint8_t* rgb, int count) {
    uint8_t palette[256 * 3];
    device_->getPalette(palette, 0, 256);
    mapper_.setScreenPalette(palette, 256);
    mapper_.setPictureColours(rgb, count);
    mapper_.getScreenPalette(palette, 256);
    device_->setPalette(palette, 0, 256);
    if (rowTracking_) std::fill(rowFlags_.begin(), rowFlags_.end(), 0);
    return 1;
}

// Pixels from screen column sx that stay inside the area (and the scratch row).
int PictureView::visibleWidth(int sx) const {
    const int right = std::min(areaX_ + areaWidth_, screenWidth_);
    return std::clamp(right - sx, 0, int(scratch_.size()));
}

// Scales one source row into the scratch row, at most `limit` pixels, and
// maps its colours. Only pixels are picked, never averaged.
int PictureView::convertRow(const uint8_t* pixels, int count, int limit) {
    uint8_t* out = scratch_.data();
    int produced = 0;
    if (hNum_ == 1 && hDen_ == 1) {
        produced = std::min(count, limit);
        std::memcpy(out, pixels, size_t(produced));
    } else if (hNum_ == 1) {
        // Every hDen-th pixel, and the last one so the right edge survives.
        const int step = int(hDen_);
        for (int i = 0; i < count - step && produced < limit; i += step) out[produced++] = pixels[i];
        if (produced < limit) out[produced++] = pixels[count - 1];
    } else {
        // Output pixel o shows source pixel (o * hDen) / hNum.
        const int64_t total = int64_t(count) * hNum_ / hDen_;
        produced = int(std::min<int64_t>(total, limit));
        const uint32_t whole = hDen_ / hNum_, part = hDen_ % hNum_;
        uint32_t index = 0, carry = 0;
        for (int o = 0; o < produced; ++o) {
            out[o] = pixels[index];
            index += whole;
            carry += part;
            if (carry >= hNum_) {
                carry -= hNum_;
                ++index;
            }
        }
    }
    mapper_.mapRow(out, produced);
    return produced;
}

int PictureView::putRow(int x, int y, const uint8_t* pixels, int count) {
    if (count <= 0 || !drawable_ || x < 0 || y < 0) return 1;

    if (direct_) {
        if (y >= areaHeight_ || y > screenHeight_ - 1) return 1;
        if (rowTracking_) {
            if (rowFlags_[size_t(y)]) return 1;
            rowFlags_[size_t(y)] = 1;
        }
        const int n = std::min(count, areaWidth_ - x);
        if (n > 0) device_->putRow(x, y, pixels, n);
        return 1;
    }

    uint32_t rows = vNum_ / vDen_;
    if (rows == 0) {
        const uint32_t m = vDen_ / vNum_;
        rows = (m < 2 || uint32_t(y) % m == 0) ? 1 : 0;
        if (rows == 0) return 1;  // dropped
    } else if (vNum_ % vDen_ != 0) {
        ++rows;  // a fractional enlargement covers one row more; the first drawer keeps it
    }

    const int64_t sx = areaX_ + int64_t(x) * hNum_ / hDen_;
    const int64_t sy = areaY_ + int64_t(y) * vNum_ / vDen_;
    const int64_t bottom = std::min<int64_t>(areaY_ + areaHeight_, screenHeight_);
    const int limit = sx < screenWidth_ ? visibleWidth(int(sx)) : 0;
    int converted = -1;
    for (int64_t r = sy; r < sy + rows && r < bottom; ++r) {
        if (rowTracking_) {
            if (rowFlags_[size_t(r)]) continue;
            rowFlags_[size_t(r)] = 1;
        }
        if (converted < 0) converted = limit > 0 ? convertRow(pixels, count, limit) : 0;
        if (converted > 0) device_->putRow(int(sx), int(r), scratch_.data(), converted);
    }
    return 1;
}

int PictureView::getRow(int x, int y, uint8_t* buffer, int count) {
    if (count <= 0 || !drawable_ || x < 0 || y < 0) return 1;

    if (direct_) {
        if (y >= areaHeight_ || y > screenHeight_ - 1) return 1;
        const int n = std::min(count, areaWidth_ - x);
        if (n > 0) device_->getRow(x, y, buffer, n);
        return 1;
    }

    const int64_t sx = areaX_ + int64_t(x) * hNum_ / hDen_;
    // A scaled picture's row y lies on screen row sy, which is what must be
    // on the screen: rows of a tall reduced picture below the screen height
    // still have their pixels there (transparency and disposal read them).
    int64_t sy = areaY_ + int64_t(y) * vNum_ / vDen_;
    // Enlarged by a fractional ratio, the row's first screen row is shared
    // with the row above, which drew it first; the first one this row owns
    // starts at or below its exact top edge.
    if (vNum_ > vDen_) sy = areaY_ + (int64_t(y) * vNum_ + vDen_ - 1) / vDen_;
    if (sy >= std::min<int64_t>(areaY_ + areaHeight_, screenHeight_) || sx >= screenWidth_) return 1;
    // A reduction by pixel dropping always keeps at least the last pixel.
    int64_t onScreen = int64_t(count) * hNum_ / hDen_;
    if (hNum_ == 1) onScreen = std::max<int64_t>(onScreen, 1);
    const int available = int(std::min<int64_t>(onScreen, visibleWidth(int(sx))));
    if (available <= 0) return 1;
    device_->getRow(int(sx), int(sy), scratch_.data(), available);

    // Picture pixel p was drawn from screen pixel (p * hNum) / hDen on; when
    // enlarging, that first pixel may still show p - 1, so p is read at the
    // first screen pixel it owns, the rounded-up one. Pixels past what the
    // screen shows take the last one shown.
    const uint8_t* in = scratch_.data();
    const uint32_t whole = hNum_ / hDen_, part = hNum_ % hDen_;
    uint32_t index = 0, carry = hNum_ > hDen_ ? hDen_ - 1 : 0;
    const uint32_t last = uint32_t(available - 1);
    for (int p = 0; p < count; ++p) {
        buffer[p] = in[std::min(index, last)];
        index += whole;
        carry += part;
        if (carry >= hDen_) {
            carry -= hDen_;
            ++index;
        }
    }
    mapper_.unmapRow(buffer, count);
    return 1;
}

}  // namespace pixvane
