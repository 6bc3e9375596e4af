// The status panel: framed boxes around the picture, and the fields that
// the transfer events fill in as every engine reports its progress.
#include "screen/status_panel.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/protocol.h"
#include "common/settings.h"
#include "common/transfer_events.h"
#include "common/transfer_state.h"
#include "pc/graphics.h"
#include "pc/machine.h"
#include "screen/console_report.h"
#include "screen/picture_area.h"
#include "screen/screen.h"
#include "serial/comm.h"
#include "serial/timing.h"

namespace pixvane {

namespace {

// Paints bevelled boxes on the graphics screen and keeps their fields current while a transfer
// runs. Callers hand update() a string of directive letters with values; it stores them in the one
// shared panel record, writes the matching fields and, after a new byte or retry count, lets
// rateWork derive rate, times and percentage. The values update() writes itself go through
// putText, which asks placeOf for the pixels. drawLayout supplies the frames and labels that the
// values sit beside, and showTransferStart must come before the counts because it sets the rate
// bar's scale.
enum Colour {
    black = 0, blue = 1, green = 2, frameDark = 5, darkGrey = 8, lightBlue = 9,
    lightGreen = 10, frameMid = 13, yellow = 14, white = 15,
};
constexpr int kNoBackground = -1;
constexpr int kLine = 12;  // one text line of the panel

// The inside of a box only: drawFrame puts the bevel and the 12-pixel title strip outside it, so a
// box at y = 130 with a 4-pixel frame really starts at y = 114.
struct Box {
    int x, y, width, height;
};
constexpr Box kProtocolBox{15, 130, 105, 48};
constexpr Box kFileBox{15, 224, 105, 48};
constexpr Box kTimeBox{15, 320, 105, 48};
constexpr Box kDimensionBox{15, 416, 105, 36};
constexpr int kKeysX = 15, kKeysY = 500;
constexpr int kSettingsX = 150, kSettingsY = 23;
constexpr int kRateX = 448, kRateTextY = 25, kRateBarY = 35, kPercentY = 49, kProgressBarY = 59;
constexpr const char* kTitle = "Pixvane 1.20";

int lineX(const Box& b) { return b.x + 5; }
int lineY(const Box& b, int n) { return b.y + kLine * n + 2; }
int settingsWidth() { return screenSetup.largeLayout ? 560 : 460; }
// The bars start at kRateX, so they end at 448 + 148 = 596 or 448 + 248 = 696, 14 pixels inside
// the settings box in either layout.
int barWidth() { return screenSetup.largeLayout ? 248 : 148; }
Box keysBox() {
    // The heights are 2, 5 and 3 lines of 12 pixels and must agree with the number of legend
    // entries drawLayout builds under the same conditions.
    int h = settings.viewCommand ? 24 : (settings.direction == 'R' && settings.protocol == 'Z') ? 60 : 36;
    return {kKeysX, kKeysY, 105, h};
}
Box settingsBox() { return {kSettingsX, kSettingsY, settingsWidth(), 48}; }

// What an opaque text field shows, a character a cell, as last drawn: a
// field drawn again draws only the cells that differ, so a count told at
// every block costs its changed digits, and one told again unchanged costs
// nothing. Anything else drawn over a field makes the panel forget it.
struct Field {
    int x, y;
    int colour, background;
    std::string cells;
};

struct Panel {
    uint8_t protocol = 0;
    bool sending = false;
    int32_t lineSpeed = 0;
    // Byte counts in 64 bits: a file past 2 GiB keeps its size and progress.
    int64_t fileSize = 0, done = 0, earlier = 0, batchTotal = 0;
    int64_t measureStart = -1;
    int32_t rateShown = 0, elapsed = 0;
    int32_t estimate = 0, remaining = 0, batchEstimate = 0, batchRemaining = 0;
    int32_t retries = 0;
    int16_t rateBarLength = -1, progressBarLength = -1;
    uint16_t maxRate = 0;
    PictureRect lastFrame{320, 240, 1, 1};
    std::vector<Field> fields;
};
Panel panel;

// Forgets the fields that a drawing over (l, t)-(r, b) may have covered.
void covered(int l, int t, int r, int b) {
    std::erase_if(panel.fields, [&](const Field& f) {
        const int right = f.x + 8 * int(f.cells.size()) - 1;
        return f.x <= r && right >= l && f.y <= b && f.y + 7 >= t;
    });
}

// Every bar the panel draws goes through here, so no field outlives it.
void fillRect(int l, int t, int r, int b) {
    covered(std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b));
    pc::bar(l, t, r, b);
}

void fillBackgroundOver(int l, int t, int r, int b) {
    covered(l, t, r, b);
    fillBackground(l, t, r, b);
}

// One opaque cell: the background (the screen pattern for blue) and the
// glyph over it.
void drawCell(int x, int y, char c, int colour, int background) {
    if (background == blue) {
        fillBackground(x, y, x + 7, y + 7);
    } else {
        // The full block of the font, as a bar: eight short rows.
        pc::setFillStyle(pc::solidFill, background);
        pc::bar(x, y, x + 7, y + 7);
    }
    if (c != ' ') {
        const char cell[2] = {c, 0};
        pc::setColour(colour);
        pc::outTextXY(x, y, cell);
    }
}

// ---------------------------------------------------------------- text
void drawText(int x, int y, const char* text, int colour, int background) {
    const int n = int(std::strlen(text));
    if (background == kNoBackground) {
        covered(x, y, x + 8 * n, y + 8);
        pc::setColour(black);
        pc::outTextXY(x + 1, y + 1, text);
        pc::setColour(colour);
        pc::outTextXY(x, y, text);
        return;
    }
    auto same = [&](const Field& f) { return f.x == x && f.y == y; };
    // Fields at another origin under this text no longer show what they held.
    std::erase_if(panel.fields, [&](const Field& f) {
        const int right = f.x + 8 * int(f.cells.size()) - 1;
        return !same(f) && f.x <= x + 8 * n - 1 && right >= x && f.y <= y + 7 && f.y + 7 >= y;
    });
    auto it = std::find_if(panel.fields.begin(), panel.fields.end(), same);
    if (it == panel.fields.end()) it = panel.fields.insert(panel.fields.end(), Field{x, y, colour, background, {}});
    Field& field = *it;
    // Cells of another colour are not known to show anything useful.
    if (field.colour != colour || field.background != background) {
        field.colour = colour, field.background = background;
        field.cells.clear();
    }
    for (int i = 0; i < n; ++i) {
        if (i < int(field.cells.size()) && field.cells[size_t(i)] == text[i]) continue;
        drawCell(x + 8 * i, y, text[i], colour, background);
    }
    // Cells past the end of a shorter text still show the longer one's.
    if (int(field.cells.size()) < n) field.cells.resize(size_t(n));
    field.cells.replace(0, size_t(n), text, size_t(n));
}

// Maps a logical position to pixels; false when it has no place (or the
// field is hidden at the moment).
bool placeOf(int column, int id, int& x, int& y) {
    // Ids 4 and 5 share their places with 14 and 15. Exactly one pair is visible, so the times of
    // a file and of the batch never overwrite each other.
    bool batch = panel.batchTotal != 0;
    if (column == 20) {
        switch (id) {
        case 1: x = lineX(kFileBox), y = lineY(kFileBox, 0); return true;
        case 2: x = lineX(kFileBox), y = lineY(kFileBox, 1); return true;
        case 3: x = lineX(kFileBox), y = lineY(kFileBox, 3); return true;
        case 4: x = lineX(kTimeBox), y = lineY(kTimeBox, 1); return !batch;
        case 5: x = lineX(kTimeBox), y = lineY(kTimeBox, 3); return !batch;
        case 7: x = lineX(kProtocolBox), y = lineY(kProtocolBox, 3); return true;
        case 14: x = lineX(kTimeBox), y = lineY(kTimeBox, 1); return batch;
        case 15: x = lineX(kTimeBox), y = lineY(kTimeBox, 3); return batch;
        case 31: case 32: case 33:
            x = lineX(kDimensionBox) + 64, y = lineY(kDimensionBox, id - 31);
            return true;
        default: break;
        }
    }
    if (column == 3 && id == 9) {
        x = lineX(kProtocolBox), y = lineY(kProtocolBox, 3);
        return true;
    }
    // Columns 70 and 75 are the two value columns of the settings box, ids 1 to 4 its lines; (75,
    // 2) becomes x = 384, y = 37.
    if ((column == 70 || column == 75) && id >= 1 && id <= 4) {
        x = kSettingsX + (column == 70 ? 50 : 234), y = lineY(settingsBox(), id - 1);
        return true;
    }
    // What is left inside an 80 x 25 text grid has no field and is dropped. Anything else is
    // already in pixels: showTransferStart passes (20, 132) for the protocol box's first line and
    // gets just that point.
    if (column < 80 && id < 25) return false;
    x = column, y = id;
    return true;
}

void drawBar(int y, int64_t part, int64_t whole, int emptyColour, int16_t& lastLength) {
    if (whole <= 0) return;
    part = std::clamp(part, int64_t(0), whole);
    int w = barWidth();
    int16_t length = int16_t(part * w / whole);
    if (length == lastLength) return;
    lastLength = length;
    if (length > 0) {
        pc::setFillStyle(pc::solidFill, lightGreen);
        fillRect(kRateX, y, kRateX + length - 1, y + 7);
    }
    if (length < w) {
        pc::setFillStyle(pc::solidFill, emptyColour);
        fillRect(kRateX + length, y, kRateX + w - 1, y + 7);
    }
}

void showRate(int32_t rate) {
    if (settings.viewCommand) return;
    char text[40];
    std::snprintf(text, sizeof text, "%ld cps       ", long(rate));
    drawText(kRateX, kRateTextY, text, yellow, darkGrey);
    drawBar(kRateBarY, rate, panel.maxRate, darkGrey, panel.rateBarLength);
}

// Every write of the panel: format, cut at the first CR, place, cut to the
// left column's width, draw.
void putText(int column, int id, int colour, int background, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void putText(int column, int id, int colour, int background, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (char* cr = std::strchr(text, '\r')) *cr = 0;
    // The rate has no place of its own in placeOf: its text is turned back into a number and drawn
    // with the bar.
    if (column == 20 && id == 8) {
        showRate(int32_t(std::strtol(text, nullptr, 10)));
        return;
    }
    if (column == 20 && id == 7 && std::isdigit(uint8_t(text[0])))
        std::snprintf(text, sizeof text, msg(Msg::PanelRetryNumber), std::atoi(text));
    // The retry message would land on the same line as the retry count of id 7, so it is dropped.
    // An empty message must be excluded first, since comparing zero characters would match every
    // text.
    if (column == 3 && id == 9) {
        const char* retry = msg(Msg::ZmRecvRetry);
        if (*retry && std::strncmp(text, retry, std::strlen(retry)) == 0) return;
    }
    int x, y;
    if (!placeOf(column, id, x, y)) return;
    // The left boxes leave 100 pixels from the text start to the inner edge, which is room for 12
    // characters of 8 pixels.
    if (x < 150 && y > 90) text[std::min<size_t>(std::strlen(text), 12)] = 0;
    drawText(x, y, text, colour, background);
}

// The format must hold exactly one string conversion, because value is its only argument;
// putNumber needs one %ld in the same way.
void putValue(int column, int id, const char* format, const char* value) {
    putText(column, id, yellow, darkGrey, format, value);
}

void putNumber(int column, int id, const char* format, long value) {
    putText(column, id, yellow, darkGrey, format, value);
}

// The picture's numbers have room for five cells that end at the box's
// inner edge: four digits from their usual place, 64 pixels along the line,
// and a fifth (sizes of 10000 and more) by starting half a cell earlier.
constexpr int kDimensionShift = 4;

void clearDimension(int id) {
    int x, y;
    if (placeOf(20, id, x, y)) drawText(x - kDimensionShift, y, "     ", yellow, darkGrey);
}

void putDimension(int id, long value) {
    int x, y;
    if (!placeOf(20, id, x, y)) return;
    char text[16];
    std::snprintf(text, sizeof text, "%ld", value);
    clearDimension(id);  // no digit of a longer number stays behind
    drawText(value < 10000 ? x : x - kDimensionShift, y, text, yellow, darkGrey);
}

// Byte counts of a batch added up.
int64_t sumOfCounts(int64_t a, int64_t b) { return a + b; }

// A time or a count for a 32-bit field (a rate of a few cps on a huge file
// could carry the time past it).
int32_t fit32(int64_t seconds) { return int32_t(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX)); }

// "%02d:%02d:%02d"; a negative time shows as 0.
const char* hms(int32_t seconds, char* buffer, size_t size) {
    if (seconds < 0) seconds = 0;
    // 3725 seconds become 01:02:05; hours are not wrapped at 24. The result lies in the caller's
    // buffer and lives only as long as that does.
    std::snprintf(buffer, size, "%02d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60),
                  int(seconds % 60));
    return buffer;
}

void putTime(int id, int32_t seconds) {
    char buffer[32];
    putValue(20, id, "%-10s", hms(seconds, buffer, sizeof buffer));
}

void label(int x, int y, const char* text, int colour = white) { drawText(x, y, text, colour, kNoBackground); }

// ---------------------------------------------------------------- frames
void band(int l, int t, int r, int b, int width, int topLeft, int bottomRight) {
    pc::setFillStyle(pc::solidFill, topLeft);
    fillRect(l, t, r, t + width - 1);
    fillRect(l, t, l + width - 1, b);
    pc::setFillStyle(pc::solidFill, bottomRight);
    fillRect(l, b - width + 1, r, b);
    fillRect(r - width + 1, t, r, b);
}

// A bevelled frame of four bands outside the rectangle, a title strip one
// line high above it, and the inside filled.
void drawFrame(int x, int y, int w, int h, int thickness, bool titleStrip, int inside) {
    int t = thickness <= 0 ? 4 : (thickness + 3) / 4 * 4;
    int bw = t / 4;
    int top = y - (titleStrip ? kLine : 0);
    int l = x - t, u = top - t, r = x + w - 1 + t, b = y + h - 1 + t;
    const int light[4] = {lightBlue, frameMid, frameMid, frameDark};
    const int dark[4] = {frameDark, frameMid, frameMid, lightBlue};
    for (int i = 0; i < 4; ++i) band(l + i * bw, u + i * bw, r - i * bw, b - i * bw, bw, light[i], dark[i]);
    if (titleStrip) {
        pc::setFillStyle(pc::solidFill, lightBlue);
        fillRect(x, top, x + w - 1, y - 1);
    }
    pc::setFillStyle(pc::solidFill, inside);
    fillRect(x, y, x + w - 1, y + h - 1);
}

void drawBox(const Box& box, const char* title) {
    drawFrame(box.x, box.y, box.width, box.height, 4, true, darkGrey);
    label(box.x + 5, box.y - kLine + 2, title);
}

void clearRateArea() {
    pc::setFillStyle(pc::solidFill, darkGrey);
    fillRect(kRateX, kSettingsY, kSettingsX + settingsWidth() - 1, kSettingsY + 47);
}


// ---------------------------------------------------------------- rate work
// Seconds for n bytes at the line speed (at most 18200 bit/s); 0 while the
// speed is unknown.
int32_t lineEstimate(int64_t n) {
    int32_t speed = std::min(panel.lineSpeed, int32_t(18200));
    if (speed <= 0) return 0;
    int64_t seconds = n * (panel.protocol == 'X' ? 12 : 11) / speed;
    return seconds < 1 ? 1 : int32_t(std::min<int64_t>(seconds, INT32_MAX));
}

void percentage(int64_t done, int64_t total) {
    if (done > 100000 && total > 1000000) done /= 1000, total /= 1000;
    if (total <= 0) return;
    char text[32];
    std::snprintf(text, sizeof text, "%ld%%    ", long(done * 100 / total));
    drawText(kRateX, kPercentY, text, yellow, darkGrey);
    drawBar(kProgressBarY, done, total, green, panel.progressBarLength);
}

void rateWork() {
    const char* elapsedText = elapsedTime(1);
    panel.elapsed = logFacts.elapsedSeconds;
    int64_t start = std::max(panel.measureStart, int64_t(0));
    if (panel.elapsed && panel.done) {
        int32_t rate = fit32((panel.done - start) / panel.elapsed);
        if (rate && (rate > panel.rateShown || panel.done - start > 10240)) panel.rateShown = rate;
    }
    if (panel.rateShown) putNumber(20, 8, "%ld    ", panel.rateShown);
    if (panel.fileSize == 0 || panel.elapsed > panel.estimate) putValue(20, 4, "%-10s", elapsedText);
    if (panel.fileSize && panel.rateShown) {
        int32_t total = fit32(panel.fileSize / panel.rateShown);
        int32_t left = fit32((panel.fileSize - panel.done) / panel.rateShown);
        if (std::abs(total - panel.estimate) > (left > 60 ? 20 : 2)) {
            panel.estimate = total;
            putTime(4, panel.estimate);
            if (panel.batchTotal) {
                panel.batchEstimate = fit32(panel.batchTotal / panel.rateShown);
                putTime(14, panel.batchEstimate);
            }
        }
    }
    if (panel.fileSize) {
        int64_t left = panel.fileSize - panel.done;
        panel.remaining = panel.rateShown ? fit32(left / panel.rateShown) : lineEstimate(left);
        putTime(5, panel.remaining);
        if (!panel.batchTotal) percentage(panel.done, panel.fileSize);
    }
    if (panel.batchTotal) {
        int64_t sum = sumOfCounts(panel.earlier, panel.done);
        if (sum > panel.batchTotal) panel.batchTotal = sum;
        int64_t left = panel.batchTotal - sum;
        panel.batchRemaining = panel.rateShown ? fit32(left / panel.rateShown) : lineEstimate(left);
        putTime(15, panel.batchRemaining);
        percentage(sum, panel.batchTotal);
    }
}

void newFile() {
    panel.earlier = sumOfCounts(panel.earlier, panel.fileSize);
    // The last file's rate is no figure for this one: shown, it would also
    // hold the new rate down until 10 KB had arrived.
    if (panel.rateShown && !settings.viewCommand) {
        drawText(kRateX, kRateTextY, "                    ", yellow, darkGrey);
        drawBar(kRateBarY, 0, panel.maxRate, darkGrey, panel.rateBarLength);
    }
    panel.rateShown = 0;
    panel.fileSize = panel.done = panel.estimate = panel.remaining = panel.retries = 0;
    panel.measureStart = -1;
}

}  // namespace

const char* protocolName(uint16_t letter) {
    const ProtocolInfo* info = protocolInfo(letter);
    return info ? info->name : protocolInfo(Protocol::Zmodem).name;
}

// Forgets everything of the previous run (a new screen set-up).
void resetStatusPanel() { panel = Panel{}; }

namespace {

// The panel as a listener of the transfer: each event draws its fields; a
// count or a retry also redraws the rate and the times.
class PanelListener final : public TransferListener {
public:
    void transferStarted(TransferDirection direction, uint16_t protocol) override {
        panel.protocol = uint8_t(protocol);
        panel.sending = direction == TransferDirection::Send;
        panel.lineSpeed = int32_t(lineBaud());
        showTransferStart(panel.protocol, msg(panel.sending ? Msg::PanelSent : Msg::PanelReceived),
                          msg(panel.sending ? Msg::PanelSending : Msg::PanelReceiving));
        newFile();
    }
    void batchStarted() override {
        panel.earlier = panel.batchTotal = panel.batchRemaining = panel.fileSize = panel.rateShown = 0;
    }
    void batchTotal(int64_t bytes) override {
        if (panel.batchTotal == 0) panel.batchTotal = bytes;
    }
    void fileStarted() override { newFile(); }
    void fileNamed(const char* name) override { putValue(20, 1, "%-14s\r", name); }
    void fileSize(int64_t bytes) override {
        panel.fileSize = bytes;
        putNumber(20, 2, "%-13ld", panel.fileSize);
        panel.estimate = lineEstimate(panel.fileSize);
        putTime(4, panel.estimate);
        if (panel.batchTotal) {
            panel.batchEstimate = lineEstimate(panel.batchTotal);
            putTime(14, panel.batchEstimate);
        }
    }
    void bytesDone(int64_t bytes) override {
        panel.done = bytes;
        putNumber(20, 3, "%-13ld", panel.done);
        if (panel.measureStart < 0) panel.measureStart = panel.done > 1024 ? panel.done : 0;
        rateWork();
        // After the panel is drawn, so a snapshot shows its figures for `done`.
        snapshotProgress(panel.done, panel.fileSize);
    }
    void retried(int32_t count) override {
        panel.retries = count;
        putNumber(20, 7, "%-13ld", panel.retries);
        rateWork();
    }
    // The check in use has no place on the panel.
    void status(const StatusNote& note, StatusRole) override { putValue(3, 9, "%-34s\r", note.text); }
};
PanelListener panelListener;

}  // namespace

TransferListener& statusPanelListener() { return panelListener; }

void showTransferStart(uint16_t protocol, const char* directionLabel, const char* activity) {
    clearFields();
    if (protocol) putValue(lineX(kProtocolBox), lineY(kProtocolBox, 0), "%-12s", protocolName(protocol));
    putValue(lineX(kProtocolBox), lineY(kProtocolBox, 1), "%-12s", activity);
    // The label of the last transfer may be longer: clear its line first.
    int y = lineY(kFileBox, 2);
    pc::setFillStyle(pc::solidFill, darkGrey);
    fillRect(lineX(kFileBox), y, kFileBox.x + kFileBox.width - 1, y + 8);
    label(lineX(kFileBox), y, directionLabel);
    panel.rateBarLength = panel.progressBarLength = -1;
    // The maximum is 16-bit: a very high effective rate stops at 65535
    // instead of wrapping round to a small one.
    if (settings.effectiveBaud)
        panel.maxRate = uint16_t(std::min<int64_t>(int64_t(settings.effectiveBaud) * 10 / 84, 65535));
    else panel.maxRate = uint16_t(std::min<int64_t>(int64_t(panel.lineSpeed) * 10 / 128, 3500));
}

void showSettings() {
    if (settings.viewCommand) return;
    const char* on = msg(Msg::ValueOn);
    const char* off = msg(Msg::ValueOff);
    putNumber(70, 1, " COM%ld ", long(settings.port));
    long baud = long(lineBaud());
    putNumber(70, 2, baud <= 57600 ? " %-5ld" : "%-6ld", baud);
    putValue(70, 3, "%s", settings.slowHandshake ? msg(Msg::ValueSlow) : settings.rtsCts || settings.xonXoff ? on : off);
    putValue(70, 4, "%s", settings.fifoEnabled && fifoPresent() ? on : off);
    Msg connection = Msg::ValueModem;
    switch (settings.connection) {
    case Connection::Bios: connection = Msg::ValueBios; break;
    case Connection::Computer: connection = Msg::ValueComputer; break;
    case Connection::Fossil: connection = Msg::ValueFossil; break;
    default: break;
    }
    putValue(75, 1, "%s", msg(connection));
    putValue(75, 2, "%s", settings.keepPartial ? on : off);
    putValue(75, 3, "%s", settings.deleteReceived ? on : off);
    bool resume = settings.resume && settings.direction == 'R' && settings.protocol == 'Z';
    putValue(75, 4, "%s", resume ? on : off);
}

void showPicture(int width, int height, int colours) {
    PictureRect rect = screenPictureRect();
    int thickness = screenSetup.largeLayout ? 8 : 4;
    if (rect == panel.lastFrame) {
        if (screenSetup.fullColour) {
            pc::setFillStyle(pc::solidFill, darkGrey);
            fillRect(rect.x, rect.y, rect.x + rect.width - 1, rect.y + rect.height - 1);
        }
    } else {
        const PictureRect& old = panel.lastFrame;
        bool within = old.x >= rect.x && old.y >= rect.y && old.x + old.width <= rect.x + rect.width &&
                      old.y + old.height <= rect.y + rect.height;
        if (!within) {
            PictureRect area = screenPictureArea();
            fillBackgroundOver(area.x - thickness, area.y - thickness - kLine, area.x + area.width - 1 + thickness,
                           area.y + area.height - 1 + thickness);
        }
        drawFrame(rect.x, rect.y, rect.width, rect.height, thickness, true, darkGrey);
    }
    panel.lastFrame = rect;
    if (!width || !height || !colours) return;
    putDimension(31, width);
    putDimension(32, height);
    putDimension(33, colours);
    pc::setFillStyle(pc::solidFill, lightBlue);
    fillRect(rect.x, rect.y - kLine, rect.x + rect.width - 1, rect.y - 1);
    const char* name = hub.currentPath;
    for (const char* p = hub.currentPath; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    if (pc::textWidth(name) < rect.width - 8) label(rect.x + 5, rect.y - kLine + 2, name);
    screenSetup.pictureShown = true;
}

void showPictureTrouble(const char* reason, bool notAGif) {
    if (notAGif && !settings.viewCommand) return;  // any file may travel; most are no pictures
    transferEvent::status(reason);
}

void drawLayout() {
    drawBox(kProtocolBox, msg(Msg::PanelProtocol));
    label(lineX(kProtocolBox), lineY(kProtocolBox, 2), msg(Msg::PanelStatus));
    drawBox(kFileBox, msg(Msg::PanelFile));
    drawBox(kTimeBox, msg(Msg::PanelTime));
    label(lineX(kTimeBox), lineY(kTimeBox, 0), msg(Msg::PanelEstimated));
    label(lineX(kTimeBox), lineY(kTimeBox, 2), msg(Msg::PanelRemaining));
    drawBox(kDimensionBox, msg(Msg::PanelDimension));
    // Relies on the width, height and colour labels being consecutive in Msg, in the order of ids
    // 31 to 33.
    for (int i = 0; i < 3; ++i) label(lineX(kDimensionBox), lineY(kDimensionBox, i), msg(Msg::PanelWidth + i));

    Box keys = keysBox();
    drawBox(keys, msg(Msg::KeyTitle));
    std::vector<Msg> legend{Msg::KeyAbort};
    if (settings.viewCommand) legend.push_back(Msg::KeySkipFile);
    else {
        legend.insert(legend.end(), {Msg::KeyKeepPartial, Msg::KeyDeleteReceived});
        if (settings.direction == 'R' && settings.protocol == 'Z')
            legend.insert(legend.end(), {Msg::KeyResumeAborted, Msg::KeySkipFile});
    }
    for (size_t i = 0; i < legend.size(); ++i) label(lineX(keys), lineY(keys, int(i)), msg(legend[i]));
    // A second pass draws the key itself in yellow over the white text: five characters of the
    // first entry, one of the others.
    for (size_t i = 0; i < legend.size(); ++i) {
        char hot[8] = "";
        const char* text = msg(legend[i]);
        std::snprintf(hot, sizeof hot, "%.*s", i == 0 ? 5 : 1, text);
        label(lineX(keys), lineY(keys, int(i)), hot, yellow);
    }

    Box s = settingsBox();
    drawBox(s, kTitle);
    for (int i = 0; i < 4; ++i) {
        label(s.x + 10, lineY(s, i), msg(Msg::LabelPort + i));
        label(s.x + 106, lineY(s, i), msg(Msg::LabelConnection + i));
    }
}

void clearFields() {
    for (int id : {1, 2, 3, 4, 5, 7}) putValue(20, id, "%-12s", "");
    putValue(3, 9, "%-12s", "");
    // Twelve blanks from x = 84 would run past the box's edge at 120, so these fields have their
    // own clearing.
    for (int id : {31, 32, 33}) clearDimension(id);
    showSettings();
    clearRateArea();
}

// The BIOS count straight from the clock: the panel only asks whether the
// tick moved on, which needs neither the interrupt nor the day's carry.
void TickedCount::show(int32_t value) {
    const uint32_t now = pc::biosTickCount();
    if (drawn && now == drawnAt) {
        held = true;
        heldValue = value;
        return;
    }
    drawn = true;
    drawnAt = now;
    held = false;
    transferEvent::bytesDone(value);
}

void TickedCount::showNow(int32_t value) {
    drawn = true;
    drawnAt = pc::biosTickCount();
    held = false;
    transferEvent::bytesDone(value);
}

void TickedCount::settle() {
    // Does nothing when the last count is already on the panel, so it can be called repeatedly
    // without redrawing.
    if (held) showNow(heldValue);
}

}  // namespace pixvane
