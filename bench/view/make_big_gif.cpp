// Writes a large 256-colour GIF for the view benchmark: smooth bands with a
// little noise, LZW-compressed the usual way, so decoding costs what a
// photograph-like picture costs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Packs codes into bytes from the lowest bit up, as GIF's LZW data requires.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    void put(unsigned code, int width) {
        bits |= uint32_t(code) << count;
        count += width;
        // Fewer than 8 bits are left between calls, so a 12-bit code always fits. Putting 256 in 9
        // bits emits byte 0 and keeps a single 1 bit.
        while (count >= 8) {
            bytes.push_back(uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    // Pads the last partial byte with zero bits.
    void flush() {
        if (count > 0) bytes.push_back(uint8_t(bits));
        bits = 0;
        count = 0;
    }
};

// Low byte first: 1024 is written as 0, 4.
void put16(std::FILE* f, int v) {
    std::fputc(v & 0xFF, f);
    std::fputc((v >> 8) & 0xFF, f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OUT.GIF WIDTH HEIGHT\n", argv[0]);
        return 1;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        std::fprintf(stderr, "width and height must be 1..65535\n");
        return 1;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::fwrite("GIF89a", 1, 6, f);
    put16(f, width);
    put16(f, height);
    std::fputc(0xF7, f);   // global table of 256 entries
    std::fputc(0, f);
    std::fputc(0, f);
    for (int i = 0; i < 256; ++i) {
        std::fputc(i, f);
        std::fputc((i * 3) & 0xFF, f);
        std::fputc(255 - i, f);
    }
    std::fputc(0x2C, f);
    put16(f, 0);
    put16(f, 0);
    put16(f, width);
    put16(f, height);
    std::fputc(0, f);
    std::fputc(8, f);   // minimum code size

    const unsigned clear = 256, end = 257;
    // The string table as a tree: entry prefix * 256 + pixel holds the code of that string
    // extended by that pixel, or -1 if there is none yet.
    std::vector<int16_t> child(4096 * 256, -1);
    BitWriter out;
    unsigned next = 258;
    int codeWidth = 9;
    out.put(clear, codeWidth);
    uint32_t noise = 12345;
    // The noise advances with each call, so every pixel must be asked for once, in row order. At
    // 70,50 the band is 10 + 10 + 0 = 20, giving 20 to 23.
    auto pixel = [&](int x, int y) {
        noise = noise * 1103515245u + 12345u;
        const int band = ((x / 7) + (y / 5) + ((x * y) >> 14)) & 0xFF;
        return uint8_t((band + ((noise >> 28) & 3)) & 0xFF);
    };
    // A single pixel is its own code. This one is already taken, so the first row starts at x 1.
    int prefix = pixel(0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = (y == 0 ? 1 : 0); x < width; ++x) {
            const uint8_t p = pixel(x, y);
            const int16_t c = child[size_t(prefix) * 256 + p];
            // The string is known with this pixel added, so it grows and nothing is written yet.
            if (c >= 0) {
                prefix = c;
                continue;
            }
            out.put(unsigned(prefix), codeWidth);
            if (next < 4096) {
                child[size_t(prefix) * 256 + p] = int16_t(next++);
                // The decoder adds each entry one code later than we do, so the width grows only
                // after code 512 is assigned, not after 511. Growing earlier would put the two out
                // of step.
                if (next > (1u << codeWidth) && codeWidth < 12) ++codeWidth;
            } else {
                // All 4096 codes are used: the clear code still goes out in 12 bits, then both
                // sides start again at 9.
                out.put(clear, codeWidth);
                std::fill(child.begin(), child.end(), int16_t(-1));
                next = 258;
                codeWidth = 9;
            }
            prefix = p;
        }
    // The string still being matched has not been written yet.
    out.put(unsigned(prefix), codeWidth);
    out.put(end, codeWidth);
    out.flush();
    // Image data is cut into blocks of at most 255 bytes, each after its length: 600 bytes become
    // 255, 255 and 90.
    for (size_t i = 0; i < out.bytes.size(); i += 255) {
        const size_t n = std::min<size_t>(255, out.bytes.size() - i);
        std::fputc(int(n), f);
        std::fwrite(out.bytes.data() + i, 1, n, f);
    }
    // An empty block ends the image data, and the byte after it ends the GIF.
    std::fputc(0, f);
    std::fputc(0x3B, f);
    // Buffered data may reach the disk only now, so a failure here also counts.
    return std::fclose(f) == 0 ? 0 : 1;
}
