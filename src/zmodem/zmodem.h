// Zmodem engines, called by the dispatcher once per file.
#pragma once

#include "common/engine_result.h"

namespace pixvane {

// One file from a Zmodem sender: kResultFileArrived, kResultSkipped,
// kResultEnd (the sender ended the batch) or kResultFailed (the sender has
// been cancelled unless the carrier was missing from the start).
EngineResult zmReceiveFile();
// One file to a Zmodem receiver, or with an empty name the end of the
// batch: kResultEnd sent, skipped by the receiver or not offered (it cannot
// be opened: "Unknown file"), kResultSkipped refused at 4 GiB or more
// (logged as failed, the batch goes on), kResultFailed (the receiver has
// been cancelled once reached).
EngineResult zmSendFile(const char* name);

// Puts the Zmodem engines' one record back as at start-up: pending
// cancels, the attention string and the receiver a batch send remembers
// between its files included.
void resetZmodemState();

}  // namespace pixvane
