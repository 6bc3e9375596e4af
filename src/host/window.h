// The host window: shows the virtual card's screen and feeds its keys to the
// BIOS keyboard, both through the client the graphics card gives it. Only
// the graphics card opens and closes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/link.h"

namespace host {

// What the window needs of the card and the keyboard it serves; the
// graphics card hands it over when it opens the window.
struct WindowClient {
    std::vector<uint8_t> (*screenRgb)() = nullptr;   // width x height x 3
    uint64_t (*screenVersion)() = nullptr;           // changes with the screen
    void (*pushKey)(uint16_t code, uint8_t heldShift) = nullptr;
    void (*setShiftState)(uint8_t state) = nullptr;
    // The window's event descriptor as something an idle wait sleeps on,
    // and the hook run before the program sleeps.
    void (*addWaitSource)(pc::WaitSource* source) = nullptr;
    void (*removeWaitSource)(pc::WaitSource* source) = nullptr;
    void (*setIdleHook)(void (*hook)()) = nullptr;
};

// Opens a window of the mode's size; false with the reason when SDL or the
// display cannot give one.
bool windowOpen(int width, int height, const WindowClient& client, std::string& error);
void windowClose();
bool windowIsOpen();
// Pumps window events and redraws the window when the screen changed and
// the last redraw is at least 1/30 s old (or at once with `force`).
void windowService(bool force = false);
// How many times the window has been redrawn (tests, the screenshot check).
uint64_t windowPresentCount();

// The BIOS key code (scan code high, character low) for an SDL scan code
// with the SDL modifier state; 0 for keys the BIOS keyboard has no code for.
uint16_t biosKeyCode(int sdlScancode, unsigned sdlModifiers);
// The BIOS shift-state byte for an SDL modifier state.
uint8_t biosShiftState(unsigned sdlModifiers);

}  // namespace host
