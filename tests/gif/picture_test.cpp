// The renderer: ratios, row placement, row conversion, colour mapping and
// reading rows back, on an in-memory screen.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support/fake_screen.h"
#include "gif/picture_view.h"

using namespace pixvane;

namespace {

// Tests that tell drawn from undrawn by comparing with this value must not draw it themselves. Row
// numbers serve as pixel values there, and those tests use rows below 200 or multiples of 8,
// neither of which gives 238.
constexpr uint8_t kFill = 0xEE;   // what the screen holds where nothing was drawn

std::vector<uint8_t> rampRow(int count) {
    std::vector<uint8_t> row(static_cast<size_t>(count));
    // The mask keeps the values below 128, clear of kFill and within a 128-colour picture. The
    // step of 7 shares no factor with 128, so values repeat only after 128 pixels and a shift by a
    // few pixels shows up.
    for (int i = 0; i < count; ++i) row[size_t(i)] = uint8_t((i * 7 + 3) & 0x7F);
    return row;
}

// The row conversion written the long way, group by group through a block
// of num x den pixels, to check the renderer's arithmetic against.
std::vector<uint8_t> referenceConversion(const std::vector<uint8_t>& src, unsigned num, unsigned den) {
    const int count = int(src.size());
    std::vector<uint8_t> out;
    if (num == 1 && den == 1) return src;
    // Whole-number enlargement: each source pixel is written num times, so there are no partial
    // groups to settle.
    if (den == 1) {
        for (uint8_t p : src) out.insert(out.end(), num, p);
        return out;
    }
    // Each group of den pixels gives its first pixel, but the last output is always the last
    // source pixel. With 7 pixels at 1/3 the loop takes 0 and 3 and the tail adds 6. With one
    // pixel the loop does not run and the tail alone gives the output.
    if (num == 1) {
        for (int i = 0; i < count - int(den); i += int(den)) out.push_back(src[size_t(i)]);
        out.push_back(src.back());
        return out;
    }
    // The output length is rounded down, so a short row can vanish: 7 pixels at 3/2 give 10, 7 at
    // 7/10 give 4, and 1 at 7/10 gives none.
    const size_t total = size_t(count) * num / den;
    std::vector<uint8_t> block(size_t(num) * den);
    for (size_t used = 0; used < src.size() && out.size() < total;) {
        size_t k = 0;
        // Each of den source pixels is repeated num times, and every den-th cell is then picked.
        // At 3/2 the block for a and b is a a a b b b, and cells 0, 2 and 4 give a a b. A group
        // that runs out of source is filled up with the last pixel.
        for (unsigned j = 0; j < den && used < src.size(); ++j, ++used)
            for (unsigned r = 0; r < num; ++r) block[k++] = src[used];
        while (k < block.size()) block[k++] = src.back();
        // The second condition cuts the last group short, so that a partly filled block adds no
        // pixels beyond the rounded-down total.
        for (unsigned j = 0; j < num && out.size() < total; ++j) out.push_back(block[size_t(j) * den]);
    }
    return out;
}

// Indexes the pixel store directly without a bounds check, so the caller must keep x + n within
// the screen's width and y within its height.
std::vector<uint8_t> screenRow(const FakeScreen& s, int x, int y, int n) {
    return {s.pixels.begin() + ptrdiff_t(y) * s.w + x, s.pixels.begin() + ptrdiff_t(y) * s.w + x + n};
}

// A view with the area set and the picture begun.
struct Rig {
    // Must be declared before the view: members are built in this order and destroyed in reverse,
    // so the screen exists before its address is handed over and outlives the view.
    FakeScreen screen;
    PictureView view;
    // The area is set before the picture begins because the ratios come from both. beginPicture
    // must return 1 even for a picture with a zero side, which the last test passes in.
    Rig(int sw, int sh, int ax, int ay, int aw, int ah, int pw, int ph, bool tracking = true)
        : screen(sw, sh, 256, kFill), view(&screen) {
        view.setRowTracking(tracking);
        view.setArea(ax, ay, aw, ah);
        EXPECT_EQ(view.beginPicture(pw, ph), 1);
    }
    // The pixel value is the low byte of the source row number, so a screen pixel tells which row
    // drew it. Rows 256 apart look alike, and expectations have to apply the same mask.
    void fillRow(int y, int width) {
        std::vector<uint8_t> row(size_t(width), uint8_t(y & 0xFF));
        view.putRow(0, y, row.data(), width);
    }
};

}  // namespace

TEST(PictureView, RatiosFromAreaAndPicture) {
    struct Case { int aw, ah, pw, ph; unsigned hNum, hDen, vNum, vDen; };
    // The two directions are reduced separately: 480/320 is 3/2 while 360/200 is 9/5, so a picture
    // may be stretched by different amounts across and down.
    const Case cases[] = {
        {448, 280, 640, 400, 7, 10, 7, 10},
        {480, 360, 320, 200, 3, 2, 9, 5},
        {800, 600, 640, 480, 5, 4, 5, 4},
        {480, 360, 1200, 900, 2, 5, 2, 5},   // wide pictures divide by 16 first
        {100, 100, 300, 300, 1, 3, 1, 3},
        {1, 1, 640, 480, 1, 640, 1, 480},    // q never exceeds the area width
    };
    for (const Case& c : cases) {
        Rig rig(1024, 768, 10, 10, c.aw, c.ah, c.pw, c.ph);
        SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph << " in " << c.aw << "x" << c.ah);
        EXPECT_EQ(rig.view.hNum(), c.hNum);
        EXPECT_EQ(rig.view.hDen(), c.hDen);
        EXPECT_EQ(rig.view.vNum(), c.vNum);
        EXPECT_EQ(rig.view.vDen(), c.vDen);
        // The area starts at 10,10 and no case is one to one, so rows have to go through the
        // conversion.
        EXPECT_FALSE(rig.view.direct());
        // The screen is told the size of the picture, not the size of the area it is fitted into.
        EXPECT_EQ(rig.screen.noticeWidth, c.pw);
        EXPECT_EQ(rig.screen.noticeHeight, c.ph);
    }

    struct Reduction { uint32_t a, b, wantA, wantB; };
    // The last pair shows the price of halving: 1000/1001 goes to 500/500, 250/250 and then
    // 125/125, so a ratio just under one becomes exactly one.
    const Reduction reductions[] = {
        {6, 3, 2, 1}, {3, 6, 1, 2}, {224, 320, 7, 10},
        {30030, 39270, 13, 17},      // 2*3*5*7*11 in common
        {1000, 1001, 125, 125},      // no common factor: halved until the product is small
    };
    for (const Reduction& r : reductions) {
        // reduceRatio writes its results into its arguments, so it works on copies and the
        // originals remain for the failure text.
        uint32_t a = r.a, b = r.b;
        PictureView::reduceRatio(a, b);
        EXPECT_EQ(a, r.wantA) << r.a << "/" << r.b;
        EXPECT_EQ(b, r.wantB) << r.a << "/" << r.b;
    }
}

TEST(PictureView, DirectOnlyForOneToOneAtTheOriginWithoutReservedColours) {
    FakeScreen screen(640, 480);
    PictureView view(&screen);
    ASSERT_EQ(view.beginPicture(200, 100), 1);   // no area set: drawn as it comes
    EXPECT_TRUE(view.direct());
    // An area of the picture's own size at the origin counts the same as no area at all.
    view.setArea(0, 0, 200, 100);
    view.beginPicture(200, 100);
    EXPECT_TRUE(view.direct());
    // Reserved entries shift the colour indices, so bytes can no longer go to the screen unchanged
    // even though size and place still match. The picture is begun again before direct() is asked.
    view.mapper().reserve(16);
    view.beginPicture(200, 100);
    EXPECT_FALSE(view.direct());
}

TEST(PictureView, SetAreaKeepsTheAreaOnScreen) {
    struct Case { int x, y, w, h, wantX, wantY, wantW, wantH; };
    // Column 700 is off a 640-wide screen, so the area moves to 539 and its width is cut to the
    // 101 columns left there. Row 479 leaves a single row, so the area moves up to 379, where 50
    // rows fit whole. An area at 600,400 stays in place and is cut to 40 x 80. A zero size becomes
    // 1.
    const Case cases[] = {
        {700, 100, 200, 200, 539, 100, 101, 200},
        {10, 479, 50, 50, 10, 379, 50, 50},
        {600, 400, 100, 100, 600, 400, 40, 80},
        {0, 0, 0, 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        FakeScreen screen(640, 480);
        PictureView view(&screen);
        view.setArea(c.x, c.y, c.w, c.h);
        EXPECT_EQ(view.areaX(), c.wantX);
        EXPECT_EQ(view.areaY(), c.wantY);
        EXPECT_EQ(view.areaWidth(), c.wantW);
        EXPECT_EQ(view.areaHeight(), c.wantH);
        EXPECT_TRUE(view.areaSet());
    }
}

TEST(PictureView, ReducedRowsLandOnOneScreenRowEachFirstDrawerKeeps) {
    Rig rig(640, 480, 10, 20, 448, 280, 640, 400);
    for (int y = 0; y < 400; ++y) rig.fillRow(y, 640);
    EXPECT_EQ(rig.screen.at(10, 20 + 7), 10);   // source row 10
    EXPECT_EQ(rig.screen.at(10, 20), 0);        // rows 0 and 1 share it; 0 came first
    for (int k = 0; k < 280; ++k) {
        // Rounds 10k/7 up. For k = 1 this is 16/7 = 2, and row 2 is indeed the first to land on
        // screen row 1, since 7*2/10 = 1 while 7*1/10 = 0.
        const int firstSource = (10 * k + 6) / 7;   // least y with 7y/10 = k
        ASSERT_EQ(rig.screen.at(10, 20 + k), firstSource & 0xFF) << "screen row " << k;
    }
    // Of 400 source rows, 120 find their screen row already taken, and they must not reach the
    // screen at all rather than redraw the same content.
    EXPECT_EQ(rig.screen.putRowCalls, 280);
    EXPECT_TRUE(rig.screen.untouchedOutside(10, 20, 448, 280, kFill));
}

TEST(PictureView, OneThirdDrawsEveryThirdSourceRow) {
    Rig rig(640, 480, 0, 0, 200, 100, 200, 300);
    ASSERT_EQ(rig.view.vNum(), 1u);
    ASSERT_EQ(rig.view.vDen(), 3u);
    for (int y = 0; y < 300; ++y) rig.fillRow(y, 200);
    // Rows 3k, 3k+1 and 3k+2 all map to screen row k. Only the first may draw, so 300 rows make
    // 100 calls.
    EXPECT_EQ(rig.screen.putRowCalls, 100);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(rig.screen.at(0, k), (3 * k) & 0xFF);
}

TEST(PictureView, EnlargedRowsCoverTheirRowsAndTheNextFirstDrawerKeeps) {
    Rig rig(640, 480, 80, 60, 480, 360, 320, 200);
    for (int y = 0; y < 200; ++y) rig.fillRow(y, 320);
    // Row 1 covers screen rows 1 and 2, but row 0 already holds 1, so it shows only on 2. Row 2
    // starts at 18/5 = 3 and gets both 3 and 4.
    const int want[] = {0, 0, 1, 2, 2, 3, 3, 4, 4, 5};   // 9/5: rows 9y/5 and one more
    for (int k = 0; k < 10; ++k) EXPECT_EQ(rig.screen.at(80, 60 + k), want[k]) << k;
    EXPECT_TRUE(rig.screen.untouchedOutside(80, 60, 480, 360, kFill));
    // Looks at the rightmost column, so a row that stops short of the area's width fails as well
    // as a missing row. Source row 199 starts at 1791/5 = 358 and its extra row fills 359, the
    // last one.
    for (int k = 0; k < 360; ++k) ASSERT_NE(rig.screen.at(80 + 479, 60 + k), kFill) << k;
}

TEST(PictureView, InterlacedPassesDrawOnlyTheirOwnRows) {
    // After the first pass only the rows of source rows 0, 8, 16, ... exist,
    // in both directions of scaling; the gaps wait for their own rows.
    struct Case { int aw, ah, pw, ph; };
    for (const Case& c : {Case{448, 280, 640, 400}, Case{480, 360, 320, 200}}) {
        Rig rig(640, 480, 0, 0, c.aw, c.ah, c.pw, c.ph);
        for (int y = 0; y < c.ph; y += 8) rig.fillRow(y, c.pw);
        const unsigned num = rig.view.vNum(), den = rig.view.vDen();
        // A fractional enlargement covers one row more than the whole part of the ratio: 9/5 gives
        // 2. At 7/10 the result is 0, which the loop below raises to 1 because a reduced row still
        // draws one.
        const unsigned rowsEach = num / den + (num >= den && num % den ? 1 : 0);
        std::vector<bool> expected(size_t(c.ah), false);
        for (int y = 0; y < c.ph; y += 8)
            for (unsigned r = 0; r < std::max(rowsEach, 1u); ++r) {
                // Source row 8 lands on 72/5 = 14 and 15 when enlarged by 9/5, and on 56/10 = 5
                // when reduced by 7/10.
                const unsigned k = unsigned(y) * num / den + r;
                if (k < unsigned(c.ah)) expected[k] = true;
            }
        for (int k = 0; k < c.ah; ++k)
            ASSERT_EQ(rig.screen.at(0, k) != kFill, expected[size_t(k)]) << c.pw << " row " << k;
    }
}

TEST(PictureView, RowConversionMatchesTheBlockMethod) {
    struct Case { int aw, pw; unsigned num, den; };
    const Case cases[] = {
        {300, 300, 1, 1}, {600, 200, 3, 1}, {200, 600, 1, 3},
        {480, 320, 3, 2}, {448, 640, 7, 10}, {400, 600, 2, 3},
    };
    for (const Case& c : cases) {
        // A full row, a row that ends inside a group, and a single pixel, which disappears at 7/10
        // and 2/3 but survives at 1/3.
        for (int count : {c.pw, 7, 1}) {
            for (int x : {0, 5}) {
                // A full-width row starting at column 5 would run past the picture's edge and be
                // clipped, which the reference does not model.
                if (x + count > c.pw) continue;
                // Area and picture are both 50 rows high, so the vertical ratio is one and only
                // the horizontal conversion is under test.
                Rig rig(1024, 100, 20, 10, c.aw, 50, c.pw, 50);
                ASSERT_EQ(rig.view.hNum(), c.num);
                ASSERT_EQ(rig.view.hDen(), c.den);
                const std::vector<uint8_t> src = rampRow(count);
                rig.view.putRow(x, 0, src.data(), count);
                const std::vector<uint8_t> want = referenceConversion(src, c.num, c.den);
                // The start column is scaled and rounded down separately from the row's length: x
                // = 5 at 3/2 starts 7 pixels into the area, and at 7/10 it starts 3 in.
                const int sx = 20 + int(unsigned(x) * c.num / c.den);
                SCOPED_TRACE(testing::Message() << c.num << "/" << c.den << " count " << count << " x " << x);
                EXPECT_EQ(screenRow(rig.screen, sx, 10, int(want.size())), want);
                // When the expected row is empty this rectangle is empty too, so the whole screen
                // must be untouched.
                EXPECT_TRUE(rig.screen.untouchedOutside(sx, 10, int(want.size()), 1, kFill));
            }
        }
    }
}

TEST(ColourMapper, NearestWeighsGreenAndPrefersTheLowerIndex) {
    ColourMapper mapper;
    // Every entry starts as white in six bits, far from the dark colours searched for, so only the
    // entries set below compete.
    std::vector<uint8_t> palette(768, 63);
    auto set = [&](int i, int r, int g, int b) {
        palette[size_t(i) * 3] = uint8_t(r);
        palette[size_t(i) * 3 + 1] = uint8_t(g);
        palette[size_t(i) * 3 + 2] = uint8_t(b);
    };
    set(3, 10, 10, 12);   // distance 4
    set(4, 10, 10, 8);    // distance 4 as well: the tie goes to 3
    EXPECT_EQ(mapper.nearest(palette.data(), 10, 10, 10), 3);
    set(6, 10, 10, 10);
    set(7, 10, 10, 10);
    EXPECT_EQ(mapper.nearest(palette.data(), 10, 10, 10), 6);   // the first exact match
    set(20, 0, 0, 3);     // 9
    set(21, 0, 2, 0);     // 8: green counts twice, but still nearer
    set(22, 3, 0, 0);     // 9
    EXPECT_EQ(mapper.nearest(palette.data(), 0, 0, 0), 21);
    set(21, 0, 3, 0);     // 18 now
    EXPECT_EQ(mapper.nearest(palette.data(), 0, 0, 0), 20);
    // Entry 6 matches exactly but now lies below the start, so its twin at 7 wins. The black
    // search still finds 20, which is above the start.
    mapper.setFirstSearchIndex(7);    // entries below are not looked at
    EXPECT_EQ(mapper.nearest(palette.data(), 10, 10, 10), 7);
    EXPECT_EQ(mapper.nearest(palette.data(), 0, 0, 0), 20);
}

TEST(ColourMapper, PictureColoursAroundReservedEntries) {
    std::vector<uint8_t> screenPalette(768);
    for (size_t i = 0; i < 768; ++i) screenPalette[i] = uint8_t((i * 5) % 64);

    // 16 reserved, 128 colours: entries 16-143, picture colour k at 16 + k.
    {
        ColourMapper m;
        m.reserve(16);
        m.setScreenPalette(screenPalette.data(), 256);
        std::vector<uint8_t> pic(128 * 3);
        for (size_t i = 0; i < pic.size(); ++i) pic[i] = uint8_t(255 - i % 256);
        m.setPictureColours(pic.data(), 128);
        for (int k = 0; k < 128; ++k) {
            // All 128 colours fit behind the 16 reserved entries, so each gets an entry of its own
            // and the mapping can be undone without loss.
            ASSERT_EQ(m.forward(k), 16 + k);
            ASSERT_EQ(m.backward(16 + k), k);
            // Picture colours come with eight bits per channel and the screen palette holds six,
            // hence the division by 4.
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(m.screenPalette()[(16 + k) * 3 + c], pic[size_t(k) * 3 + c] / 4);
        }
        EXPECT_TRUE(std::equal(m.screenPalette(), m.screenPalette() + 48, screenPalette.begin()));
        EXPECT_TRUE(std::equal(m.screenPalette() + 144 * 3, m.screenPalette() + 768,
                               screenPalette.begin() + 144 * 3));
        uint8_t row[3] = {0, 5, 127};
        m.mapRow(row, 3);
        EXPECT_EQ(row[0], 16);
        EXPECT_EQ(row[2], 143);
        // Both row functions work in place, so this undoes the mapping just made: 5 became 21 and
        // returns to 5.
        m.unmapRow(row, 3);
        EXPECT_EQ(row[1], 5);
    }
    // 256 colours with the first search at 16: colours 16-255 keep their
    // entries, colours 0-15 go to the nearest of those.
    {
        ColourMapper m;
        m.reserve(16);
        m.setFirstSearchIndex(16);
        m.setScreenPalette(screenPalette.data(), 256);
        std::vector<uint8_t> pic(768);
        // Green and blue are the same throughout, so distance depends on red alone. Reds 16 to 19
        // all become 4 in six bits, so entries 16 to 19 tie and the lowest index is taken.
        for (int i = 0; i < 256; ++i) {
            pic[size_t(i) * 3] = uint8_t(i);
            pic[size_t(i) * 3 + 1] = 0;
            pic[size_t(i) * 3 + 2] = 200;
        }
        m.setPictureColours(pic.data(), 256);
        for (int i = 16; i < 256; ++i) ASSERT_EQ(m.forward(i), i);
        // Red 0-15 become 0-3 in six bits; entry 16 (red 4) is the nearest free one.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(m.forward(i), 16) << i;
        EXPECT_TRUE(std::equal(m.screenPalette(), m.screenPalette() + 48, screenPalette.begin()));
    }
    // All reserved: the palette stays, every colour goes to its nearest entry.
    {
        ColourMapper m;
        m.reserve(256);
        std::vector<uint8_t> grey(768);
        // Entries 64 to 255 repeat the black of entry 0, so the search for black also tests that
        // the lowest of many equal entries wins.
        for (int i = 0; i < 256; ++i)
            grey[size_t(i) * 3] = grey[size_t(i) * 3 + 1] = grey[size_t(i) * 3 + 2] = uint8_t(i < 64 ? i : 0);
        m.setScreenPalette(grey.data(), 256);
        // The six-bit values are 63, 0 and 10. The blue of 41 also becomes 10, so the third colour
        // matches entry 10 exactly.
        const uint8_t pic[] = {252, 252, 252, 0, 0, 0, 40, 40, 41};
        m.setPictureColours(pic, 3);
        EXPECT_TRUE(std::equal(m.screenPalette(), m.screenPalette() + 768, grey.begin()));
        EXPECT_EQ(m.forward(0), 63);
        EXPECT_EQ(m.forward(1), 0);
        EXPECT_EQ(m.forward(2), 10);
        EXPECT_EQ(m.backward(63), 0);
    }
}

TEST(PictureView, SetColoursLoadsTheDeviceAndKeepsReservedEntries) {
    FakeScreen screen(640, 480);
    // The reserved entries get values other than zero, so overwriting them with the mostly black
    // picture palette would show.
    for (size_t i = 0; i < 48; ++i) screen.palette[i] = uint8_t(i + 1);
    PictureView view(&screen);
    view.mapper().reserve(16);
    view.setArea(10, 10, 100, 100);
    ASSERT_EQ(view.beginPicture(100, 100), 1);
    std::vector<uint8_t> pic(4 * 3, 0);
    pic[3 * 2] = 252;   // colour 2: red
    ASSERT_EQ(view.setColours(pic.data(), 4), 1);
    for (size_t i = 0; i < 48; ++i) ASSERT_EQ(screen.palette[i], i + 1);
    // Colour 2 sits behind 16 reserved entries at 18, and its red of 252 becomes 63.
    EXPECT_EQ(screen.palette[18 * 3], 63);
    const uint8_t row[] = {2, 2, 3};
    view.putRow(0, 0, row, 3);
    EXPECT_EQ(screen.at(10, 10), 18);
    EXPECT_EQ(screen.at(12, 10), 19);
}

TEST(PictureView, GetRowReadsBackInPictureColours) {
    // Reduced 1/3 through the reserved-colour maps: each screen pixel comes
    // back three times, the tail repeating the last one read.
    {
        Rig rig(640, 480, 10, 10, 100, 100, 300, 300);
        rig.view.mapper().reserve(16);
        // All 128 colours are equal, so the row can only come back right if indices are mapped
        // back by number and not by comparing colours.
        std::vector<uint8_t> pic(128 * 3, 100);
        rig.view.setColours(pic.data(), 128);
        const uint8_t src[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        rig.view.putRow(0, 0, src, 10);
        // The groups give pixels 0, 3 and 6 and the tail gives the last pixel, 9. Each is then
        // moved up by the 16 reserved entries.
        EXPECT_EQ(screenRow(rig.screen, 10, 10, 4), (std::vector<uint8_t>{16, 19, 22, 25}));
        uint8_t back[10];
        rig.view.getRow(0, 0, back, 10);
        // Ten pixels at 1/3 cover three whole screen pixels, so the tenth repeats the 6 and not
        // the 9 that was drawn in the fourth.
        EXPECT_EQ(std::vector<uint8_t>(back, back + 10),
                  (std::vector<uint8_t>{0, 0, 0, 3, 3, 3, 6, 6, 6, 6}));
    }
    // Whole-number enlargement and 1:1 off the origin read back exactly.
    struct Case { int aw, pw; };
    for (const Case& c : {Case{600, 200}, Case{200, 200}}) {
        Rig rig(1024, 480, 12, 30, c.aw, 100, c.pw, 100);
        const std::vector<uint8_t> src = rampRow(c.pw);
        rig.view.putRow(0, 40, src.data(), c.pw);
        std::vector<uint8_t> back(src.size(), 0);
        rig.view.getRow(0, 40, back.data(), c.pw);
        EXPECT_EQ(back, src) << c.aw;
    }
    // A row of a tall picture whose y is past the screen's height is still
    // on the screen once reduced, and reads back from there.
    {
        // The vertical ratio is 1/10, so row 900 lands on screen row 90. A range check on the
        // unscaled row against the height of 480 would wrongly reject it.
        Rig rig(640, 480, 0, 0, 100, 100, 100, 1000);
        const std::vector<uint8_t> src = rampRow(100);
        rig.view.putRow(0, 900, src.data(), 100);
        ASSERT_EQ(rig.screen.at(1, 90), src[1]);
        std::vector<uint8_t> back(src.size(), 0);
        rig.view.getRow(0, 900, back.data(), 100);
        EXPECT_EQ(back, src);
    }
    // A row below the screen leaves the buffer as it was.
    Rig rig(640, 480, 0, 0, 640, 480, 640, 480);
    // Row 480 is the first one past a screen of 480 rows. The marks must survive, so the caller
    // sees its old content and not stale or foreign pixels.
    uint8_t keep[4] = {9, 9, 9, 9};
    rig.view.getRow(0, 480, keep, 4);
    EXPECT_EQ(keep[0] + keep[3], 18);
}

TEST(PictureView, NothingLandsOutsideTheAreaForAnyPictureShape) {
    // Images larger than their logical screen, rows far below it, empty
    // logical screens and a 1 x 1 area: the area's outside stays as it was.
    struct Case { int aw, ah, pw, ph; };
    const Case cases[] = {
        {100, 80, 10, 10}, {100, 80, 5000, 7}, {1, 1, 640, 480}, {100, 80, 0, 10}, {100, 80, 10, 0},
        {100, 80, 100, 80},
    };
    // Longer than any area or screen here, so each call has to be clipped on the right as well as
    // by its row.
    std::vector<uint8_t> wide(60000);
    std::iota(wide.begin(), wide.end(), 0);
    for (const Case& c : cases) {
        Rig rig(320, 240, 50, 60, c.aw, c.ah, c.pw, c.ph);
        // The 100 x 80 case keeps no reserved colours and the others reserve 16, so rows are tried
        // both with and without index mapping.
        rig.view.mapper().reserve(c.pw == 100 ? 0 : 16);
        for (int y : {0, 1, 9, 79, 80, 239, 240, 5000, 65535})
            for (int x : {0, 3, 65535}) {
                rig.view.putRow(x, y, wide.data(), int(wide.size()));
                std::vector<uint8_t> back(wide.size(), 1);
                rig.view.getRow(x, y, back.data(), int(back.size()));
            }
        SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph << " in " << c.aw << "x" << c.ah);
        EXPECT_TRUE(rig.screen.untouchedOutside(50, 60, c.aw, c.ah, kFill));
        // Reading back ran for the same rows and columns, so this covers getRow as well as putRow.
        EXPECT_EQ(rig.screen.outOfScreen, 0);
        // A zero side leaves no ratio to scale by, so every row of such a picture has to be
        // dropped.
        if (c.pw == 0 || c.ph == 0) {
            EXPECT_EQ(rig.screen.putRowCalls, 0);
        }
    }
}
