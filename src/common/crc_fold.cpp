// The line checks over long runs at run time. Where the CPU multiplies
// without carries (x86-64 PCLMULQDQ), a run is folded sixteen bytes at a
// time: four 128-bit lanes 64 bytes apart while the run is long (their
// multiplications overlap), then one lane, then a Barrett reduction down to
// the CRC register; the bytes after the last whole lane go through the
// sliced tables. Only these functions carry the target attribute, so the
// program still runs on any x86-64; which way is used is chosen once, on
// the first long run. Elsewhere, and on CPUs without it, the CRC-32 is
// zlib's crc32 and the CRC-16 the sliced tables. The folding constants are
// worked out below from the two polynomials at compile time.
#include <atomic>

#include "common/crc.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define PIXVANE_CRC_FOLD 1
#endif

namespace pixvane {

namespace {

uint32_t crc32Zlib(uint32_t crc, const uint8_t* p, size_t count) {
    // zlib's form takes and gives the inverted register.
    return ~uint32_t(crc32_z(~crc, p, count));
}
uint16_t crc16Tables(uint16_t crc, const uint8_t* p, size_t count) { return crc16Sliced(crc, p, count); }

#if PIXVANE_CRC_FOLD

// Polynomials over GF(2), bit d the coefficient of x^d.
constexpr uint64_t kPoly32 = 0x104C11DB7u;  // x^32 + ... + 1, reflected 0xEDB88320
constexpr uint64_t kPoly16 = 0x11021u;      // x^16 + x^12 + x^5 + 1

// x^e mod P, P of degree `degree`.
constexpr uint64_t xPowMod(unsigned e, uint64_t poly, unsigned degree) {
    uint64_t r = 1;
    for (unsigned i = 0; i < e; ++i) {
        r <<= 1;
        if (r >> degree & 1) r ^= poly;
    }
    return r;
}

// floor(x^64 / P), the Barrett constant.
constexpr uint64_t x64Over(uint64_t poly, unsigned degree) {
    unsigned __int128 rest = static_cast<unsigned __int128>(1) << 64;
    uint64_t quotient = 0;
    for (int i = 64 - int(degree); i >= 0; --i) {
        if ((rest >> (unsigned(i) + degree)) & 1) {
            rest ^= static_cast<unsigned __int128>(poly) << i;
            quotient |= uint64_t(1) << i;
        }
    }
    return quotient;
}

// The reflected CRC-32 keeps x^(63-i) in bit i of a 64-bit half, and the
// product of two such halves comes out one place short (x^(126-k) in bit k
// of 128 bits, where x^(127-k) is wanted): each constant is taken one power
// lower to make up for it.
constexpr uint64_t reflect64(uint64_t v) {
    uint64_t r = 0;
    for (int i = 0; i < 64; ++i)
        if (v >> i & 1) r |= uint64_t(1) << (63 - i);
    return r;
}
constexpr uint64_t k32(unsigned e) { return reflect64(xPowMod(e - 1, kPoly32, 32)); }

// Moving a lane on by D bits: its first (low) half times x^(D+64), its
// second half times x^D.
constexpr uint64_t k32By512First = k32(512 + 64), k32By512Second = k32(512);
constexpr uint64_t k32By128First = k32(128 + 64), k32By128Second = k32(128);
constexpr uint64_t k32By256First = k32(256 + 64), k32By256Second = k32(256);
constexpr uint64_t k32By384First = k32(384 + 64), k32By384Second = k32(384);
// The last lane times x^32, brought down to 96 bits and then to 64.
constexpr uint64_t k32To96 = k32(96), k32To64 = k32(64);
// Barrett: the quotient comes out in place when the upper half of the
// 64-bit remainder goes in one place up, and P goes in as P x^31 so that
// the low 32 bits of q P land where the register is read.
constexpr uint64_t k32Mu = reflect64(x64Over(kPoly32, 32));
constexpr uint64_t k32P = reflect64(kPoly32 << 31);
static_assert(k32P == 0x1DB710641u, "the reflected polynomial, one place up, with its x^32 term");

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold32(__m128i lane, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)),
                         next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t crc32Fold(uint32_t crc, const uint8_t* p, size_t count) {
    if (count < 64) return crc32Sliced(crc, p, count);
    const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    // The register goes into the first four bytes: the rest of the run then
    // folds as if it had started from zero.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    count -= 64;
    const __m128i by512 = _mm_set_epi64x(int64_t(k32By512Second), int64_t(k32By512First));
    for (; count >= 64; p += 64, count -= 64) {
        x0 = fold32(x0, by512, load(p));
        x1 = fold32(x1, by512, load(p + 16));
        x2 = fold32(x2, by512, load(p + 32));
        x3 = fold32(x3, by512, load(p + 48));
    }
    // The four lanes into the last, each moved on by its distance from it
    // (side by side rather than one after the other).
    const __m128i by128 = _mm_set_epi64x(int64_t(k32By128Second), int64_t(k32By128First));
    const __m128i by256 = _mm_set_epi64x(int64_t(k32By256Second), int64_t(k32By256First));
    const __m128i by384 = _mm_set_epi64x(int64_t(k32By384Second), int64_t(k32By384First));
    x3 = _mm_xor_si128(fold32(x0, by384, fold32(x1, by256, x3)), fold32(x2, by128, _mm_setzero_si128()));
    for (; count >= 16; p += 16, count -= 16) x3 = fold32(x3, by128, load(p));

    // x3 times x^32, mod P: the first half times x^96, the second moved up
    // 32 places, both then below x^96; its first 32 bits times x^64 and
    // the rest below x^64.
    const __m128i down = _mm_set_epi64x(int64_t(k32To64), int64_t(k32To96));
    const __m128i y = _mm_xor_si128(_mm_clmulepi64_si128(x3, down, 0x00), _mm_slli_si128(_mm_srli_si128(x3, 8), 4));
    const __m128i z = _mm_xor_si128(_mm_clmulepi64_si128(y, down, 0x10), y);
    const uint64_t rest = uint64_t(_mm_extract_epi64(z, 1));
    const __m128i barrett = _mm_set_epi64x(int64_t(k32P), int64_t(k32Mu));
    const __m128i q = _mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t((rest & 0xFFFFFFFFu) << 1)), barrett, 0x00);
    const __m128i qp = _mm_clmulepi64_si128(q, barrett, 0x10);
    crc = uint32_t(rest >> 32) ^ uint32_t(_mm_extract_epi32(qp, 2));
    return crc32Sliced(crc, p, count);
}

// The CRC-16 is not reflected: each lane is loaded with its bytes turned
// round, so that its first bit is x^127, and the products come out exact.
constexpr uint64_t k16(unsigned e) { return xPowMod(e, kPoly16, 16); }
constexpr uint64_t k16By512First = k16(512 + 64), k16By512Second = k16(512);
constexpr uint64_t k16By128First = k16(128 + 64), k16By128Second = k16(128);
constexpr uint64_t k16By256First = k16(256 + 64), k16By256Second = k16(256);
constexpr uint64_t k16By384First = k16(384 + 64), k16By384Second = k16(384);
constexpr uint64_t k16To80 = k16(80), k16To64 = k16(64);
constexpr uint64_t k16Mu = x64Over(kPoly16, 16);

__attribute__((target("pclmul,sse4.1"))) inline __m128i loadTurned(const uint8_t* at, __m128i turn) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), turn);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold16(__m128i lane, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)),
                         next);
}

__attribute__((target("pclmul,sse4.1"))) uint16_t crc16Fold(uint16_t crc, const uint8_t* p, size_t count) {
    if (count < 64) return crc16Sliced(crc, p, count);
    const __m128i turn = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i x0 = _mm_xor_si128(loadTurned(p, turn), _mm_set_epi64x(int64_t(uint64_t(crc) << 48), 0));
    __m128i x1 = loadTurned(p + 16, turn), x2 = loadTurned(p + 32, turn), x3 = loadTurned(p + 48, turn);
    p += 64;
    count -= 64;
    // The high half (first in the run) pairs with the high constant.
    const __m128i by512 = _mm_set_epi64x(int64_t(k16By512First), int64_t(k16By512Second));
    for (; count >= 64; p += 64, count -= 64) {
        x0 = fold16(x0, by512, loadTurned(p, turn));
        x1 = fold16(x1, by512, loadTurned(p + 16, turn));
        x2 = fold16(x2, by512, loadTurned(p + 32, turn));
        x3 = fold16(x3, by512, loadTurned(p + 48, turn));
    }
    const __m128i by128 = _mm_set_epi64x(int64_t(k16By128First), int64_t(k16By128Second));
    const __m128i by256 = _mm_set_epi64x(int64_t(k16By256First), int64_t(k16By256Second));
    const __m128i by384 = _mm_set_epi64x(int64_t(k16By384First), int64_t(k16By384Second));
    x3 = _mm_xor_si128(fold16(x0, by384, fold16(x1, by256, x3)), fold16(x2, by128, _mm_setzero_si128()));
    for (; count >= 16; p += 16, count -= 16) x3 = fold16(x3, by128, loadTurned(p, turn));

    // x3 times x^16, mod P: the high half times x^80 and the low one moved
    // up 16 places, below x^80; its top 16 bits times x^64, below x^64;
    // then Barrett, the quotient being the high half of (rest without its
    // low 16 bits) times floor(x^64 / P).
    const __m128i down = _mm_set_epi64x(int64_t(k16To80), int64_t(k16To64));
    const __m128i a = _mm_xor_si128(_mm_clmulepi64_si128(x3, down, 0x11), _mm_slli_si128(_mm_move_epi64(x3), 2));
    const uint64_t rest =
        uint64_t(_mm_cvtsi128_si64(_mm_clmulepi64_si128(a, down, 0x01))) ^ uint64_t(_mm_cvtsi128_si64(a));
    const __m128i barrett = _mm_set_epi64x(int64_t(kPoly16), int64_t(k16Mu));
    const __m128i q = _mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t(rest & ~uint64_t(0xFFFF))), barrett, 0x00);
    const __m128i qp = _mm_clmulepi64_si128(q, barrett, 0x11);
    crc = uint16_t(rest ^ uint64_t(_mm_cvtsi128_si64(qp)));
    return crc16Sliced(crc, p, count);
}

bool cpuFolds() {
    static const bool folds = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return folds;
}

#else

bool cpuFolds() { return false; }

#endif

using Crc32Way = uint32_t (*)(uint32_t, const uint8_t*, size_t);
using Crc16Way = uint16_t (*)(uint16_t, const uint8_t*, size_t);

uint32_t crc32First(uint32_t crc, const uint8_t* p, size_t count);
uint16_t crc16First(uint16_t crc, const uint8_t* p, size_t count);

// Until the first long run these name the functions that choose.
constinit std::atomic<Crc32Way> crc32Way{crc32First};
constinit std::atomic<Crc16Way> crc16Way{crc16First};
constinit std::atomic<CrcWay> wayInUse{CrcWay::Tables};
constinit std::atomic<bool> wayChosen{false};

uint32_t crc32First(uint32_t crc, const uint8_t* p, size_t count) {
    crcUseWay(crcBestWay());
    return crc32Way.load(std::memory_order_relaxed)(crc, p, count);
}
uint16_t crc16First(uint16_t crc, const uint8_t* p, size_t count) {
    crcUseWay(crcBestWay());
    return crc16Way.load(std::memory_order_relaxed)(crc, p, count);
}

}  // namespace

CrcWay crcBestWay() { return cpuFolds() ? CrcWay::CarrylessFold : CrcWay::Tables; }

bool crcUseWay(CrcWay way) {
    Crc32Way c32 = crc32Zlib;
    Crc16Way c16 = crc16Tables;
    if (way == CrcWay::CarrylessFold) {
        if (!cpuFolds()) return false;
#if PIXVANE_CRC_FOLD
        c32 = crc32Fold;
        c16 = crc16Fold;
#endif
    }
    crc32Way.store(c32, std::memory_order_relaxed);
    crc16Way.store(c16, std::memory_order_relaxed);
    wayInUse.store(way, std::memory_order_relaxed);
    wayChosen.store(true, std::memory_order_relaxed);
    return true;
}

CrcWay crcWayInUse() {
    if (!wayChosen.load(std::memory_order_relaxed)) crcUseWay(crcBestWay());
    return wayInUse.load(std::memory_order_relaxed);
}

uint32_t crc32LongRun(uint32_t crc, const uint8_t* p, size_t count) {
    return crc32Way.load(std::memory_order_relaxed)(crc, p, count);
}
uint16_t crc16LongRun(uint16_t crc, const uint8_t* p, size_t count) {
    return crc16Way.load(std::memory_order_relaxed)(crc, p, count);
}

}  // namespace pixvane
