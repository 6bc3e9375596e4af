// CRC-16 (polynomial 0x1021, initial 0, not reflected), shared by the
// Xmodem/Ymodem blocks, the Zmodem frames and the B+ packets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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
