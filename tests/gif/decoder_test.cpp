// The resumable decoder on streams made for each behaviour.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "gif/gif_testing.h"

using namespace pixvane;

namespace {

using Codes = std::vector<std::pair<unsigned, unsigned>>;

// A one-image stream: screen w x h with a 4-entry table, image of the same
// size, min code size 2, the given code bytes in one sub-block run.
Bytes oneImage(int w, int h, const Bytes& codeBytes, uint8_t imagePacked = 0) {
    // The packed byte 0x81 is the global table flag 0x80 plus size field 1, and 2 << 1 gives 4
    // entries. It has to agree with greyTable(4), because the decoder learns the table's length
    // from this byte; a mismatch would shift all that follows.
    return GifWriter{}
        .header()
        .screen(w, h, 0x81, 0, greyTable(4))
        .image(0, 0, w, h, imagePacked, {}, 2, subBlocks(codeBytes))
        .trailer()
        .out;
}

// A richer stream: extensions of every kind, an interlaced image, a
// transparent one with disposal 3 and a local table, and a disposal 2 one.
Bytes mixedStream() {
    Bytes a = noisePixels(20, 13, 4, 1), b = noisePixels(9, 7, 8, 2), c = noisePixels(6, 6, 4, 3);
    // 300 bytes do not fit one sub-block, so the comment goes out as 255 + 45 and the decoder has
    // to step over more than one length byte.
    Bytes comment = subBlocks(Bytes(300, 'c'));
    // The leading 12 is the fixed header's size byte, and 1 to 12 are its data. The next line adds
    // a sub-block of three bytes and the terminator 0, since extension() takes the blocks ready
    // made.
    Bytes plainHeader = {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    plainHeader.insert(plainHeader.end(), {3, 'a', 'b', 'c', 0});
    // Same layout as above: size 11, eight identifier characters, three of authentication code,
    // then a sub-block of 3 bytes and the terminator.
    Bytes app = {11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    // The sub-block sizes 17, 255 (the default) and 1 differ on purpose: with one-byte sub-blocks
    // a code wider than its leftover bits has to be put together across length bytes. The second
    // image's 0x82 means a local table of 2 << 2 = 8 entries, hence its minimum code size 3.
    return GifWriter{}
        .header()
        .screen(24, 16, 0x81, 2, greyTable(4))
        .extension(0xFF, app)
        .extension(0xFE, comment)
        .image(0, 0, 20, 13, 0x40, {}, 2, subBlocks(lzwEncode(a, 2), 17))
        .extension(0x01, plainHeader)
        .graphicControl(0x0D, 7, 5)   // disposal 3, transparent index 5
        .image(3, 4, 9, 7, 0x82, greyTable(8), 3, subBlocks(lzwEncode(b, 3)))
        .extension(0x42, subBlocks({1, 2, 3}))
        .graphicControl(0x08, 0, 0)   // disposal 2
        .image(10, 9, 6, 6, 0, {}, 2, subBlocks(lzwEncode(c, 2), 1))
        .trailer()
        .out;
}

// Compares what the hooks saw: the event list, and each putRow call with its position, pixels and
// put-back flag. The sizes are checked first, so that the loop can index both lists with one i.
bool sameCalls(const RecordingDecoder& a, const RecordingDecoder& b) {
    if (a.calls.size() != b.calls.size() || a.events != b.events) return false;
    for (size_t i = 0; i < a.calls.size(); ++i)
        if (a.calls[i].x != b.calls[i].x || a.calls[i].y != b.calls[i].y ||
            a.calls[i].pixels != b.calls[i].pixels || a.calls[i].afterImage != b.calls[i].afterImage)
            return false;
    return true;
}

// The result of a single feed of the whole stream serves as the reference. The sizes 255 and 256
// lie around the longest sub-block, 7 and 64 cut codes, headers and tables at changing places, and
// 1000 may hold several blocks at once.
TEST(GifDecoder, PieceSizeDoesNotChangeTheResult) {
    Bytes data = mixedStream();
    RecordingDecoder whole;
    // A last feed result of 0 says just that the decoder wants no more bytes. It is 0 after the
    // trailer and after an error alike, which is why error() is checked beside it throughout these
    // tests.
    ASSERT_EQ(feedInPieces(whole, data, data.size()), 0);
    ASSERT_EQ(whole.error(), 0);
    ASSERT_EQ(whole.images.size(), 3u);
    ASSERT_EQ(whole.events.back(), "trailer");
    for (size_t piece : {1, 2, 3, 7, 64, 255, 256, 1000}) {
        RecordingDecoder d;
        EXPECT_EQ(feedInPieces(d, data, piece), 0) << piece;
        EXPECT_EQ(d.error(), 0) << piece;
        EXPECT_TRUE(sameCalls(d, whole)) << piece;
    }
}

TEST(GifDecoder, ReportsEveryBlockInOrder) {
    RecordingDecoder d;
    feedInPieces(d, mixedStream(), 50);
    // "1,12" are the first and last of the plain text header's twelve bytes. The graphic control
    // reads disposal, user input, transparency flag, delay, index: 0x0D is binary 01101, so
    // disposal 3, no user input, transparent. The extension labelled 0x42 leaves no event, though
    // its data has to be skipped to reach the next block.
    std::vector<std::string> expected = {
        "screen 24x16", "application NETSCAPE/2.0", "comment", "imageStart", "imageEnd",
        "plainText 1,12", "graphicControl 3,0,1,7,5", "imageStart gc", "imageEnd gc",
        "graphicControl 2,0,0,0,0", "imageStart gc", "imageEnd gc", "trailer"};
    EXPECT_EQ(d.events, expected);
    // The graphic control of one image does not reach the next.
    EXPECT_EQ(d.graphicControl(), nullptr);
}

// The four passes start at rows 0, 4, 2 and 1 with steps 8, 8, 4 and 2. Height 10 gives 0 8, then
// 4, then 2 6, then 1 3 5 7 9. In low images a pass can be empty and must be passed over: height 3
// has no row 4, so row 2 follows row 0 directly.
TEST(GifDecoder, InterlacedRowsComeInPassOrder) {
    struct Case {
        int height;
        std::vector<int> order;
    } cases[] = {
        {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
        {1, {0}},
        {2, {0, 1}},
        {3, {0, 2, 1}},
        {5, {0, 4, 2, 1, 3}},
    };
    for (const Case& c : cases) {
        Bytes pixels = noisePixels(3, c.height, 4, 7);   // image rows
        Bytes stream;                                     // in pass order
        for (int r : c.order) stream.insert(stream.end(), &pixels[3 * r], &pixels[3 * r + 3]);
        // Extra codes after the last row must not produce more rows.
        Bytes more = stream;
        // 30 pixels are ten more rows of width 3, enough to show a decoder that wraps round or
        // writes past the last pass.
        more.insert(more.end(), 30, 1);
        RecordingDecoder d;
        EXPECT_EQ(feedInPieces(d, oneImage(3, c.height, lzwEncode(more, 2), 0x40), 3), 0);
        EXPECT_EQ(d.error(), 0);
        ASSERT_EQ(d.images.size(), 1u);
        EXPECT_EQ(d.images[0].rowOrder, c.order) << c.height;
        // rowOrder checks the order of arrival; this checks that each row also carried its own
        // pixels, as the recorder files them by image row.
        EXPECT_TRUE(d.images[0].pixels == pixels) << c.height;
    }
}

// A code may name the entry that is just about to be made. Its string is then the previous string
// plus that string's own first pixel. Here 1 gives "1", the first 6 gives "1 1" and becomes entry
// 6, the second 6 gives "1 1" and makes entry 7 = "1 1 1", and 2 gives "2": 1 + 2 + 2 + 1 = 6
// pixels, just the 6 x 1 image.
TEST(GifDecoder, CodeEqualToNextFreeRepeatsThePreviousString) {
    // Width 3: clear 4, end 5, first free 6. Codes 1, 6 (= next free: "1 1"),
    // 6 ("1 1"), then 2 and end; the table grows to width 4 after code 7.
    Bytes codes = packCodes({{4, 3}, {1, 3}, {6, 3}, {6, 3}, {2, 4}, {5, 4}});
    RecordingDecoder d;
    feedInPieces(d, oneImage(6, 1, codes), 100);
    EXPECT_EQ(d.error(), 0);
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0].pixels, (Bytes{1, 1, 1, 1, 1, 2}));
}

// With minimum code size 2 the roots are 0 to 3 and the first free code is 6. After clear and 1,
// code 6 would still be legal, 7 is not. Right after a clear, or at the start without one, there
// is no previous string, so 6 is refused as well. The size cases pack codes at the width their
// size would imply, such as clear 2 and end 3 in two bits for size 1, so it is the size itself
// that is refused.
TEST(GifDecoder, BadLzwDataStopsWithError5) {
    struct Case {
        const char* what;
        int minCodeSize;
        Codes codes;
        const char* reason;
    } cases[] = {
        {"code beyond the next free code", 2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, "an LZW code beyond the table"},
        {"table code right after a clear", 2, {{4, 3}, {6, 3}, {5, 3}}, "an LZW table code where only a root may come"},
        {"table code first", 2, {{6, 3}, {5, 3}}, "an LZW table code where only a root may come"},
        {"minimum code size 0", 0, {{1, 1}}, "LZW minimum code size out of range"},
        {"minimum code size 1", 1, {{2, 2}, {1, 2}, {3, 2}}, "LZW minimum code size out of range"},
        {"minimum code size 12", 12, {{4096, 13}}, "LZW minimum code size out of range"},
    };
    for (const Case& c : cases) {
        Bytes data = GifWriter{}
                         .header()
                         .screen(4, 4, 0x81, 0, greyTable(4))
                         .image(0, 0, 4, 4, 0, {}, c.minCodeSize, subBlocks(packCodes(c.codes)))
                         .trailer()
                         .out;
        RecordingDecoder d;
        EXPECT_EQ(feedInPieces(d, data, 1), 0) << c.what;
        EXPECT_EQ(d.error(), 5) << c.what;
        EXPECT_STREQ(d.errorReason(), c.reason) << c.what;
    }
}

TEST(GifDecoder, ImageEndsWhenTheCodesRunOutOrRunOn) {
    Bytes pixels = noisePixels(8, 4, 4, 5);
    LzwOptions noEnd;
    noEnd.endCode = false;
    // A second image follows each odd first one. Its two pixels come out right just when the
    // decoder has found the real end of the first image's sub-blocks and read on from there.
    Bytes second = GifWriter{}.image(0, 0, 2, 1, 0, {}, 2, subBlocks(lzwEncode({3, 2}, 2))).out;
    struct Case {
        const char* what;
        Bytes imageData;
    } cases[] = {
        // The terminator comes before any end code.
        {"no end code", subBlocks(lzwEncode(pixels, 2, noEnd))},
        // Bytes after the end code, in further sub-blocks.
        {"padding after the end code", [&] {
             // The 600 padding bytes are cut into sub-blocks of 100, so whole sub-blocks follow
             // the one with the end code. They must be skipped by their lengths, not decoded as
             // LZW data.
             Bytes b = lzwEncode(pixels, 2);
             b.insert(b.end(), 600, 0xAB);
             return subBlocks(b, 100);
         }()},
        // More pixels than the image holds.
        {"pixels beyond the last row", [&] {
             Bytes p = pixels;
             p.insert(p.end(), 500, 2);
             return subBlocks(lzwEncode(p, 2));
         }()},
    };
    for (const Case& c : cases) {
        Bytes data = GifWriter{}
                         .header()
                         .screen(8, 4, 0x81, 0, greyTable(4))
                         .image(0, 0, 8, 4, 0, {}, 2, c.imageData)
                         .raw(second)
                         .trailer()
                         .out;
        // One byte at a time and all at once: the leftover data after the image's end is met both
        // spread over many calls and inside a single one.
        for (size_t piece : {size_t(1), data.size()}) {
            RecordingDecoder d;
            EXPECT_EQ(feedInPieces(d, data, piece), 0) << c.what;
            EXPECT_EQ(d.error(), 0) << c.what;
            ASSERT_EQ(d.images.size(), 2u) << c.what;
            EXPECT_TRUE(d.images[0].pixels == pixels) << c.what;
            EXPECT_EQ(d.images[0].rowOrder.size(), 4u) << c.what;
            EXPECT_EQ(d.images[1].pixels, (Bytes{3, 2})) << c.what;
        }
    }
}

TEST(GifDecoder, OddSizedImages) {
    // Zero-sized images give no rows and the stream goes on; an image bigger
    // than the screen is handed out whole, in screen coordinates.
    Bytes big = noisePixels(40, 3, 4, 8);
    // The first two images carry 20 pixels each although they have no area, so their codes must be
    // used up without a row. The third covers y 65530 to 65532, near the top of the 16-bit range,
    // and its three rows are the only putRow calls.
    Bytes data = GifWriter{}
                     .header()
                     .screen(10, 10, 0x81, 0, greyTable(4))
                     .image(0, 0, 0, 5, 0, {}, 2, subBlocks(lzwEncode(Bytes(20, 1), 2)))
                     .image(0, 0, 5, 0, 0, {}, 2, subBlocks(lzwEncode(Bytes(20, 1), 2)))
                     .image(65000, 65530, 40, 3, 0, {}, 2, subBlocks(lzwEncode(big, 2)))
                     .trailer()
                     .out;
    RecordingDecoder d;
    EXPECT_EQ(feedInPieces(d, data, 1), 0);
    EXPECT_EQ(d.error(), 0);
    ASSERT_EQ(d.images.size(), 3u);
    EXPECT_TRUE(d.images[0].rowOrder.empty());
    EXPECT_TRUE(d.images[1].rowOrder.empty());
    EXPECT_TRUE(d.images[2].pixels == big);
    ASSERT_EQ(d.calls.size(), 3u);
    EXPECT_EQ(d.calls[2].x, 65000);
    EXPECT_EQ(d.calls[2].y, 65532);
}

// Pictures of far more pixels than the decoder keeps behind the row it
// decodes: the strings of table entries made long before (a full table kept
// without a clear code), strings longer than a row and crossing several,
// rows wider than most pictures, and interlaced rows must come out whole,
// in any feed pieces.
TEST(GifDecoder, LongStreamsComeOutWhole) {
    struct Case {
        const char* what;
        int width, height, colours;
        bool keepFullTable, interlaced;
        Bytes pixels;
    };
    // Gives each pixel the value at the start of its run. With run 3, i = 3, 4 and 5 all take
    // p[3]. Working in place is fine, since a run's first pixel is assigned to itself. Runs are
    // counted over the whole picture, so at width 1000 they cross row ends.
    auto runsOf = [](Bytes p, size_t run) {
        for (size_t i = 0; i < p.size(); ++i) p[i] = p[i - i % run];
        return p;
    };
    // For the one-colour case the strings grow by about one pixel per code: 1 + 2 + ... + 1095 is
    // about 600000, the size of the picture. The last strings are thus over 1000 pixels long and
    // cover more than three rows of 300.
    Case cases[] = {
        {"old entries of a full table", 1000, 700, 4, true, false, runsOf(noisePixels(1000, 700, 4, 21), 3)},
        {"table cleared when full", 1000, 700, 16, false, false, smoothPixels(1000, 700, 16)},
        {"one colour: ever longer strings", 300, 2000, 2, false, false, Bytes(300 * 2000, 1)},
        {"rows of 65535 pixels", 65535, 5, 16, true, false, runsOf(noisePixels(65535, 5, 16, 22), 2)},
        {"interlaced", 700, 900, 4, true, true, runsOf(noisePixels(700, 900, 4, 23), 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stream holds the rows in pass order when interlaced.
        std::vector<int> order;
        for (int pass = 0; pass < (c.interlaced ? 4 : 1); ++pass) {
            // First row and step of each interlace pass; a plain image takes one pass over all
            // rows with step 1.
            static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int y = c.interlaced ? start[pass] : 0; y < c.height; y += c.interlaced ? step[pass] : 1)
                order.push_back(y);
        }
        Bytes stream;
        for (int y : order)
            stream.insert(stream.end(), c.pixels.begin() + size_t(y) * c.width,
                          c.pixels.begin() + size_t(y + 1) * c.width);
        // Two colours still use minimum code size 2, as size 1 is refused by the decoder. Below, m
        // sets the table too: m = 4 gives the packed byte 0x83 and 2 << 3 = 16 entries.
        const int m = c.colours <= 4 ? 2 : 4;
        LzwOptions o;
        o.clearWhenFull = !c.keepFullTable;
        LzwStats stats;
        Bytes codes = lzwEncode(stream, m, o, &stats);
        // (One colour fills the table only after millions of pixels.)
        ASSERT_TRUE(stats.tableFilled || c.colours == 2);
        Bytes data = GifWriter{}
                         .header()
                         .screen(c.width, c.height, uint8_t(0x80 | (m - 1)), 0, greyTable(2 << (m - 1)))
                         .image(0, 0, c.width, c.height, c.interlaced ? 0x40 : 0, {}, m, subBlocks(codes))
                         .trailer()
                         .out;
        // pieceSize is the decoder's own piece length, and single bytes make it stop and resume at
        // each possible place in the codes.
        for (size_t piece : {size_t(GifDecoder::pieceSize), size_t(1)}) {
            RecordingDecoder d;
            EXPECT_EQ(feedInPieces(d, data, piece), 0) << piece;
            EXPECT_EQ(d.error(), 0) << piece;
            ASSERT_EQ(d.images.size(), 1u);
            EXPECT_EQ(d.images[0].rowOrder, order) << piece;
            EXPECT_TRUE(d.images[0].pixels == c.pixels) << piece;
        }
    }
}

TEST(GifDecoder, HugeImageWithDisposalStaysBounded) {
    // A few bytes announce 65535 x 65535 and bring 100 pixels: no row is
    // drawn, so none is put back, and only what fits a budget is saved.
    for (uint8_t packed : {uint8_t(0x08), uint8_t(0x0C)}) {
        Bytes data = GifWriter{}
                         .header()
                         .screen(65535, 65535, 0x81, 0, greyTable(4))
                         .graphicControl(packed, 0, 0)
                         .image(0, 0, 65535, 65535, 0, {}, 2, subBlocks(lzwEncode(Bytes(100, 1), 2)))
                         .trailer()
                         .out;
        RecordingDecoder d;
        EXPECT_EQ(feedInPieces(d, data, data.size()), 0);
        EXPECT_EQ(d.error(), 0);
        // 100 pixels do not fill a single row of 65535, and an unfinished row is not handed out.
        EXPECT_TRUE(d.calls.empty());
        EXPECT_LT(d.getRowCalls, 65535);
        if (packed == 0x0C) {
            EXPECT_GT(d.getRowCalls, 0);
        }
    }
}

TEST(GifDecoder, TransparentPixelsTakeWhatIsUnderThem) {
    Bytes pixels = {0, 3, 1, 3, 3, 2};
    Bytes data = GifWriter{}
                     .header()
                     .screen(3, 2, 0x81, 0, greyTable(4))
                     .graphicControl(0x01, 0, 3)
                     .image(0, 0, 3, 2, 0, {}, 2, subBlocks(lzwEncode(pixels, 2)))
                     .image(0, 0, 3, 2, 0, {}, 2, subBlocks(lzwEncode(pixels, 2)))
                     .trailer()
                     .out;
    RecordingDecoder d;
    // The value tells where it was read: row 0 starts at 100 and row 1 at 110. Pixels of index 3
    // are transparent, so row 0 = 0 3 1 becomes 0 101 1, and row 1 = 3 3 2 becomes 110 111 2.
    d.reader = [](int x, int y, uint8_t* buffer, int count) {
        for (int i = 0; i < count; ++i) buffer[i] = uint8_t(100 + 10 * y + x + i);
    };
    feedInPieces(d, data, 4);
    ASSERT_EQ(d.images.size(), 2u);
    EXPECT_EQ(d.images[0].pixels, (Bytes{0, 101, 1, 110, 111, 2}));
    // The second image has no graphic control: getRow is not asked.
    EXPECT_EQ(d.images[1].pixels, pixels);
    // Two calls for the two rows of the first image.
    EXPECT_EQ(d.getRowCalls, 2);
}

TEST(GifDecoder, DisposalPutsBackBackgroundOrSavedRows) {
    Bytes pixels = noisePixels(3, 2, 4, 4);
    auto stream = [&](uint8_t packed) {
        // The screen's background index is 2, so disposal 2 must put back rows of 2s. The image
        // sits at (1, 2) and is 3 x 2, which makes rows 2 and 3 the ones to restore.
        return GifWriter{}
            .header()
            .screen(5, 5, 0x81, 2, greyTable(4))
            .graphicControl(packed, 0, 0)
            .image(1, 2, 3, 2, 0, {}, 2, subBlocks(lzwEncode(pixels, 2)))
            .trailer()
            .out;
    };
    RecordingDecoder background;
    feedInPieces(background, stream(0x08), 9);
    std::vector<PutRowCall> after;
    // Keeps just the rows put back by disposal; the image's own rows are in the same list, with
    // afterImage false.
    for (auto& c : background.calls)
        if (c.afterImage) after.push_back(c);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].y, 2);
    EXPECT_EQ(after[1].y, 3);
    EXPECT_EQ(after[1].pixels, (Bytes{2, 2, 2}));

    RecordingDecoder previous;
    // Each value encodes its place, 10 * y + x, so the saved rows must come back as 21 22 23 for y
    // = 2 and 31 32 33 for y = 3.
    previous.reader = [](int x, int y, uint8_t* buffer, int count) {
        for (int i = 0; i < count; ++i) buffer[i] = uint8_t(10 * y + x + i);
    };
    feedInPieces(previous, stream(0x0C), 9);
    after.clear();
    for (auto& c : previous.calls)
        if (c.afterImage) after.push_back(c);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].pixels, (Bytes{21, 22, 23}));
    EXPECT_EQ(after[1].pixels, (Bytes{31, 32, 33}));
    // The restored rows must not show up in the recorded image, which keeps the pixels as they
    // were drawn.
    EXPECT_EQ(previous.images[0].pixels, pixels);

    // An image whose data stops after its first row puts back that row only.
    Bytes shortImage = GifWriter{}
                           .header()
                           .screen(5, 5, 0x81, 2, greyTable(4))
                           .graphicControl(0x08, 0, 0)
                           .image(1, 2, 3, 2, 0, {}, 2, subBlocks(lzwEncode({1, 1, 1}, 2)))
                           .trailer()
                           .out;
    RecordingDecoder partial;
    feedInPieces(partial, shortImage, 9);
    EXPECT_EQ(partial.error(), 0);
    // Three pixels fill one row of the two announced: one call draws y = 2 and one puts it back.
    // Missing pixels are no error as long as the stream itself goes on.
    ASSERT_EQ(partial.calls.size(), 2u);
    EXPECT_TRUE(partial.calls[1].afterImage);
    EXPECT_EQ(partial.calls[1].y, 2);

    // Disposal 1 leaves the image as it is.
    RecordingDecoder keep;
    feedInPieces(keep, stream(0x04), 9);
    for (auto& c : keep.calls) EXPECT_FALSE(c.afterImage);
    EXPECT_EQ(keep.getRowCalls, 0);
}

TEST(GifDecoder, StreamErrors) {
    Bytes good = mixedStream();
    // Overwrites bytes of a good stream in place, so the length and all other blocks stay as they
    // were.
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    Bytes gcBadTerminator = GifWriter{}
                                .header()
                                .screen(2, 2, 0)
                                .graphicControl(0, 0, 0, 4, 9)
                                .trailer()
                                .out;
    // 0x2A is none of the block introducers: 0x21 for an extension, 0x2C for an image, 0x3B for
    // the trailer.
    Bytes strayByte = GifWriter{}.header().screen(2, 2, 0).raw({0, 0, 0x2A}).trailer().out;
    struct Case {
        const char* what;
        Bytes data;
        int error;
    } cases[] = {
        {"lower-case signature", with(0, {'g', 'i', 'f'}), 1},
        {"version 88a", with(3, {'8', '8', 'a'}), 1},
        {"graphic control without its terminator", gcBadTerminator, 6},
        {"a byte that starts no block", strayByte, 11},
    };
    for (const Case& c : cases) {
        RecordingDecoder d;
        EXPECT_EQ(feedInPieces(d, c.data, 1), 0) << c.what;
        EXPECT_EQ(d.error(), c.error) << c.what;
        EXPECT_STRNE(d.errorReason(), "") << c.what;
    }
    // Cut short: the data ends before the trailer.
    RecordingDecoder cut;
    cut.reset();
    // Dropping three bytes takes the trailer, the last image's terminator and its final data byte,
    // so the stream ends just after a sub-block length. feed(nullptr, 0) is the end-of-data call;
    // without it the decoder would go on waiting for more.
    cut.feed(good.data(), unsigned(good.size() - 3));
    cut.feed(nullptr, 0);
    EXPECT_STREQ(cut.errorReason(), "the data ended before the trailer");
    // The signature is judged as soon as its six bytes are there.
    RecordingDecoder d;
    d.reset();
    // Five bytes match both what is valid and what is not, so the decoder still waits in the
    // Header state. The sixth completes "GIF88a", which is refused without waiting for the screen
    // descriptor.
    EXPECT_EQ(d.feed(reinterpret_cast<const uint8_t*>("GIF88"), 5), GifDecoder::Header);
    EXPECT_EQ(d.feed(reinterpret_cast<const uint8_t*>("a"), 1), 0);
    EXPECT_EQ(d.error(), 1);
}

TEST(GifDecoder, GraphicControlSizeByteIsNotChecked) {
    Bytes data = GifWriter{}
                     .header()
                     .screen(2, 2, 0)
                     .graphicControl(0x07, 0x1234, 9, 6)
                     .trailer()
                     .out;
    RecordingDecoder d;
    EXPECT_EQ(feedInPieces(d, data, 1), 0);
    EXPECT_EQ(d.error(), 0);
    EXPECT_EQ(d.events[1], "graphicControl 1,1,1,4660,9");
}

TEST(GifDecoder, HookRefusalsStopWithTheirCodes) {
    // Codes belong to the kind of block, not to the single hook: putRow, getRow and imageEnd share
    // 5 with bad image data.
    struct Case {
        const char* hook;
        int error;
    } cases[] = {
        {"screen", 2},  {"imageStart", 3},  {"putRow", 5},   {"getRow", 5},
        {"imageEnd", 5}, {"graphicControl", 6}, {"comment", 7}, {"plainText", 8},
        {"application", 9}, {"trailer", 10},
    };
    for (const Case& c : cases) {
        RecordingDecoder d;
        d.refuse = c.hook;
        EXPECT_EQ(feedInPieces(d, mixedStream(), 11), 0) << c.hook;
        EXPECT_EQ(d.error(), c.error) << c.hook;
        EXPECT_EQ(d.state(), 0) << c.hook;
        // Nothing more is reported after the refusal.
        std::string last = d.events.empty() ? "" : d.events.back();
        // putRow and getRow leave no event of their own, so there is no last entry to compare. The
        // others are recorded before they answer 0, and the name ends at the first space, or at
        // the end of the text when there is no detail.
        if (c.hook != std::string("putRow") && c.hook != std::string("getRow")) {
            EXPECT_EQ(last.substr(0, last.find(' ')), c.hook);
        }
    }
}

// A hook can watch an extension's data through a sub-block receiver.
std::string seen;
// A plain function, so it collects into a variable outside any class. Null data marks the
// terminator. It answers 0 as soon as the collected text reaches 100 characters, which the test
// uses to provoke a refusal.
int watch(const uint8_t* data, unsigned length) {
    seen += data ? std::string(reinterpret_cast<const char*>(data), length) + "|" : "end";
    return seen.size() < 100;
}

class CommentReader : public RecordingDecoder {
public:
    // Sets the receiver in the hook, which runs before the comment's data is read, so the first
    // sub-block already reaches it. It returns 1 because 0 would stop the decoder.
    int onComment() override {
        setSubBlockReceiver(watch);
        return 1;
    }
};

TEST(GifDecoder, SubBlockReceiverSeesTheExtensionData) {
    Bytes data = GifWriter{}
                     .header()
                     .screen(2, 2, 0)
                     .extension(0xFE, subBlocks({'h', 'e', 'l', 'l', 'o'}, 3))
                     .extension(0xFF, Bytes{11, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '2', '3', 2, 'x', 'y', 0})
                     .trailer()
                     .out;
    seen.clear();
    CommentReader d;
    // Even when fed byte by byte, the receiver gets whole sub-blocks: "hel" arrives in one call,
    // not in three.
    EXPECT_EQ(feedInPieces(d, data, 1), 0);
    EXPECT_EQ(d.error(), 0);
    // Only the comment's blocks: the receiver is dropped at its terminator.
    EXPECT_EQ(seen, "hel|lo|end");

    // 98 characters plus "hel|" make 102, so watch already refuses the first sub-block and
    // decoding stops with code 13.
    seen.assign(98, '.');
    CommentReader refusing;
    feedInPieces(refusing, data, 100);
    EXPECT_EQ(refusing.error(), 13);
}

TEST(GifDecoder, FeedingRules) {
    Bytes data = mixedStream();
    // More than 16384 bytes pending: refused whole.
    RecordingDecoder big;
    big.reset();
    Bytes piece(GifDecoder::inputSize + 1, 0);
    EXPECT_EQ(big.feed(piece.data(), unsigned(piece.size())), 0);
    EXPECT_EQ(big.error(), 5);
    EXPECT_TRUE(big.events.empty());

    RecordingDecoder pending;
    pending.reset();
    // Ten bytes are the six of the signature and four of the screen descriptor's seven, so some
    // input stays pending. With inputSize - 2 more, the total passes the limit although the new
    // piece alone would fit: 4 + 16382 = 16386.
    EXPECT_NE(pending.feed(data.data(), 10), 0);
    Bytes fill(GifDecoder::inputSize - 2, 0);
    EXPECT_EQ(pending.feed(fill.data(), unsigned(fill.size())), 0);
    EXPECT_EQ(pending.error(), 5);

    // The trailer ends the stream; what follows is ignored, also later.
    Bytes more = data;
    more.insert(more.end(), {0x2C, 1, 2, 3, 0x99});
    RecordingDecoder after;
    EXPECT_EQ(feedInPieces(after, more, more.size()), 0);
    EXPECT_EQ(after.error(), 0);
    // A finished decoder takes further data without decoding it or raising an error; it needs a
    // reset to begin a new stream.
    EXPECT_EQ(after.feed(data.data(), 10), 0);
    EXPECT_EQ(after.error(), 0);

    // Before reset nothing is decoded.
    RecordingDecoder fresh;
    EXPECT_EQ(fresh.feed(data.data(), 10), 0);
    EXPECT_TRUE(fresh.events.empty());
}

TEST(GifDecoder, TruncatedStreamKeepsTheRowsSoFar) {
    Bytes data = mixedStream();
    RecordingDecoder whole;
    feedInPieces(whole, data, data.size());
    // The bound leaves off at least the trailer, so each cut must end in error 5, the empty input
    // at cut 0 included.
    for (size_t cut = 0; cut + 1 < data.size(); cut += 7) {
        Bytes part(data.begin(), data.begin() + long(cut));
        for (size_t piece : {size_t(1), size_t(64)}) {
            RecordingDecoder d;
            EXPECT_EQ(feedInPieces(d, part, piece, true), 0) << cut;
            EXPECT_EQ(d.error(), 5) << cut;
            ASSERT_LE(d.calls.size(), whole.calls.size()) << cut;
            // The calls must be a prefix of those from the whole stream: a cut may lose rows, but
            // must not change, reorder or add any.
            for (size_t i = 0; i < d.calls.size(); ++i) {
                EXPECT_EQ(d.calls[i].y, whole.calls[i].y) << cut;
                EXPECT_EQ(d.calls[i].pixels, whole.calls[i].pixels) << cut;
            }
        }
    }
}

TEST(GifDecoder, CorruptStreamsEndTheSameWayInAnyPieces) {
    Bytes data = mixedStream();
    // A fixed seed with its own arithmetic, wrapping at 32 bits, makes each round the same on
    // every run, so a failing round number can be repeated.
    uint32_t s = 12345;
    for (int round = 0; round < 300; ++round) {
        Bytes bad = data;
        for (int k = 0; k < 1 + round % 4; ++k) {
            s = s * 1103515245 + 12345;
            // The first 13 bytes, signature and screen descriptor, stay intact, so the damage
            // falls on the tables and blocks behind them. The value XORed in is between 1 and 255,
            // so it cannot be 0 and leave the byte as it was.
            bad[13 + (s >> 8) % (bad.size() - 13)] ^= uint8_t(1 + (s >> 20) % 255);
        }
        RecordingDecoder whole, bytewise;
        // Ends with an end-of-data call, because a damaged length can swallow the trailer and
        // leave the decoder waiting. Which error results does not matter, just that both ways of
        // feeding agree on it and on each call.
        int a = feedInPieces(whole, bad, bad.size(), true);
        int b = feedInPieces(bytewise, bad, 1, true);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        EXPECT_EQ(whole.error(), bytewise.error()) << round;
        EXPECT_TRUE(sameCalls(whole, bytewise)) << round;
    }
}

TEST(GifDecoder, DefaultPaletteFollowsTheGlobalTable) {
    GifDecoder first;
    ASSERT_NE(defaultPalette, nullptr);
    Bytes table = greyTable(4);
    // Byte 3 is the first component of entry 1. The changed value is looked up both in the shared
    // defaultPalette and in the decoder's own screen descriptor.
    table[3] = 77;
    Bytes data = GifWriter{}.header().screen(1, 1, 0x81, 0, table).trailer().out;
    RecordingDecoder d;
    EXPECT_EQ(feedInPieces(d, data, 3), 0);
    EXPECT_EQ(std::memcmp(defaultPalette, table.data(), table.size()), 0);
    EXPECT_EQ(d.screenDescriptor().globalTable[3], 77);
}

TEST(GifDecoder, FilesByName) {
    namespace fs = std::filesystem;
    // The process id keeps test runs that happen side by side from sharing a directory.
    fs::path dir = fs::temp_directory_path() / ("gifdec-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Bytes big = giflibEncode([] {
        LibRecipe s{300, 200, 256, true, false, {}};
        LibFrame f;
        f.width = 300;
        f.height = 200;
        f.pixels = noisePixels(300, 200, 256, 3);
        s.frames.push_back(f);
        return s;
    }());
    // The file must need more than three pieces, or decodeAll would not show that it goes on
    // reading. Noise in 256 colours hardly compresses, which keeps the file large.
    ASSERT_GT(big.size(), 3 * GifDecoder::pieceSize);
    Bytes small = mixedStream();
    auto write = [&](const char* name, const Bytes& b) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before a decoder opens it.
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
        return (dir / name).string();
    };
    std::string bigPath = write("big.gif", big), smallPath = write("small.gif", small);

    RecordingDecoder d;
    ASSERT_EQ(d.reset(bigPath.c_str()), 1);
    EXPECT_EQ(d.decodeAll(), 1);
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0].rowOrder.size(), 200u);
    d.release();

    int w, h, colours;
    uint8_t palette[768];
    char text[4] = "x";
    // The text buffer is announced as one byte long, which leaves room for the terminator alone:
    // the old "x" must give way to an empty string and nothing may be written behind it.
    EXPECT_EQ(d.queryInfo(smallPath.c_str(), w, h, colours, text, 1, palette), 1);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(colours, 4);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(std::memcmp(palette, greyTable(4).data(), 12), 0);
    // Text and palette may be null when the caller wants just the sizes.
    EXPECT_EQ(d.queryInfo(bigPath.c_str(), w, h, colours, nullptr, 0, nullptr), 1);
    EXPECT_EQ(w, 300);

    std::string missing = (dir / "missing.gif").string();
    EXPECT_EQ(d.reset(missing.c_str()), 0);
    EXPECT_EQ(d.error(), 12);
    // w still holds 300 from the call before, so the 0 below shows that a failed query clears its
    // results.
    EXPECT_EQ(d.queryInfo(missing.c_str(), w, h, colours, nullptr, 0, nullptr), 0);
    EXPECT_EQ(w, 0);
    // Reset without a file name: the calls that read from a file have nothing to read, so they
    // return 0 and the error is 12, as for a missing file.
    d.reset();
    EXPECT_EQ(d.decodeAll(), 0);
    EXPECT_EQ(d.decodeNextPiece(), 0);
    EXPECT_EQ(d.error(), 12);
    fs::remove_all(dir);
}

}  // namespace
