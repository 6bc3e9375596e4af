// A file going out on the line, for every sending engine: opened by the
// name the user gave, its length and DOS stamp, the name the panel shows
// and the one the log takes, and reads that seek only when the engine goes
// back (a NAK, a ZRPOS). The object closes the file when it goes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pc/pc.h"

namespace pixvane {

class SentFile {
public:
    SentFile() = default;
    ~SentFile() { close(); }
    SentFile(const SentFile&) = delete;
    SentFile& operator=(const SentFile&) = delete;

    // Opens `name` (a DOS path) for reading with a 4 KiB buffer and takes its
    // length and stamp from the open file. Only an ordinary file: a FIFO, a
    // device or a directory is refused at once, never waited on. false: the
    // engine reports "Unknown file".
    bool open(const char* name);
    bool isOpen() const { return file_ != nullptr; }
    void close();

    const std::string& name() const { return name_; }   // as given
    // Where the open file really is on the host, links resolved ("" when
    // nothing is open): what a check of its place must look at.
    std::string realHostPath() const { return file_ ? pc::dosRealPath(file_) : std::string(); }
    long length() const { return length_; }             // -1 when unknown
    pc::DosStamp stamp() const { return stamp_; }       // all zero: unknown
    // The last component in upper case: what the panel shows.
    std::string displayName() const;
    // The last component in lower case: what a header block offers the peer.
    std::string offeredName() const;

    // Up to `count` bytes from `offset` on, seeking only when that is not
    // where the last read ended. The count read (less than asked at the end
    // of the file), or -1 when the seek or the read fails.
    long readAt(uint64_t offset, uint8_t* into, size_t count);
    // The next bytes in order: as readAt from where the last read ended.
    long read(uint8_t* into, size_t count) { return readAt(position_, into, count); }

    // The log record's name: the name as given when it fits the record,
    // else displayName().
    void recordLogName() const;

private:
    std::FILE* file_ = nullptr;
    std::string name_;
    long length_ = -1;
    pc::DosStamp stamp_;
    uint64_t position_ = 0;
};

}  // namespace pixvane
