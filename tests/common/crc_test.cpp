// The line checks over runs (eight bytes a step) against the byte-at-a-time
// definitions, at every length and alignment a block or subpacket can give.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <zlib.h>

#include "common/crc.h"

using namespace pixvane;

TEST(CrcRuns, AgreeWithTheStepsAtEveryLengthAndOffset) {
    std::mt19937 rng(5);
    std::vector<uint8_t> data(1100);
    for (uint8_t& b : data) b = uint8_t(rng());
    for (size_t offset : {0u, 1u, 3u, 7u}) {
        for (size_t length = 0; length + offset <= data.size(); length += (length < 40 ? 1 : 97)) {
            const uint8_t* p = data.data() + offset;
            uint32_t crc32 = 0xFFFFFFFFu;
            uint16_t crc16 = 0x1D0F;
            for (size_t i = 0; i < length; ++i) {
                crc32 = crc32Update(crc32, p[i]);
                crc16 = crc16Step(crc16, p[i]);
            }
            ASSERT_EQ(crc32Run(0xFFFFFFFFu, p, length), crc32) << offset << " " << length;
            ASSERT_EQ(crc16StepRun(0x1D0F, p, length), crc16) << offset << " " << length;
            uint16_t augmented = 0;
            for (size_t i = 0; i < length; ++i) augmented = crc16Update(augmented, p[i]);
            augmented = crc16Update(crc16Update(augmented, 0), 0);
            ASSERT_EQ(crc16Of(p, length), augmented) << offset << " " << length;
        }
    }
}

namespace pixvane {
void PrintTo(CrcWay way, std::ostream* os) { *os << (way == CrcWay::Tables ? "tables" : "carry-less fold"); }
}  // namespace pixvane

// The long runs each way this CPU can go (the tables are the way of any
// CPU; the folding is skipped where the CPU lacks carry-less
// multiplication), against zlib's crc32 and the byte-at-a-time tables.
namespace {

class CrcWays : public ::testing::TestWithParam<CrcWay> {
protected:
    void SetUp() override {
        if (!crcUseWay(GetParam())) GTEST_SKIP() << "this CPU cannot fold";
        ASSERT_EQ(crcWayInUse(), GetParam());
        std::mt19937 rng(11);
        data.resize(65536 + 3 + 16);
        for (uint8_t& b : data) b = uint8_t(rng());
    }
    void TearDown() override { crcUseWay(crcBestWay()); }

    static uint32_t crc32Bytes(uint32_t crc, const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) crc = crc32Update(crc, p[i]);
        return crc;
    }
    static uint16_t crc16Bytes(uint16_t crc, const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) crc = crc16Step(crc, p[i]);
        return crc;
    }

    std::vector<uint8_t> data;
};

constexpr size_t kLengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 1023, 1024, 1029, 4096 + 7, 65536 + 3};

TEST_P(CrcWays, RunsAgreeAtEveryLengthAndOffset) {
    for (size_t length : kLengths) {
        for (size_t offset = 0; offset < 16; ++offset) {
            const uint8_t* p = data.data() + offset;
            SCOPED_TRACE(testing::Message() << "length " << length << " offset " << offset);
            const uint32_t zlib = uint32_t(crc32_z(0, p, length));
            ASSERT_EQ(crc32Of(p, length), zlib);
            ASSERT_EQ(crc32Run(0xFFFFFFFFu, p, length), crc32Bytes(0xFFFFFFFFu, p, length));
            // A register that is not the preset one goes into the first bytes.
            ASSERT_EQ(crc32Run(0x5A0FC3E1u, p, length), crc32Bytes(0x5A0FC3E1u, p, length));
            for (uint16_t seed : {uint16_t(0), uint16_t(0xFFFF), uint16_t(0x1D0F)})
                ASSERT_EQ(crc16StepRun(seed, p, length), crc16Bytes(seed, p, length)) << seed;
            ASSERT_EQ(crc16Of(p, length), crc16Bytes(0, p, length));
        }
    }
}

// Lanes of all ones and all zeros: every bit of the products in play, and
// none.
TEST_P(CrcWays, RunsOfOnesAndZeros) {
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
        const std::vector<uint8_t> same(4096 + 7, fill);
        for (size_t length : {size_t(64), size_t(80), size_t(1024), same.size()}) {
            SCOPED_TRACE(testing::Message() << "fill " << int(fill) << " length " << length);
            ASSERT_EQ(crc32Of(same.data(), length), uint32_t(crc32_z(0, same.data(), length)));
            ASSERT_EQ(crc32Run(0, same.data(), length), crc32Bytes(0, same.data(), length));
            ASSERT_EQ(crc16StepRun(0xFFFF, same.data(), length), crc16Bytes(0xFFFF, same.data(), length));
            ASSERT_EQ(crc16StepRun(0, same.data(), length), crc16Bytes(0, same.data(), length));
        }
    }
}

// A buffer cut at random points and run piece by piece, each piece going on
// from the register the last one left, gives what the whole gives.
TEST_P(CrcWays, ChainedRunsGiveTheWhole) {
    std::mt19937 rng(23);
    for (size_t whole : {size_t(200), size_t(1029), size_t(65536 + 3)}) {
        const uint8_t* p = data.data() + 5;
        const uint32_t want32 = uint32_t(crc32_z(0, p, whole));
        const uint16_t want16 = crc16Bytes(0x1D0F, p, whole);
        for (int round = 0; round < 20; ++round) {
            std::vector<size_t> cuts{0, whole};
            const int pieces = 1 + int(rng() % 12);
            for (int i = 0; i < pieces; ++i) cuts.push_back(rng() % (whole + 1));
            std::sort(cuts.begin(), cuts.end());
            uint32_t crc32 = 0xFFFFFFFFu;
            uint16_t crc16 = 0x1D0F;
            for (size_t i = 0; i + 1 < cuts.size(); ++i) {
                crc32 = crc32Run(crc32, p + cuts[i], cuts[i + 1] - cuts[i]);
                crc16 = crc16StepRun(crc16, p + cuts[i], cuts[i + 1] - cuts[i]);
            }
            ASSERT_EQ(~crc32, want32) << whole << " round " << round;
            ASSERT_EQ(crc16, want16) << whole << " round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachWay, CrcWays, ::testing::Values(CrcWay::Tables, CrcWay::CarrylessFold),
                         [](const ::testing::TestParamInfo<CrcWay>& info) {
                             return info.param == CrcWay::Tables ? "Tables" : "CarrylessFold";
                         });

}  // namespace
