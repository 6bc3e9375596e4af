// What the Xmodem/Ymodem sender and receiver share on the wire: control
// bytes, the block layout with its two checks, and the Ymodem header block.
#pragma once

#include <cstdint>

#include "pc/pc.h"

namespace pixvane {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1A;
constexpr uint8_t kCrcRequest = 'C';
constexpr uint8_t kStreamRequest = 'G';

enum class CheckMode { Checksum, Crc, Undecided };

// The block size and check of the engine that is running; xySendBlock and
// xyReadBlockBody use them. `carried` is a byte that one receive step took
// from the line after its file's end and that belongs to the next step (a
// streaming sender's next header right behind its EOT); -1 for none.
struct XyBlockState {
    unsigned blockSize = 128;
    CheckMode check = CheckMode::Crc;
    int carried = -1;
};
extern XyBlockState xyBlock;
// The X/Ymodem folder's one reset.
inline void resetXymodemState() { xyBlock = XyBlockState{}; }

bool xyHasHeader(uint16_t letter);   // Y, B, G
bool xyIsBatch(uint16_t letter);     // B, G
bool xyIsLarge(uint16_t letter);     // O, Y, B, G: 1024-byte blocks

uint8_t xyChecksum(const uint8_t* data, unsigned count);

// Start byte, number, complement, data and check, each through hubSendByte.
// Undecided sends the CRC.
void xySendBlock(const uint8_t* data, int blockNumber);
// The block as it goes on the line, built around its data, which the
// caller has put at frame + 3 (xyBlock.blockSize bytes): start byte,
// number, complement and check are filled in. The frame's length.
constexpr unsigned kXyFrameMost = 3 + 1024 + 2;
unsigned xyFrameBlock(uint8_t* frame, int blockNumber);
// What a block read gives (as an int; the values are fixed).
enum BlockRead : int {
    kBlockMissing = -1,  // a byte did not come (CRC mode; with the sum it is BadCheck)
    kBlockBadCheck = 0,
    kBlockGood = 1,
};
// After start byte, number and complement: the data and the check. Good,
// BadCheck, and for a byte that did not come Missing in CRC mode, BadCheck
// with the checksum.
int xyReadBlockBody(uint8_t* buffer);

// Like xyReadBlockBody in checksum mode, but a block that carries a CRC
// instead is recognised too; then the mode becomes Crc. For the first block
// (and the Ymodem header) only: a sender that took an old C from the line
// sends CRC blocks to a receiver that has already fallen back to the sum.
int xyReadFirstBlockBody(uint8_t* buffer);

struct FileHeaderInfo {
    char name[1025] = "";
    int32_t size = 0;
    pc::DosStamp stamp;
};

// Block 0: the file-information text (file_info.h) "name\0size mtime 0 0"
// in 128 zero-filled bytes. The name is cut so that the whole text fits.
void buildHeaderBlock(uint8_t* buffer, const char* name, int32_t size, pc::DosStamp stamp);
// false for the empty header that ends a batch. Reads no further than
// `length` bytes.
bool parseHeaderBlock(const uint8_t* buffer, unsigned length, FileHeaderInfo& info);

// DOS stamp <-> seconds since 1970 the way the header carries them: the
// sender takes the stamp as local time, the receiver reads the seconds as
// Greenwich time. 0 / all-zero for times a DOS stamp cannot hold.
long long xyHeaderTimeFromStamp(pc::DosStamp stamp);
pc::DosStamp xyStampFromHeaderTime(long long seconds);

}  // namespace pixvane
