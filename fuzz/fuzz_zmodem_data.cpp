// Fuzz target: Zmodem data subpackets as they come off the line, into a
// buffer of exactly the size the receiver gives (the longest subpacket + 1)
// so that an overrun is caught. The input's first byte chooses:
//   bit 0  the receiver's escape-all setting
//   bit 1  CRC-32 (else CRC-16), when no header comes first
//   bit 2  the longest subpacket of file data (else that of ZFILE, ZSINIT)
//   bit 3  a header first, as the receiver reads one; a ZFILE header has its
//          first subpacket read as the file-information text
// Every result is one the engines know; the hang-up comes after the last
// byte; the first good subpacket, written out again by the frame layer,
// reads back the same; the file-information text stays inside the
// subpacket and builds again into text that parses to the same fields.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_zmodem.h"
#include "transfer/file_info.h"

using namespace pixvane;

namespace {

void checkFileInformation(const uint8_t* text, unsigned length) {
    const FileInformation info = parseFileInformation(text, length);
    if (info.name.size() > length || info.name.find('\0') != std::string::npos) std::abort();
    if (!info.present &&
        (info.size != 0 || info.modificationTime != 0 || info.mode != 0 || info.filesLeft != 0 || info.bytesLeft != 0))
        std::abort();
    FileInformation full = info;
    full.remainingGiven = true;
    std::vector<uint8_t> again(info.name.size() + 256);
    const size_t built = buildFileInformation(full, again.data(), again.size());
    if (built == 0) std::abort();
    const FileInformation back = parseFileInformation(again.data(), built);
    if (back.name != info.name || back.size != info.size || back.modificationTime != info.modificationTime ||
        back.mode != info.mode || back.serial != info.serial || back.filesLeft != info.filesLeft ||
        back.bytesLeft != info.bytesLeft)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int options = zmFuzzStart(data, size);
    if (options < 0) return 0;
    const unsigned maximum = (options & 4) ? kZmMaxSubpacket : kZmBlockMax;

    int type = -1;
    if (options & 8) {
        type = zmReceiveHeader(zmState.rxHeader);
        if (type < 0 || type > 0xFF || zmState.rxHeaderKind == 0) return 0;
    } else {
        zmState.rxHeaderKind = (options & 2) ? ZBIN32 : ZBIN;
    }

    std::unique_ptr<uint8_t[]> buffer(new uint8_t[maximum + 1]);
    std::vector<uint8_t> firstData;
    int firstEnd = 0;
    for (size_t reads = 0;; ++reads) {
        if (reads > size) std::abort();
        const int r = zmReceiveData(buffer.get(), maximum);
        if (r == ZCAN) break;
        if (r == ZmTimedOut) {
            if (fuzzLineUnread() != 0) std::abort();   // the hang-up came before the last bytes
            break;
        }
        if (r == ZmFailed) continue;
        if (!zmIsSubpacketEnd(r) || zmState.rxCount > maximum + 1) std::abort();
        if (firstEnd == 0) {
            firstEnd = r;
            firstData.assign(buffer.get(), buffer.get() + zmState.rxCount);
            if (type == ZFILE) checkFileInformation(buffer.get(), zmState.rxCount);
        }
    }
    if (firstEnd == 0) return 0;

    FuzzPeer& echo = fuzzLineAnswerer();
    zmState.lastSent = 0;
    zmState.headerCrc32 = zmState.rxHeaderKind == ZBIN32;
    zmSendData(firstData.data(), unsigned(firstData.size()), uint8_t(firstEnd & 0xFF));
    fuzzLineSettle();
    echo.sendAgain(echo.sent);
    if (zmReceiveData(buffer.get(), maximum) != firstEnd || zmState.rxCount != firstData.size() ||
        !std::equal(firstData.begin(), firstData.end(), buffer.get()))
        std::abort();
    return 0;
}
