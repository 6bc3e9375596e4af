// Display set-up and shut-down, the screen device, the idle animation and
// the snapshots.
#include "screen/picture_area.h"
#include "screen/screen.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/settings.h"
#include "pc/graphics.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "screen/screen_device.h"
#include "screen/status_panel.h"
#include "serial/comm.h"
#include "serial/timing.h"

namespace pixvane {

// Owned here: setUpGraphics creates it, and a second set-up or shutDownGraphics deletes it, after
// the viewer that was given the pointer has been removed.
ScreenDevice* screenDevice = nullptr;
ScreenSetup screenSetup;

namespace {

int savedTextMode = 3;

// Animation progress: the next row's top, and which range rotates next.
struct Animation {
    // Screen line of the next tile row. Cases 1 and 2 of animationStep set it, and tileRow moves
    // it down.
    int rowY = 0;
    bool rotateSecond = false;
    bool lastRetrace = false;
    // Indexed by the colour number itself; the animation fills and rotates only entries 32 to 223.
    uint8_t palette[256][3] = {};
};
Animation animation;

// BIOS video function 0Fh returns the current mode in AL; 2, 3 and 7 are the 80-column text modes.
bool inTextMode() {
    pc::Regs r;
    r.ax = 0x0F00;
    pc::int86(0x10, r);
    return r.al() == 2 || r.al() == 3 || r.al() == 7;
}

// Tries `mode` and each lower one down to `lowest`; true when one is up.
bool openDriver(const pc::GraphicsDriver& driver, int mode, int lowest) {
    // Success is judged by whether the BIOS has left text mode, not by the graphics library's
    // result. With mode 3 and lowest 1 the tries are 3, 2, 1; a mode already at or below `lowest`
    // gets a single try.
    int number = pc::registerDriver(driver);
    for (;;) {
        pc::initGraph(number, mode);
        pc::graphResult();
        if (!inTextMode()) {
            pc::putPixel(pc::getMaxX(), pc::getMaxY(), 0);
            return true;
        }
        if (mode <= lowest) return false;
        --mode;
    }
}

const uint8_t kGrey16[16] = {0, 28, 20, 56, 33, 30, 39, 42, 22, 40, 44, 48, 52, 36, 60, 63};

void loadPalette() {
    uint8_t rgb[256 * 3];
    if (screenSetup.fullColour) {
        // Only colours 5 and 13 change here; the other fourteen are read back and written again as
        // they were.
        screenDevice->getPalette(rgb, 0, 16);
        const uint8_t blue5[3] = {0, 0, 48}, blue13[3] = {0, 0, 59};
        std::memcpy(rgb + 5 * 3, blue5, 3);
        std::memcpy(rgb + 13 * 3, blue13, 3);
        screenDevice->setPalette(rgb, 0, 16);
        return;
    }
    // Colour i is pointed at DAC entry i, because the usual EGA mapping sends some of the 16
    // colours to other entries and the greys written below would miss them.
    for (int i = 0; i < 16; ++i) pc::setEgaPalette(i, i);
    std::memset(rgb, 0, sizeof rgb);
    for (int i = 0; i < 16; ++i) std::memset(rgb + 3 * i, kGrey16[i], 3);
    // Entries 16 to 79 form a ramp of all 64 grey levels; 80 to 255 stay black from the clearing
    // above.
    for (int k = 0; k < 64; ++k) std::memset(rgb + 3 * (16 + k), k, 3);
    screenDevice->setPalette(rgb, 0, 256);  // cut to 16 entries on a 16-colour screen
}

// ---------------------------------------------------------------- animation
void animationPalette() {
    // Entries 32 to 95 run from green to red and 96 to 159 back to green. The ends of this loop of
    // 128 colours match, so rotating it shows no jump. The blues in 160 to 223 rise from 32 to 63
    // and fall back in the same way.
    for (int k = 0; k < 64; ++k) {
        uint8_t* a = animation.palette[32 + k];
        a[0] = uint8_t(k), a[1] = uint8_t(63 - k), a[2] = 0;
        uint8_t* b = animation.palette[96 + k];
        b[0] = uint8_t(63 - k), b[1] = uint8_t(k), b[2] = 0;
    }
    for (int k = 0; k < 32; ++k) {
        uint8_t* a = animation.palette[160 + k];
        a[0] = a[1] = 0, a[2] = uint8_t(32 + k);
        uint8_t* b = animation.palette[192 + k];
        b[0] = b[1] = 0, b[2] = uint8_t(63 - k);
    }
    screenDevice->setPalette(&animation.palette[32][0], 32, 192);
}

// One row of tile copies; false when the row would start below the area.
bool tileRow(const RunLengthImage& tile, int left, int stepX, int stepY) {
    // A margin of 20 pixels stays free at the right and bottom. With an area at x = 100, 400 wide,
    // left 20 and step 150, tiles start at 120, 270 and 420, and the last is cut at 480. A row
    // that starts inside the bottom margin draws nothing but still counts as a step.
    PictureRect area = screenPictureArea();
    if (animation.rowY >= area.y + area.height) return false;
    int rightLimit = area.x + area.width - 20, lowerLimit = area.y + area.height - 20;
    for (int x = area.x + left; x < rightLimit; x += stepX)
        drawRunLengthImage(tile.data, tile.size, x, animation.rowY, tile.height, rightLimit, lowerLimit, 0);
    animation.rowY += stepY;
    return true;
}

// Moves each colour up one entry and the last one round to `first`, then sends the whole range to
// the card. The ranges overlap, hence memmove.
void rotate(int first, int last) {
    uint8_t keep[3];
    std::memcpy(keep, animation.palette[last], 3);
    std::memmove(animation.palette[first + 1], animation.palette[first], size_t(last - first) * 3);
    std::memcpy(animation.palette[first], keep, 3);
    screenDevice->setPalette(&animation.palette[first][0], first, last - first + 1);
}

// Bit 3 of port 3DAh is set during vertical retrace. Acting only when it goes from clear to set
// gives at most one step per retrace, however often the idle loop calls, and starts palette writes
// while the beam is off the picture.
void animationStep() {
    bool retrace = pc::inportb(0x3DA) & 0x08;
    bool rising = retrace && !animation.lastRetrace;
    animation.lastRetrace = retrace;
    if (!rising) return;
    PictureRect area = screenPictureArea();
    switch (screenSetup.animationState) {
    case 1:
        animationPalette();
        animation.rowY = area.y + 20;
        screenSetup.animationState = 2;
        break;
    case 2:
        if (!tileRow(firstTileImage(), 20, 150, 95)) {
            animation.rowY = area.y + 78;
            screenSetup.animationState = 3;
        }
        break;
    case 3:
        if (!tileRow(secondTileImage(), 70, 150, 96)) screenSetup.animationState = 4;
        break;
    default:
        // The two ranges take turns, so each one moves on every second retrace and a single step
        // writes 64 or 128 entries, not all 192.
        if (animation.rotateSecond) rotate(160, 223);
        else rotate(32, 159);
        animation.rotateSecond = !animation.rotateSecond;
        break;
    }
}

}  // namespace

// ---------------------------------------------------------------- device
ScreenDevice::ScreenDevice() { std::memset(image_, 0, sizeof image_); }

int ScreenDevice::width() { return pc::getMaxX() + 1; }
int ScreenDevice::height() { return pc::getMaxY() + 1; }
int ScreenDevice::colourCount() { return pc::getMaxColour() + 1; }

// Cuts the row at the right edge; the part of `buffer` past the cut is left as it was.
void ScreenDevice::getRow(int x, int y, uint8_t* buffer, int n) {
    if (x + n > width()) n = width() - x;
    if (n <= 0) return;
    if (colourCount() == 16) {
        for (int i = 0; i < n; ++i) buffer[i] = uint8_t(pc::getPixel(x + i, y));
        return;
    }
    n = std::min(n, 4098);
    // The library puts a four-byte size header before the pixels, which the copy below skips.
    pc::getImage(x, y, x + n - 1, y, image_);
    std::memcpy(buffer, image_ + 4, size_t(n));
}

void ScreenDevice::putRow(int x, int y, const uint8_t* pixels, int n) {
    if (x + n > width()) n = width() - x;
    if (n <= 0) return;
    uint16_t header[2] = {uint16_t(n - 1), 0};
    if (colourCount() == 16) {
        int planeBytes = (n + 7) / 8;
        n = std::min(n, 4098 / 4 * 8);
        std::memset(image_ + 4, 0, size_t(4) * planeBytes);
        // The planes follow one another, highest colour bit first, with the leftmost pixel in a
        // byte's top bit. With n = 10 a plane takes 2 bytes, so pixel 9 in colour 5 sets bit 0x40
        // in image_[7] and image_[11]. Bits are only ORed in, which is why the pixel bytes are
        // cleared first.
        for (int i = 0; i < n; ++i)
            for (int plane = 0; plane < 4; ++plane)
                if (pixels[i] & (8 >> plane)) image_[4 + plane * planeBytes + i / 8] |= uint8_t(0x80 >> (i % 8));
    } else {
        n = std::min(n, 4098);
        std::memcpy(image_ + 4, pixels, size_t(n));
    }
    // n may have been cut since the header was built, so the width is set again.
    header[0] = uint16_t(n - 1);
    std::memcpy(image_, header, sizeof header);
    pc::putImage(x, y, image_, pc::copyPut);
}

void ScreenDevice::setPalette(const uint8_t* rgb, int first, int count) {
    if (first < 0) return;
    count = std::min(count, colourCount() - first);
    for (int i = 0; i < count; ++i) {
        // Port 3C8h selects the entry to write; 3C9h then takes red, green and blue in that order.
        pc::outportb(0x3C8, uint8_t(first + i));
        pc::outportb(0x3C9, rgb[3 * i]);
        pc::outportb(0x3C9, rgb[3 * i + 1]);
        pc::outportb(0x3C9, rgb[3 * i + 2]);
    }
}

void ScreenDevice::getPalette(uint8_t* rgb, int first, int count) {
    if (count <= 0 || first < 0) return;
    // Cleared before the count is cut, so entries the screen does not have come back black: asking
    // for 256 on a 16-colour screen gives 16 real ones and 240 zeros.
    std::memset(rgb, 0, size_t(count) * 3);
    count = std::min(count, colourCount() - first);
    for (int i = 0; i < count; ++i) {
        pc::outportb(0x3C7, uint8_t(first + i));
        rgb[3 * i] = pc::inportb(0x3C9);
        rgb[3 * i + 1] = pc::inportb(0x3C9);
        rgb[3 * i + 2] = pc::inportb(0x3C9);
    }
}

// ---------------------------------------------------------------- set-up
void fillBackground(int left, int top, int right, int bottom) {
    pc::setFillPattern(screenSetup.pattern, 1);
    pc::bar(left, top, right, bottom);
}

void resetStatusPanel();  // status_panel.cpp

namespace {

// The file the next numbered snapshot is for, and the percentages of it
// (PIXVANE_SNAPSHOT_AT) already written.
struct ProgressShots {
    // The last file number given to snapshotScreen; the file now in transfer is taken to be the
    // next one.
    int lastFile = 0;
    int shotsFile = 0;
    // How many marks, from the front of the list, are dealt with for shotsFile.
    size_t taken = 0;
};
ProgressShots progressShots;

}  // namespace

int setUpGraphics() {
    if (screenDevice) {  // set up twice: let go of the first screen's objects
        screenDestroyViewer();
        delete screenDevice;
        screenDevice = nullptr;
        pc::closeGraph();
    }
    savedTextMode = pc::currentTextMode();
    // openDriver recognises a failed mode by the screen still being in text, so the tries must
    // start from a text mode.
    pc::setTextMode(3);
    bool up = false;
    if (settings.fullColour) {
        up = openDriver(pc::svga256Driver, settings.svga256Mode, 1);
        if (!up) {
            pc::setTextMode(savedTextMode);
            pc::setTextMode(3);
        }
    }
    if (!up) {
        // The settings themselves are changed, so code that reads them later also sees a
        // grey-scale screen.
        settings.fullColour = false;
        settings.greyScale = true;
        up = openDriver(pc::svga16Driver, settings.svga16Mode, 3);
    }
    if (!up) {
        pc::setTextMode(3);
        pc::consoleWrite(msg(Msg::NoGraphicMode));
        pc::consoleWrite("\n");
        // screenDevice is still null here, which makes a later shutDownGraphics do nothing.
        return 0;
    }
    pc::setViewport(0, 0, pc::getMaxX(), pc::getMaxY(), true);
    screenDevice = new ScreenDevice;
    // A second set-up must not inherit the shown-picture flag or a half-finished animation.
    // loadPalette needs both the device and fullColour, so it comes after them.
    screenSetup = ScreenSetup{};
    screenSetup.fullColour = screenDevice->colourCount() == 256 && !settings.greyScale;
    animation = Animation{};
    loadPalette();

    std::minstd_rand random(pc::biosTickCount() + 1);
    // Kept in screenSetup because later background repairs must use the same pattern to join up
    // with what is already drawn.
    for (uint8_t& row : screenSetup.pattern) row = uint8_t(random() % 256);
    fillBackground(0, 0, screenDevice->width() - 1, screenDevice->height() - 1);
    RunLengthImage logo = logoImage();
    drawRunLengthImage(logo.data, logo.size, 5, 10, 65, 5 + 125, 10 + 65, 1);

    // The viewer has to exist before showPicture below, which asks it where the picture frame
    // goes.
    screenCreateViewer(screenDevice, screenSetup.fullColour);
    int h = screenDevice->height();
    // Settled before drawLayout, because the widths of the panel's boxes and bars depend on it.
    screenSetup.largeLayout = h == 600 || h == 768;
    resetStatusPanel();
    progressShots = {};
    drawLayout();
    // Zero sizes draw the empty frame only and leave pictureShown false, so the idle animation can
    // run.
    showPicture(0, 0, 0);
    pc::serviceDisplay();
    return 1;
}

void shutDownGraphics() {
    if (!screenDevice) return;
    // Must come before closeGraph: snapshotScreen writes nothing once graphics are closed.
    snapshotScreen(0);
    screenDestroyViewer();
    delete screenDevice;
    screenDevice = nullptr;
    pc::closeGraph();
    pc::setTextMode(savedTextMode);
}

void idleStep(int idleFlag) {
    if (idleFlag && screenDevice && screenSetup.fullColour && !screenSetup.pictureShown) animationStep();
    pc::serviceDisplay();
    // The keyboard look of the abort check (idle flag off) never gives the
    // slice away: the engine is about to answer the line.
    if (!idleFlag || !multitaskerVersion()) return;
    // The line may be closed (the view command): then nothing waits on it.
    // Bytes waiting to be sent do not keep the slice: a sender that waits
    // for ring space waits for the line, and the release sleeps only until
    // the line can take more (it never sleeps while bytes move).
    unsigned received = line.open ? rxAvailable() : 0;
    // A closed line counts as 0 bytes, so the slice is given up; with 8 or more bytes waiting it
    // is kept so they can be read.
    if (received < 8) releaseTimeSlice();
}

namespace {

// Only the first %d is replaced, and a path without one is used as it stands. A failure is
// reported on the console and the program carries on.
void writeSnapshot(std::string path, const std::string& number) {
    size_t marker = path.find("%d");
    if (marker != std::string::npos) path.replace(marker, 2, number);
    std::string error;
    if (!pc::writeScreenSnapshot(path, error))
        pc::consolePrintf("Cannot write the snapshot %s: %s\n", path.c_str(), error.c_str());
}

}  // namespace

void snapshotScreen(int fileNumber) {
    std::string path = pc::settings().snapshot;
    // Noted before the checks below, so the numbering stays right even when no picture is written.
    if (fileNumber > 0) progressShots.lastFile = fileNumber;
    if (path.empty() || !pc::graphicsOpen()) return;
    // Without %d every file would overwrite the same picture, so only the end-of-program one is
    // written.
    if (path.find("%d") == std::string::npos && fileNumber != 0) return;
    writeSnapshot(path, std::to_string(fileNumber));
}

void snapshotProgress(int32_t done, int32_t size) {
    const pc::Settings& s = pc::settings();
    if (s.snapshotAt.empty() || size <= 0 || s.snapshot.find("%d") == std::string::npos || !pc::graphicsOpen())
        return;
    int file = progressShots.lastFile + 1;
    // A new file starts again at the first mark; further calls for the same file keep the count,
    // so no mark is written twice.
    if (progressShots.shotsFile != file) progressShots = {progressShots.lastFile, file, 0};
    // One picture for the highest mark passed: a resumed file starts past
    // some of them at once.
    size_t reached = progressShots.taken;
    while (reached < s.snapshotAt.size() && int64_t(done) * 100 >= int64_t(size) * s.snapshotAt[reached]) ++reached;
    // With marks 25, 50 and 75 and a first call at 600 of 1000 bytes, `reached` becomes 2 and only
    // the 50 picture is written. The marks must be in rising order, since the loop stops at the
    // first one not reached. The products are 64-bit because done * 100 passes 32 bits at about 21
    // MB.
    if (reached == progressShots.taken) return;
    progressShots.taken = reached;
    writeSnapshot(s.snapshot, std::to_string(file) + "-" + std::to_string(s.snapshotAt[reached - 1]));
}

}  // namespace pixvane
