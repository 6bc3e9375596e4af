// The decoder alone, fed the way the view loop feeds it (256-byte pieces):
// the yardstick for the whole program's `view`. With --render the same
// feeding goes through the program's FittedGifView onto an in-memory
// 1024x768 screen, which isolates the cost of scaling and drawing.
#include <cstdio>
#include <cstring>
#include <vector>

#include "gif/gif_decoder.h"
#include "gif/gif_view.h"
#include "screen/screen_device.h"

using namespace pixvane;

namespace {

// Stores no picture, so the time is almost all decoding. The checksum takes the last pixel of each
// row, which needs a count of at least 1.
class CountingDecoder : public GifDecoder {
public:
    unsigned long rows = 0, checksum = 0;
    int putRow(int, int, const uint8_t* pixels, int count) override {
        ++rows;
        checksum += pixels[count - 1];
        return 1;
    }
};

class MemoryScreen : public ScreenDeviceBase {
public:
    std::vector<uint8_t> pixels = std::vector<uint8_t>(1024 * 768);
    uint8_t palette[768] = {};
    int state() override { return 0; }
    int width() override { return 1024; }
    int height() override { return 768; }
    int colourCount() override { return 256; }
    void pictureSizeNotice(int, int) override {}
    void getRow(int x, int y, uint8_t* b, int n) override {
        // Cuts the row at the right edge: 100 pixels from x 1000 become 24, and from x 1024 on
        // nothing is left to copy. Rows above or below the screen are skipped; x itself must not
        // be negative.
        n = std::min(n, 1024 - x);
        if (n > 0 && y >= 0 && y < 768) std::memcpy(b, &pixels[size_t(y) * 1024 + x], size_t(n));
    }
    void putRow(int x, int y, const uint8_t* p, int n) override {
        n = std::min(n, 1024 - x);
        if (n > 0 && y >= 0 && y < 768) std::memcpy(&pixels[size_t(y) * 1024 + x], p, size_t(n));
    }
    void setPalette(const uint8_t* rgb, int first, int count) override {
        // Three bytes per colour, so entry 10 starts at byte 30. first and count must stay within
        // 256 entries.
        std::memcpy(palette + 3 * first, rgb, 3 * size_t(count));
    }
    void getPalette(uint8_t* rgb, int first, int count) override {
        std::memcpy(rgb, palette + 3 * first, 3 * size_t(count));
    }
};

// A template, so the bare decoder and the fitted view get exactly the same feeding and their times
// differ only by scaling and drawing.
template <class Decoder>
int feedFile(Decoder& decoder, std::FILE* f) {
    decoder.reset(nullptr);
    uint8_t piece[256];
    size_t n;
    // Starts nonzero so the first piece is read. The state is tested before fread, so nothing more
    // is read once the decoder has stopped.
    int state = 1;
    while (state && (n = std::fread(piece, 1, sizeof piece, f)) > 0) state = decoder.feed(piece, unsigned(n));
    decoder.release();
    return decoder.error();
}

}  // namespace

int main(int argc, char** argv) {
    // A lone --render, with no file after it, is taken as the file name.
    const bool render = argc == 3 && std::strcmp(argv[1], "--render") == 0;
    if (argc != 2 && !render) {
        std::fprintf(stderr, "usage: %s [--render] FILE.GIF\n", argv[0]);
        return 1;
    }
    std::FILE* f = std::fopen(argv[argc - 1], "rb");
    if (!f) {
        std::perror(argv[argc - 1]);
        return 1;
    }
    int error;
    if (render) {
        // Declared before the view, which holds a pointer to it, so the screen is destroyed last.
        MemoryScreen screen;
        FittedGifView::pictureReport = nullptr;   // no status panel here
        FittedGifView view(&screen, true);
        error = feedFile(view, f);
        unsigned long sum = 0;
        // Summed over the finished screen, so two runs can be compared by one number.
        for (uint8_t p : screen.pixels) sum += p;
        std::printf("screen checksum %lu error %d\n", sum, error);
    } else {
        CountingDecoder decoder;
        error = feedFile(decoder, f);
        std::printf("rows %lu checksum %lu error %d\n", decoder.rows, decoder.checksum, error);
    }
    std::fclose(f);
    return error == 0 ? 0 : 1;
}
