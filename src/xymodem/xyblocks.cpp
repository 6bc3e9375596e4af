#include "xymodem/xyblocks.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "serial/comm.h"
#include "serial/timing.h"
#include "transfer/hub.h"
#include "common/crc.h"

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
    if (uint8_t(first) == sum) return 1;
    // A CRC block's second check byte follows at once; a sum block has none.
    const int second = hubReceiveByte(kSecondCheckTicks);
    if (second < 0) return 0;
    crc = crc16Update(crc16Update(crc, 0), 0);
    if (uint16_t((first << 8) | second) != crc) return 0;
    xyBlock.check = CheckMode::Crc;
    return 1;
}

void xyCancelPeer(bool finishBlock) {
    if (finishBlock) {
        const uint32_t deadline = hubDeadline(91);
        while (txPending() > 0 && carrierPresent() && !hubExpired(deadline)) releaseTimeSlice();
        // Some receivers clear their input after a block: the CANs go once
        // it has answered (or after about two seconds).
        const uint32_t answered = hubDeadline(36);
        while (rxAvailable() == 0 && carrierPresent() && !hubExpired(answered)) releaseTimeSlice();
    }
    // A purge also drops what the UART still holds: only when the block
    // could not finish (or nothing but answers is queued).
    if (!finishBlock || txPending() > 0) purgeOutput();
    for (int i = 0; i < 5; ++i) hubSendByte(kCan);
}

void xyDrainOutput() {
    // After a hang-up nothing more leaves the line: no wait for it.
    if (!carrierPresent()) return;
    const uint32_t deadline = hubDeadline(36);
    // Not the idle poll: after an abort it returns at once and would spin.
    while (txPending() > 0 && carrierPresent() && !hubExpired(deadline)) releaseTimeSlice();
    // The UART's own FIFO still has to shift out: at 2400 bps that is more
    // than a tick.
    const uint32_t settled = hubDeadline(2);
    while (!hubExpired(settled)) releaseTimeSlice();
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
    char tail[64];
    const int tailLength = std::snprintf(tail, sizeof tail, "%ld %llo 0 0", long(size),
                                         (unsigned long long)xyHeaderTimeFromStamp(stamp));
    // Name, its NUL, the tail and a final NUL must fit in 128 bytes.
    size_t nameLength = std::strlen(name);
    const size_t room = 128 - 2 - size_t(tailLength);
    if (nameLength > room) nameLength = room;
    std::memcpy(buffer, name, nameLength);
    std::memcpy(buffer + nameLength + 1, tail, size_t(tailLength));
}

bool parseHeaderBlock(const uint8_t* buffer, unsigned length, FileHeaderInfo& info) {
    info = FileHeaderInfo{};
    if (length == 0 || buffer[0] == 0) return false;
    if (length > 1024) length = 1024;
    char text[1025];
    std::memcpy(text, buffer, length);
    text[length] = 0;

    const size_t nameLength = std::strlen(text);
    std::memcpy(info.name, text, nameLength + 1);
    size_t p = nameLength + 1;
    if (p >= length || text[p] == 0) return true;

    // Size: decimal, leading blanks and a sign allowed.
    size_t q = p;
    while (text[q] == ' ' || text[q] == '\t') ++q;
    bool negative = false;
    if (text[q] == '+' || text[q] == '-') negative = text[q++] == '-';
    long long size = 0;
    while (std::isdigit((unsigned char)text[q])) {
        if (size < 0x7FFFFFFF) size = size * 10 + (text[q] - '0');
        ++q;
    }
    if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
    info.size = int32_t(negative ? -size : size);

    // On to the first space or NUL after the size.
    p = q;
    while (text[p] != 0 && text[p] != ' ') ++p;
    if (text[p] != ' ' || text[p + 1] == 0) return true;
    ++p;
    while (text[p] != 0 && !(text[p] >= '0' && text[p] <= '7')) ++p;
    long long seconds = 0;
    while (text[p] >= '0' && text[p] <= '7') {
        if (seconds < (1LL << 40)) seconds = seconds * 8 + (text[p] - '0');
        ++p;
    }
    info.stamp = xyStampFromHeaderTime(seconds);
    return true;
}
