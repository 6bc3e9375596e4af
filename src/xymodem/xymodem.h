// Xmodem, Xmodem-1K, Ymodem, batch Ymodem and Ymodem-G engines.
#pragma once

#include <cstdint>

namespace pixvane {

int xyReceiveFile(const char* name, uint16_t protocol);
int xySendFile(const char* name, uint16_t protocol);

}  // namespace pixvane
