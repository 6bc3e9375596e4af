// The program's set-up hooks and its one reset; see program_state.h.
#include "frame/program_state.h"

#include "bplus/bplus.h"
#include "common/transfer_events.h"
#include "common/transfer_state.h"
#include "gif/gif_view.h"
#include "gif/viewer.h"
#include "pc/graphics.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "screen/console_report.h"
#include "screen/picture_area.h"
#include "screen/screen.h"
#include "screen/status_panel.h"
#include "serial/comm.h"
#include "transfer/zm_options.h"
#include "xymodem/xyblocks.h"
#include "zmodem/zmodem.h"

namespace pixvane {

// Most of this is plain assignment and can be repeated. The listener is registered by an add, so
// resetProgramState() clears the listeners before it calls here.
void installProgramHooks() {
    FittedGifView::pictureReport = &showPicture;
    FittedGifView::troubleReport = &showPictureTrouble;
    viewerHooks.create = [](ScreenDeviceBase* device, bool fullColour) { createFittedView(device, fullColour); };
    viewerHooks.destroy = &destroyFittedView;
    viewerHooks.pictureRect = &viewerPictureRect;
    viewerHooks.pictureArea = &viewerPictureArea;
    addTransferListener(&statusPanelListener());
}

// One reset per folder; a record a folder adds goes into its own reset.
void resetProgramState() {
    // The line is closed before pc::shutdown() and pc::resetSerialHardware() take the virtual PC
    // away beneath it, and only when it is open.
    if (line.open) closeLine(0);
    shutDownGraphics();
    // The fitted view goes after the graphics are shut down and before the video card is reset.
    destroyFittedView();
    resetTransferState();
    pc::shutdown();
    pc::resetSerialHardware();
    pc::resetVideoCard();
    resetCommonState();
    clearTransferListeners();
    resetConsoleReport();
    resetSerialState();
    resetXymodemState();
    resetZmodemState();
    resetBplusState();
    // This must follow clearTransferListeners(), which has just dropped the status panel's
    // listener.
    installProgramHooks();
}

}  // namespace pixvane
