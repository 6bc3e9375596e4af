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

// Whether the w x h area at (x, y) holds the same pixels on both screens.
inline bool sameArea(const Png& a, const Png& b, int x, int y, int w, int h) {
    for (int row = y; row < y + h; ++row)
        if (!std::equal(a.at(x, row), a.at(x + w, row), b.at(x, row))) return false;
    return true;
}

// The colours met on every 7th pixel of an area: a drawn picture has many,
// an empty frame one.
inline size_t coloursSampled(const Png& p, int x, int y, int w, int h) {
    std::set<uint32_t> colours;
    for (int row = y; row < y + h; row += 7)
        for (int col = x; col < x + w; col += 7) {
            const uint8_t* px = p.at(col, row);
            colours.insert(uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]);
        }
    return colours.size();
}
