// The protocol table; see protocol.h.
#include "common/protocol.h"

namespace pixvane {

namespace {

// Keeps one constant row per protocol and finds it by letter; callers get a pointer into the
// table, valid for the whole run.
constexpr ProtocolInfo kProtocols[] = {
    //  protocol               name            block  header batch  streaming
    {Protocol::Zmodem,      "Zmodem",        1024, true,  true,  true},
    {Protocol::Ymodem,      "Ymodem",        1024, true,  false, false},
    {Protocol::YmodemG,     "Ymodem-G",      1024, true,  true,  true},
    {Protocol::BatchYmodem, "Batch Ymodem",  1024, true,  true,  false},
    {Protocol::Xmodem,      "Xmodem",        128,  false, false, false},
    {Protocol::Xmodem1K,    "Xmodem-1K",     1024, false, false, false},
    {Protocol::QuickB,      "CIS Quick B",   1024, true,  false, false},
};

}  // namespace

const ProtocolInfo* protocolInfo(uint16_t letter) {
    for (const ProtocolInfo& p : kProtocols)
        if (uint16_t(p.protocol) == letter) return &p;
    // The overload taking a Protocol dereferences this result unchecked, so each enumerator must
    // have a row. Lower-case letters match none: 'z' gives null.
    return nullptr;
}

}  // namespace pixvane
