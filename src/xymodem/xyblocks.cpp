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
#include "transfer/file_info.h"

XyBlockState xyBlock;

const char* xyVariantName(uint16_t letter) {
    switch (letter) {
    case 'X': return "Xmodem";
    case 'O': return "Xmodem-1K";
    case 'Y': return "Ymodem";
    case 'B': return "Batch Ymodem";
    case 'G': return "Ymodem-G";
    default: return nullptr;
    }
}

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
    // Block 256 is number 0 on the wire but still a data block.
    hubSendByte(xyBlock.blockSize == 1024 && blockNumber != 0 ? kStx : kSoh);
    hubSendByte(number);
    hubSendByte(uint8_t(~number));
    uint16_t crc = 0;
    uint8_t sum = 0;
    for (unsigned i = 0; i < xyBlock.blockSize; ++i) {
        hubSendByte(data[i]);
        crc = crc16Update(crc, data[i]);
        sum = uint8_t(sum + data[i]);
    }
    if (xyBlock.check == CheckMode::Checksum) {
        hubSendByte(sum);
    } else {
        crc = crc16Update(crc16Update(crc, 0), 0);
        hubSendByte(uint8_t(crc >> 8));
        hubSendByte(uint8_t(crc));
    }
}

namespace {

constexpr uint32_t kByteTicks = 500;

// Each byte of a block gets 500 ticks, and the block as a whole a bound
// that a slow line still meets: a peer dripping a byte now and then cannot
// hold one block read open for hours.
uint32_t blockDeadline() { return hubDeadline(kByteTicks + xyBlock.blockSize); }

int blockByte(uint32_t deadline) { return hubExpired(deadline) ? -1 : hubReceiveByte(kByteTicks); }

}  // namespace

int xyReadBlockBody(uint8_t* buffer) {
    const bool crcMode = xyBlock.check != CheckMode::Checksum;
    const int missing = crcMode ? -1 : 0;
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
        return uint8_t(c) == sum ? 1 : 0;
    }
    crc = crc16Update(crc16Update(crc, 0), 0);
    const int high = blockByte(deadline);
    if (high < 0) return missing;
    const int low = blockByte(deadline);
    if (low < 0) return missing;
    return uint16_t((high << 8) | low) == crc ? 1 : 0;
}

int xyReadFirstBlockBody(uint8_t* buffer) {
    constexpr uint32_t kSecondCheckTicks = 5;
    const uint32_t deadline = blockDeadline();
    uint16_t crc = 0;
    uint8_t sum = 0;
    for (unsigned i = 0; i < xyBlock.blockSize; ++i) {
        const int c = blockByte(deadline);
        if (c < 0) return 0;
        buffer[i] = uint8_t(c);
        crc = crc16Update(crc, uint8_t(c));
        sum = uint8_t(sum + c);
    }
    const int first = blockByte(deadline);
    if (first < 0) return 0;
    crc = crc16Update(crc16Update(crc, 0), 0);
    // A CRC block's second check byte follows at once; a sum block has none,
    // as its sender waits for the answer. One CRC block in 256 has a high
    // CRC byte equal to its sum, so a match is not yet the end of the block.
    const int second = hubReceiveByte(kSecondCheckTicks);
    if (second >= 0 && uint16_t((first << 8) | second) == crc) {
        xyBlock.check = CheckMode::Crc;
        return 1;
    }
    return uint8_t(first) == sum ? 1 : 0;
}

long long xyHeaderTimeFromStamp(pc::DosStamp stamp) {
    if (stamp.date == 0 && stamp.time == 0) return 0;
    std::tm local{};
    local.tm_year = 80 + (stamp.date >> 9);
    local.tm_mon = ((stamp.date >> 5) & 15) - 1;
    local.tm_mday = stamp.date & 31;
    local.tm_hour = stamp.time >> 11;
    local.tm_min = (stamp.time >> 5) & 63;
    local.tm_sec = (stamp.time & 31) * 2;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    return t == std::time_t(-1) ? 0 : (long long)t;
}

pc::DosStamp xyStampFromHeaderTime(long long seconds) {
    pc::DosStamp stamp;
    if (seconds <= 0) return stamp;
    const std::time_t t = std::time_t(seconds);
    std::tm utc{};
    if (!gmtime_r(&t, &utc)) return stamp;
    const int year = utc.tm_year + 1900;
    // A DOS stamp holds 1980..2107; anything else is treated as no time, so
    // the file keeps the date of writing.
    if (year < 1980 || year > 2107) return stamp;
    stamp.date = uint16_t(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
    stamp.time = uint16_t((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
    return stamp;
}

void buildHeaderBlock(uint8_t* buffer, const char* name, int32_t size, pc::DosStamp stamp) {
    std::memset(buffer, 0, 128);
    FileInformation info;
    info.name = name;
    info.size = size;
    info.modificationTime = uint64_t(xyHeaderTimeFromStamp(stamp));
    buildFileInformation(info, buffer, 128);
}

bool parseHeaderBlock(const uint8_t* buffer, unsigned length, FileHeaderInfo& info) {
    info = FileHeaderInfo{};
    if (length > 1024) length = 1024;
    const FileInformation text = parseFileInformation(buffer, length);
    if (text.name.empty()) return false;
    std::memcpy(info.name, text.name.c_str(), text.name.size() + 1);
    info.size = int32_t(std::clamp<int64_t>(text.size, -0x7FFFFFFF, 0x7FFFFFFF));
    info.stamp = xyStampFromHeaderTime((long long)std::min<uint64_t>(text.modificationTime, uint64_t(1) << 40));
    return true;
}
