// Fuzz target: Zmodem headers as they come off the line. The input's first
// byte chooses the receiver's escape-all setting; the rest is what the peer
// sends, through the real serial path, read header after header until the
// peer hangs up. Every result is one the engines know; the hang-up comes
// after the last byte; a header read whole has its kind and position set;
// and the first one, written out again by the frame layer in its own form,
// reads back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_zmodem.h"

namespace {

bool knownResult(int r) {
    return (r >= 0 && r <= 0xFF) || r == ZmFailed || r == ZmTimedOut || zmIsSubpacketEnd(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (zmFuzzStart(data, size) < 0) return 0;

    int firstType = -1;
    uint8_t first[4] = {};
    uint8_t firstKind = 0;
    // Each read takes at least one byte, so the input bounds the reads.
    for (size_t reads = 0;; ++reads) {
        if (reads > size) std::abort();
        uint8_t bytes[4] = {};
        const int r = zmReceiveHeader(bytes);
        if (!knownResult(r)) std::abort();
        if (r == ZmTimedOut) {
            if (fuzzLineUnread() != 0) std::abort();
            break;
        }
        const uint8_t kind = zmState.rxHeaderKind;
        if (kind != 0) {
            if (kind != ZHEX && kind != ZBIN && kind != ZBIN32) std::abort();
            if (zmState.rxUsesCrc32 != (kind == ZBIN32)) std::abort();
            if (zmState.rxPosition != zmHeaderPosition(bytes)) std::abort();
        }
        // ZCAN also stands for a cancel inside a binary header: no header.
        if (firstType < 0 && kind != 0 && r <= 0xFF && r != ZCAN) {
            firstType = r;
            std::memcpy(first, bytes, 4);
            firstKind = kind;
        }
    }
    if (firstType < 0) return 0;

    FuzzPeer& echo = fuzzLineAnswerer();
    zmState.lastSent = 0;
    if (firstKind == ZHEX) {
        zmSendHexHeader(firstType, first);
    } else {
        zmState.txUsesCrc32 = firstKind == ZBIN32;
        zmSendBinaryHeader(firstType, first);
    }
    fuzzLineSettle();
    echo.sendAgain(echo.sent);
    uint8_t back[4] = {};
    if (zmReceiveHeader(back) != firstType || std::memcmp(back, first, 4) != 0 || zmState.rxHeaderKind != firstKind)
        std::abort();
    return 0;
}
