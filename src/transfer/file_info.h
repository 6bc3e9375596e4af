// The file-information text that Ymodem's block 0 and Zmodem's ZFILE
// subpacket carry: "name NUL size mtime mode serial files-left bytes-left
// NUL", size, files-left and bytes-left in decimal, mtime (seconds since
// 1970) and mode in octal. Everything after the name may be missing.
//
// Compatibility: senders fill the fields loosely. Some pad the size with
// blanks or give it a sign, some put text between the fields or end the
// size with a NUL instead of a blank; a field that cannot be read is 0 and
// reading goes on at the next blank. Nothing is read beyond the buffer's
// length, NUL or no NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pixvane {

struct FileInformation {
    std::string name;              // empty: the header that ends a batch
    bool present = false;          // any text after the name's NUL
    int64_t size = 0;              // may be negative on the line: check it
    uint64_t modificationTime = 0; // 0: none given
    uint32_t mode = 0;             // Unix mode; 0: none given
    uint32_t serial = 0;
    uint32_t filesLeft = 0;        // 0: not given
    uint64_t bytesLeft = 0;
    // Building: whether files-left and bytes-left are written (Zmodem
    // senders may; Ymodem's block 0 carries four fields).
    bool remainingGiven = false;
};

// Reads `length` bytes (a block or subpacket, NUL-padded or not). Numbers
// too large for their field saturate.
FileInformation parseFileInformation(const uint8_t* data, size_t length);

// Writes "name NUL size mtime mode serial [files-left bytes-left] NUL" into
// `out` (room bytes) and returns the length written, final NUL included. The
// name is cut so that the whole fits; nothing is written beyond `room`, and
// bytes after the returned length are left as they were.
size_t buildFileInformation(const FileInformation& info, uint8_t* out, size_t room);

}  // namespace pixvane
