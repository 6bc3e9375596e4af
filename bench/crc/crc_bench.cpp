// CRC-32 and CRC-16 over pieces of 32 bytes (a short stretch), 1 KiB (a
// Zmodem subpacket, an Xmodem-1K block) and 64 KiB: byte at a time, sliced
// by eight, zlib's crc32 and folded by carry-less multiplication
// (common/crc.h, common/crc_fold.cpp). bench/crc/run.sh builds and runs it.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "common/crc.h"

using namespace pixvane;

// Cuts data into consecutive pieces, runs f over each and gives the best of five runs in millions
// of bytes per second. The rate counts the whole buffer, but a tail shorter than piece is skipped,
// so piece has to divide data.size(), as 32, 1024 and 65536 divide 1 MiB.
template <typename F>
double mbPerSecond(const std::vector<uint8_t>& data, size_t piece, F f) {
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        // Being volatile, sink has to be stored after each call, so the compiler cannot drop a CRC
        // whose value nobody uses.
        volatile uint32_t sink = 0;
        for (int pass = 0; pass < 64; ++pass) {
            for (size_t i = 0; i + piece <= data.size(); i += piece) sink = sink ^ f(data.data() + i, piece);
            asm volatile("" ::: "memory");  // every pass is computed again
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (sink == 0x12345678) std::puts("");  // keeps the work
        // An interruption can only make a run slower, so the fastest one is nearest to the true
        // cost. 64 passes over 1 MiB are 67.1 million bytes; in 0.01 s that gives about 6711.
        best = std::max(best, 64.0 * double(data.size()) / s / 1e6);
    }
    return best;
}

int main() {
    std::vector<uint8_t> data(1 << 20);
    // The fixed seed gives the same bytes on every start, so figures from separate runs can be
    // compared.
    std::mt19937 rng(1);
    for (uint8_t& b : data) b = uint8_t(rng());
    const bool folds = crcBestWay() == CrcWay::CarrylessFold;
    std::printf("MB/s                    %8s %8s %8s\n", "32 B", "1 KiB", "64 KiB");
    // Each lambda passed as f has its own type, so mbPerSecond is instantiated per row and the
    // call can be inlined instead of going through a pointer.
    const auto row = [&](const char* name, auto f) {
        std::printf("%-24s", name);
        for (size_t piece : {size_t(32), size_t(1024), size_t(65536)}) std::printf(" %8.0f", mbPerSecond(data, piece, f));
        std::printf("\n");
    };
    row("CRC-32 byte at a time", [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) c = crc32Update(c, p[i]);
        return ~c;
    });
    row("CRC-32 sliced by eight", [](const uint8_t* p, size_t n) { return ~crc32Sliced(0xFFFFFFFFu, p, n); });
    // zlib inverts the register on entry and exit itself, so it starts from 0 where the other
    // CRC-32 rows pass all ones and invert the result.
    row("CRC-32 zlib crc32", [](const uint8_t* p, size_t n) { return uint32_t(crc32(0L, p, uInt(n))); });
    if (folds) {
        crcUseWay(CrcWay::CarrylessFold);
        row("CRC-32 folded", [](const uint8_t* p, size_t n) { return ~crc32LongRun(0xFFFFFFFFu, p, n); });
        row("CRC-32 crc32Run", [](const uint8_t* p, size_t n) { return ~crc32Run(0xFFFFFFFFu, p, n); });
    }
    // The CRC-16 rows start from 0 and do not invert; the result is widened only to fit the 32-bit
    // sink.
    row("CRC-16 byte at a time", [](const uint8_t* p, size_t n) {
        uint16_t c = 0;
        for (size_t i = 0; i < n; ++i) c = crc16Step(c, p[i]);
        return uint32_t(c);
    });
    row("CRC-16 sliced by eight", [](const uint8_t* p, size_t n) { return uint32_t(crc16Sliced(0, p, n)); });
    if (folds) {
        row("CRC-16 folded", [](const uint8_t* p, size_t n) { return uint32_t(crc16LongRun(0, p, n)); });
        row("CRC-16 crc16StepRun", [](const uint8_t* p, size_t n) { return uint32_t(crc16StepRun(0, p, n)); });
    }
    if (!folds) std::printf("(this CPU has no carry-less multiplication: no folded rows)\n");
}
