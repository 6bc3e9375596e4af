// Reading and writing the file-information text; see file_info.h.
#include "transfer/file_info.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace pixvane {

namespace {

// Large enough for any size or time a peer means, small enough that the
// arithmetic never overflows.
constexpr uint64_t kSaturated = uint64_t(1) << 53;

struct Cursor {
    const char* text;
    size_t end;
    size_t p = 0;

    bool digit(int base) const {
        const char c = text[p];
        return c >= '0' && c < char('0' + (base < 10 ? base : 10));
    }
    uint64_t digits(int base) {
        uint64_t value = 0;
        for (; p < end && digit(base); ++p) {
            value = value * uint64_t(base) + uint64_t(text[p] - '0');
            if (value > kSaturated) value = kSaturated;
        }
        return value;
    }
    // The next field: past the rest of this one to a blank, then past
    // whatever is not a digit. false when the text ends first.
    bool next(int base) {
        while (p < end && text[p] != ' ') ++p;
        if (p >= end) return false;
        while (p < end && !digit(base)) ++p;
        return p < end;
    }
};

uint32_t field32(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value); }

}  // namespace

FileInformation parseFileInformation(const uint8_t* data, size_t length) {
    FileInformation info;
    const char* text = reinterpret_cast<const char*>(data);
    const size_t nameLength = length == 0 ? 0 : strnlen(text, length);
    info.name.assign(text, nameLength);
    if (nameLength + 1 >= length || text[nameLength + 1] == 0) return info;
    info.present = true;
    // The information ends at its NUL or with the buffer.
    const char* rest = text + nameLength + 1;
    Cursor c{rest, strnlen(rest, length - nameLength - 1)};

    while (c.p < c.end && (rest[c.p] == ' ' || rest[c.p] == '\t')) ++c.p;
    bool negative = false;
    if (c.p < c.end && (rest[c.p] == '+' || rest[c.p] == '-')) negative = rest[c.p++] == '-';
    const int64_t size = int64_t(c.digits(10));
    info.size = negative ? -size : size;

    if (!c.next(8)) return info;
    info.modificationTime = c.digits(8);
    if (!c.next(8)) return info;
    info.mode = field32(c.digits(8));
    if (!c.next(8)) return info;
    info.serial = field32(c.digits(8));
    if (!c.next(10)) return info;
    info.filesLeft = field32(c.digits(10));
    if (!c.next(10)) return info;
    info.bytesLeft = c.digits(10);
    return info;
}

size_t buildFileInformation(const FileInformation& info, uint8_t* out, size_t room) {
    char tail[128];
    int tailLength = std::snprintf(tail, sizeof tail, "%" PRId64 " %" PRIo64 " %" PRIo32 " %" PRIo32, info.size,
                                   info.modificationTime, info.mode, info.serial);
    if (info.remainingGiven)
        tailLength += std::snprintf(tail + tailLength, sizeof tail - size_t(tailLength), " %" PRIu32 " %" PRIu64,
                                    info.filesLeft, info.bytesLeft);
    // Name, its NUL, the tail and a final NUL.
    if (room < size_t(tailLength) + 2) return 0;
    size_t nameLength = info.name.size();
    if (nameLength > room - 2 - size_t(tailLength)) nameLength = room - 2 - size_t(tailLength);
    std::memcpy(out, info.name.data(), nameLength);
    out[nameLength] = 0;
    std::memcpy(out + nameLength + 1, tail, size_t(tailLength) + 1);
    return nameLength + 1 + size_t(tailLength) + 1;
}

}  // namespace pixvane
