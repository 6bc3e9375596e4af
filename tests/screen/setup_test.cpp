// Display set-up: the mode choice and its fall-backs, the palettes, the
// screen device's rows and palette, the idle animation, the snapshots.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/png_snapshot.h"
#include "gif/viewer.h"
#include "screen/status_panel.h"
#include "support/screen_fixture.h"

using namespace pixvane;

namespace {

// The first five fields go in, card as a list of width x height x colours and the rest copied to
// settings. The last four are what the display must report once set-up is done, which differs from
// the mode asked for wherever the card lacks it.
struct ModeCase {
    const char* card;
    bool colours256;
    uint16_t mode256, mode16;
    bool greyOption;
    int width, height, colours;
    bool fullColourDisplay;
};

class ModeChoice : public ScreenTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeChoice, PicksTheModeOrTheNextLowerOne) {
    const ModeCase& c = GetParam();
    settings.fullColour = c.colours256;
    settings.svga256Mode = c.mode256;
    settings.svga16Mode = c.mode16;
    settings.greyScale = c.greyOption;
    up(c.card);
    EXPECT_EQ(pc::screenWidth(), c.width);
    EXPECT_EQ(pc::screenHeight(), c.height);
    EXPECT_EQ(screenDevice->colourCount(), c.colours);
    EXPECT_EQ(screenSetup.fullColour, c.fullColourDisplay);
    // Set-up writes this setting back. The 640x480x16 row goes in with greyOption false and comes
    // out grey, because a 16-colour display is shown in greys, so the check compares with the
    // result and not with c.greyOption.
    EXPECT_EQ(settings.greyScale, !c.fullColourDisplay);
    // The large layout belongs to the 800x600 and 1024x768 modes; 640x480 and 640x400 must get the
    // small one.
    EXPECT_EQ(screenSetup.largeLayout, c.height == 600 || c.height == 768);
    // BIOS mode 3 is the 80x25 colour text mode, so still being in it would mean that no graphics
    // mode was set.
    EXPECT_NE(pc::biosVideoMode(), 3);
    EXPECT_NE(fittedView, nullptr);
}

// With 256 colours, mode 2 asks for 640x480 and 4 for 1024x768; with 16 colours, 3 asks for
// 640x480 and 5 for 1024x768. The last row asks for 5 on a card that has only 640x480, so the
// search for a lower mode also works within 16 colours.
INSTANTIATE_TEST_SUITE_P(
    Cards, ModeChoice,
    ::testing::Values(
        ModeCase{"", true, 2, 3, false, 640, 480, 256, true},
        ModeCase{"", true, 4, 3, false, 1024, 768, 256, true},
        ModeCase{"", true, 2, 3, true, 640, 480, 256, false},               // -m
        ModeCase{"", false, 2, 5, false, 1024, 768, 16, false},
        // No 1024x768 in 256 colours: the next lower mode.
        ModeCase{"800x600x256,640x480x256,1024x768x16", true, 4, 5, false, 800, 600, 256, true},
        ModeCase{"640x400x256", true, 2, 3, false, 640, 400, 256, true},
        // 256 colours stop at mode 1 (320x200 is never tried); 16 colours in grey.
        ModeCase{"320x200x256,640x480x16", true, 2, 3, false, 640, 480, 16, false},
        ModeCase{"640x480x16", false, 2, 5, false, 640, 480, 16, false}));

// The second card does have modes, but none that set-up accepts: from the default 640x480 it does
// not go up to 800x600, and 320x200 in 16 colours is no fall-back either.
TEST_F(ScreenTest, NoModeLeavesTextModeWithTheMessage) {
    for (const char* card : {"none", "800x600x256,320x200x16"}) {
        SCOPED_TRACE(card);
        pc::setCardModes(card);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(setUpGraphics(), 0);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Cannot switch to graphic mode. Program aborted."), std::string::npos);
        EXPECT_EQ(pc::biosVideoMode(), 3);
        EXPECT_EQ(screenDevice, nullptr);
        // A set-up can change the settings, greyScale for one, so the next card has to start again
        // from the defaults.
        resetSettings();
    }
}

TEST_F(ScreenTest, ShutDownRestoresTheTextModeOfTheStart) {
    // Mode 7 differs from the usual 3, so a shut-down that simply set mode 3 would fail here.
    pc::setTextMode(7);
    up();
    shutDownGraphics();
    EXPECT_EQ(pc::biosVideoMode(), 7);
    EXPECT_EQ(fittedView, nullptr);
    EXPECT_EQ(screenDevice, nullptr);
}

// ---------------------------------------------------------------- palettes
TEST_F(ScreenTest, FullColourKeepsTheStandardColoursButTwoBlues) {
    up();
    std::vector<uint8_t> p = dacEntries(0, 16);
    // Each entry is red, green and blue in the DAC's 6-bit range of 0 to 63. Only 5 and 13 leave
    // the standard set: its two magentas, 42,0,42 and 63,21,63, give way to the blues 0,0,48 and
    // 0,0,59.
    const uint8_t expected[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                     {42, 0, 0},   {0, 0, 48},   {42, 21, 0},  {42, 42, 42},
                                     {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                     {63, 21, 21}, {0, 0, 59},   {63, 63, 21}, {63, 63, 63}};
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(p[size_t(i) * 3 + k], expected[i][k]) << "entry " << i;
    // What the screen shows: 6-bit 59 becomes 8-bit 239.
    pc::putPixel(0, 0, 13);
    // A 6-bit value is widened by repeating its top bits at the bottom: 59 * 4 + 59 / 16 is 236 +
    // 3 = 239, and 63 becomes a full 255.
    std::vector<uint8_t> rgb = pc::screenRgb();
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[2], 239);
}

TEST_F(ScreenTest, GreyPalettes) {
    // Indexed by colour number, and not a rising ramp: entry 3 is 56 but entry 4 only 33. Sorting
    // the table would change how the standard colours look in grey.
    const uint8_t grey16[16] = {0, 28, 20, 56, 33, 30, 39, 42, 22, 40, 44, 48, 52, 36, 60, 63};
    for (bool colours256 : {true, false}) {
        SCOPED_TRACE(colours256 ? "256 colours, -m" : "16 colours");
        resetSettings();
        settings.fullColour = colours256;
        settings.greyScale = true;
        up();
        std::vector<uint8_t> p = dacEntries(0, 256);
        for (int i = 0; i < 16; ++i) {
            // In 16-colour modes a pixel passes through these registers before it reaches the DAC.
            // They must map each number to itself, or pixel 3 would not show DAC entry 3.
            EXPECT_EQ(pc::egaPalette(i), i);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(p[size_t(i) * 3 + k], grey16[i]) << "entry " << i;
        }
        if (colours256) {
            // Entries 16 to 79 are a ramp of all 64 grey levels, so entry 40 holds 40 - 16 = 24,
            // the value the device has to report further down.
            for (int k = 0; k < 64; ++k) EXPECT_EQ(p[size_t(16 + k) * 3 + 1], k);
            for (int i = 80; i < 256; ++i) EXPECT_EQ(p[size_t(i) * 3], 0);
        }
        // The device reports entries a 16-colour screen lacks as black.
        uint8_t rgb[256 * 3];
        // The filler is neither 0 nor a 6-bit value, so a 0 read back proves that getPalette wrote
        // the entry itself and did not just skip it.
        std::memset(rgb, 0x55, sizeof rgb);
        screenDevice->getPalette(rgb, 0, 256);
        EXPECT_EQ(rgb[3 * 15], 63);
        EXPECT_EQ(rgb[3 * 200], 0);
        // Entry 40 lies in the ramp with 256 colours but beyond the last entry with 16, where it
        // must read as black.
        EXPECT_EQ(rgb[3 * 40], colours256 ? 24 : 0);
        pc::putPixel(0, 0, 3);
        // Pixel 3 has grey level 56, which widens to 224 + 3 = 227.
        EXPECT_EQ(pc::screenRgb()[0], (56 << 2) | (56 >> 4));
        shutDownGraphics();
    }
}

// ---------------------------------------------------------------- device
TEST_F(ScreenTest, DeviceRowsAreCutAtTheRightEdge) {
    for (bool colours256 : {true, false}) {
        SCOPED_TRACE(colours256 ? "256" : "16");
        resetSettings();
        settings.fullColour = colours256;
        up();
        int w = screenDevice->width();
        uint8_t row[20], back[20];
        // The values use the high four bits too, so the 16-colour round really tests the masking:
        // row[1] is 20 and must come back as 20 & 15 = 4.
        for (int i = 0; i < 20; ++i) row[i] = uint8_t(17 * i + 3);
        std::memset(back, 0xAA, sizeof back);
        int below = pc::getPixel(w - 10, 301);
        // Twenty pixels starting ten before the edge: on a 640-pixel screen only columns 630 to
        // 639 exist, so the second half of the row must be neither drawn nor read back.
        screenDevice->putRow(w - 10, 300, row, 20);
        screenDevice->getRow(w - 10, 300, back, 20);
        int mask = colours256 ? 0xFF : 0x0F;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(back[i], row[i] & mask) << i;
        for (int i = 10; i < 20; ++i) EXPECT_EQ(back[i], 0xAA) << "read past the edge " << i;
        EXPECT_EQ(pc::getPixel(w - 10, 301), below);
        // A row that starts at the first column past the edge, and one of length zero, must leave
        // the screen untouched; the version shows this without comparing pixels.
        uint64_t before = pc::screenVersion();
        screenDevice->putRow(w, 300, row, 5);
        screenDevice->putRow(10, 300, row, 0);
        EXPECT_EQ(pc::screenVersion(), before);
        shutDownGraphics();
    }
}

TEST_F(ScreenTest, DevicePaletteIsCutToTheModesEntries) {
    settings.fullColour = false;
    up();
    uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    screenDevice->setPalette(rgb, 15, 2);  // entry 16 does not exist here
    std::vector<uint8_t> p = dacEntries(15, 2);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[2], 3);
    // The DAC does have an entry 16 even in this mode, so it can be read directly; a red of 4
    // there would mean that the second colour was not cut off.
    EXPECT_NE(p[3], 4);
}

// ---------------------------------------------------------------- images
TEST_F(ScreenTest, RunLengthImageRunsTransparencyAndLimits) {
    up();
    // Colour 7 does not occur in the image, so wherever it is still found nothing was drawn.
    pc::setFillStyle(pc::solidFill, 7);
    pc::bar(0, 0, 40, 40);
    // Row 0: 1, three 5s, 2 (transparent), 6. Row 1: a run of 200 in colour 254.
    // Row 2: 9 9. Row 3 is never reached with rows = 3.
    const uint8_t image[] = {1, 0xFF, 3, 5, 2, 6, 0xFE, 0xFF, 200, 254, 0xFE, 9, 9, 0xFE, 4, 0xFE};
    drawRunLengthImage(image, sizeof image, 10, 10, 3, 15, 100, 2);
    const int row0[] = {1, 5, 5, 5, 7, 7, 7};  // position 14 is transparent, 15 is the limit
    for (int i = 0; i < 7; ++i) EXPECT_EQ(pc::getPixel(10 + i, 10), row0[i]) << i;
    // The run of 200 starts at column 10 and is cut at the limit of 15, so it fills columns 10 to
    // 14 only.
    EXPECT_EQ(pc::getPixel(14, 11), 254);
    EXPECT_EQ(pc::getPixel(15, 11), 7);
    EXPECT_EQ(pc::getPixel(11, 12), 9);
    EXPECT_EQ(pc::getPixel(10, 13), 7);
    // The lower limit stops it too.
    drawRunLengthImage(image, sizeof image, 20, 20, 4, 100, 21, 0);
    EXPECT_EQ(pc::getPixel(20, 20), 1);
    EXPECT_EQ(pc::getPixel(20, 21), 7);
}

TEST_F(ScreenTest, BuiltInImagesHaveTheirSizes) {
    for (RunLengthImage im : {logoImage(), firstTileImage(), secondTileImage()}) {
        int rows = 0, longest = 0, x = 0;
        // Measures the image by the same format: a run adds its count to the width and takes three
        // bytes, a single pixel takes one. A row counts only when its FE is met, so the data must
        // close the last row as well.
        for (size_t i = 0; i < im.size;) {
            if (im.data[i] == 0xFE) ++rows, longest = std::max(longest, x), x = 0, ++i;
            else if (im.data[i] == 0xFF) x += im.data[i + 1], i += 3;
            else ++x, ++i;
        }
        EXPECT_EQ(rows, im.height);
        EXPECT_EQ(longest, im.width);
    }
}

// ---------------------------------------------------------------- animation
TEST_F(ScreenTest, IdleAnimationRunsOnlyBeforeAPictureInFullColour) {
    up();
    PictureRect area = viewerPictureArea();
    // The bound turns an animation that never reaches state 4 into a failed assertion instead of
    // an endless loop.
    for (int i = 0; i < 400 && screenSetup.animationState < 4; ++i) idleStep(1);
    ASSERT_EQ(screenSetup.animationState, 4);
    // Tiles in the animated colours, 20 pixels in from the area's corner.
    int p = pc::getPixel(area.x + 20 + 50, area.y + 20 + 25);
    EXPECT_GE(p, 32);
    EXPECT_LE(p, 159);
    std::vector<uint8_t> before = dacEntries(32, 192);
    EXPECT_EQ(before[0], 0);
    EXPECT_EQ(before[1], 63);
    // Once the tiles stand, motion comes from turning the palette, so entries 32 to 223 are
    // compared here and not the pixels.
    for (int i = 0; i < 40; ++i) idleStep(1);
    std::vector<uint8_t> rotated = dacEntries(32, 192);
    EXPECT_NE(rotated, before);

    // Without the idle flag nothing moves; after a picture nothing either.
    for (int i = 0; i < 20; ++i) idleStep(0);
    EXPECT_EQ(dacEntries(32, 192), rotated);
    hub.currentPath[0] = 0;
    showPicture(64, 48, 16);
    EXPECT_TRUE(screenSetup.pictureShown);
    // The picture itself leaves entries 32 to 223 as they were, so the palette saved before it
    // still serves. Pixels are compared as well, since the earlier animation states also draw.
    std::vector<uint8_t> pixels = screenPixels();
    for (int i = 0; i < 40; ++i) idleStep(1);
    EXPECT_EQ(dacEntries(32, 192), rotated);
    EXPECT_EQ(screenPixels(), pixels);
}

// The idle step gives the time slice away on an idle look with few received
// bytes waiting, however many wait to be sent: a sender waiting for ring
// space waits for the line.
TEST_F(ScreenTest, IdleStepReleasesTheSliceOnlyWithLittleReceived) {
    struct Case {
        int idleFlag;
        uint16_t received, toSend;
        bool released;
    };
    // The limit lies between 7 and 8 received bytes. The transmit count must make no difference:
    // 2048 waiting to be sent still releases with nothing received and still does not with 8.
    const Case cases[] = {
        {1, 7, 7, true},
        {0, 0, 0, false},   // the abort check's keyboard look
        {1, 8, 0, false},
        {1, 0, 2048, true},  // a full transmit ring
        {1, 8, 2048, false},
    };
    CommDriver saved = comm;
    // An empty poll keeps the driver from changing the ring counts that each case sets.
    comm.poll = [] {};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flag " << c.idleFlag << " rx " << c.received << " tx " << c.toSend);
        line.open = true;
        line.rx.count = c.received;
        line.tx.count = c.toSend;
        // The counter runs on across cases, so only its growth during this one step is compared.
        uint64_t before = pc::sliceStats().releases;
        idleStep(c.idleFlag);
        EXPECT_EQ(pc::sliceStats().releases - before, c.released ? 1u : 0u);
    }
    // comm and line are shared with other tests. The loop uses EXPECT and not ASSERT, so a failing
    // case still gets here and puts them back.
    comm = saved;
    line.open = false;
    line.rx.count = line.tx.count = 0;
}

TEST_F(ScreenTest, GreyScreensHaveNoIdleAnimation) {
    settings.greyScale = true;
    up();
    uint64_t version = pc::screenVersion();
    for (int i = 0; i < 100; ++i) idleStep(1);
    EXPECT_EQ(pc::screenVersion(), version);
}

TEST_F(ScreenTest, BackgroundPatternDependsOnTheTimeOfDay) {
    up();
    std::vector<uint8_t> first(screenSetup.pattern, screenSetup.pattern + 8);
    // The top bit of the pattern's first byte is the leftmost pixel; set bits are drawn in colour
    // 1, clear ones in 0.
    EXPECT_EQ(pc::getPixel(0, 0), (first[0] & 0x80) ? 1 : 0);
    shutDownGraphics();
    // Starting again at 1000 must give the first pattern, so this value has to agree with the
    // start the fixture makes; 54321 must give another.
    boot(1000);
    up();
    EXPECT_EQ(std::vector<uint8_t>(screenSetup.pattern, screenSetup.pattern + 8), first);
    shutDownGraphics();
    boot(54321);
    up();
    EXPECT_NE(std::vector<uint8_t>(screenSetup.pattern, screenSetup.pattern + 8), first);
}

// ---------------------------------------------------------------- snapshots
class SnapshotTest : public ScreenTest {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        ScreenTest::SetUp();
        // Process number and test name keep tests that run at the same time out of each other's
        // files.
        dir = std::filesystem::temp_directory_path() /
              ("pixvane-snap-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    // The base goes first because shutting down a display writes a snapshot, and a display still
    // open at that point needs the directory to exist.
    void TearDown() override {
        ScreenTest::TearDown();
        std::filesystem::remove_all(dir);
    }
    void bootWithSnapshot(const std::string& name) {
        // The path is set before the boot, so it is already in place when the program's set-up
        // runs.
        setenv("PIXVANE_SNAPSHOT", (dir / name).c_str(), 1);
        boot(1000);
        resetSettings();
    }
};

// The %d in the path takes the number of the shot: snapshotScreen(1) writes shot1.png, and the
// shut-down writes shot0.png.
TEST_F(SnapshotTest, NumberedAfterEachFileAndAtTheEnd) {
    bootWithSnapshot("shot%d.png");
    settings.svga256Mode = 3;
    up();
    pc::setFillStyle(pc::solidFill, 13);
    pc::bar(700, 500, 709, 509);
    snapshotScreen(1);
    // The same bar changes colour between the two shots, so each file shows the moment at which it
    // was taken.
    pc::setFillStyle(pc::solidFill, 14);
    pc::bar(700, 500, 709, 509);
    shutDownGraphics();
    Png first = readPng((dir / "shot1.png").string());
    Png last = readPng((dir / "shot0.png").string());
    ASSERT_EQ(first.width, 800);
    ASSERT_EQ(first.height, 600);
    ASSERT_EQ(last.width, 800);
    // Three bytes a pixel, row by row: (705, 505) lies inside the bar and starts at byte (505 *
    // 800 + 705) * 3 = 1214115.
    const uint8_t* p = &first.rgb[(size_t(505) * 800 + 705) * 3];
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 239);
    const uint8_t* q = &last.rgb[(size_t(505) * 800 + 705) * 3];
    // Colour 14 is 63, 63, 21 in the DAC, which widens to 255, 255 and 84 + 1 = 85.
    EXPECT_EQ(q[0], 255);
    EXPECT_EQ(q[1], 255);
    EXPECT_EQ(q[2], 85);
    // The PNG is the screen as the card shows it.
    up();
    EXPECT_EQ(readPng((dir / "shot0.png").string()).rgb.size(), size_t(800) * 600 * 3);
}

// Without a %d there is no name for a numbered shot, so snapshotScreen(1) writes nothing and the
// one file comes from the shut-down.
TEST_F(SnapshotTest, PlainPathOnlyAtTheEnd) {
    bootWithSnapshot("end.png");
    up();
    snapshotScreen(1);
    EXPECT_FALSE(std::filesystem::exists(dir / "end.png"));
    // Taken before the shut-down, which goes back to text mode and leaves no picture to compare
    // with.
    std::vector<uint8_t> shown = pc::screenRgb();
    shutDownGraphics();
    Png png = readPng((dir / "end.png").string());
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.height, 480);
    EXPECT_EQ(png.rgb, shown);
}

}  // namespace
