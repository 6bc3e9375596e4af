// The line checks shared by every engine: CRC-16 (polynomial 0x1021, not
// reflected) for the Xmodem/Ymodem blocks, the Zmodem frames and the B+
// packets, and CRC-32 (reflected polynomial 0xEDB88320) for the Zmodem
// frames. Both tables are built at compile time and checked against the
// standard check values below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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
constexpr uint16_t crc16Of(const uint8_t* data, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) crc = crc16Update(crc, data[i]);
    crc = crc16Update(crc, 0);
    return crc16Update(crc, 0);
}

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
constexpr uint32_t crc32Of(const uint8_t* data, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) crc = crc32Update(crc, data[i]);
    return ~crc;
}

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

}  // namespace pixvane
