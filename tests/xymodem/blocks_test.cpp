// Block checks and the Ymodem header block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/crc.h"
#include "xymodem/xyblocks.h"

using namespace pixvane;

namespace {

// Checks the block CRC and checksum against known values and a slow second calculation, then
// builds Ymodem header blocks and parses them back. The CRC helpers turn text or raw bytes into a
// value to compare. Tests that turn Unix times into DOS stamps run under the UtcZone fixture,
// because such a stamp holds local time and would otherwise depend on the machine's zone.
uint16_t crcOf(const char* text) {
    return crc16Of(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// The CRC of the same bytes, bit by bit, without the table.
uint16_t crcBitwise(const uint8_t* data, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        // The byte enters at the top and each set bit shifted out folds in 0x1021. Byte 1 starts
        // as 0x0100, reaches 0x8000 after seven shifts, and the eighth leaves 0x1021, the value
        // the table must hold at index 1.
        crc ^= uint16_t(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

class UtcZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied at once, because the setenv below may invalidate the pointer getenv returned.
        savedTz = tz ? tz : "";
        hadTz = tz != nullptr;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        // An unset TZ and an empty one mean different things, so a variable that was absent is
        // removed again and not set to "".
        if (hadTz) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
        tzset();
    }
    std::string savedTz;
    bool hadTz = false;
};

}  // namespace

TEST(Crc16, KnownValues) {
    EXPECT_EQ(crcOf("123456789"), 0x31C3);
    EXPECT_EQ(crcOf("abc"), 0x9DD6);
    EXPECT_EQ(crcOf(""), 0);
}

TEST(Crc16, TableAgreesWithBitwiseOverAllByteValues) {
    uint8_t data[1024];
    // Since 7 is odd, each run of 256 bytes holds every byte value once; adding i >> 8 makes the
    // four runs differ.
    for (int i = 0; i < 1024; ++i) data[i] = uint8_t(i * 7 + (i >> 8));
    EXPECT_EQ(crc16Of(data, sizeof data), crcBitwise(data, sizeof data));
    static_assert(crc16Table[1] == 0x1021 && crc16Table[255] == 0x1EF0);
}

TEST(Checksum, SumModulo256) {
    uint8_t data[128];
    std::memset(data, 0xFF, sizeof data);
    // 128 * 255 is 32640, or 0x7F80, so the sum keeps 0x80.
    EXPECT_EQ(xyChecksum(data, 128), uint8_t(128 * 0xFF));
    EXPECT_EQ(xyChecksum(data, 0), 0);
}

TEST_F(UtcZone, HeaderBlockLayout) {
    uint8_t block[128];
    std::memset(block, 0x55, sizeof block);
    // 2024-03-05 14:22:10 as a DOS stamp.
    const pc::DosStamp stamp{uint16_t((44 << 9) | (3 << 5) | 5), uint16_t((14 << 11) | (22 << 5) | 5)};
    buildHeaderBlock(block, "pic.gif", 1, stamp);
    const std::string name(reinterpret_cast<char*>(block));
    EXPECT_EQ(name, "pic.gif");
    const std::string rest(reinterpret_cast<char*>(block) + name.size() + 1);
    EXPECT_EQ(rest, "1 14571625222 0 0");  // 1709648530 in octal
    // The block was filled with 0x55, so zeros up to the end prove that the builder clears the
    // rest itself.
    for (size_t i = name.size() + 1 + rest.size(); i < 128; ++i) ASSERT_EQ(block[i], 0) << i;

    FileHeaderInfo info;
    ASSERT_TRUE(parseHeaderBlock(block, 128, info));
    EXPECT_STREQ(info.name, "pic.gif");
    EXPECT_EQ(info.size, 1);
    EXPECT_EQ(info.stamp.date, stamp.date);
    EXPECT_EQ(info.stamp.time, stamp.time);
}

TEST(HeaderBlock, LongNameIsCutToFit) {
    uint8_t block[128];
    const std::string longName(300, 'n');
    buildHeaderBlock(block, longName.c_str(), 123456, pc::DosStamp{});
    FileHeaderInfo info;
    ASSERT_TRUE(parseHeaderBlock(block, 128, info));
    // The size survives although the name alone would overfill the block, so the cut must fall on
    // the name.
    EXPECT_EQ(info.size, 123456);
    EXPECT_LT(std::strlen(info.name), 128u);
    EXPECT_EQ(block[127], 0);
}

TEST_F(UtcZone, ParseHeaderCases) {
    struct Case {
        const char* what;
        std::string bytes;
        bool file;
        const char* name;
        int32_t size;
        bool stamped;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"empty header ends the batch", ""s, false, "", 0, false},
        {"name only", "a.txt\0"s, true, "a.txt", 0, false},
        {"time 0", "a.txt\0" "5 0 0 0"s, true, "a.txt", 5, false},
        {"size then NUL", "a.txt\0" "77\0" "123"s, true, "a.txt", 77, false},
        {"leading blank in size", "b\0 12 14571625222"s, true, "b", 12, true},
        {"mode, serial and more after the time", "c\0" "9 14571625222 100644 0 3 9"s, true, "c", 9, true},
        {"time after junk", "d\0" "9 x14571625222"s, true, "d", 9, true},
        {"time before 1980 is no time", "e\0" "9 1"s, true, "e", 9, false},
    };
    for (const Case& c : cases) {
        // The zeroed block supplies the NULs behind each case's text.
        uint8_t block[128] = {};
        std::memcpy(block, c.bytes.data(), c.bytes.size());
        FileHeaderInfo info;
        EXPECT_EQ(parseHeaderBlock(block, 128, info), c.file) << c.what;
        // An empty name means no file follows, so the other fields are not looked at.
        if (!c.file) continue;
        EXPECT_STREQ(info.name, c.name) << c.what;
        EXPECT_EQ(info.size, c.size) << c.what;
        // A DOS date cannot express a time before 1980, so such a time has to come out as date 0,
        // the same as no time.
        EXPECT_EQ(info.stamp.date != 0, c.stamped) << c.what;
        if (c.stamped) {
            EXPECT_EQ(info.stamp.date, uint16_t((44 << 9) | (3 << 5) | 5)) << c.what;
        }
    }
}

TEST(HeaderBlock, NameWithoutNulStaysInsideTheBlock) {
    uint8_t block[128];
    std::memset(block, 'x', sizeof block);
    FileHeaderInfo info;
    ASSERT_TRUE(parseHeaderBlock(block, 128, info));
    // All 128 bytes are name, so the parser must add a terminator of its own, and the name field
    // needs room for 129.
    EXPECT_EQ(std::strlen(info.name), 128u);
    EXPECT_EQ(info.size, 0);
}
