// Xmodem, Xmodem-1K, Ymodem, batch Ymodem and Ymodem-G engines.
#pragma once

#include <cstdint>

int xyReceiveFile(const char* name, uint16_t protocol);
int xySendFile(const char* name, uint16_t protocol);
