// Zmodem engines, called by the dispatcher once per file.
#pragma once

namespace pixvane {

// One file from a Zmodem sender: 11 a file arrived, 5 it was skipped, 0 the
// sender ended the batch, -1 failure (the sender has been cancelled unless
// the carrier was missing from the start).
int zmReceiveFile();
// One file to a Zmodem receiver, or with an empty name the end of the
// batch: 0 sent, skipped by the receiver or not offered (it cannot be
// opened: "Unknown file"), 5 refused at 4 GiB or more (logged as failed, the
// batch goes on), -1 failure (the receiver has been cancelled once reached).
int zmSendFile(const char* name);

// Puts the Zmodem engines' one record back as at start-up: pending
// cancels, the attention string and the receiver a batch send remembers
// between its files included.
void resetZmodemState();

}  // namespace pixvane
