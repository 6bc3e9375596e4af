// The program's set-up hooks and its one reset; see program_state.h.
#include "frame/program_state.h"

#include "common/settings.h"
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
#include "serial/timing.h"
#include "serial/uart_driver.h"
#include "transfer/hub.h"
#include "transfer/zm_options.h"
#include "xymodem/xyblocks.h"
#include "zmodem/zmframe.h"

namespace pixvane {

void installProgramHooks() {
    FittedGifView::pictureReport = &showPicture;
    FittedGifView::troubleReport = &showPictureTrouble;
    viewerHooks.create = [](ScreenDeviceBase* device, bool fullColour) { createFittedView(device, fullColour); };
    viewerHooks.destroy = &destroyFittedView;
    viewerHooks.pictureRect = &viewerPictureRect;
    viewerHooks.pictureArea = &viewerPictureArea;
    addTransferListener(&statusPanelListener());
}

void resetProgramState() {
    if (line.open) closeLine(0);
    shutDownGraphics();
    destroyFittedView();
    hubCloseLocalFile();
    pc::shutdown();
    pc::resetSerialHardware();
    pc::resetVideoCard();
    resetTiming();
    resetSettings();
    line = LineState{};
    uart = UartDriverState{};
    comm = uartDriver;
    resetFossilDriver();
    resetPortTable();
    hub = HubState{};
    logFacts = LogFacts{};
    clearTransferListeners();
    resetConsoleReport();
    skipRequested = false;
    reportSkipAfterEof = false;
    zmResetState();
    zmState = ZmodemState{};   // the frame layer's, pending cancels and attention string too
    xyBlock = XyBlockState{};
    installProgramHooks();
}

}  // namespace pixvane
