// Fuzz target: Ymodem's block 0 as it comes from the line, through the
// shared file-information reader. Nothing may be read past the block; a
// header that parses builds again into one that parses to the same size and
// stamp.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "transfer/file_info.h"
#include "xymodem/xyblocks.h"

using namespace pixvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The header's time is Greenwich time; the stamp's is local: one zone
    // for both makes the round trip exact.
    setenv("TZ", "UTC0", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so that a read past the end is caught.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(block.get(), data, size);

    const FileInformation text = parseFileInformation(block.get(), size);
    if (text.name.size() > size) std::abort();

    FileHeaderInfo info;
    const unsigned length = size > 1024 ? 1024 : unsigned(size);
    if (!parseHeaderBlock(block.get(), length, info)) return 0;
    if (std::strlen(info.name) > length) std::abort();

    const size_t nameLength = std::strlen(info.name);
    if (nameLength > 64 || info.size < 0) return 0;
    uint8_t again[128];
    buildHeaderBlock(again, info.name, info.size, info.stamp);
    FileHeaderInfo back;
    if (!parseHeaderBlock(again, 128, back)) std::abort();
    if (std::strcmp(back.name, info.name) != 0 || back.size != info.size) std::abort();
    if (back.stamp.date != info.stamp.date || back.stamp.time != info.stamp.time) std::abort();
    return 0;
}
