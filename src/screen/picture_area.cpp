// The viewer hooks of the screen; see picture_area.h.
#include "screen/picture_area.h"

namespace pixvane {

// Forwards the screen's viewer requests through one shared table of function pointers. Each hook
// is tested on its own at every call, so a partly filled table works too.
ViewerHooks viewerHooks;

void screenCreateViewer(ScreenDeviceBase* device, bool fullColour) {
    if (viewerHooks.create) viewerHooks.create(device, fullColour);
}

void screenDestroyViewer() {
    if (viewerHooks.destroy) viewerHooks.destroy();
}

PictureRect screenPictureRect() { return viewerHooks.pictureRect ? viewerHooks.pictureRect() : PictureRect{}; }

PictureRect screenPictureArea() { return viewerHooks.pictureArea ? viewerHooks.pictureArea() : PictureRect{}; }

}  // namespace pixvane
