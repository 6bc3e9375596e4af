// The status panel and its directive language.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "common/transfer_events.h"

namespace pixvane {

// One value of an update directive: a number or a text.
// Numbers are 64 bits wide: a file size past 2 GiB is shown as it is.
struct PanelValue {
    enum Kind { Number, Text } kind;
    int64_t number = 0;
    const char* text = nullptr;
    PanelValue(int n) : kind(Number), number(n) {}
    PanelValue(unsigned n) : kind(Number), number(n) {}
    PanelValue(long n) : kind(Number), number(n) {}
    PanelValue(unsigned long n) : kind(Number), number(int64_t(n)) {}
    PanelValue(long long n) : kind(Number), number(n) {}
    PanelValue(unsigned long long n) : kind(Number), number(int64_t(n)) {}
    PanelValue(const char* t) : kind(Text), text(t) {}
};

// The panel as a listener of the transfer events (set-up registers it).
TransferListener& statusPanelListener();

// update("fd", size, done): each directive takes the next value.
void update(const char* directives, std::initializer_list<PanelValue> values = {});

// The running byte count ("d") of a transfer, drawn at most once a tick:
// on a fast line drawing it for every block costs more than moving the
// block. A value held back is drawn by settle() or the next showNow(), so
// the panel ends on the exact count. The log's count never comes from here.
class TickedCount {
public:
    void show(int32_t value);      // drawn unless the panel already drew this tick
    void showNow(int32_t value);   // drawn whatever the tick (an end of file)
    void settle();                 // draws a value show() held back
private:
    uint32_t drawnAt = 0;
    bool drawn = false;
    bool held = false;
    int32_t heldValue = 0;
};
void showTransferStart(uint16_t protocol, const char* directionLabel, const char* activity);
void showSettings();
void showPicture(int width, int height, int colours);
// Why the current file's picture cannot be shown, on the status line. A file
// that is no GIF at all is only worth saying so when it was asked to be viewed.
void showPictureTrouble(const char* reason, bool notAGif);
void drawLayout();
void clearFields();
// The protocol's name as the panel shows it ("Batch Ymodem").
const char* protocolName(uint16_t letter);

}  // namespace pixvane
