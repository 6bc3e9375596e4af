// The controlling terminal as a keyboard: raw input (output processing is
// left alone so console lines still end properly), and the decoding of what
// a terminal sends into BIOS key codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Puts terminal `fd` into raw input mode, remembering its settings. False
// when it is not a terminal or this process is not in its foreground.
bool terminalEnterRaw(int fd);
// Puts the remembered settings back. Async-signal-safe and idempotent.
void terminalRestore();
bool terminalRaw();
int terminalFd();  // -1 when not raw

struct TerminalKey {
    uint16_t code;  // scan code high, character low
    uint8_t shift;  // shift bits held with it
};

// Turns terminal bytes into keys. An escape sequence split across two reads
// is completed by the next feed; a lone ESC at the end of a read is the Esc
// key (terminals send a sequence in one write).
class TerminalDecoder {
public:
    void feed(const uint8_t* data, size_t count, std::vector<TerminalKey>& keys);

private:
    bool decodeSequence(const std::string& seq, TerminalKey& key) const;
    std::string pending_;
};

// The BIOS code of a plain character typed on a US keyboard (scan code 0
// for characters without a key of their own).
uint16_t biosCodeForChar(uint8_t ch);

}  // namespace host
