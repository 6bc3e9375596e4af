// The status panel: a listener of the transfer events, and what set-up and
// the viewer draw on it.
#pragma once

#include <cstdint>

#include "common/transfer_events.h"

namespace pixvane {

// The panel as a listener of the transfer events (set-up registers it).
TransferListener& statusPanelListener();

// The running byte count of a transfer, told at most once a tick:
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
