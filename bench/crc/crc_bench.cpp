// CRC-32 and CRC-16 over 1 KiB pieces (a Zmodem subpacket, an Xmodem-1K
// block): byte at a time, sliced by eight (common/crc.h) and zlib's crc32.
//   g++ -std=c++20 -O2 -Isrc bench/crc/crc_bench.cpp -lz -o /tmp/crc_bench && /tmp/crc_bench
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "common/crc.h"

using namespace pixvane;

template <typename F>
double mbPerSecond(const std::vector<uint8_t>& data, F f) {
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        volatile uint32_t sink = 0;
        for (int pass = 0; pass < 64; ++pass) {
            for (size_t i = 0; i + 1024 <= data.size(); i += 1024) sink = sink ^ f(data.data() + i, 1024);
            asm volatile("" ::: "memory");  // every pass is computed again
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (sink == 0x12345678) std::puts("");  // keeps the work
        best = std::max(best, 64.0 * double(data.size()) / s / 1e6);
    }
    return best;
}

int main() {
    std::vector<uint8_t> data(1 << 20);
    std::mt19937 rng(1);
    for (uint8_t& b : data) b = uint8_t(rng());
    std::printf("CRC-32 byte at a time  %8.0f MB/s\n", mbPerSecond(data, [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) c = crc32Update(c, p[i]);
        return ~c;
    }));
    std::printf("CRC-32 sliced by eight %8.0f MB/s\n", mbPerSecond(data, [](const uint8_t* p, size_t n) {
        return ~crc32Run(0xFFFFFFFFu, p, n);
    }));
    std::printf("CRC-32 zlib crc32      %8.0f MB/s\n", mbPerSecond(data, [](const uint8_t* p, size_t n) {
        return uint32_t(crc32(0L, p, uInt(n)));
    }));
    std::printf("CRC-16 byte at a time  %8.0f MB/s\n", mbPerSecond(data, [](const uint8_t* p, size_t n) {
        uint16_t c = 0;
        for (size_t i = 0; i < n; ++i) c = crc16Step(c, p[i]);
        return uint32_t(c);
    }));
    std::printf("CRC-16 sliced by eight %8.0f MB/s\n", mbPerSecond(data, [](const uint8_t* p, size_t n) {
        return uint32_t(crc16StepRun(0, p, n));
    }));
}
