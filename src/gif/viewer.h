// The one viewer that every transfer feeds.
#pragma once

#include <cstdint>

#include "screen/picture_area.h"

namespace pixvane {

class FittedGifView;
class ScreenDeviceBase;
extern FittedGifView* fittedView;   // null until the screen is set up

// What the hub and the main driver call on it. Each does nothing (feed
// returns 0) while no view exists.
int viewerFeed(const uint8_t* data, unsigned count);  // nonzero: wants more
void viewerReset();
void viewerRelease();

// PictureRect: the screen's (screen/picture_area.h), which reaches these
// through the hooks the program's set-up installs.

// Creates the view for `device` (reserved panel colours, row tracking, the
// picture area for the screen height) and makes it `fittedView`.
// fullColour: a 256-colour screen not in grey scale.
FittedGifView* createFittedView(ScreenDeviceBase* device, bool fullColour);
void destroyFittedView();   // deletes `fittedView` and clears it

// Where the latest picture was fitted, and where pictures may go; both
// (0, 0, 1, 1) while no view exists.
PictureRect viewerPictureRect();
PictureRect viewerPictureArea();

}  // namespace pixvane
