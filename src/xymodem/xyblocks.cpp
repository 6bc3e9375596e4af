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

namespace pixvane {

XyBlockState xyBlock;

bool xyHasHeader(uint16_t letter) { return letter == 'Y' || letter == 'B' || letter == 'G'; }
bool xyIsBatch(uint16_t letter) { return letter == 'B' || letter == 'G'; }
bool xyIsLarge(uint16_t letter) { return letter == 'O' || xyHasHeader(letter); }

uint8_t xyChecksum(const uint8_t* data, unsigned count) {
    uint8_t sum = 0;
    for (unsigned i = 0; i < count; ++i) sum = uint8_t(sum + data[i]);
    return sum;
}

void xySendBlock(const uint8_t* data, int blockNumber) {
    const uint8_t number = uint8_t(blockNumber);
    const unsigned size = std::min(xyBlock.blockSize, 1024u);
    // The whole block goes to the line in one run.
    uint8_t out[3 + 1024 + 2];
    unsigned n = 0;
    // Block 256 is number 0 on the wire but still a data block.
    out[n++] = size == 1024 && blockNumber != 0 ? kStx : kSoh;
    out[n++] = number;
    out[n++] = uint8_t(~number);
    std::memcpy(out + n, data, size);
    n += size;
    if (xyBlock.check == CheckMode::Checksum) {
        out[n++] = xyChecksum(data, size);
    } else {
        const uint16_t crc = crc16Of(data, size);
        out[n++] = uint8_t(crc >> 8);
        out[n++] = uint8_t(crc);
    }
    hubSendBytes(out, n);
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

}  // namespace

int xyReadBlockBody(uint8_t* buffer) {
    const bool crcMode = xyBlock.check != CheckMode::Checksum;
    const int missing = crcMode ? kBlockMissing : kBlockBadCheck;
    const uint32_t deadline = blockDeadline();
    uint16_t crc = 0;
    uint8_t sum = 0;
    for (unsigned i = 0; i < xyBlock.blockSize; ++i) {
        const int c = blockByte(deadline);
        if (c < 0) return missing;
        buffer[i] = uint8_t(c);
        crc = crc16Update(crc, uint8_t(c));
        sum = uint8_t(sum + c);
    }
    if (!crcMode) {
        const int c = blockByte(deadline);
        if (c < 0) return missing;
        return uint8_t(c) == sum ? kBlockGood : kBlockBadCheck;
    }
    crc = crc16Update(crc16Update(crc, 0), 0);
    const int high = blockByte(deadline);
    if (high < 0) return missing;
    const int low = blockByte(deadline);
    if (low < 0) return missing;
    return uint16_t((high << 8) | low) == crc ? kBlockGood : kBlockBadCheck;
}

int xyReadFirstBlockBody(uint8_t* buffer) {
    constexpr uint32_t kSecondCheckTicks = 5;
    const uint32_t deadline = blockDeadline();
    uint16_t crc = 0;
    uint8_t sum = 0;
    for (unsigned i = 0; i < xyBlock.blockSize; ++i) {
        const int c = blockByte(deadline);
        if (c < 0) return kBlockBadCheck;
        buffer[i] = uint8_t(c);
        crc = crc16Update(crc, uint8_t(c));
        sum = uint8_t(sum + c);
    }
    const int first = blockByte(deadline);
    if (first < 0) return kBlockBadCheck;
    crc = crc16Update(crc16Update(crc, 0), 0);
    // A CRC block's second check byte follows at once; a sum block has none,
    // as its sender waits for the answer. One CRC block in 256 has a high
    // CRC byte equal to its sum, so a match is not yet the end of the block.
    const int second = hubReceiveByte(kSecondCheckTicks);
    if (second >= 0 && uint16_t((first << 8) | second) == crc) {
        xyBlock.check = CheckMode::Crc;
        return kBlockGood;
    }
    return uint8_t(first) == sum ? kBlockGood : kBlockBadCheck;
}

}  // namespace pixvane
