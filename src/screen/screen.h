// Graphics set-up, shut-down and the idle step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixvane {

class ScreenDevice;
class FittedGifView;

extern ScreenDevice* screenDevice;   // null before set-up
int setUpGraphics();                 // 1 ready, 0 no mode (Msg::NoGraphicMode printed)
void shutDownGraphics();
void idleStep(int idleFlag);
// Writes the PIXVANE_SNAPSHOT picture for file number n (the %d form);
// n = 0 is the end-of-program snapshot.
void snapshotScreen(int fileNumber);
// During a transfer, `done` of `size` bytes: writes the snapshots that
// PIXVANE_SNAPSHOT_AT asks for at fractions of the file, the %d of the path
// becoming FILE-PERCENT (shot%d.png: shot1-25.png, shot1-50.png, ...).
void snapshotProgress(int32_t done, int32_t size);

// ---------------------------------------------------------------- shared
// What the set-up decided, for the status panel and tests.
struct ScreenSetup {
    bool fullColour = false;     // 256 colours and no grey scale
    bool largeLayout = false;    // 600- or 768-line screen
    uint8_t pattern[8] = {};     // background fill pattern
    bool pictureShown = false;   // a picture was framed: the idle animation stays off
    int animationState = 1;      // 1 palette, 2 first tiles, 3 second tiles, 4 rotation
};
extern ScreenSetup screenSetup;

// The screen background (the pattern in blue on black) over a rectangle.
void fillBackground(int left, int top, int right, int bottom);

// Draws a run-length image with its top left at (x, y): rows top first; in
// a row 0xFE ends it, 0xFF n c is n pixels of colour c, any other byte one
// pixel. Pixels of `transparent` are skipped; nothing is drawn at or right
// of `rightLimit` or at or below `lowerLimit`, and at most `rows` rows.
void drawRunLengthImage(const uint8_t* image, size_t size, int x, int y, int rows,
                        int rightLimit, int lowerLimit, int transparent);

// The built-in images: the logo (125 x 65, transparent colour 1) and the
// two idle-animation tiles (100 x 50 and 100 x 25, transparent colour 0).
struct RunLengthImage {
    const uint8_t* data;
    size_t size;
    int width, height;
};
RunLengthImage logoImage();
RunLengthImage firstTileImage();
RunLengthImage secondTileImage();

}  // namespace pixvane
