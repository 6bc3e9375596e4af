// libFuzzer target for the GIF decoder: arbitrary bytes, fed in pieces of
// sizes drawn from the input itself, under the address and undefined-
// behaviour sanitizers. Besides memory faults it catches a result that
// depends on how the stream was cut: the same bytes fed whole must give the
// same rows, the same hooks and the same error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gif/gif_decoder.h"
#include "pc/pc.h"

using namespace pixvane;

// The decoder opens files by DOS path; fuzzing never does, but the symbols
// must exist without the rest of the virtual PC.
namespace pc {
std::FILE* dosOpen(const char* path, const char* mode) { return std::fopen(path, mode); }
int dosClose(std::FILE* f) { return std::fclose(f); }
}  // namespace pc

namespace {

uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull; }

int sawBlocks(const uint8_t* data, unsigned length) {
    // Touch every byte the receiver is given.
    unsigned sum = 0;
    for (unsigned i = 0; i < length; ++i) sum += data[i];
    return sum != 0xFFFFFFFFu;
}

class Probe : public GifDecoder {
public:
    uint64_t hash = 0xCBF29CE484222325ull;
    unsigned calls = 0;
    unsigned hashed = 0;

    int putRow(int x, int y, const uint8_t* pixels, int count) override {
        hash = mix(hash, uint64_t(x) << 32 | unsigned(y));
        hash = mix(hash, unsigned(count));
        // Every pixel is read (for the sanitizers); the first few million go
        // into the hash, which keeps long runs affordable.
        unsigned sum = 0;
        for (int i = 0; i < count; ++i) sum += pixels[i];
        if (hashed < 4000000) {
            for (int i = 0; i < count; ++i) hash = mix(hash, pixels[i]);
            hashed += unsigned(count);
        } else {
            hash = mix(hash, sum);
        }
        return ++calls < 200000;
    }
    int getRow(int x, int y, uint8_t* buffer, int count) override {
        std::memset(buffer, (x + y) & 0xFF, size_t(count));
        hash = mix(hash, 1);
        return 1;
    }
    int onScreenDescriptor(const ScreenDescriptor& s) override {
        hash = mix(hash, s.width * 65536u + s.height);
        return GifDecoder::onScreenDescriptor(s);
    }
    int onImageStart(const ImageDescriptor& im, const GraphicControl* gc) override {
        hash = mix(hash, im.width * 65536u + im.height + (gc ? 7 : 0));
        return 1;
    }
    int onComment() override {
        setSubBlockReceiver(sawBlocks);
        return 1;
    }
    int onApplication(const char* id, const char* code) override {
        hash = mix(hash, std::strlen(id) + std::strlen(code));
        return 1;
    }
};

struct Outcome {
    uint64_t hash;
    int error;
    int state;
};

Outcome run(const uint8_t* data, size_t size, uint32_t seed) {
    Probe d;
    d.reset();
    int result = d.state();
    size_t at = 0;
    while (at < size && result != 0) {
        size_t piece = size - at;
        if (seed) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            // Mostly small pieces, now and then a large one.
            piece = (seed & 7) == 0 ? 1 + (seed >> 8) % 8192 : 1 + (seed >> 8) % 16;
            if (piece > size - at) piece = size - at;
        }
        result = d.feed(data + at, unsigned(piece));
        if (result != 0 && result != GifDecoder::Scan && d.state() == GifDecoder::Stopped) std::abort();
        at += piece;
    }
    if (result != 0) result = d.feed(nullptr, 0);
    if (result != 0) std::abort();   // end of data always stops the decoder
    return {d.hash, d.error(), d.state()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t seed;
    std::memcpy(&seed, data, 4);
    seed |= 1;
    data += 4;
    size -= 4;
    if (size > GifDecoder::inputSize) return 0;
    Outcome cut = run(data, size, seed);
    Outcome whole = run(data, size, 0);
    if (cut.hash != whole.hash || cut.error != whole.error) {
        std::fprintf(stderr, "piece sizes changed the result: error %d vs %d\n", cut.error, whole.error);
        std::abort();
    }
    return 0;
}
