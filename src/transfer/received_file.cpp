// The received-file object and the path rules for names from the line; see
// received_file.h.
#include "transfer/received_file.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "common/settings.h"
#include "transfer/hub.h"
#include "transfer/log.h"
#include "transfer/naming.h"

namespace pixvane {

std::string lastComponent(const std::string& path) {
    const size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string receivePathFor(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    return std::string(receiveDirectoryFor(base.c_str(), extension.c_str())) + name;
}

std::string storedNameForPeerName(const char* offered) {
    if (settings.longNames) return longPeerName(offered);
    const std::string safe = safePeerName(offered);
    // dosShortName works in place and may lengthen a short name ("A" to "A.").
    std::unique_ptr<char[]> text(new char[safe.size() + 16]);
    std::memcpy(text.get(), safe.c_str(), safe.size() + 1);
    dosShortName(text.get());
    std::string shortName(text.get());
    if (shortName.size() > 12) shortName.resize(12);
    for (char& c : shortName) c = char(std::toupper((unsigned char)c));
    return shortName;
}

std::string receivePathForPeerName(const char* offered) { return receivePathFor(storedNameForPeerName(offered)); }

void recordLogName(const std::string& path) {
    // The log only takes NAME.EXT from it; a path too long for the record
    // gives just its last component.
    const std::string fits = path.size() < sizeof logFacts.name ? path : lastComponent(path);
    std::snprintf(logFacts.name, sizeof logFacts.name, "%s", fits.c_str());
}

ReceivedFile::~ReceivedFile() {
    if (file_) pc::dosClose(file_);
}

bool ReceivedFile::opened(std::FILE* f, size_t buffer) {
    file_ = f;
    if (!file_) return false;
    std::setvbuf(file_, nullptr, _IOFBF, buffer);
    writeFailed_ = false;
    lostName_ = false;
    hubFileStarted('R', path_.c_str(), offset_);
    return true;
}

bool ReceivedFile::create(const std::string& path, size_t buffer) {
    close();
    path_ = path;
    offset_ = 0;
    std::string got = path;
    std::FILE* f = createReceivedFile(got);
    if (!f) return false;
    path_ = got;
    created_ = true;
    return opened(f, buffer);
}

bool ReceivedFile::openForAppend(const std::string& path, size_t buffer) {
    close();
    path_ = path;
    offset_ = 0;
    created_ = false;
    std::FILE* f = pc::dosAppendExisting(path.c_str());
    if (!f) return false;
    const long length = pc::dosFileLength(f);
    offset_ = length > 0 ? uint32_t(length) : 0;
    return opened(f, buffer);
}

bool ReceivedFile::appendOrCreate(const std::string& path, size_t buffer) {
    return openForAppend(path, buffer) || create(path, buffer);
}

bool ReceivedFile::write(const uint8_t* data, unsigned count) {
    return writeConverted(data, count, data, count);
}

bool ReceivedFile::writeConverted(const uint8_t* lineData, unsigned lineCount, const uint8_t* diskData,
                                  size_t diskCount) {
    hubDataArrived(lineData, lineCount, 1);
    // The stream's error flag too: a buffer flush that fails inside a large
    // write is not always seen in fwrite's count.
    const bool written = file_ && (diskCount == 0 || std::fwrite(diskData, 1, diskCount, file_) == diskCount) &&
                         !std::ferror(file_);
    hubDataArrived(lineData, lineCount, 0);
    if (!written) {
        writeFailed_ = true;
        return false;
    }
    logFacts.bytes += uint32_t(diskCount);
    return true;
}

bool ReceivedFile::close() {
    if (!file_) return true;
    const bool flushed = std::fflush(file_) == 0;
    const long length = pc::dosFileLength(file_);
    // Asked of the open file: a file deleted on the way, or whose name now
    // holds another file or a link, has not arrived, whatever was written.
    lostName_ = !pc::dosStillNamed(file_);
    if (lostName_) hub.currentFileGone = true;
    // The stamp goes to this file, never to whatever the name leads to now.
    if (stamp_.date != 0 || stamp_.time != 0) pc::dosSetStamp(file_, stamp_);
    const bool closed = pc::dosClose(file_) == 0;
    file_ = nullptr;
    const bool stored = flushed && closed && !writeFailed_ && !lostName_;
    // The log counts what is on disk, not what the sender sent.
    if (lostName_) logFacts.bytes = 0;
    else if (!stored) logFacts.bytes = length > long(offset_) ? uint32_t(length - long(offset_)) : 0;
    return stored;
}

void ReceivedFile::discard() {
    close();
    if (created_ && !lostName_) pc::dosDelete(path_.c_str());
    created_ = false;
}

void ReceivedFile::recordLogName() const { pixvane::recordLogName(path_); }

}  // namespace pixvane
