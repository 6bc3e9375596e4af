// The one viewer that every transfer feeds.
#pragma once

#include <cstdint>

class FittedGifView;
extern FittedGifView* fittedView;   // null until the screen is set up

// What the hub and the main driver call on it.
int viewerFeed(const uint8_t* data, unsigned count);  // nonzero: wants more
void viewerReset();
void viewerRelease();
