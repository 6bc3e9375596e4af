// Zmodem engines.
#pragma once

int zmReceiveFile();
int zmSendFile(const char* name);

// The sender remembers, between the calls of a batch, a receiver that
// answered the last file with ZRINIT; a new run starts without one.
void zmSendForgetReceiver();
