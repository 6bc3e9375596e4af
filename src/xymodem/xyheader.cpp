// Ymodem's block 0: the shared file-information text in 128 zero-filled
// bytes, and the DOS stamp <-> header time conversions. Apart from the
// block code, as it touches no line, so that it can be fuzzed on its own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "transfer/file_info.h"
#include "xymodem/xyblocks.h"

namespace pixvane {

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

}  // namespace pixvane
