// Fuzz target: B+ packets as they come off the line. The input's first byte
// sets the connection as it stands when a packet is awaited:
//   bit 0  the lead-in (DLE B) already read, as after the transfer's DLE
//   bit 1  no NAK on an error (as while an acknowledgement is awaited)
//   bit 2  the CRC negotiated (else the 8-bit checksum)
//   bits 4-7  the last sequence number (modulo 10)
// The rest is what the host sends, through the real serial path, packet
// after packet until the host hangs up or the error limit ends it. A "+"
// packet goes through the parameter exchange, whose acknowledgement wait
// reads on in the same bytes. A packet taken stays in the buffer with a
// digit for its number; the parameters leave a block size and window this
// side can send with; and the first packet taken, sent back by the packet
// layer, is taken again whole.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bplus/bplus_packet.h"
#include "fuzz_line.h"

using namespace pixvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int options = fuzzLineStart(data, size);
    if (options < 0) return 0;
    bpReleaseBuffers();
    if (!bpEnsureBuffers()) std::abort();
    bp.sequence = (options >> 4) % 10;
    bp.crc = bp.negotiated = (options & 4) != 0;
    bool leadIn = (options & 1) != 0;
    const bool noNak = (options & 2) != 0;

    std::vector<uint8_t> first;
    int firstSequence = -1;
    for (size_t packets = 0;; ++packets) {
        if (packets > size) std::abort();
        const int sequenceBefore = bp.sequence;
        const int r = bpReceivePacket(leadIn, noNak);
        leadIn = false;
        if (r != 0 && r != 1) std::abort();
        if (r == 0) break;
        if (bp.received > kBpBufferSize || bp.sequence < 0 || bp.sequence > 9) std::abort();
        if (firstSequence < 0 && bp.received > 0) {
            first.assign(bp.receive, bp.receive + bp.received);
            firstSequence = sequenceBefore;
        }
        if (bp.received > 0 && bp.receive[0] == '+') {
            bpHandleParameters();
            // An exchange the host never acknowledged leaves the default.
            const bool agreed = bp.dataSize >= 128 && bp.dataSize <= 1024 && bp.dataSize % 128 == 0;
            if (!agreed && bp.dataSize != kBpDataSizeDefault) std::abort();
            if (bp.windowLimit < 1 || bp.windowLimit > 2) std::abort();
            // The largest data packet: its type byte and the data.
            if (bp.dataSize + 1 > kBpBufferSize) std::abort();
        } else {
            bpSendAck();
        }
    }

    if (firstSequence >= 0) {
        FuzzPeer& echo = fuzzLineAnswerer();
        bpEmptyWindow();
        bp.failureSent = false;
        bp.sequence = firstSequence;
        std::memcpy(bpNextSlotData(), first.data(), first.size());
        if (!bpQueuePacket(unsigned(first.size()))) std::abort();
        const int sent = bp.sequence;
        fuzzLineSettle();
        echo.sendAgain(echo.sent);
        bpEmptyWindow();
        bp.sequence = firstSequence;
        if (bpReceivePacket(false, true) != 1 || bp.sequence != sent || bp.received != first.size() ||
            !std::equal(first.begin(), first.end(), bp.receive))
            std::abort();
    }
    bpReleaseBuffers();
    return 0;
}
