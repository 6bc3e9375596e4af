// Reads a snapshot PNG back as 8-bit RGB, for tests that look at the screen.
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct Png {
    int width = 0, height = 0;  // 0 when the file could not be read
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

inline Png readPng(const std::string& path) {
    Png out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        out.width = int(image.width);
        out.height = int(image.height);
    }
    return out;
}

// Whether two snapshots hold the same pixels in the rectangle.
inline bool samePixels(const Png& a, const Png& b, int x, int y, int width, int height) {
    for (int row = y; row < y + height; ++row)
        if (!std::equal(a.at(x, row), a.at(x + width, row), b.at(x, row))) return false;
    return true;
}

// How many colours a sparse grid (every 7th pixel) finds in the rectangle:
// a picture has many, an empty frame one or two.
inline size_t coloursIn(const Png& png, int x, int y, int width, int height) {
    std::set<uint32_t> colours;
    for (int row = y; row < y + height; row += 7)
        for (int column = x; column < x + width; column += 7) {
            const uint8_t* p = png.at(column, row);
            colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    return colours.size();
}
