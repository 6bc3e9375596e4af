// Zmodem engines, called by the dispatcher once per file.
#pragma once

// One file from a Zmodem sender: 11 a file arrived, 5 it was skipped, 0 the
// sender ended the batch, -1 failure (the sender has been cancelled unless
// the carrier was missing from the start).
int zmReceiveFile();
int zmSendFile(const char* name);

// The sender remembers, between the calls of a batch, a receiver that
// answered the last file with ZRINIT; a new run starts without one.
void zmSendForgetReceiver();
