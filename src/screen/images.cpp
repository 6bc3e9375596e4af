// The built-in run-length images: the logo and the two idle-animation tiles.
// They are drawn here as small pictures and kept in the run-length form the
// screen code draws.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "pc/graphics.h"
#include "screen/screen.h"

namespace pixvane {

namespace {

struct Canvas {
    int width, height;
    std::vector<uint8_t> pixels;
    Canvas(int w, int h, uint8_t fill) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    void set(int x, int y, uint8_t c) {
        if (x >= 0 && y >= 0 && x < width && y < height) pixels[size_t(y) * width + x] = c;
    }
    // The panel font, each pixel doubled.
    void text2x(int x, int y, const char* s, uint8_t c) {
        for (; *s; ++s, x += 16) {
            const uint8_t* g = pc::fontGlyph(uint8_t(*s));
            for (int r = 0; r < 8; ++r)
                for (int b = 0; b < 8; ++b)
                    if (g[r] & (0x80 >> b))
                        for (int k = 0; k < 4; ++k) set(x + 2 * b + (k & 1), y + 2 * r + (k >> 1), c);
        }
    }
};

std::vector<uint8_t> encode(const Canvas& canvas) {
    std::vector<uint8_t> out;
    for (int y = 0; y < canvas.height; ++y) {
        const uint8_t* row = &canvas.pixels[size_t(y) * canvas.width];
        for (int x = 0; x < canvas.width;) {
            int n = 1;
            while (x + n < canvas.width && row[x + n] == row[x] && n < 255) ++n;
            if (n >= 3 || row[x] >= 0xFE) {
                out.insert(out.end(), {0xFF, uint8_t(n), row[x]});
            } else {
                out.insert(out.end(), row + x, row + x + n);
            }
            x += n;
        }
        out.push_back(0xFE);
    }
    return out;
}

// A weather vane over the program's name, on transparent blue.
Canvas drawLogo() {
    Canvas c(125, 65, 1);
    for (int y = 2; y <= 7; ++y)  // the ball on top
        for (int x = 58; x <= 65; ++x)
            if ((2 * x - 123) * (2 * x - 123) + (2 * y - 9) * (2 * y - 9) <= 40) c.set(x, y, 14);
    for (int y = 8; y <= 34; ++y) c.set(61, y, 7), c.set(62, y, 8);  // the pole
    for (int x = 24; x <= 104; ++x) c.set(x, 16, 15), c.set(x, 17, 7);  // the shaft
    for (int x = 104; x <= 118; ++x)  // the head
        for (int y = 16 - (118 - x) / 2; y <= 17 + (118 - x) / 2; ++y) c.set(x, y, y < 17 ? 14 : 6);
    for (int k = 0; k < 14; ++k) {  // the tail feathers
        c.set(10 + k, 16 - k / 2 - 3, 12);
        c.set(10 + k, 17 + k / 2 + 3, 12);
        c.set(14 + k, 16 - k / 2 - 3, 4);
        c.set(14 + k, 17 + k / 2 + 3, 4);
    }
    for (int x = 52; x <= 71; ++x) c.set(x, 34, 7), c.set(x, 35, 8);  // the foot
    c.text2x(8, 42, "PIXVANE", 0);  // shadow
    c.text2x(6, 40, "PIXVANE", 15);
    for (int x = 6; x <= 118; ++x) c.set(x, 59, 9), c.set(x, 60, 9);
    return c;
}

// An ellipse of diagonal bands in the red-green range 32..159, so that
// rotating that range makes the bands run.
Canvas drawFirstTile() {
    Canvas c(100, 50, 0);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            long dx = 2 * x - 99, dy = 2 * y - 49;
            if (dx * dx * 2500 + dy * dy * 10000 <= 25000000L) c.set(x, y, uint8_t(32 + (x + 2 * y) % 128));
        }
    return c;
}

// A wave ribbon in the blue range 160..223.
Canvas drawSecondTile() {
    Canvas c(100, 25, 0);
    for (int x = 0; x < 100; ++x) {
        int phase = x % 40;
        int centre = 12 + (phase < 20 ? phase - 10 : 30 - phase) * 6 / 10;
        for (int y = centre - 5; y <= centre + 5; ++y) c.set(x, y, uint8_t(160 + (x + 4 * y) % 64));
    }
    return c;
}

}  // namespace

RunLengthImage logoImage() {
    static const std::vector<uint8_t> bytes = encode(drawLogo());
    return {bytes.data(), bytes.size(), 125, 65};
}

RunLengthImage firstTileImage() {
    static const std::vector<uint8_t> bytes = encode(drawFirstTile());
    return {bytes.data(), bytes.size(), 100, 50};
}

RunLengthImage secondTileImage() {
    static const std::vector<uint8_t> bytes = encode(drawSecondTile());
    return {bytes.data(), bytes.size(), 100, 25};
}

void drawRunLengthImage(const uint8_t* image, size_t size, int x, int y, int rows, int rightLimit,
                        int lowerLimit, int transparent) {
    size_t i = 0;
    for (int row = 0; row < rows && y + row < lowerLimit && i < size; ++row) {
        int px = x, py = y + row;
        // A run goes down as one bar: the idle animation draws thousands of
        // pixels a tile, on a screen that may be up all through a transfer.
        auto draw = [&](int n, int colour) {
            const int end = std::min(px + n, rightLimit);
            if (colour != transparent && end > px) {
                if (end - px == 1) {
                    pc::putPixel(px, py, colour);
                } else {
                    pc::setFillStyle(pc::solidFill, colour);
                    pc::bar(px, py, end - 1, py);
                }
            }
            px += n;
        };
        while (i < size && image[i] != 0xFE) {
            if (image[i] == 0xFF) {
                if (i + 2 >= size) return;
                draw(image[i + 1], image[i + 2]);
                i += 3;
            } else {
                draw(1, image[i++]);
            }
        }
        ++i;  // the row end
    }
}

}  // namespace pixvane
