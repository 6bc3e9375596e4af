// Zmodem engines.
#pragma once

int zmReceiveFile();
int zmSendFile(const char* name);
