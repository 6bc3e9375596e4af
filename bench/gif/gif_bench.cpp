// Decoding speed of our GIF decoder against giflib, on large pictures that
// giflib itself encodes. Our decoder is fed from memory in pieces (as a
// transfer feeds it); giflib reads the same bytes through DGifSlurp.
// Prints median times over several interleaved runs and the ratio ours / giflib.
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gif/gif_decoder.h"

using namespace pixvane;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// giflib's output callback. It returns the full length because giflib takes a smaller count as a
// failed write.
int writeToVector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// Encodes w * h palette indices, stored row by row, as one non-interlaced GIF89a image that fills
// the screen. Both decoders are later compared with these same indices, so the colours themselves
// do not affect the check.
Bytes encode(int w, int h, const Bytes& pixels) {
    Bytes out;
    int err = 0;
    // giflib keeps the address of out as UserData and writes through it until the file is closed,
    // so out has to stay in place until then.
    GifFileType* gif = EGifOpen(&out, writeToVector, &err);
    std::vector<GifColorType> colours(256);
    // Red equals the index, so all 256 entries differ. Blue wraps modulo 256: entry 100 gets 300 -
    // 256 = 44.
    for (int i = 0; i < 256; ++i) colours[size_t(i)] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    for (int y = 0; y < h; ++y)
        EGifPutLine(gif, const_cast<uint8_t*>(&pixels[size_t(y) * w]), w);
    // Closing writes the end of the stream, so out is complete only after this call. giflib works
    // from its own copy of the map, which leaves ours to be freed separately.
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

// A read position in borrowed bytes: data has to outlive the giflib handle, and at never passes
// its size.
struct Reader {
    const Bytes* data;
    size_t at;
};

// Copies what is left, at most length bytes. At the end of the data the count falls short, down to
// 0, which is how giflib learns that there is no more.
int readFromVector(GifFileType* gif, GifByteType* buffer, int length) {
    auto* r = static_cast<Reader*>(gif->UserData);
    size_t n = std::min(size_t(length), r->data->size() - r->at);
    std::memcpy(buffer, r->data->data() + r->at, n);
    r->at += n;
    return int(n);
}

// Rows land in a frame, as giflib's land in its raster.
class FrameDecoder : public GifDecoder {
public:
    Bytes frame;
    int frameWidth = 0;
    // The frame is sized here because putRow writes straight into it. This falls inside the timed
    // part, just as giflib's allocation of its raster does.
    int onScreenDescriptor(const ScreenDescriptor& s) override {
        frameWidth = s.width;
        frame.assign(size_t(s.width) * s.height, 0);
        return GifDecoder::onScreenDescriptor(s);
    }
    // Row y starts at y * frameWidth: with a width of 4000, x = 10 in row 2 lands at index 8010.
    // The row has to lie within the screen, which holds here because encode makes the image
    // exactly as large as the screen.
    int putRow(int x, int y, const uint8_t* pixels, int count) override {
        std::memcpy(&frame[size_t(y) * frameWidth + x], pixels, size_t(count));
        return 1;
    }
};

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Sorts its own copy, so the caller's list keeps its order. An even count gives the upper of the
// two middle values (index 2 of 4); the list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times one decode with the data handed over in pieces, the last one being whatever remains. The
// clock stops before the comparison, and a wrong picture ends the program, so no time is reported
// for a faulty decode.
double timeOurs(const Bytes& data, size_t piece, const Bytes& expected) {
    FrameDecoder d;
    auto t0 = Clock::now();
    d.reset();
    for (size_t at = 0; at < data.size(); at += piece)
        if (!d.feed(data.data() + at, unsigned(std::min(piece, data.size() - at)))) break;
    auto t1 = Clock::now();
    if (d.error() != 0 || d.frame != expected) {
        std::fprintf(stderr, "our decoder got a different picture (error %d)\n", d.error());
        std::exit(1);
    }
    return seconds(t0, t1);
}

// Times opening plus DGifSlurp, which decodes the whole file into SavedImages. Comparing and
// closing stay outside the clock, and a failed open or decode exits before the raster is looked
// at.
double timeGiflib(const Bytes& data, const Bytes& expected) {
    Reader r{&data, 0};
    int err = 0;
    auto t0 = Clock::now();
    GifFileType* gif = DGifOpen(&r, readFromVector, &err);
    bool ok = gif && DGifSlurp(gif) == GIF_OK;
    auto t1 = Clock::now();
    if (!ok || std::memcmp(gif->SavedImages[0].RasterBits, expected.data(), expected.size()) != 0) {
        std::fprintf(stderr, "giflib got a different picture\n");
        std::exit(1);
    }
    DGifCloseFile(gif, &err);
    return seconds(t0, t1);
}

}  // namespace

// The first argument is the number of runs, which has to be at least 1 because median needs a
// value.
int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const char* only = argc > 2 ? argv[2] : nullptr;   // one picture by name, for profiles
    const int w = 4000, h = 3000;
    struct Picture {
        const char* name;
        Bytes pixels;
    };
    std::vector<Picture> pictures(2);
    pictures[0].name = "noisy";
    pictures[0].pixels.resize(size_t(w) * h);
    // State of a xorshift generator. It must not start at 0, since shifts and XORs would keep it
    // there; the fixed start makes both pictures the same on every run.
    uint32_t s = 1;
    for (auto& p : pictures[0].pixels) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        p = uint8_t(s);
    }
    // Smooth: broad bands with some grain, like a scanned photograph.
    pictures[1].name = "smooth";
    pictures[1].pixels.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            int grain = (s & 15) == 0 ? 1 : 0;
            // The bands repeat every 200 steps: at x = 3999, y = 2999 the sum is 166 + 74 = 240,
            // giving 40. Grain adds 1 to about one pixel in 16, so the largest value is 200 and
            // the byte never wraps.
            pictures[1].pixels[size_t(y) * w + x] = uint8_t((x / 24 + y / 40) % 200 + grain);
        }

    std::printf("%d x %d, median of %d interleaved runs\n", w, h, runs);
    std::printf("%-8s %9s %14s %12s %12s %8s\n", "picture", "bytes", "feed pieces", "ours ms",
                "giflib ms", "ratio");
    // giflib and each piece size take turns within every run, so that a busy
    // moment of the shared machine falls on both sides alike.
    const size_t pieces[] = {size_t(GifDecoder::pieceSize), size_t(1024), size_t(256)};
    for (const Picture& p : pictures) {
        if (only && std::strcmp(only, p.name) != 0) continue;
        Bytes data = encode(w, h, p.pixels);
        // One list for each entry of pieces; the 3 here and in both loops over k has to change
        // together with that array.
        std::vector<double> lib, ours[3];
        for (int i = 0; i < runs; ++i) {
            lib.push_back(timeGiflib(data, p.pixels));
            for (int k = 0; k < 3; ++k) ours[k].push_back(timeOurs(data, pieces[k], p.pixels));
        }
        double libMedian = median(lib);
        for (int k = 0; k < 3; ++k) {
            // A ratio below 1 means that our decoder was the faster one.
            double oursMedian = median(ours[k]);
            std::printf("%-8s %9zu %14zu %12.1f %12.1f %8.2f\n", p.name, data.size(), pieces[k],
                        oursMedian * 1e3, libMedian * 1e3, oursMedian / libMedian);
        }
    }
    return 0;
}
