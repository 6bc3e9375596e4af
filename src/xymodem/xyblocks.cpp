#include "xymodem/xyblocks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "serial/comm.h"
#include "serial/timing.h"
#include "transfer/hub.h"
#include "common/crc.h"
#include "common/protocol.h"

namespace pixvane {

XyBlockState xyBlock;

bool xyHasHeader(uint16_t letter) {
    const ProtocolInfo* info = protocolInfo(letter);
    return info && info->header;
}
bool xyIsBatch(uint16_t letter) {
    const ProtocolInfo* info = protocolInfo(letter);
    return info && info->batch;
}
bool xyIsLarge(uint16_t letter) {
    const ProtocolInfo* info = protocolInfo(letter);
    return info && info->blockSize == 1024;
}

uint8_t xyChecksum(const uint8_t* data, unsigned count) {
    uint8_t sum = 0;
    for (unsigned i = 0; i < count; ++i) sum = uint8_t(sum + data[i]);
    return sum;
}

unsigned xyFrameBlock(uint8_t* frame, int blockNumber) {
    const uint8_t number = uint8_t(blockNumber);
    const unsigned size = std::min(xyBlock.blockSize, 1024u);
    // Block 256 is number 0 on the wire but still a data block.
    frame[0] = size == 1024 && blockNumber != 0 ? kStx : kSoh;
    frame[1] = number;
    frame[2] = uint8_t(~number);
    const uint8_t* data = frame + 3;
    unsigned n = 3 + size;
    if (xyBlock.check == CheckMode::Checksum) {
        frame[n++] = xyChecksum(data, size);
    } else {
        const uint16_t crc = crc16Of(data, size);
        frame[n++] = uint8_t(crc >> 8);
        frame[n++] = uint8_t(crc);
    }
    return n;
}

void xySendBlock(const uint8_t* data, int blockNumber) {
    // The whole block goes to the line in one run.
    uint8_t out[kXyFrameMost];
    std::memcpy(out + 3, data, std::min(xyBlock.blockSize, 1024u));
    hubSendBytes(out, xyFrameBlock(out, blockNumber));
}

namespace {

constexpr uint32_t kByteTicks = 500;

// Each byte of a block gets 500 ticks, and the block as a whole a bound
// that a slow line still meets: a peer dripping a byte now and then cannot
// hold one block read open for hours.
uint32_t blockDeadline() { return hubDeadline(kByteTicks + xyBlock.blockSize); }

// A byte already waiting is taken without looking at the clock: only a wait
// can outlast the bound, and reading the tick count for every byte cost a
// fast line more than half its receive time.
int blockByte(uint32_t deadline) {
    if (const int c = hubReceiveByte(0); c >= 0) return c;
    return hubExpired(deadline) ? -1 : hubReceiveByte(kByteTicks);
}

// `count` bytes of a block: what already waits in the receive ring is taken
// a run at a time, and only an empty ring waits for a byte. false when one
// did not come.
bool blockBytes(uint8_t* out, unsigned count, uint32_t deadline) {
    while (count) {
        const uint8_t* run;
        size_t n = hubPeekReceived(&run);
        if (n) {
            if (n > count) n = count;
            std::memcpy(out, run, n);
            hubTakeReceived(n);
            out += n;
            count -= unsigned(n);
            continue;
        }
        const int c = blockByte(deadline);
        if (c < 0) return false;
        *out++ = uint8_t(c);
        --count;
    }
    return true;
}

}  // namespace

int xyReadBlockBody(uint8_t* buffer) {
    const bool crcMode = xyBlock.check != CheckMode::Checksum;
    const int missing = crcMode ? kBlockMissing : kBlockBadCheck;
    const uint32_t deadline = blockDeadline();
    const unsigned size = xyBlock.blockSize;
    uint8_t check[2];
    if (!blockBytes(buffer, size, deadline) || !blockBytes(check, crcMode ? 2 : 1, deadline)) return missing;
    if (!crcMode) return check[0] == xyChecksum(buffer, size) ? kBlockGood : kBlockBadCheck;
    return uint16_t(check[0] << 8 | check[1]) == crc16Of(buffer, size) ? kBlockGood : kBlockBadCheck;
}

int xyReadFirstBlockBody(uint8_t* buffer) {
    constexpr uint32_t kSecondCheckTicks = 5;
    const uint32_t deadline = blockDeadline();
    const unsigned size = xyBlock.blockSize;
    uint8_t first;
    if (!blockBytes(buffer, size, deadline) || !blockBytes(&first, 1, deadline)) return kBlockBadCheck;
    // A CRC block's second check byte follows at once; a sum block has none,
    // as its sender waits for the answer. One CRC block in 256 has a high
    // CRC byte equal to its sum, so a match is not yet the end of the block.
    const int second = hubReceiveByte(kSecondCheckTicks);
    if (second >= 0 && uint16_t(first << 8 | second) == crc16Of(buffer, size)) {
        xyBlock.check = CheckMode::Crc;
        return kBlockGood;
    }
    return first == xyChecksum(buffer, size) ? kBlockGood : kBlockBadCheck;
}

}  // namespace pixvane
