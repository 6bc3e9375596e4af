// The virtual graphics card: the two SuperVGA drivers' mode tables over one
// indexed framebuffer, and the graphics library calls the screen code uses.
#include "pc/graphics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "host/png.h"
#include "host/window.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace pc {

// ---------------------------------------------------------------- tables
namespace {
// A mode number passed to initGraph is an index into this table, so the order of the rows matters:
// mode 2 is 640x480. The last column is what biosVideoMode reports while the mode is up.
const GraphicsMode kSvga256Modes[] = {
    {320, 200, 256, "VGA/MCGA 320x200x256", 0x13},
    {640, 400, 256, "SuperVGA 640x400x256", 0x5C},
    {640, 480, 256, "SuperVGA 640x480x256", 0x5D},
    {800, 600, 256, "SuperVGA 800x600x256", 0x5E},
    {1024, 768, 256, "SuperVGA 1024x768x256", 0x62},
    {640, 350, 256, "SuperVGA 640x350x256", 0x5B},
    {1280, 1024, 256, "VESA 1280x1024x256", 0x6B},
};
const GraphicsMode kSvga16Modes[] = {
    {320, 200, 16, "EGA/VGA 320x200x16", 0x0D},
    {640, 200, 16, "EGA/VGA 640x200x16", 0x0E},
    {640, 350, 16, "EGA/VGA 640x350x16", 0x10},
    {640, 480, 16, "VGA 640x480x16", 0x12},
    {800, 600, 16, "SuperVGA 800x600x16", 0x6A},
    {1024, 768, 16, "SuperVGA 1024x768x16", 0x37},
};
}  // namespace

// The counts must match the tables above, because initGraph checks a mode number against modeCount
// before it indexes modes.
const GraphicsDriver svga256Driver = {"ATT", kSvga256Modes, 7};
const GraphicsDriver svga16Driver = {"ATT", kSvga16Modes, 6};

// ---------------------------------------------------------------- state
namespace {

// The state behind the drawing, palette and BIOS calls in this namespace. A null mode means text
// mode, and the drawing calls test it before they touch pixels.
struct Card {
    // Null until registerDriver fills it, and null again after resetVideoCard, so a driver has to
    // be registered again before the next initGraph.
    const GraphicsDriver* attSlot = nullptr;  // driver 8
    const GraphicsMode* mode = nullptr;       // null: text mode
    int textMode = 3;
    int savedTextMode = 3;
    int result = grOk;
    // One byte per pixel, row after row without padding, in the 16-colour modes too; planes exist
    // only in the image format of getImage and putImage. Empty in text mode.
    std::vector<uint8_t> pixels;
    // Components run from 0 to 63; setDacEntry masks them and screenRgb widens them to 8 bits.
    uint8_t dac[256][3] = {};
    uint8_t egaMap[16] = {};
    uint64_t version = 1;
    // library state
    int vpLeft = 0, vpTop = 0, vpRight = 0, vpBottom = 0;
    bool clip = true;
    int colour = 15;
    int fillStyle = solidFill;
    int fillColour = 15;
    uint8_t pattern[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Relative to the viewport's corner, like the coordinates callers pass, so setViewport puts it
    // back to 0,0.
    int cpX = 0, cpY = 0;
    // card modes
    bool modesOverridden = false;
    std::string modesSpec;
    bool modesReported = false;
    // retrace latch
    uint64_t retraceFrame = ~uint64_t(0);
    bool lastRetrace = false;
};

// Built on first use, so code that runs during static initialisation can call in here too.
Card& card() {
    static Card c;
    return c;
}

// Colour 6 maps to entry 20 rather than 6, which gives brown (42, 21, 0) instead of dark yellow;
// colours 8 to 15 map to 56 to 63, where the three secondary bits are set.
const uint8_t kDefaultEgaMap[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// One of the 64 EGA colours (bits r'g'b'rgb, primaries 2/3, secondaries 1/3).
void egaColour(int index, uint8_t* rgb) {
    // A primary bit adds 42 and a secondary bit 21, so a component is 0, 21, 42 or 63. Index 20 is
    // binary 010100: red primary gives 42, green secondary gives 21, and blue stays 0.
    rgb[0] = uint8_t(((index >> 2) & 1) * 42 + ((index >> 5) & 1) * 21);
    rgb[1] = uint8_t(((index >> 1) & 1) * 42 + ((index >> 4) & 1) * 21);
    rgb[2] = uint8_t((index & 1) * 42 + ((index >> 3) & 1) * 21);
}

// Code that alters a pixel, a palette entry or the mode calls this afterwards; the window is
// handed screenVersion to tell that the picture moved on.
void changed() {
    ++card().version;
    noteActivity();
}

int width() { return card().mode ? card().mode->width : 0; }
int height() { return card().mode ? card().mode->height : 0; }
// Text mode yields 255 as well, so imageSize and getImage use the byte-per-pixel layout when no
// graphics mode is up.
int colourMask() { return card().mode && card().mode->colours == 16 ? 15 : 255; }

// The rectangle drawing may touch, in screen coordinates (inclusive).
struct ClipBox { int left, top, right, bottom; };
ClipBox clipBox() {
    const Card& c = card();
    // Right and bottom of -1 make the box empty, so in text mode inside() rejects every point;
    // intersecting it with the viewport cannot make it larger.
    ClipBox b{0, 0, -1, -1};
    if (c.mode) b = {0, 0, c.mode->width - 1, c.mode->height - 1};
    if (c.clip) {
        b.left = std::max(b.left, c.vpLeft);
        b.top = std::max(b.top, c.vpTop);
        b.right = std::min(b.right, c.vpRight);
        b.bottom = std::min(b.bottom, c.vpBottom);
    }
    return b;
}

inline bool inside(const ClipBox& b, int x, int y) {
    return x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
}

// Does no bounds check: the caller must have tested the point against clipBox first, as putPixel
// does. The mask keeps a 16-colour pixel within 0 to 15.
inline void plot(int x, int y, int colour) {
    card().pixels[size_t(y) * width() + x] = uint8_t(colour & colourMask());
}

// Parses the card's mode list; unparseable entries are reported once.
struct ModeKey { int w, h, c; };
// Adds the good entries to out even when it returns false, so one bad item does not cost the
// caller the rest of the list. For "640x480x256,foo" out gets one mode, bad becomes "foo" and the
// result is false.
bool parseModes(const std::string& spec, std::vector<ModeKey>& out, std::string& bad) {
    size_t pos = 0;
    bool ok = true;
    // The last item has no comma, so comma becomes spec.size() and pos ends one past it, which
    // stops the loop.
    while (pos <= spec.size()) {
        size_t comma = spec.find(',', pos);
        if (comma == std::string::npos) comma = spec.size();
        std::string item = spec.substr(pos, comma - pos);
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        // Empty items, as from a doubled or trailing comma, are skipped without counting as
        // errors.
        if (!item.empty()) {
            ModeKey k{};
            char tail = 0;
            // The extra %c catches trailing text: "640x480x256k" converts four fields instead of
            // three and is refused.
            if (std::sscanf(item.c_str(), "%dx%dx%d%c", &k.w, &k.h, &k.c, &tail) == 3 && k.w > 0 &&
                k.h > 0 && (k.c == 16 || k.c == 256)) {
                out.push_back(k);
            } else {
                if (!bad.empty()) bad += ", ";
                bad += item;
                ok = false;
            }
        }
        pos = comma + 1;
    }
    return ok;
}

void int10(Regs& regs, void*) {
    switch (regs.ah()) {
    case 0x00:  // set mode: only the text modes are served through the BIOS
        // Other mode numbers are ignored and leave the current screen as it is; graphics modes are
        // opened through initGraph.
        if (regs.al() <= 3 || regs.al() == 7) setTextMode(regs.al());
        break;
    case 0x0F:
        // The reply puts the mode in AL, the number of columns in AH and the active page in BH;
        // columns and page are fixed here.
        regs.setAl(biosVideoMode());
        regs.setAh(80);
        regs.setBh(0);
        break;
    default:
        break;
    }
}

}  // namespace

void installVgaPorts();  // vga.cpp

void installVideoCard() {
    setSoftwareInterrupt(0x10, int10);
    installVgaPorts();
}

// The card as it is at power-on: text mode 3, no picture, the modes of
// both drivers.
void resetVideoCard() { card() = Card{}; }

// ---------------------------------------------------------------- modes
void setCardModes(const char* spec) {
    Card& c = card();
    // A null spec and an empty one both store an empty string, so this flag tells them apart: null
    // falls back to settings().video, while an empty override offers every mode.
    c.modesOverridden = spec != nullptr;
    c.modesSpec = spec ? spec : "";
    // A new list gets its own chance to report bad entries.
    c.modesReported = false;
}

bool cardOffers(int w, int h, int colours) {
    Card& c = card();
    const std::string& spec = c.modesOverridden ? c.modesSpec : settings().video;
    if (spec.empty()) return true;
    if (spec == "none") return false;
    std::vector<ModeKey> modes;
    std::string bad;
    // parseModes stands first in the condition because it must run on every call to fill modes;
    // the flag only holds back a repeated message.
    if (!parseModes(spec, modes, bad) && !c.modesReported) {
        c.modesReported = true;
        consolePrintf("PIXVANE_VIDEO: ignoring %s (modes are WxHxC with C 16 or 256, or none)\n",
                      bad.c_str());
    }
    for (const ModeKey& k : modes)
        if (k.w == w && k.h == h && k.c == colours) return true;
    return false;
}

int registerDriver(const GraphicsDriver& driver) {
    // Only the name decides. Registering the second driver replaces the first, since both use the
    // one slot.
    if (!driver.name || std::strcmp(driver.name, "ATT") != 0) return grInvalidDriver;
    // Keeps a pointer, not a copy, so the driver object must outlive its registration.
    card().attSlot = &driver;
    return kAttDriver;
}

// The checks run from driver to mode number to what the card offers, and each failure returns
// before the screen changes. A refused mode therefore leaves the earlier mode and its picture in
// place, with the reason also kept for graphResult.
int initGraph(int driver, int modeNumber) {
    installVideoCard();
    Card& c = card();
    if (driver != kAttDriver || !c.attSlot) return c.result = grInvalidDriver;
    if (modeNumber < 0 || modeNumber >= c.attSlot->modeCount) return c.result = grInvalidMode;
    const GraphicsMode& m = c.attSlot->modes[modeNumber];
    if (!cardOffers(m.width, m.height, m.colours)) return c.result = grNotDetected;

    // Switching from one graphics mode straight to another skips this, so closeGraph still returns
    // to the text mode from before the first one.
    if (!c.mode) c.savedTextMode = c.textMode;
    ::host::windowClose();
    c.mode = &m;
    c.pixels.assign(size_t(m.width) * m.height, 0);
    std::memset(c.dac, 0, sizeof c.dac);
    std::memcpy(c.egaMap, kDefaultEgaMap, sizeof c.egaMap);
    if (m.colours == 16) {
        // All 64 EGA colours go into the DAC, so changing the palette map is enough to select
        // another one; pixels reach the DAC through egaMap.
        for (int i = 0; i < 64; ++i) egaColour(i, c.dac[i]);
    } else {
        // Pixels index the DAC directly in this mode, so the 16 default colours are stored already
        // mapped. Entries 16 to 31 get a grey ramp from 0 to 63, for example 7 * 63 / 15 = 29, and
        // the rest stay black.
        for (int i = 0; i < 16; ++i) egaColour(kDefaultEgaMap[i], c.dac[i]);
        for (int i = 0; i < 16; ++i) c.dac[16 + i][0] = c.dac[16 + i][1] = c.dac[16 + i][2] = uint8_t(i * 63 / 15);
    }
    c.vpLeft = c.vpTop = 0;
    c.vpRight = m.width - 1;
    c.vpBottom = m.height - 1;
    c.clip = true;
    // The highest colour of the mode, 15 or 255. In 256-colour modes entry 255 is black until the
    // program sets the DAC.
    c.colour = c.fillColour = m.colours - 1;
    c.fillStyle = solidFill;
    std::memset(c.pattern, 0xFF, sizeof c.pattern);
    c.cpX = c.cpY = 0;
    changed();

    // The window gets its size and callbacks here, after the new mode is complete, so that its
    // first read finds a valid picture. If it cannot open, graphics mode stays up and the result
    // is still grOk.
    if (settings().screen == "window") {
        std::string error;
        ::host::WindowClient client;
        client.screenRgb = &screenRgb;
        client.screenVersion = &screenVersion;
        client.pushKey = &pushKey;
        client.setShiftState = &setShiftState;
        client.addWaitSource = &addWaitSource;
        client.removeWaitSource = &removeWaitSource;
        client.setIdleHook = &setIdleHook;
        if (!::host::windowOpen(m.width, m.height, client, error))
            consolePrintf("Cannot open the window (%s); running without one.\n", error.c_str());
    }
    return c.result = grOk;
}

int graphResult() {
    int r = card().result;
    card().result = grOk;
    return r;
}

// Shared by closeGraph and setTextMode. Leaves textMode alone, since one caller restores the saved
// mode and the other sets a new one. Does nothing in text mode.
static void leaveGraphics() {
    Card& c = card();
    if (!c.mode) return;
    ::host::windowClose();
    c.mode = nullptr;
    c.pixels.clear();
    c.pixels.shrink_to_fit();
    changed();
}

void closeGraph() {
    Card& c = card();
    if (!c.mode) return;
    leaveGraphics();
    c.textMode = c.savedTextMode;
}

bool graphicsOpen() { return card().mode != nullptr; }

int currentTextMode() { return card().textMode; }

// Leaves graphics first if a mode is up, dropping the picture. The number is stored unchecked;
// int10 filters its own requests before calling.
void setTextMode(int mode) {
    installVideoCard();
    leaveGraphics();
    card().textMode = mode;
}

uint8_t biosVideoMode() {
    const Card& c = card();
    return c.mode ? c.mode->biosMode : uint8_t(c.textMode);
}

// ---------------------------------------------------------------- drawing
void setViewport(int left, int top, int right, int bottom, bool clip) {
    Card& c = card();
    // A refused rectangle leaves the old viewport, clipping flag and current position untouched
    // and sets grError for graphResult.
    if (!c.mode || left < 0 || top < 0 || right >= width() || bottom >= height() || left > right ||
        top > bottom) {
        c.result = grError;
        return;
    }
    c.vpLeft = left;
    c.vpTop = top;
    c.vpRight = right;
    c.vpBottom = bottom;
    c.clip = clip;
    c.cpX = c.cpY = 0;
}

// Gives -1 in text mode, where the width is 0.
int getMaxX() { return width() - 1; }
int getMaxY() { return height() - 1; }
int getMaxColour() { return card().mode ? card().mode->colours - 1 : 0; }

void setEgaPalette(int colour, int dacEntry) {
    Card& c = card();
    if (colour < 0 || colour > 15) return;
    // The map selects among the 64 colours initGraph loads for 16-colour modes, so six bits are
    // enough.
    c.egaMap[colour] = uint8_t(dacEntry & 63);
    changed();
}

int egaPalette(int colour) { return colour >= 0 && colour < 16 ? card().egaMap[colour] : 0; }

void putPixel(int x, int y, int colour) {
    Card& c = card();
    if (!c.mode) return;
    x += c.vpLeft;
    y += c.vpTop;
    // The viewport offset must be added before this test, because the clip box is in screen
    // coordinates.
    if (!inside(clipBox(), x, y)) return;
    plot(x, y, colour);
    changed();
}

int getPixel(int x, int y) {
    Card& c = card();
    if (!c.mode) return 0;
    x += c.vpLeft;
    y += c.vpTop;
    // Reading is bounded by the screen and not by the viewport, even with clipping on.
    if (x < 0 || y < 0 || x >= width() || y >= height()) return 0;
    return c.pixels[size_t(y) * width() + x];
}

// Rounds up to whole bytes: 8 pixels take one byte per plane, 9 take two.
static int planeBytes(int w) { return (w + 7) / 8; }

// The answer depends on the current mode, so ask in the mode the image will be taken in. A 10x2
// image needs 4 + 2 * 4 * 2 = 20 bytes in 16 colours and 4 + 10 * 2 = 24 in 256. The corners may
// come in either order.
size_t imageSize(int left, int top, int right, int bottom) {
    int w = std::abs(right - left) + 1, h = std::abs(bottom - top) + 1;
    if (colourMask() == 15) return 4 + size_t(h) * 4 * planeBytes(w);
    return 4 + size_t(w) * h;
}

// The buffer must hold imageSize bytes for the same corners; nothing here checks it. Parts off the
// screen are stored as colour 0, so the image keeps its full size.
void getImage(int left, int top, int right, int bottom, void* image) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    int w = right - left + 1, h = bottom - top + 1;
    auto* words = static_cast<uint16_t*>(image);
    words[0] = uint16_t(w - 1);
    words[1] = uint16_t(h - 1);
    uint8_t* data = static_cast<uint8_t*>(image) + 4;
    bool planar = colourMask() == 15;
    int pb = planeBytes(w);
    // Rows that lie on the screen are copied whole; getPixel's 0 is for the rest.
    const Card& card0 = card();
    const int sx = left + card0.vpLeft, sy = top + card0.vpTop;
    const bool wholeRows = card0.mode && sx >= 0 && sy >= 0 && sx + w <= width() && sy + h <= height();
    for (int row = 0; row < h; ++row) {
        if (planar) {
            uint8_t* rowData = data + size_t(row) * 4 * pb;
            // The loop below only sets bits, so the planes have to start at zero.
            std::memset(rowData, 0, size_t(4) * pb);
            for (int i = 0; i < w; ++i) {
                int p = getPixel(left + i, top + row);
                // Plane 0 takes bit 3 of the colour and plane 3 takes bit 0. Colour 5 at i = 9
                // sets bit 0x40 of byte 1 in planes 1 and 3.
                for (int plane = 0; plane < 4; ++plane)
                    if (p & (8 >> plane)) rowData[plane * pb + i / 8] |= uint8_t(0x80 >> (i % 8));
            }
        } else if (wholeRows) {
            // The viewer reads picture rows back this way: a row at a time.
            const Card& c = card();
            std::memcpy(data + size_t(row) * w,
                        &c.pixels[size_t(top + row + c.vpTop) * width() + size_t(left + c.vpLeft)], size_t(w));
        } else {
            for (int i = 0; i < w; ++i) data[size_t(row) * w + i] = uint8_t(getPixel(left + i, top + row));
        }
    }
}

// Reads the data in the layout of the current mode, which the image header does not record, so an
// image must be drawn in a mode with the same number of colours it was taken in.
void putImage(int left, int top, const void* image, int op) {
    Card& c = card();
    if (!c.mode) return;
    const auto* words = static_cast<const uint16_t*>(image);
    int w = words[0] + 1, h = words[1] + 1;
    const uint8_t* data = static_cast<const uint8_t*>(image) + 4;
    bool planar = colourMask() == 15;
    int pb = planeBytes(w);
    ClipBox box = clipBox();
    int x0 = left + c.vpLeft, y0 = top + c.vpTop;
    bool any = false;
    const size_t stride = size_t(width());
    const int mask = colourMask();
    if (!planar && op == copyPut) {
        // What the viewer draws with: each row's visible part in one copy.
        const int from = std::max(x0, box.left), to = std::min(x0 + w - 1, box.right);
        for (int row = 0; row < h && from <= to; ++row) {
            const int y = y0 + row;
            if (y < box.top || y > box.bottom) continue;
            std::memcpy(&c.pixels[size_t(y) * stride + size_t(from)], data + size_t(row) * w + (from - x0),
                        size_t(to - from + 1));
            any = true;
        }
        if (any) changed();
        return;
    }
    for (int row = 0; row < h; ++row) {
        int y = y0 + row;
        if (y < box.top || y > box.bottom) continue;
        const uint8_t* rowData = planar ? data + size_t(row) * 4 * pb : data + size_t(row) * w;
        for (int i = 0; i < w; ++i) {
            int x = x0 + i;
            if (x < box.left || x > box.right) continue;
            int p;
            if (planar) {
                p = 0;
                for (int plane = 0; plane < 4; ++plane)
                    if (rowData[plane * pb + i / 8] & (0x80 >> (i % 8))) p |= 8 >> plane;
            } else {
                p = rowData[i];
            }
            uint8_t& dst = c.pixels[size_t(y) * stride + x];
            // An unknown op falls through to a plain copy. xorPut drawn twice at the same place
            // restores the background.
            switch (op) {
            case xorPut: p ^= dst; break;
            case orPut: p |= dst; break;
            case andPut: p &= dst; break;
            case notPut: p = ~p; break;
            default: break;
            }
            // The mask drops the high bits that ~p sets: notPut of 5 in a 16-colour mode gives 10.
            dst = uint8_t(p & mask);
            any = true;
        }
    }
    if (any) changed();
}

void setFillStyle(int style, int colour) {
    Card& c = card();
    // An unknown style is recorded as an error but still takes effect as a solid fill in the given
    // colour.
    if (style != emptyFill && style != solidFill && style != userFill) {
        c.result = grError;
        style = solidFill;
    }
    c.fillStyle = style;
    c.fillColour = colour;
}

void setFillPattern(const uint8_t pattern[8], int colour) {
    Card& c = card();
    std::memcpy(c.pattern, pattern, 8);
    c.fillStyle = userFill;
    c.fillColour = colour;
}

// Corners are inclusive and may come in either order. The colour is masked here rather than when
// it is set, so a fill colour too large for the mode is cut to its low bits.
void bar(int left, int top, int right, int bottom) {
    Card& c = card();
    if (!c.mode) return;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    ClipBox box = clipBox();
    int l = std::max(left + c.vpLeft, box.left), r = std::min(right + c.vpLeft, box.right);
    int t = std::max(top + c.vpTop, box.top), b = std::min(bottom + c.vpTop, box.bottom);
    if (l > r || t > b) return;
    const size_t stride = size_t(width());
    const int mask = colourMask();
    for (int y = t; y <= b; ++y) {
        uint8_t* row = &c.pixels[size_t(y) * stride];
        if (c.fillStyle == solidFill || c.fillStyle == emptyFill) {
            const int p = c.fillStyle == solidFill ? c.fillColour : 0;
            std::memset(row + l, p & mask, size_t(r - l + 1));
            continue;
        }
        for (int x = l; x <= r; ++x) {
            // The pattern is anchored to the screen and not to the bar's corner, so neighbouring
            // bars continue it without a seam.
            int p = (c.pattern[y & 7] & (0x80 >> (x & 7))) ? c.fillColour : 0;
            row[x] = uint8_t(p & mask);
        }
    }
    changed();
}

void setColour(int colour) { card().colour = colour; }
int getColour() { return card().colour; }

void setTextStyleDefault() {}

int textWidth(const char* text) { return int(std::strlen(text)) * 8; }

namespace {

// A glyph row's eight bits as eight byte masks, leftmost pixel first in
// memory: a row of a cell wholly inside the clip box is one blend.
struct RowMasks {
    // Column 0, the top bit of the glyph row, goes to the lowest byte, which is first in memory on
    // a little-endian host. Bits 0x81 give 0xFF000000000000FF.
    uint64_t mask[256];
    constexpr RowMasks() : mask() {
        for (unsigned bits = 0; bits < 256; ++bits)
            for (unsigned col = 0; col < 8; ++col)
                if (bits & (0x80u >> col)) mask[bits] |= uint64_t(0xFF) << (8 * col);
    }
};
constexpr RowMasks kRowMasks;

}  // namespace

// Paints the set bits of each glyph and leaves the background showing through the clear ones.
// Characters wholly inside the clip box take the blending path; those cut by an edge are tested
// pixel by pixel.
void outTextXY(int x, int y, const char* text) {
    Card& c = card();
    if (!c.mode) return;
    ClipBox box = clipBox();
    bool any = false;
    int ox = x + c.vpLeft, oy = y + c.vpTop;
    // The panel redraws its fields all through a transfer: plot straight
    // into the framebuffer rather than through the per-pixel helpers.
    const size_t stride = size_t(c.mode->width);
    const uint8_t colour = uint8_t(c.colour & (c.mode->colours == 16 ? 15 : 255));
    // Repeats the colour in all eight bytes: 15 becomes 0x0F0F0F0F0F0F0F0F.
    const uint64_t colours = uint64_t(colour) * 0x0101010101010101ull;
    uint8_t* pixels = c.pixels.data();
    const bool rowsInside = oy >= box.top && oy + 7 <= box.bottom;
    for (const char* p = text; *p; ++p, ox += 8) {
        // Characters advance to the right, so once one starts past the edge the rest are hidden
        // too; one that ends left of the box is merely skipped.
        if (ox > box.right) break;
        if (ox + 7 < box.left) continue;
        // The cast keeps codes above 127, such as the block at 0xDB, from turning negative where
        // char is signed.
        const uint8_t* glyph = fontGlyph(uint8_t(*p));
        if (rowsInside && ox >= box.left && ox + 7 <= box.right) {
            uint8_t* line = pixels + size_t(oy) * stride + size_t(ox);
            for (int row = 0; row < 8; ++row, line += stride) {
                const uint64_t m = kRowMasks.mask[glyph[row]];
                if (!m) continue;
                uint64_t cell;
                // memcpy because the cell can start at any byte address, which a direct 64-bit
                // access may not allow.
                std::memcpy(&cell, line, 8);
                cell = (cell & ~m) | (colours & m);
                std::memcpy(line, &cell, 8);
                any = true;
            }
            continue;
        }
        for (int row = 0; row < 8; ++row) {
            uint8_t bits = glyph[row];
            const int py = oy + row;
            if (!bits || py < box.top || py > box.bottom) continue;
            uint8_t* line = pixels + size_t(py) * stride;
            for (int col = 0; col < 8; ++col) {
                const int px = ox + col;
                if (!(bits & (0x80 >> col)) || px < box.left || px > box.right) continue;
                line[px] = colour;
                any = true;
            }
        }
    }
    if (any) changed();
}

void outText(const char* text) {
    Card& c = card();
    outTextXY(c.cpX, c.cpY, text);
    // Advances by the full text width even where clipping hid some of it; the row stays the same,
    // with no wrapping.
    c.cpX += textWidth(text);
}

void moveTo(int x, int y) {
    card().cpX = x;
    card().cpY = y;
}
int getX() { return card().cpX; }
int getY() { return card().cpY; }

// ---------------------------------------------------------------- DAC
void setDacEntry(int index, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* e = card().dac[index & 255];
    e[0] = r & 63;
    e[1] = g & 63;
    e[2] = b & 63;
    changed();
}

void getDacEntry(int index, uint8_t* rgb) { std::memcpy(rgb, card().dac[index & 255], 3); }

bool verticalRetrace() {
    // A latch rather than a pure function of time: a program that looks
    // only now and then (it sleeps between looks) still sees one rising edge
    // per look instead of missing nearly every short retrace.
    Card& c = card();
    // A frame lasts 14285714 ns and the retrace window is its first sixteenth, about 0.9 ms.
    const uint64_t frameNanos = 1000000000ull / 70;
    uint64_t now = nowNanos();
    uint64_t frame = now / frameNanos;
    bool inWindow = now % frameNanos < frameNanos / 16;
    bool v;
    // A new frame turns the bit on only if the last answer was false, wherever in the frame the
    // look falls. After a true answer it stays on within the same frame's window; otherwise the
    // next look gets false, so a loop waiting for the retrace to end also finishes.
    if (frame != c.retraceFrame && !c.lastRetrace) {
        v = true;
        c.retraceFrame = frame;
    } else {
        v = frame == c.retraceFrame && c.lastRetrace && inWindow;
    }
    c.lastRetrace = v;
    return v;
}

// ---------------------------------------------------------------- host side
int screenWidth() { return width(); }
int screenHeight() { return height(); }
uint64_t screenVersion() { return card().version; }

std::vector<uint8_t> screenRgb() {
    const Card& c = card();
    std::vector<uint8_t> out;
    if (!c.mode) return out;
    uint8_t lut[256][3];
    bool planar = c.mode->colours == 16;
    for (int p = 0; p < 256; ++p) {
        // The lookup table resolves the palette once per colour instead of once per pixel. In
        // 16-colour modes a pixel goes through egaMap and then the DAC.
        const uint8_t* e = c.dac[planar ? c.egaMap[p & 15] : p];
        // Copies the top bits into the low ones so that the range is filled: 63 becomes 255, 42
        // becomes 170 and 0 stays 0.
        for (int k = 0; k < 3; ++k) lut[p][k] = uint8_t((e[k] << 2) | (e[k] >> 4));
    }
    out.resize(c.pixels.size() * 3);
    uint8_t* o = out.data();
    for (uint8_t p : c.pixels) {
        *o++ = lut[p][0];
        *o++ = lut[p][1];
        *o++ = lut[p][2];
    }
    return out;
}

void serviceDisplay() { ::host::windowService(); }

bool writeScreenSnapshot(const std::string& path, std::string& error) {
    const std::vector<uint8_t> rgb = screenRgb();
    return host::writePng(path, screenWidth(), screenHeight(), rgb.data(), error);
}

}  // namespace pc
