// The virtual graphics card and the small graphics library the screen code
// draws with: two SuperVGA drivers with their mode tables, an indexed
// framebuffer, a 256-entry DAC palette of 6-bit components, the EGA palette
// map of the 16-colour modes, and the text modes of the BIOS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// ---------------------------------------------------------------- drivers
struct GraphicsMode {
    int width, height, colours;
    const char* name;
    uint8_t biosMode;  // what int 10h fn 0Fh reports while the mode is up
};
struct GraphicsDriver {
    const char* name;  // the driver name in its header ("ATT" for both)
    const GraphicsMode* modes;
    int modeCount;
};
extern const GraphicsDriver svga256Driver;  // modes 0..6
extern const GraphicsDriver svga16Driver;   // modes 0..5

// Library results (BGI numbering).
constexpr int grOk = 0;
constexpr int grNoInitGraph = -1;
constexpr int grNotDetected = -2;
constexpr int grInvalidDriver = -4;
constexpr int grError = -11;
constexpr int grInvalidMode = -10;

// Makes a driver known; it takes the place of the driver its header names
// (both SuperVGA drivers call themselves "ATT", driver number 8). Returns
// the driver number, or grInvalidDriver.
constexpr int kAttDriver = 8;
int registerDriver(const GraphicsDriver& driver);
// Opens graphics with a registered driver number and a mode number. When
// the card does not offer the mode, the screen stays in text mode and the
// result says why.
int initGraph(int driver, int mode);
int graphResult();  // the last result; reading clears it
void closeGraph();  // back to the text mode that was up before initGraph
bool graphicsOpen();

// The modes the card offers: "" every mode of both drivers, "none", or a
// list of WxHxC. nullptr goes back to PIXVANE_VIDEO. Unparseable entries
// are reported once on the console and ignored.
void setCardModes(const char* spec);
bool cardOffers(int width, int height, int colours);

// Text screen (the text library's textmode and the BIOS mode number).
int currentTextMode();   // the text mode last set (3 at power-on)
void setTextMode(int mode);
void resetVideoCard();  // as at power-on: text mode 3, nothing drawn, every mode
uint8_t biosVideoMode();  // int 10h fn 0Fh: text mode or the graphics mode's number

// ---------------------------------------------------------------- drawing
// All coordinates are relative to the viewport; drawing is clipped to the
// screen, and to the viewport when clipping is on.
void setViewport(int left, int top, int right, int bottom, bool clip);
int getMaxX();
int getMaxY();
int getMaxColour();

// EGA palette map (16-colour modes): colour -> DAC entry. In 256-colour
// modes pixels index the DAC directly and the map is not used.
void setEgaPalette(int colour, int dacEntry);
int egaPalette(int colour);

void putPixel(int x, int y, int colour);
int getPixel(int x, int y);

// One-block images: two 16-bit words (width - 1, height - 1), then the rows.
// 256-colour modes: one byte per pixel. 16-colour modes: each row as four
// planes of (width + 7) / 8 bytes, bit 3 of the colour first, leftmost pixel
// in the top bit.
enum PutOp { copyPut = 0, xorPut = 1, orPut = 2, andPut = 3, notPut = 4 };
size_t imageSize(int left, int top, int right, int bottom);
void getImage(int left, int top, int right, int bottom, void* image);
void putImage(int left, int top, const void* image, int op);

enum FillStyle { emptyFill = 0, solidFill = 1, userFill = 12 };
void setFillStyle(int style, int colour);
// 8 rows of 8 pixels; a set bit takes the fill colour, a clear bit colour 0.
void setFillPattern(const uint8_t pattern[8], int colour);
void bar(int left, int top, int right, int bottom);

void setColour(int colour);
int getColour();

// Default 8x8 font, horizontal.
void setTextStyleDefault();
void outTextXY(int x, int y, const char* text);
void outText(const char* text);  // at the current position, which advances
void moveTo(int x, int y);
int getX();
int getY();
int textWidth(const char* text);

// The font: 8 bytes per character, top row first, bit 7 leftmost. Printable
// ASCII and a full block at 0xDB; other codes are blank.
const uint8_t* fontGlyph(uint8_t character);

// ---------------------------------------------------------------- DAC
// Raw palette access, as the ports 3C7h-3C9h reach it.
void setDacEntry(int index, uint8_t r, uint8_t g, uint8_t b);
void getDacEntry(int index, uint8_t* rgb);

// Vertical retrace at 70 Hz (port 3DAh bit 3).
bool verticalRetrace();

// ---------------------------------------------------------------- host side
// What is on the screen now, for the window and the snapshots.
int screenWidth();
int screenHeight();
// Bumped by every change of a pixel or palette entry.
uint64_t screenVersion();
// The whole screen as 8-bit RGB triples, each 6-bit component scaled by
// (v << 2) | (v >> 4). Empty when no graphics mode is up.
std::vector<uint8_t> screenRgb();
// The screen as a PNG file at a host path; false with the reason.
bool writeScreenSnapshot(const std::string& path, std::string& error);

// Registers the ports and int 10h with the virtual PC (done by initGraph
// and the text-mode calls; safe to repeat).
void installVideoCard();

// Pumps the window and redraws it when due (at most ~30 times a second,
// only after a change). Does nothing without a window.
void serviceDisplay();

}  // namespace pc
