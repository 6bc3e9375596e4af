// Where pictures go on the screen, and what the screen asks of the viewer
// that draws them. The viewer lives above the screen: the program's set-up
// installs these hooks, so the screen names no viewer file.
#pragma once

#include <cstdint>

namespace pixvane {

class ScreenDeviceBase;

struct PictureRect {
    uint16_t x = 0, y = 0, width = 1, height = 1;
    bool operator==(const PictureRect&) const = default;
};

struct ViewerHooks {
    // Creates the viewer for a device that has just been set up (fullColour:
    // a 256-colour screen not in grey scale), and removes it.
    void (*create)(ScreenDeviceBase* device, bool fullColour) = nullptr;
    void (*destroy)() = nullptr;
    // Where the latest picture was fitted, and where pictures may go.
    PictureRect (*pictureRect)() = nullptr;
    PictureRect (*pictureArea)() = nullptr;
};
extern ViewerHooks viewerHooks;

// Through the hooks; without a viewer the rectangles are (0, 0, 1, 1) and
// create and destroy do nothing.
void screenCreateViewer(ScreenDeviceBase* device, bool fullColour);
void screenDestroyViewer();
PictureRect screenPictureRect();
PictureRect screenPictureArea();

}  // namespace pixvane
