// The viewer: the fit rule, the picture areas, and whole GIF streams fed
// through the one FittedGifView onto an in-memory screen.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_screen.h"
#include "gif/gif_view.h"
#include "gif/viewer.h"

using namespace pixvane;

namespace {

// Pictures of up to 128 colours occupy entries 16 to 143 behind the panel's colours, so they
// cannot draw this value by accident.
constexpr uint8_t kFill = 0xEE;

// A GIF writer for test pictures: every pixel a literal code, with a clear
// code often enough that the code width never grows.
struct GifImage {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> localTable;   // 8-bit RGB, power-of-two entries, or empty
    // Gives the colour index at a column and row counted from the image's own corner, not from the
    // logical screen's.
    std::function<uint8_t(int, int)> pixel;
};

// GIF stores 16-bit numbers low byte first: 640 goes out as 80 02 in hex. The value must lie
// between 0 and 65535.
void put16(std::vector<uint8_t>& out, int v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}

int sizeField(size_t entries) {
    // The field n stands for 2 << n entries, so 2 entries give 0, 4 give 1, 128 give 6 and 256
    // give 7. Larger tables do not fit the three bits, and callers deal with an empty table
    // themselves.
    int n = 0;
    while ((2u << n) < entries) ++n;
    return n;
}

std::vector<uint8_t> makeGif(int width, int height, const std::vector<uint8_t>& globalTable,
                             const std::vector<GifImage>& images, int sizeFieldWithoutTable = 7) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    put16(out, width);
    put16(out, height);
    // Without a global table the size field is still written and by default announces 256 colours,
    // which the default palette test relies on.
    const int globalSize = globalTable.empty() ? sizeFieldWithoutTable : sizeField(globalTable.size() / 3);
    out.push_back(uint8_t((globalTable.empty() ? 0 : 0x80) | globalSize));
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), globalTable.begin(), globalTable.end());
    for (const GifImage& im : images) {
        out.push_back(0x2C);
        put16(out, im.left);
        put16(out, im.top);
        put16(out, im.width);
        put16(out, im.height);
        const int localSize = im.localTable.empty() ? 0 : sizeField(im.localTable.size() / 3);
        out.push_back(uint8_t(im.localTable.empty() ? 0 : 0x80 | localSize));
        out.insert(out.end(), im.localTable.begin(), im.localTable.end());

        // The code size is 8 even for a two-colour table, which puts the clear code at 256 and the
        // end code at 257 for every image.
        const int m = 8;   // every index fits; codes are 9 bits wide
        out.push_back(uint8_t(m));
        std::vector<uint8_t> data;
        uint32_t bits = 0;
        int nbits = 0;
        // Codes are packed from the lowest bit up. The opening clear code 256 gives the byte 00
        // and leaves one set bit; a pixel of 5 then adds 5 << 1, which makes the next byte 0B with
        // two bits left over.
        auto code = [&](unsigned c) {
            bits |= c << nbits;
            nbits += m + 1;
            while (nbits >= 8) {
                data.push_back(uint8_t(bits));
                bits >>= 8;
                nbits -= 8;
            }
        };
        const unsigned clear = 1u << m;
        int sinceClear = 0;
        code(clear);
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                // The first code after a clear adds no table entry and each later one adds one, so
                // 254 pixels fill entries 258 to 510. Clearing here keeps the decoder from
                // reaching 512, where it would start reading 10-bit codes.
                if (sinceClear == (1 << m) - 2) {
                    code(clear);
                    sinceClear = 0;
                }
                code(im.pixel(x, y));
                ++sinceClear;
            }
        code(clear + 1);
        // The last code rarely ends on a byte boundary, and without this flush the end code could
        // lose its upper bits.
        if (nbits > 0) data.push_back(uint8_t(bits));
        // A sub-block's length is a single byte, so the data is cut into pieces of at most 255.
        // The zero length written after the loop ends the image data.
        for (size_t i = 0; i < data.size(); i += 255) {
            const size_t n = std::min<size_t>(255, data.size() - i);
            out.push_back(uint8_t(n));
            out.insert(out.end(), data.begin() + ptrdiff_t(i), data.begin() + ptrdiff_t(i + n));
        }
        out.push_back(0);
    }
    // The trailer is the stream's last byte, which the stray block test depends on when it
    // replaces back().
    out.push_back(0x3B);
    return out;
}

std::vector<uint8_t> rampTable(int entries, int seed) {
    std::vector<uint8_t> t(size_t(entries) * 3);
    // The sum wraps at 256. Tables with different seeds differ in every byte, so colours from the
    // wrong table are noticed.
    for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(i * 37 + size_t(seed));
    return t;
}

struct Report { int width = -1, height = -1, colours = -1, calls = 0; };
// The report hooks are plain function pointers without a context argument, so what they receive
// has to be kept in globals that SetUp clears.
Report lastReport;
// The old count is read while the new value is being built, before the assignment replaces it, so
// calls goes on counting.
void recordReport(int w, int h, int c) { lastReport = {w, h, c, lastReport.calls + 1}; }
std::vector<std::pair<std::string, bool>> troubles;
void recordTrouble(const char* reason, bool notAGif) { troubles.emplace_back(reason, notAGif); }

// Feeds like the view loop: 256-byte pieces while the viewer wants more.
int feedAll(const std::vector<uint8_t>& gif, size_t upTo = SIZE_MAX) {
    // Starts non-zero so that the first piece is fed. The result is the viewer's last answer: 0
    // once it wants no more, non-zero if the bytes ran out first.
    int last = 1;
    // A smaller upTo cuts the stream short, which is how unfinished files are made.
    const size_t end = std::min(upTo, gif.size());
    for (size_t i = 0; i < end && last; i += 256)
        last = viewerFeed(gif.data() + i, unsigned(std::min<size_t>(256, end - i)));
    return last;
}

// The program's one view on a fake screen, torn down after each test.
class ViewerTest : public testing::Test {
protected:
    void SetUp() override {
        lastReport = {};
        FittedGifView::pictureReport = &recordReport;
        troubles.clear();
        FittedGifView::troubleReport = &recordTrouble;
    }
    // Runs before the fixture's members are destroyed, so the view is gone before the screen it
    // draws on.
    void TearDown() override { destroyFittedView(); }
    // Has to be called before createFittedView, which takes the screen's address. A second call
    // would replace the screen and leave an existing view pointing at a destroyed object.
    FakeScreen& screen(int w, int h, int colours = 256) {
        screen_.emplace(w, h, colours, kFill);
        // Sets entries 0 to 15 to the values 1 to 48, which fit in six bits and are all different,
        // so any change to a panel colour can be seen.
        for (int i = 0; i < 48; ++i) screen_->palette[size_t(i)] = uint8_t(i + 1);   // the panel's colours
        return *screen_;
    }
    std::optional<FakeScreen> screen_;
};

}  // namespace

TEST(FitRule, PlacesPicturesInTheirAreas) {
    const PictureRect a400 = FittedGifView::areaForScreenHeight(400);
    const PictureRect a480 = FittedGifView::areaForScreenHeight(480);
    const PictureRect a600 = FittedGifView::areaForScreenHeight(600);
    const PictureRect a768 = FittedGifView::areaForScreenHeight(768);
    EXPECT_EQ(a400, (PictureRect{156, 100, 448, 280}));
    EXPECT_EQ(a480, (PictureRect{140, 100, 480, 360}));
    EXPECT_EQ(a600, (PictureRect{140, 100, 640, 480}));
    EXPECT_EQ(a768, (PictureRect{172, 124, 800, 600}));
    // A height without a layout gives a 1 x 1 area at the corner, which later code can still
    // divide by.
    EXPECT_EQ(FittedGifView::areaForScreenHeight(350), (PictureRect{0, 0, 1, 1}));

    struct Case { PictureRect area; uint16_t w, h; PictureRect want; };
    // Each result is centred with the remainder rounded down. For 1000 x 200, x is 140 + (480 -
    // 456)/2 = 152 and y is 100 + (360 - 89)/2 = 235, the odd row being left at the bottom.
    const Case cases[] = {
        {a480, 640, 480, a480},                          // 4:3 fills the area
        {a768, 640, 480, {252, 184, 640, 480}},          // big enough: own size, centred
        {a400, 320, 200, a400},
        {a600, 640, 350, a600},
        {a480, 1000, 200, {152, 235, 456, 89}},          // 12 shrinking steps
        {a600, 100, 100, {233, 113, 454, 454}},          // 26 growing steps
        {a400, 100, 100, {220, 106, 319, 267}},          // widened for the area's shape, then grown
        {{0, 0, 1, 1}, 500, 100, {0, 0, 1, 1}},          // no layout: nothing to divide by
        {{0, 0, 1, 1}, 640, 480, {0, 0, 1, 1}},
        {a480, 1, 65535, {379, 107, 1, 345}},          // never narrower than 1
    };
    for (const Case& c : cases) {
        const PictureRect r = FittedGifView::fit(c.area, c.w, c.h);
        EXPECT_EQ(r, c.want) << c.w << "x" << c.h << " in " << c.area.width << "x" << c.area.height
                             << ": got " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

TEST_F(ViewerTest, SmallPictureOnTheLargeScreenIsDrawnOneToOneInItsOwnColours) {
    FakeScreen& s = screen(1024, 768);
    createFittedView(&s, true);
    // Before any picture has arrived, the area is the layout's whole rectangle for a height of
    // 768; fitting comes only with a picture's size.
    EXPECT_EQ(viewerPictureArea(), (PictureRect{172, 124, 800, 600}));

    const std::vector<uint8_t> table = rampTable(128, 5);
    auto pixel = [](int x, int y) { return uint8_t((x / 3 + y * 5) % 128); };
    const std::vector<uint8_t> gif = makeGif(640, 480, table, {{0, 0, 640, 480, {}, pixel}});
    viewerReset();
    EXPECT_EQ(feedAll(gif), 0);
    EXPECT_EQ(fittedView->error(), 0);
    viewerRelease();

    EXPECT_EQ(viewerPictureRect(), (PictureRect{252, 184, 640, 480}));
    EXPECT_EQ(lastReport.width, 640);
    EXPECT_EQ(lastReport.height, 480);
    EXPECT_EQ(lastReport.colours, 128);
    // Every pixel is compared, with 16 added for the panel's entries. At one to one there is no
    // scaling that could excuse a shifted or repeated pixel.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(s.at(252 + x, 184 + y), 16 + pixel(x, y)) << x << "," << y;
    EXPECT_TRUE(s.untouchedOutside(252, 184, 640, 480, kFill));
    for (int k = 0; k < 128; ++k)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(s.palette[size_t(16 + k) * 3 + c], table[size_t(k) * 3 + c] / 4);
    for (int i = 0; i < 48; ++i) ASSERT_EQ(s.palette[size_t(i)], i + 1);   // the panel keeps its colours
}

TEST_F(ViewerTest, StandardPictureFillsTheAreaOfTheSmallScreen) {
    FakeScreen& s = screen(640, 480);
    createFittedView(&s, true);
    auto pixel = [](int x, int y) { return uint8_t((x + y) % 16); };
    const std::vector<uint8_t> gif = makeGif(320, 200, rampTable(16, 1), {{0, 0, 320, 200, {}, pixel}});
    viewerReset();
    // Pieces of varied size, as the receivers hand them over.
    size_t i = 0;
    // The sizes run 1, 4, 13, 40, 121, 364, 62 and so on, never above 1031, so the signature,
    // colour table and codes are split at odd places. In the step, i advances by the piece just
    // fed before piece takes its next value.
    for (size_t piece = 1; i < gif.size(); i += piece, piece = piece * 3 % 1031 + 1)
        if (!viewerFeed(gif.data() + i, unsigned(std::min(piece, gif.size() - i)))) break;
    EXPECT_EQ(fittedView->error(), 0);
    // The picture is 8:5 and the area 4:3, yet it fills the area whole, stretched by 3/2 across
    // and 9/5 down.
    EXPECT_EQ(viewerPictureRect(), (PictureRect{140, 100, 480, 360}));
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 480; ++x) ASSERT_NE(s.at(140 + x, 100 + y), kFill) << x << "," << y;
    EXPECT_EQ(s.at(140, 100), 16 + pixel(0, 0));
    // Source column 319 starts at 957/2 = 478 and source row 199 at 1791/5 = 358. Each covers one
    // more, which brings the last source pixel to the area's last corner.
    EXPECT_EQ(s.at(140 + 479, 100 + 359), 16 + pixel(319, 199));
    EXPECT_EQ(s.at(140 + 3, 100), 16 + pixel(2, 0));   // 3/2: screen pixel 3 shows source pixel 2
    EXPECT_EQ(s.at(140, 100 + 1), 16 + pixel(0, 0));   // 9/5: source rows 0 and 1 share it, 0 keeps it
    EXPECT_TRUE(s.untouchedOutside(140, 100, 480, 360, kFill));
}

TEST_F(ViewerTest, EveryImageBringsItsOwnColours) {
    FakeScreen& s = screen(1024, 768);
    createFittedView(&s, true);
    const std::vector<uint8_t> global = rampTable(4, 0), local = rampTable(4, 99);
    const std::vector<uint8_t> gif = makeGif(
        640, 480, global,
        {{0, 0, 640, 480, {}, [](int, int) { return uint8_t(1); }},
         {100, 50, 10, 4, local, [](int x, int) { return uint8_t(x % 4); }}});
    viewerReset();
    EXPECT_EQ(feedAll(gif), 0);
    EXPECT_EQ(fittedView->error(), 0);
    // The palette is shared by the whole screen, so after the stream it holds the second image's
    // local table in entries 16 to 19.
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(s.palette[size_t(16 + k) * 3 + c], local[size_t(k) * 3 + c] / 4);
    EXPECT_EQ(s.at(252 + 100 + 2, 184 + 50), 16 + 2);
    // The column just left of the second image still holds index 17 from the first one. A new
    // palette changes how old pixels look, not their indices.
    EXPECT_EQ(s.at(252 + 99, 184 + 50), 16 + 1);
}

TEST_F(ViewerTest, GreyScreenMapsEveryColourToTheFixedPalette) {
    FakeScreen& s = screen(640, 480);
    // Entries 16 to 79 become a grey ramp from 0 to 63, so a grey value v has its exact match at
    // 16 + v.
    for (int i = 0; i < 64; ++i)
        for (int c = 0; c < 3; ++c) s.palette[size_t(16 + i) * 3 + c] = uint8_t(i);
    const std::vector<uint8_t> before = s.palette;
    createFittedView(&s, false);
    const std::vector<uint8_t> table = {0, 0, 0, 128, 128, 128};   // black and a middle grey
    const std::vector<uint8_t> gif =
        makeGif(640, 480, table, {{0, 0, 640, 480, {}, [](int x, int) { return uint8_t(x & 1); }}});
    viewerReset();
    feedAll(gif);
    EXPECT_EQ(fittedView->error(), 0);
    // With false as the second argument the device palette has to stay as it was, so colours can
    // only be matched and not loaded.
    EXPECT_EQ(s.palette, before);
    EXPECT_EQ(s.at(140 + 1, 100), 16 + 32);   // source pixel 1: 128 is grey 32 in six bits
    EXPECT_EQ(s.at(140 + 3, 100), 16);        // source pixel 4: black
}

TEST_F(ViewerTest, PictureWithoutColourTableUsesTheDefaultPalette) {
    FakeScreen& s = screen(1024, 768);
    createFittedView(&s, true);
    // A first file leaves its global table in the default palette.
    std::vector<uint8_t> first = rampTable(256, 7);
    // These become 16, 17 and 18 in six bits, the very values at bytes 15 to 17 of the panel's
    // palette. A search that did not skip the panel's entries would choose 5, and the check on
    // colour 3 below would fail.
    first[9] = 64, first[10] = 68, first[11] = 72;   // colour 3 is exactly panel entry 5
    viewerReset();
    feedAll(makeGif(64, 48, first, {{0, 0, 64, 48, {}, [](int, int) { return uint8_t(0); }}}));
    const std::vector<uint8_t> gif =
        makeGif(640, 480, {}, {{0, 0, 640, 480, {}, [](int x, int) { return uint8_t(x < 320 ? 200 : 3); }}});
    // Resetting for a new file must not clear the default palette, because the second file brings
    // no table and needs the one left by the first.
    viewerReset();
    feedAll(gif);
    EXPECT_EQ(fittedView->error(), 0);
    EXPECT_EQ(lastReport.colours, 256);   // from the size field, though no table came
    EXPECT_EQ(s.at(252, 184), 200);       // 256 colours: 16-255 keep their entries
    EXPECT_GE(s.at(252 + 400, 184), 16);  // and 0-15 borrow one of those, never a panel colour
    // Colour 200 is loaded from the first file's table at its own entry, which proves where the
    // colours came from.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s.palette[200 * 3 + size_t(c)], first[200 * 3 + size_t(c)] / 4);
}

TEST_F(ViewerTest, BrokenAndTruncatedStreams) {
    FakeScreen& s = screen(1024, 768);
    // Without a view the feed answers 0, so a sender stops at once; reset and release must do
    // nothing and the rectangle stays empty.
    EXPECT_EQ(viewerFeed(reinterpret_cast<const uint8_t*>("GIF89a"), 6), 0);   // no view yet
    viewerReset();
    viewerRelease();
    EXPECT_EQ(viewerPictureRect(), PictureRect{});

    createFittedView(&s, true);
    viewerReset();
    const uint8_t text[] = "Hello, this is not a picture at all.";
    EXPECT_EQ(viewerFeed(text, sizeof text), 0);
    EXPECT_EQ(fittedView->error(), 1);
    // The picture report waits for a valid header, so plain text gives an error but never a size.
    EXPECT_EQ(lastReport.calls, 0);

    // Half a file: the rows that came stay, the rest of the area is untouched.
    const std::vector<uint8_t> gif =
        makeGif(640, 480, rampTable(2, 3), {{0, 0, 640, 480, {}, [](int, int) { return uint8_t(1); }}});
    viewerReset();
    // Non-zero means that the viewer still wants data, so a stream that stops halfway is
    // unfinished and not an error.
    EXPECT_NE(feedAll(gif, gif.size() / 2), 0);
    EXPECT_NE(viewerFeed(gif.data(), 0), 0);   // an empty piece is not the end of the data
    EXPECT_EQ(fittedView->error(), 0);
    viewerRelease();
    // Colour 1 sits at 16 + 1 = 17. The first pixel has been drawn, while the last one in the
    // opposite corner has not.
    EXPECT_EQ(s.at(252, 184), 17);
    EXPECT_EQ(s.at(252 + 639, 184 + 479), kFill);
}

// A stream the decoder gives up on is reported once, with its reason; a
// complete or merely unfinished one is not.
TEST_F(ViewerTest, StreamsThatCannotBeDrawnAreReportedWithTheReason) {
    FakeScreen& s = screen(1024, 768);
    createFittedView(&s, true);
    const std::vector<uint8_t> good =
        makeGif(64, 48, rampTable(2, 3), {{0, 0, 64, 48, {}, [](int x, int) { return uint8_t(x & 1); }}});
    std::vector<uint8_t> badCodes = good;
    // Two FF bytes hold sixteen set bits, and a whole 9-bit code of 511 lies within them. The
    // writer clears after 254 pixels, so the table ends at 510 at most and 511 cannot be in it.
    badCodes[good.size() - 40] = 0xFF;  // inside the image data: codes not in the table
    badCodes[good.size() - 39] = 0xFF;
    std::vector<uint8_t> strayBlock = good;
    strayBlock.back() = 0x55;  // a byte that starts no block where the trailer was
    struct Case { const char* what; std::vector<uint8_t> data; size_t upTo; const char* reason; bool notAGif; };
    const Case cases[] = {
        {"text", std::vector<uint8_t>(30, 'x'), SIZE_MAX, "Not a GIF", true},
        {"damaged codes", badCodes, SIZE_MAX, "Bad GIF data", false},
        {"stray block", strayBlock, SIZE_MAX, "Bad GIF data", false},
        {"complete", good, SIZE_MAX, nullptr, false},
        {"unfinished", good, good.size() / 2, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list is global and outlives each stream, so it is emptied here for the count below
        // to belong to this case alone.
        troubles.clear();
        viewerReset();
        feedAll(c.data, c.upTo);
        viewerRelease();
        // A null reason stands for a stream that must cause no report, even though the unfinished
        // one is released halfway.
        if (!c.reason) {
            EXPECT_TRUE(troubles.empty());
            continue;
        }
        // Counted after the release, so a second report made while closing the stream would fail
        // here.
        ASSERT_EQ(troubles.size(), 1u);
        EXPECT_EQ(troubles[0].first, c.reason);
        EXPECT_EQ(troubles[0].second, c.notAGif);
    }
}

TEST_F(ViewerTest, ScreenWithoutLayoutDoesNotFail) {
    // No layout exists for a height of 500, so the area falls back to a single pixel and the 500 x
    // 100 picture is reduced to it.
    FakeScreen& s = screen(800, 500);
    createFittedView(&s, true);
    const std::vector<uint8_t> gif =
        makeGif(500, 100, rampTable(2, 3), {{0, 0, 500, 100, {}, [](int x, int) { return uint8_t(x & 1); }}});
    viewerReset();
    // The stream is still read to its end and finishes normally, although almost nothing of it can
    // be shown.
    EXPECT_EQ(feedAll(gif), 0);
    EXPECT_EQ(fittedView->error(), 0);
    EXPECT_EQ(viewerPictureRect(), (PictureRect{0, 0, 1, 1}));
    EXPECT_TRUE(s.untouchedOutside(0, 0, 1, 1, kFill));
    EXPECT_EQ(s.outOfScreen, 0);
}

TEST_F(ViewerTest, ShowFileDecodesAWholeFileFromDisk) {
    FakeScreen& s = screen(1024, 768);
    createFittedView(&s, true);
    const std::vector<uint8_t> gif =
        makeGif(640, 480, rampTable(2, 3), {{0, 0, 640, 480, {}, [](int x, int) { return uint8_t(x & 1); }}});
    const std::string path = testing::TempDir() + "view_test_show.gif";
    // Binary mode matters on platforms that translate line ends in text files, which would alter
    // any 0A byte in the stream.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(gif.data(), 1, gif.size(), f);
    // Closing flushes the buffered bytes, so the whole file is on disk before showFile opens it.
    std::fclose(f);
    EXPECT_EQ(fittedView->showFile(path.c_str()), 1);
    // Column 639 is odd, so its colour is 1 and its entry 17. As the picture's last pixel, it
    // shows that the file was read to the end.
    EXPECT_EQ(s.at(252 + 639, 184 + 479), 17);
    EXPECT_EQ(fittedView->showFile((path + ".missing").c_str()), 0);
    std::remove(path.c_str());
}
