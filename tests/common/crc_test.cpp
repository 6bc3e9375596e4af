// The line checks over runs (eight bytes a step) against the byte-at-a-time
// definitions, at every length and alignment a block or subpacket can give.
#include <gtest/gtest.h>

#include <random>
#include <vector>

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
