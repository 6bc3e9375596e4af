// Zmodem bytes as a peer puts them on the wire, built apart from the
// program's frame layer (only the CRC tables are shared): hex and binary
// headers, data subpackets with either CRC, and a reader that picks the hex
// headers out of what the program sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/crc.h"

using namespace pixvane;

namespace zmwire {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kZdle = 0x18;

// The four header bytes of a position, little-endian.
inline Bytes pos(uint32_t p) { return {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)}; }
// The four header bytes of flags: ZF0 is the last.
inline Bytes flags(uint8_t zf0, uint8_t zf1 = 0, uint8_t zf2 = 0, uint8_t zf3 = 0) { return {zf3, zf2, zf1, zf0}; }

inline Bytes hexHeader(uint8_t type, const Bytes& b, bool xon = true) {
    const uint8_t raw[5] = {type, b[0], b[1], b[2], b[3]};
    const uint16_t crc = crc16Of(raw, 5);
    static const char digits[] = "0123456789abcdef";
    Bytes out{'*', '*', kZdle, 'B'};
    auto hex = [&](uint8_t v) {
        out.push_back(uint8_t(digits[v >> 4]));
        out.push_back(uint8_t(digits[v & 15]));
    };
    for (uint8_t v : raw) hex(v);
    hex(uint8_t(crc >> 8));
    hex(uint8_t(crc));
    out.push_back('\r');
    out.push_back('\n');
    if (xon) out.push_back(0x11);
    return out;
}

// Escapes as a sender does: the protocol's minimum, or every control
// character with escapeAll.
inline void putEscaped(Bytes& out, uint8_t c, bool escapeAll = false) {
    const bool control = (c & 0x60) == 0;
    const bool must = c == 0x18 || c == 0x10 || c == 0x11 || c == 0x13 || c == 0x90 || c == 0x91 || c == 0x93;
    if (must || (control && escapeAll)) {
        out.push_back(kZdle);
        out.push_back(uint8_t(c ^ 0x40));
    } else {
        out.push_back(c);
    }
}

inline void putCrc32(Bytes& out, uint32_t crc, bool escapeAll) {
    for (int i = 0; i < 4; ++i) putEscaped(out, uint8_t(crc >> (8 * i)), escapeAll);
}

inline Bytes binHeader(uint8_t type, const Bytes& b, bool crc32 = true, bool escapeAll = false) {
    const uint8_t raw[5] = {type, b[0], b[1], b[2], b[3]};
    Bytes out{'*', kZdle, uint8_t(crc32 ? 'C' : 'A')};
    for (uint8_t v : raw) putEscaped(out, v, escapeAll);
    if (crc32) {
        putCrc32(out, crc32Of(raw, 5), escapeAll);
    } else {
        const uint16_t crc = crc16Of(raw, 5);
        putEscaped(out, uint8_t(crc >> 8), escapeAll);
        putEscaped(out, uint8_t(crc), escapeAll);
    }
    return out;
}

// A data subpacket: the data, ZDLE and the end letter, the CRC of both.
inline Bytes subpacket(const Bytes& data, uint8_t end, bool crc32 = true, bool escapeAll = false) {
    Bytes out;
    for (uint8_t v : data) putEscaped(out, v, escapeAll);
    out.push_back(kZdle);
    out.push_back(end);
    Bytes covered(data);
    covered.push_back(end);
    if (crc32) {
        putCrc32(out, crc32Of(covered.data(), covered.size()), escapeAll);
    } else {
        const uint16_t crc = crc16Of(covered.data(), covered.size());
        putEscaped(out, uint8_t(crc >> 8), escapeAll);
        putEscaped(out, uint8_t(crc), escapeAll);
    }
    if (end == 'k') out.push_back(0x11);
    return out;
}

// The ZFILE subpacket's contents: the name, NUL, the information text, NUL.
inline Bytes fileInfo(const std::string& name, const std::string& info) {
    Bytes out(name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), info.begin(), info.end());
    out.push_back(0);
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A hex header that the program sent.
struct SentHeader {
    uint8_t type;
    uint8_t bytes[4];
    uint32_t position() const {
        return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    }
};

// Every well-formed hex header in `sent`, in order; a bad CRC leaves it out.
inline std::vector<SentHeader> hexHeadersIn(const Bytes& sent) {
    std::vector<SentHeader> found;
    auto digit = [](uint8_t c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i + 4 + 14 <= sent.size(); ++i) {
        if (sent[i] != '*' || sent[i + 1] != '*' || sent[i + 2] != kZdle || sent[i + 3] != 'B') continue;
        uint8_t raw[7];
        bool ok = true;
        for (int k = 0; k < 7 && ok; ++k) {
            const int h = digit(sent[i + 4 + 2 * size_t(k)]), l = digit(sent[i + 5 + 2 * size_t(k)]);
            ok = h >= 0 && l >= 0;
            raw[k] = uint8_t(h << 4 | l);
        }
        if (!ok || crc16Of(raw, 5) != (uint16_t(raw[5]) << 8 | raw[6])) continue;
        found.push_back({raw[0], {raw[1], raw[2], raw[3], raw[4]}});
        i += 17;
    }
    return found;
}

inline std::vector<int> typesOf(const std::vector<SentHeader>& headers) {
    std::vector<int> types;
    for (const auto& h : headers) types.push_back(h.type);
    return types;
}

}  // namespace zmwire
