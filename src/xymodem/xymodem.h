// Xmodem, Xmodem-1K, Ymodem, batch Ymodem and Ymodem-G engines.
//
// Compatibility: what peers do that the plain rules leave open. Senders
// protect block 0 with the CRC even after the receiver fell back to the sum,
// and a late one that heard only a NAK protects it with the sum: the
// receiver takes either. A sender without a file size to go by may see an
// EOT that is a data byte whose block lost its start; every sender repeats
// a refused EOT, so a receiver without a size NAKs the first and ends on the
// repeat; our streaming sender repeats it too. A streaming sender may send
// its next header right behind its EOT without waiting for the answer: once
// the header's size is in, an EOT is the file's end, and what follows it is
// the next step's. Headers fill their fields loosely (see
// transfer/file_info.h).
// Receivers start with NAK (sum), `C` (CRC) or `G` (streaming); a streaming
// sender starts only on `G`, the others on NAK or `C`, whatever else the
// receiver sends first.
#pragma once

#include <cstdint>

#include "common/engine_result.h"

namespace pixvane {

EngineResult xyReceiveFile(const char* name, uint16_t protocol);
EngineResult xySendFile(const char* name, uint16_t protocol);

}  // namespace pixvane
