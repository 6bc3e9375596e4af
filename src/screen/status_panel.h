// The status panel and its directive language.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace pixvane {

// One value of an update directive: a number or a text.
struct PanelValue {
    enum Kind { Number, Text } kind;
    int32_t number = 0;
    const char* text = nullptr;
    PanelValue(int n) : kind(Number), number(n) {}
    PanelValue(unsigned n) : kind(Number), number(int32_t(n)) {}
    PanelValue(long n) : kind(Number), number(int32_t(n)) {}
    PanelValue(unsigned long n) : kind(Number), number(int32_t(n)) {}
    PanelValue(long long n) : kind(Number), number(int32_t(n)) {}
    PanelValue(unsigned long long n) : kind(Number), number(int32_t(n)) {}
    PanelValue(const char* t) : kind(Text), text(t) {}
};

// update("fd", size, done): each directive takes the next value.
void update(const char* directives, std::initializer_list<PanelValue> values = {});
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
