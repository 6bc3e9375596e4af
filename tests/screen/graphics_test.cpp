// The graphics library and the card under it: clipping, images in both
// pixel formats, fill patterns, text, the DAC ports, the retrace bit, the
// mode list of PIXVANE_VIDEO and the BIOS video mode.
#include <set>

#include "support/screen_fixture.h"

namespace {

class GraphicsTest : public ScreenTest {
protected:
    // Mode numbers belong to the driver: mode 2 of the 256-colour driver is 640x480, and mode 5 of
    // the 16-colour driver is 1024 pixels wide. A failed ASSERT here leaves only this helper, not
    // the calling test.
    void open(const pc::GraphicsDriver& driver, int mode) {
        ASSERT_EQ(pc::initGraph(pc::registerDriver(driver), mode), pc::grOk);
    }
    void TearDown() override {
        // Graphics are closed while the machine set up by the base fixture is still there.
        pc::closeGraph();
        ScreenTest::TearDown();
    }
};

TEST_F(GraphicsTest, ViewportClipsAndOffsets) {
    open(pc::svga256Driver, 2);
    // Both corners belong to the viewport, so it is 10x10 pixels, and its pixel (0, 0) is screen
    // pixel (100, 50).
    pc::setViewport(100, 50, 109, 59, true);
    pc::setFillStyle(pc::solidFill, 4);
    pc::bar(-20, -20, 200, 200);
    pc::putPixel(0, 0, 9);
    pc::putPixel(10, 0, 9);  // outside the viewport: clipped
    // getPixel counts from the viewport too, so the whole screen is selected before absolute
    // positions are read.
    pc::setViewport(0, 0, pc::getMaxX(), pc::getMaxY(), true);
    EXPECT_EQ(pc::getPixel(100, 50), 9);
    EXPECT_EQ(pc::getPixel(101, 50), 4);
    EXPECT_EQ(pc::getPixel(109, 59), 4);
    EXPECT_EQ(pc::getPixel(110, 50), 0);
    EXPECT_EQ(pc::getPixel(100, 60), 0);
    EXPECT_EQ(pc::getPixel(99, 55), 0);
    // Without clipping only the screen's edge stops drawing.
    pc::setViewport(630, 470, 639, 479, false);
    // The bar starts at 630 - 5 = 625, left of the viewport, and runs past the right and bottom
    // edges of the screen.
    pc::bar(-5, 0, 100, 100);
    pc::setViewport(0, 0, pc::getMaxX(), pc::getMaxY(), true);
    EXPECT_EQ(pc::getPixel(625, 475), 4);
    EXPECT_EQ(pc::getPixel(639, 479), 4);
}

TEST_F(GraphicsTest, ImagesRoundTripInBothFormats) {
    for (const pc::GraphicsDriver* driver : {&pc::svga256Driver, &pc::svga16Driver}) {
        open(*driver, 3);
        // Keeps the test colours within the driver's range, 15 or 255.
        int mask = pc::getMaxColour();
        for (int x = 0; x < 21; ++x)
            for (int y = 0; y < 3; ++y) pc::putPixel(10 + x, 20 + y, (x * 7 + y * 3) & mask);
        std::vector<uint8_t> image(pc::imageSize(10, 20, 30, 22));
        // Both formats start with a 4-byte header. The planar one rounds 21 pixels up to 3 bytes
        // for each of 4 planes in 3 rows, 40 bytes in all; the packed one takes a byte per pixel,
        // 67 in all.
        EXPECT_EQ(image.size(), driver == &pc::svga16Driver ? 4 + 3 * 4 * 3 : 4 + 21 * 3);
        pc::getImage(10, 20, 30, 22, image.data());
        pc::putImage(100, 200, image.data(), pc::copyPut);
        for (int x = 0; x < 21; ++x)
            for (int y = 0; y < 3; ++y) EXPECT_EQ(pc::getPixel(100 + x, 200 + y), (x * 7 + y * 3) & mask);
        // XOR of an image with itself gives 0. The pixel looked at was not 0 before: 5 * 7 + 1 * 3
        // = 38, or 6 after the 16-colour mask.
        pc::putImage(100, 200, image.data(), pc::xorPut);
        EXPECT_EQ(pc::getPixel(105, 201), 0);
        pc::closeGraph();
    }
}

// 256-colour rows go to and from the framebuffer a row at a time: what
// lies outside the clip box or the screen must still be left alone, and
// reads of it still give 0.
TEST_F(GraphicsTest, ImageRowsAreClippedToTheViewportAndTheScreen) {
    open(pc::svga256Driver, 2);   // 640 x 480
    const int w = 6, h = 2;
    std::vector<uint8_t> image = {uint8_t(w - 1), 0, uint8_t(h - 1), 0};
    for (int i = 0; i < w * h; ++i) image.push_back(uint8_t(i + 1));
    struct Case {
        int left, top, right, bottom;
        bool clip;
        int x, y;   // where the image goes, in viewport coordinates
    } cases[] = {
        {100, 100, 103, 200, true, -2, 1},     // cut on both sides by the viewport
        {630, 470, 639, 479, false, 6, 8},     // cut by the screen's corner
        {0, 0, 639, 479, true, -4, -1},        // starts above and left of the screen
    };
    for (const Case& c : cases) {
        pc::setViewport(0, 0, 639, 479, true);
        pc::setFillStyle(pc::solidFill, 200);
        pc::bar(0, 0, 639, 479);
        pc::setViewport(c.left, c.top, c.right, c.bottom, c.clip);
        pc::putImage(c.x, c.y, image.data(), pc::copyPut);
        pc::setViewport(0, 0, 639, 479, true);
        for (int sy = 0; sy < 480; ++sy)
            for (int sx = 0; sx < 640; ++sx) {
                const int ix = sx - c.left - c.x, iy = sy - c.top - c.y;
                const bool inImage = ix >= 0 && ix < w && iy >= 0 && iy < h;
                const bool inBox = !c.clip || (sx >= c.left && sx <= c.right && sy >= c.top && sy <= c.bottom);
                const int expected = inImage && inBox ? image[4 + size_t(iy) * w + ix] : 200;
                ASSERT_EQ(pc::getPixel(sx, sy), expected) << c.left << "," << c.top << " at " << sx << "," << sy;
            }
    }
    // Reading a rectangle that leaves the screen: 0 for what is not on it.
    pc::setViewport(0, 0, 639, 479, true);
    std::vector<uint8_t> read(pc::imageSize(636, 10, 641, 10));
    pc::getImage(636, 10, 641, 10, read.data());
    EXPECT_EQ(std::vector<uint8_t>(read.begin() + 4, read.end()), (std::vector<uint8_t>{200, 200, 200, 200, 0, 0}));
    pc::setViewport(600, 400, 639, 479, false);
    pc::getImage(36, 0, 41, 0, read.data());
    EXPECT_EQ(std::vector<uint8_t>(read.begin() + 4, read.end()), (std::vector<uint8_t>{200, 200, 200, 200, 0, 0}));
}

TEST_F(GraphicsTest, PlanarImageBitOrder) {
    open(pc::svga16Driver, 3);
    // One row of 9 pixels: planes of 2 bytes, bit 3 first, leftmost pixel in bit 7.
    std::vector<uint8_t> image = {8, 0, 0, 0, 0x80, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x80};
    pc::putImage(0, 0, image.data(), pc::copyPut);
    EXPECT_EQ(pc::getPixel(0, 0), 8);
    EXPECT_EQ(pc::getPixel(1, 0), 2);
    EXPECT_EQ(pc::getPixel(8, 0), 9);
    EXPECT_EQ(pc::getPixel(4, 0), 0);
}

TEST_F(GraphicsTest, UserPatternSetBitsTakeTheColour) {
    open(pc::svga256Driver, 2);
    const uint8_t pattern[8] = {0x80, 0x01, 0xFF, 0, 0xAA, 0, 0, 0};
    pc::setFillPattern(pattern, 1);
    // Choosing a solid fill replaces the pattern, so it has to be set again below. The layer of
    // colour 6 shows that clear pattern bits paint 0 and do not leave the old pixel.
    pc::setFillStyle(pc::solidFill, 6);
    pc::bar(0, 0, 639, 479);
    pc::setFillPattern(pattern, 1);
    pc::bar(0, 0, 639, 479);
    EXPECT_EQ(pc::getPixel(8, 0), 1);
    EXPECT_EQ(pc::getPixel(9, 0), 0);
    EXPECT_EQ(pc::getPixel(15, 1), 1);
    EXPECT_EQ(pc::getPixel(5, 2), 1);
    EXPECT_EQ(pc::getPixel(2, 3), 0);
    // The pattern repeats every 8 pixels both ways: row 12 uses byte 4, 0xAA, and column 16 its
    // top bit, which is set. Column 17 takes the next bit, which is clear.
    EXPECT_EQ(pc::getPixel(16, 12), 1);
    EXPECT_EQ(pc::getPixel(17, 12), 0);
}

TEST_F(GraphicsTest, TextUsesTheFontAndAdvancesThePosition) {
    open(pc::svga256Driver, 2);
    pc::setColour(14);
    pc::moveTo(40, 40);
    pc::outText("Hi");
    pc::outText("!");
    // The second call continues where the first stopped: 40 + 3 characters * 8 pixels = 64.
    EXPECT_EQ(pc::getX(), 64);
    EXPECT_EQ(readText(40, 40, 3), "Hi!");
    pc::setColour(3);
    pc::outTextXY(635, 100, "W");  // cut at the screen's edge
    EXPECT_EQ(pc::getPixel(636, 100), 3);
}

TEST_F(GraphicsTest, FontHasADistinctGlyphForEveryPrintableCharacter) {
    std::set<std::vector<uint8_t>> seen;
    // Space is left out because its glyph must be blank, which is checked after the loop. A glyph
    // is 8 bytes, one per row.
    for (int c = 0x21; c < 0x7F; ++c) {
        const uint8_t* g = pc::fontGlyph(uint8_t(c));
        std::vector<uint8_t> rows(g, g + 8);
        EXPECT_NE(rows, std::vector<uint8_t>(8, 0)) << char(c);
        EXPECT_TRUE(seen.insert(rows).second) << "same glyph twice: " << char(c);
    }
    EXPECT_EQ(std::vector<uint8_t>(pc::fontGlyph(' '), pc::fontGlyph(' ') + 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(std::vector<uint8_t>(pc::fontGlyph(0xDB), pc::fontGlyph(0xDB) + 8), std::vector<uint8_t>(8, 0xFF));
}

TEST_F(GraphicsTest, DacPortsAutoIncrement) {
    open(pc::svga256Driver, 2);
    // Port 0x3C8 sets the entry to write and 0x3C7 the one to read. After three bytes through
    // 0x3C9 the index moves on, so the last three values land in entry 201.
    pc::outportb(0x3C8, 200);
    for (uint8_t v : {1, 2, 3, 4, 5, 70}) pc::outportb(0x3C9, v);  // 70 keeps its low 6 bits
    pc::outportb(0x3C7, 200);
    std::vector<uint8_t> back;
    for (int i = 0; i < 6; ++i) back.push_back(pc::inportb(0x3C9));
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    uint8_t rgb[3];
    pc::getDacEntry(201, rgb);
    EXPECT_EQ(rgb[2], 6);
}

TEST_F(GraphicsTest, RetraceRisesOncePerLookAtMost) {
    open(pc::svga256Driver, 2);
    // Looking again and again at one moment shows at most one rising edge;
    // looking once a tick (a program that sleeps between looks) sees edges.
    int rises = 0;
    // Starting from false counts a first look that falls within the retrace as a rise, which the
    // limit of one allows for.
    bool last = false;
    for (int i = 0; i < 50; ++i) {
        bool now = pc::inportb(0x3DA) & 0x08;
        rises += now && !last;
        last = now;
    }
    EXPECT_LE(rises, 1);
    rises = 0;
    for (int i = 0; i < 40; ++i) {
        pc::advanceSimulatedTicks(1);
        bool now = pc::inportb(0x3DA) & 0x08;
        rises += now && !last;
        last = now;
    }
    // A rise needs a low look before it, so 40 looks can show 20 at most.
    EXPECT_GE(rises, 15);
}

TEST_F(GraphicsTest, CardModesFromTheSetting) {
    // The complaints about bad entries are captured only after this call, so they have to come
    // from the first query of the list, not from setting it. Blanks around an entry are allowed,
    // and 24 is not an accepted colour count.
    pc::setCardModes("800x600x256, junk ,640x480x24,1024x768x16");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(pc::cardOffers(800, 600, 256));
    EXPECT_TRUE(pc::cardOffers(1024, 768, 16));
    EXPECT_FALSE(pc::cardOffers(640, 480, 256));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("junk"), std::string::npos);
    EXPECT_NE(out.find("640x480x24"), std::string::npos);
    // Mode 2 needs 640x480 in 256 colours, which the list lacks. The refusal must leave the text
    // mode in place.
    EXPECT_EQ(pc::initGraph(pc::registerDriver(pc::svga256Driver), 2), pc::grNotDetected);
    EXPECT_EQ(pc::biosVideoMode(), 3);
    pc::setCardModes("none");
    EXPECT_FALSE(pc::cardOffers(640, 480, 16));
    // An empty list is not the same as "none": it lifts the restriction, and so also leaves the
    // card usable for later tests.
    pc::setCardModes("");
    EXPECT_TRUE(pc::cardOffers(1280, 1024, 256));
}

TEST_F(GraphicsTest, BiosReportsTheVideoMode) {
    auto mode = [] {
        pc::Regs r;
        r.ax = 0x0F00;
        pc::int86(0x10, r);
        return r.al();
    };
    pc::setTextMode(3);
    EXPECT_EQ(mode(), 3);
    open(pc::svga16Driver, 5);
    EXPECT_EQ(pc::getMaxX(), 1023);
    EXPECT_EQ(pc::getMaxColour(), 15);
    uint8_t graphics = mode();
    // 2, 3 and 7 are text modes, so a program asking the BIOS must not get one of them while
    // graphics are on.
    EXPECT_TRUE(graphics != 2 && graphics != 3 && graphics != 7);
    pc::closeGraph();
    EXPECT_EQ(mode(), 3);
    EXPECT_EQ(pc::initGraph(pc::registerDriver(pc::svga16Driver), 6), pc::grInvalidMode);
    // A driver without a mode table is refused when it is registered, before any mode is tried.
    EXPECT_EQ(pc::registerDriver(pc::GraphicsDriver{"EGAVGA", nullptr, 0}), pc::grInvalidDriver);
}

}  // namespace
