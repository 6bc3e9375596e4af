// The line checks shared by every engine: CRC-16 (polynomial 0x1021, not
// reflected) for the Xmodem/Ymodem blocks, the Zmodem frames and the B+
// packets, and CRC-32 (reflected polynomial 0xEDB88320) for the Zmodem
// frames. Both tables are built at compile time and checked against the
// standard check values below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <zlib.h>

namespace pixvane {

namespace crc16detail {
constexpr std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}
constexpr std::array<uint32_t, 256> makeTable32() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}
}  // namespace crc16detail

// Entry i: the byte i in the high 8 bits shifted through eight steps.
inline constexpr std::array<uint16_t, 256> crc16Table = crc16detail::makeTable();

// One step of the augmented form: the data bytes, then two zero bytes, give
// the CRC that goes on the wire.
constexpr uint16_t crc16Update(uint16_t crc, uint8_t byte) {
    return uint16_t(crc16Table[crc >> 8] ^ uint16_t(crc << 8) ^ byte);
}

// The CRC of a whole buffer, as the line carries it.
constexpr uint16_t crc16Of(const uint8_t* data, size_t count);

// One step of the non-augmented CCITT form (the CRC register starts at a
// seed and the check is the register itself), as the B+ packets and the
// Zmodem headers use it.
constexpr uint16_t crc16Step(uint16_t crc, uint8_t byte) {
    return uint16_t(crc16Table[uint8_t((crc >> 8) ^ byte)] ^ uint16_t(crc << 8));
}

// CRC-32: entry i is the byte i shifted through eight reflected steps.
inline constexpr std::array<uint32_t, 256> crc32Table = crc16detail::makeTable32();

constexpr uint32_t crc32Update(uint32_t crc, uint8_t byte) {
    return crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// The CRC-32 of a whole buffer: register preset to all ones, result inverted.
constexpr uint32_t crc32Of(const uint8_t* data, size_t count);

// Runs of bytes. Short ones go eight at a time through tables (slicing by
// eight: table k holds the effect of a byte followed by k zero bytes, so
// eight lookups replace eight dependent steps), as do all worked out at
// compile time. Long ones at run time go to crc_fold.cpp: carry-less
// multiplication where the CPU has it, else zlib's crc32 (which the
// program links anyway for PNG) and the sliced CRC-16. bench/crc has the
// figures.
namespace crc16detail {
constexpr std::array<std::array<uint16_t, 256>, 8> makeSlices16() {
    std::array<std::array<uint16_t, 256>, 8> t{};
    t[0] = makeTable();
    for (int k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = uint16_t(t[0][t[k - 1][i] >> 8] ^ uint16_t(t[k - 1][i] << 8));
    return t;
}
constexpr std::array<std::array<uint32_t, 256>, 8> makeSlices32() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    t[0] = makeTable32();
    for (int k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}
inline constexpr auto slices16 = makeSlices16();
inline constexpr auto slices32 = makeSlices32();
}  // namespace crc16detail

// From this many bytes on a run at run time is a long one.
inline constexpr size_t kCrcLongRun = 64;

// crc16Step over `count` bytes, through the tables.
constexpr uint16_t crc16Sliced(uint16_t crc, const uint8_t* p, size_t count) {
    const auto& t = crc16detail::slices16;
    for (; count >= 8; p += 8, count -= 8)
        crc = uint16_t(t[7][uint8_t(p[0] ^ (crc >> 8))] ^ t[6][uint8_t(p[1] ^ crc)] ^ t[5][p[2]] ^
                       t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    for (; count; --count) crc = crc16Step(crc, *p++);
    return crc;
}

// crc32Update over `count` bytes through the tables (the register as it
// goes, not inverted).
constexpr uint32_t crc32Sliced(uint32_t crc, const uint8_t* p, size_t count) {
    const auto& t = crc16detail::slices32;
    for (; count >= 8; p += 8, count -= 8) {
        const uint32_t x = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = t[7][x & 0xFF] ^ t[6][(x >> 8) & 0xFF] ^ t[5][(x >> 16) & 0xFF] ^ t[4][x >> 24] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; count; --count) crc = crc32Update(crc, *p++);
    return crc;
}

// The long runs at run time (crc_fold.cpp), the same forms as the two above.
uint32_t crc32LongRun(uint32_t crc, const uint8_t* p, size_t count);
uint16_t crc16LongRun(uint16_t crc, const uint8_t* p, size_t count);

// How the long runs are worked out. The best this CPU has is taken on the
// first long run; a test can ask for either.
enum class CrcWay : uint8_t {
    Tables,         // zlib's crc32, the sliced CRC-16
    CarrylessFold,  // 128-bit lanes folded by carry-less multiplication
};
CrcWay crcBestWay();
CrcWay crcWayInUse();
// False, and nothing changed, where this CPU cannot go that way.
bool crcUseWay(CrcWay way);

// crc16Step over `count` bytes.
constexpr uint16_t crc16StepRun(uint16_t crc, const uint8_t* p, size_t count) {
    if (!std::is_constant_evaluated() && count >= kCrcLongRun) return crc16LongRun(crc, p, count);
    return crc16Sliced(crc, p, count);
}

// crc32Update over `count` bytes (the register as it goes, not inverted).
constexpr uint32_t crc32Run(uint32_t crc, const uint8_t* p, size_t count) {
    if (!std::is_constant_evaluated() && count >= kCrcLongRun) return crc32LongRun(crc, p, count);
    return crc32Sliced(crc, p, count);
}

// The augmented form over data and two zero bytes equals the step form from 0.
constexpr uint16_t crc16Of(const uint8_t* data, size_t count) { return crc16StepRun(0, data, count); }
constexpr uint32_t crc32Of(const uint8_t* data, size_t count) { return ~crc32Run(0xFFFFFFFFu, data, count); }

namespace crc16detail {
constexpr uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
constexpr uint16_t step16(const uint8_t* p, size_t n, uint16_t crc) {
    for (size_t i = 0; i < n; ++i) crc = crc16Step(crc, p[i]);
    return crc;
}
}  // namespace crc16detail

// The standard check values of "123456789".
static_assert(crc16Of(crc16detail::kCheck, 9) == 0x31C3, "CRC-16/XMODEM check value");
static_assert(crc16detail::step16(crc16detail::kCheck, 9, 0) == 0x31C3,
              "the non-augmented step agrees with the augmented form");
static_assert(crc16detail::step16(crc16detail::kCheck, 9, 0xFFFF) == 0x29B1,
              "CRC-16/CCITT-FALSE check value");
static_assert(crc32Of(crc16detail::kCheck, 9) == 0xCBF43926u, "CRC-32 check value");
static_assert(~crc32Run(0xFFFFFFFFu, crc16detail::kCheck, 9) == 0xCBF43926u, "sliced CRC-32");
static_assert(crc16StepRun(0xFFFF, crc16detail::kCheck, 9) == 0x29B1, "sliced CRC-16");

}  // namespace pixvane
