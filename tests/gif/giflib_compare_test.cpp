// The decoder against giflib: pictures that giflib encodes (or that our own
// LZW writer makes) must decode to the indices giflib's DGifSlurp reads.
#include <gtest/gtest.h>

#include "support/fake_screen.h"
#include "gif/gif_testing.h"
#include "gif/gif_view.h"

using namespace pixvane;

namespace {

LibFrame frame(int left, int top, int w, int h, Bytes pixels) {
    LibFrame f;
    f.left = left;
    f.top = top;
    f.width = w;
    f.height = h;
    f.pixels = std::move(pixels);
    return f;
}

// Decodes with our decoder in `piece`-byte pieces and checks every image's
// indices against giflib's reading of the same bytes.
void expectSameAsGiflib(const Bytes& data, size_t piece, const char* what) {
    SCOPED_TRACE(what);
    LibPicture expected;
    ASSERT_TRUE(giflibDecode(data, expected)) << "giflib refused the stream";
    RecordingDecoder d;
    EXPECT_EQ(feedInPieces(d, data, piece), 0);
    EXPECT_EQ(d.error(), 0);
    ASSERT_EQ(d.images.size(), expected.images.size());
    for (size_t i = 0; i < expected.images.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const LibImage& e = expected.images[i];
        const RecordedImage& a = d.images[i];
        EXPECT_EQ(a.left, e.left);
        EXPECT_EQ(a.top, e.top);
        EXPECT_EQ(a.width, e.width);
        EXPECT_EQ(a.height, e.height);
        EXPECT_EQ(a.rowOrder.size(), size_t(e.height));
        EXPECT_TRUE(a.pixels == e.pixels);
    }
}

struct CorpusCase {
    const char* name;
    LibRecipe recipe;
};

std::vector<CorpusCase> corpus() {
    std::vector<CorpusCase> c;
    {
        LibRecipe s{64, 48, 256, false, false, {}};
        s.frames.push_back(frame(0, 0, 64, 48, noisePixels(64, 48, 256, 1)));
        c.push_back({"87a, 256 colours, noise", s});
    }
    {
        LibRecipe s{100, 37, 16, true, false, {}};
        LibFrame f = frame(0, 0, 100, 37, smoothPixels(100, 37, 16));
        f.interlaced = true;
        s.frames.push_back(f);
        c.push_back({"interlaced, odd height", s});
    }
    {
        LibRecipe s{40, 30, 4, true, true, {}};
        LibFrame a = frame(0, 0, 40, 30, noisePixels(40, 30, 4, 2));
        a.disposal = 1;
        a.comment = "first";
        LibFrame b = frame(5, 6, 20, 10, noisePixels(20, 10, 4, 3));
        b.disposal = 2;
        b.transparent = 3;
        LibFrame cc = frame(10, 2, 25, 25, noisePixels(25, 25, 32, 4));
        cc.disposal = 3;
        cc.localColours = 32;
        cc.interlaced = true;
        s.frames = {a, b, cc};
        c.push_back({"three images, disposal 1/2/3, transparency, local table", s});
    }
    {
        LibRecipe s{30, 20, 0, true, false, {}};
        LibFrame f = frame(0, 0, 30, 20, noisePixels(30, 20, 2, 5));
        f.localColours = 2;
        s.frames.push_back(f);
        c.push_back({"two colours, local table only", s});
    }
    {
        LibRecipe s{640, 480, 256, true, false, {}};
        s.frames.push_back(frame(0, 0, 640, 480, smoothPixels(640, 480, 256)));
        c.push_back({"640x480 smooth", s});
    }
    {
        LibRecipe s{300, 200, 256, true, false, {}};
        s.frames.push_back(frame(0, 0, 300, 200, Bytes(300 * 200, 7)));
        c.push_back({"one colour: long strings", s});
    }
    return c;
}

TEST(GiflibCompare, CorpusDecodesToGiflibsIndices) {
    for (const CorpusCase& c : corpus()) {
        Bytes data = giflibEncode(c.recipe);
        ASSERT_FALSE(data.empty()) << c.name;
        // giflib must read back what it wrote, or the comparison means little.
        LibPicture check;
        ASSERT_TRUE(giflibDecode(data, check)) << c.name;
        for (size_t i = 0; i < c.recipe.frames.size(); ++i)
            ASSERT_TRUE(check.images[i].pixels == c.recipe.frames[i].pixels) << c.name;
        for (size_t piece : {size_t(16384 - 1024), size_t(256), size_t(1)})
            expectSameAsGiflib(data, piece, c.name);
    }
}

// Where each block (extension, image, trailer) starts.
std::vector<size_t> blockStarts(const Bytes& d) {
    std::vector<size_t> starts;
    size_t p = 13;
    if (d[10] & 0x80) p += 3u << ((d[10] & 7) + 1);
    auto skipSubBlocks = [&] {
        while (p < d.size() && d[p] != 0) p += d[p] + 1u;
        ++p;
    };
    while (p < d.size()) {
        starts.push_back(p);
        if (d[p] == 0x3B) break;
        if (d[p] == 0x21) {
            p += 2;
            skipSubBlocks();
        } else {
            uint8_t packed = d[p + 9];
            p += 10;
            if (packed & 0x80) p += 3u << ((packed & 7) + 1);
            p += 1;
            skipSubBlocks();
        }
    }
    return starts;
}

TEST(GiflibCompare, ZeroBytesBetweenBlocksAreSkipped) {
    LibRecipe s = corpus()[2].recipe;
    Bytes clean = giflibEncode(s);
    Bytes padded = clean;
    std::vector<size_t> starts = blockStarts(clean);
    ASSERT_GE(starts.size(), 6u);
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
        padded.insert(padded.begin() + long(*it), {0, 0, 0});
    LibPicture expected;
    ASSERT_TRUE(giflibDecode(clean, expected));
    for (size_t piece : {size_t(4096), size_t(1)}) {
        RecordingDecoder d;
        EXPECT_EQ(feedInPieces(d, padded, piece), 0);
        EXPECT_EQ(d.error(), 0);
        ASSERT_EQ(d.images.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(d.images[i].pixels == expected.images[i].pixels);
    }
}

// A full table without a clear code: the encoder keeps using the 4096 codes it
// has, code 4095 included, and the decoder must keep the same table.
TEST(GiflibCompare, FullTableWithoutClearCode) {
    for (int colours : {4, 16}) {
        SCOPED_TRACE(colours);
        const int w = 250, h = 400;
        Bytes pixels = noisePixels(w, h, colours, 9);
        // Runs of a few pixels make longer strings, so code 4095 gets used.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = pixels[i - i % 3];
        int m = colours == 4 ? 2 : 4;
        LzwOptions o;
        o.clearWhenFull = false;
        LzwStats stats;
        Bytes codes = lzwEncode(pixels, m, o, &stats);
        ASSERT_TRUE(stats.tableFilled);
        ASSERT_TRUE(stats.usedLastCodeAfterFill);
        uint8_t packed = uint8_t(0x80 | (m - 1));
        Bytes data = GifWriter{}
                         .header()
                         .screen(w, h, packed, 0, greyTable(colours))
                         .image(0, 0, w, h, 0, {}, m, subBlocks(codes))
                         .trailer()
                         .out;
        LibPicture lib;
        ASSERT_TRUE(giflibDecode(data, lib));
        ASSERT_TRUE(lib.images[0].pixels == pixels);
        expectSameAsGiflib(data, 256, "deferred clear");
        expectSameAsGiflib(data, 1, "deferred clear, bytewise");
    }
}

// A 256-entry table, but a minimum code size of 2: codes 6 and up are table
// codes, not pixels.
TEST(GiflibCompare, CodeSizeSmallerThanTheTable) {
    const int w = 40, h = 30;
    Bytes pixels = noisePixels(w, h, 4, 13);
    Bytes data = GifWriter{}
                     .header()
                     .screen(w, h, 0x87, 0, greyTable(256))
                     .image(0, 0, w, h, 0, {}, 2, subBlocks(lzwEncode(pixels, 2)))
                     .trailer()
                     .out;
    LibPicture lib;
    ASSERT_TRUE(giflibDecode(data, lib));
    ASSERT_TRUE(lib.images[0].pixels == pixels);
    expectSameAsGiflib(data, 7, "code size 2, 256 colours");
}

// No colour table anywhere: the indices still come through, limited by the
// size field that the screen descriptor announces.
TEST(GiflibCompare, NoColourTableAtAll) {
    const int w = 33, h = 17;
    Bytes pixels = noisePixels(w, h, 64, 11);
    Bytes data = GifWriter{}
                     .header("87a")
                     .screen(w, h, 0x05)
                     .image(0, 0, w, h, 0, {}, 6, subBlocks(lzwEncode(pixels, 6)))
                     .trailer()
                     .out;
    RecordingDecoder d;
    EXPECT_EQ(feedInPieces(d, data, 5), 0);
    EXPECT_EQ(d.error(), 0);
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_TRUE(d.images[0].pixels == pixels);
    LibPicture lib;
    ASSERT_TRUE(giflibDecode(data, lib));
    EXPECT_TRUE(lib.images[0].pixels == pixels);
}

constexpr uint8_t kUndrawn = 0xEE;

// Draws a whole stream through a view whose area is size x size at the
// screen's corner, with rows drawn once per image as the program draws them.
FakeScreen renderedAt(const Bytes& data, int size) {
    FakeScreen screen(640, 640, 256, kUndrawn);
    GifView view(&screen);
    view.setRowTracking(true);
    view.setArea(0, 0, size, size);
    EXPECT_EQ(feedInPieces(view, data, 256), 0);
    return screen;
}

// An icon with a transparent overlay, enlarged by whole and fractional
// ratios, must show what giflib's frames make when laid on one another: the
// same screen as the flattened picture drawn alone. At a fractional ratio a
// source row shares its first screen row with the row above, so what lies
// under its transparent pixels must be read where this row itself draws.
TEST(GiflibCompare, TransparentOverlayEnlargedLikeTheFlattenedPicture) {
    const int n = 16;
    LibRecipe layered{n, n, 4, true, false, {}};
    LibFrame base = frame(0, 0, n, n, noisePixels(n, n, 4, 21));
    base.disposal = 1;
    LibFrame overlay = frame(0, 0, n, n, noisePixels(n, n, 4, 22));
    overlay.disposal = 1;
    overlay.transparent = 3;
    layered.frames = {base, overlay};
    const Bytes data = giflibEncode(layered);

    LibPicture lib;
    ASSERT_TRUE(giflibDecode(data, lib));
    ASSERT_EQ(lib.images.size(), 2u);
    Bytes canvas = lib.images[0].pixels;
    int seeThrough = 0;
    for (size_t i = 0; i < canvas.size(); ++i) {
        if (lib.images[1].pixels[i] == 3) ++seeThrough;
        else canvas[i] = lib.images[1].pixels[i];
    }
    ASSERT_GT(seeThrough, n * n / 8);  // enough holes to see through
    LibRecipe flat{n, n, 4, true, false, {frame(0, 0, n, n, canvas)}};
    const Bytes flattened = giflibEncode(flat);

    // 37.5x, 1.5x and 2.5x overlap their rows; 2x is the whole-number control.
    for (int size : {600, 24, 40, 32}) {
        SCOPED_TRACE(size);
        const FakeScreen got = renderedAt(data, size), want = renderedAt(flattened, size);
        int wrong = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) wrong += got.at(x, y) != want.at(x, y);
        EXPECT_EQ(wrong, 0);
        EXPECT_NE(want.at(size - 1, size - 1), kUndrawn);  // the reference fills the area
    }
}

}  // namespace
