// The protocols this program speaks, and what the dispatcher, the driver and
// the panel need to know of each, in one table. Settings, options and log
// records keep the letter (it is what the user types and the log writes);
// code that asks something of a protocol asks the table.
#pragma once

#include <cstdint>

namespace pixvane {

enum class Protocol : uint16_t {
    Xmodem = 'X',
    Xmodem1K = 'O',
    Ymodem = 'Y',
    BatchYmodem = 'B',
    YmodemG = 'G',
    Zmodem = 'Z',
    QuickB = 'C',   // B+ with a host that drives (the `qb` command)
};

struct ProtocolInfo {
    Protocol protocol;
    const char* name;     // as the status panel shows it
    unsigned blockSize;   // the longest block or subpacket this side sends
    bool header;          // the file's name (and size) travel before its data
    bool batch;           // one run moves several files
    bool streaming;       // data goes out without waiting for each block's answer
};

// The entry of a protocol letter (upper case, as settings keep it), or null
// for a letter that names none.
const ProtocolInfo* protocolInfo(uint16_t letter);
inline const ProtocolInfo& protocolInfo(Protocol protocol) { return *protocolInfo(uint16_t(protocol)); }
inline bool isProtocol(uint16_t letter, Protocol protocol) {
    const ProtocolInfo* info = protocolInfo(letter);
    return info && info->protocol == protocol;
}

}  // namespace pixvane
