// A file arriving from the line, for every receiving engine: where a name
// the peer offered is stored (peer-name rule, 8.3 form, receive directory,
// a free variant of it), its creation or its opening for append, each piece
// of data on its way to the disk with the viewer told before and after, the
// bytes the log counts, and the close that stamps it and says whether
// everything reached the disk. The object closes the file when it goes, so
// no return path leaves one open.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pc/pc.h"

namespace pixvane {

// Name and extension without drive or directory.
std::string lastComponent(const std::string& path);
// The receive directory that settings choose for a DOS name, joined with it.
std::string receivePathFor(const std::string& dosName);
// The name a file offered by the peer is stored under, the same for every
// receiving engine: only its last component (safePeerName), in DOS 8.3 form
// (dosShortName), in upper case as DOS keeps names; with long names on
// (settings.longNames) as the sender spelled it (longPeerName). The one
// place that decides it, for all of them.
std::string storedNameForPeerName(const char* offered);
// That name in its receive directory; the file's existence is not looked at.
std::string receivePathForPeerName(const char* offered);

// The log record's name for a file: the path when it fits the record, else
// its last component.
void recordLogName(const std::string& path);

class ReceivedFile {
public:
    // Stdio buffer of the open file: the size the X/Ymodem receiver always
    // had; an engine with larger pieces may ask for more.
    static constexpr size_t kDefaultBuffer = 4096;

    ReceivedFile() = default;
    ~ReceivedFile();   // closes (errors are then lost: call close() first)
    ReceivedFile(const ReceivedFile&) = delete;
    ReceivedFile& operator=(const ReceivedFile&) = delete;

    // Creates a new file at `path` or, when that name is taken, at the first
    // free variant in uniqueName's order (createReceivedFile: nothing that
    // exists is opened, no link followed, never the log's name). On success
    // path() is the name it got and the hub is told (hubFileStarted 'R', 0).
    // false: the engine reports "Create error"; errno says why (EEXIST when
    // all variants are taken); path() keeps the name that was wanted.
    bool create(const std::string& path, size_t buffer = kDefaultBuffer);

    // Opens an existing ordinary file to add to its end (resumed transfers):
    // never a device, pipe, directory or link. offset() is its length then;
    // the hub is told (hubFileStarted 'R', offset). false when it cannot be.
    bool openForAppend(const std::string& path, size_t buffer = kDefaultBuffer);
    // openForAppend, or, when what holds the name cannot be added to (a
    // link, a device, a directory, or nothing any more), create(): the offer
    // then arrives whole under a free name and nothing outside is written.
    // created() says which happened.
    bool appendOrCreate(const std::string& path, size_t buffer = kDefaultBuffer);

    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }
    uint32_t offset() const { return offset_; }   // length when opened
    bool created() const { return created_; }     // by create(), not append
    bool writeFailed() const { return writeFailed_; }

    // One piece of data from the line: hubDataArrived(phase 1), the write,
    // hubDataArrived(phase 0) (always both, so the slow handshake lets the
    // sender go on), then logFacts.bytes grows by `count`. false on a short
    // write (disk full, size limit): the bytes are then not counted.
    bool write(const uint8_t* data, unsigned count);
    // The same for data stored in another form than it arrived (text
    // conversion): the viewer sees the line's bytes, the disk and the log
    // count get `diskData`.
    bool writeConverted(const uint8_t* lineData, unsigned lineCount, const uint8_t* diskData,
                        size_t diskCount);

    // The DOS date/time the file gets when it is closed; all zero: none, the
    // file keeps the time of writing.
    void setStamp(pc::DosStamp stamp) { stamp_ = stamp; }

    // Flushes, stamps and closes, all through the open file, never by its
    // name. true when everything written reached the disk under the name it
    // was opened by: false after a failed write, flush or close, and then
    // logFacts.bytes is set to what this transfer really stored (the file's
    // length less offset()); false, with nothing stored, when the file lost
    // that name on the way (deleted, or replaced by another file or a link):
    // then lostName() is true. true when nothing is open.
    bool close();
    bool lostName() const { return lostName_; }

    // Closes and deletes a file that create() made (an appended one stays,
    // and so does whatever holds the name of a file that lost it): for a
    // step that stored nothing.
    void discard();

    // recordLogName(path()).
    void recordLogName() const;

private:
    bool opened(std::FILE* f, size_t buffer);

    std::FILE* file_ = nullptr;
    std::string path_;
    uint32_t offset_ = 0;
    bool created_ = false;
    bool writeFailed_ = false;
    bool lostName_ = false;
    pc::DosStamp stamp_;
};

}  // namespace pixvane
