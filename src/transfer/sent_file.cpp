// The sent-file object; see sent_file.h.
#include "transfer/sent_file.h"

#include <cctype>

#include "common/settings.h"
#include "transfer/log.h"
#include "transfer/received_file.h"

namespace pixvane {

bool SentFile::open(const char* name) {
    close();
    name_ = name ? name : "";
    // Length, stamp and position are reset before the open, so a failed one leaves nothing of the
    // previous file behind.
    length_ = -1;
    stamp_ = pc::DosStamp{};
    position_ = 0;
    file_ = pc::dosOpen(name_.c_str(), "rbp");
    if (!file_) return false;
    std::setvbuf(file_, nullptr, _IOFBF, 4096);
    length_ = pc::dosFileLength(file_);
    pc::dosGetStamp(file_, stamp_);
    return true;
}

// Only the handle is cleared: name, length and stamp stay readable, and a second call does
// nothing.
void SentFile::close() {
    if (file_) pc::dosClose(file_);
    file_ = nullptr;
}

std::string SentFile::displayName() const {
    std::string display = lastComponent(name_);
    for (char& c : display) c = char(std::toupper((unsigned char)c));
    return display;
}

std::string SentFile::offeredName() const {
    // With long names the receiver keeps what we offer: the name as the
    // host spells it on disk, whatever case it was typed in.
    if (settings.longNames) return lastComponent(pc::hostPath(name_.c_str()));
    std::string offered = lastComponent(name_);
    for (char& c : offered) c = char(std::tolower((unsigned char)c));
    return offered;
}

long SentFile::readAt(uint64_t offset, uint8_t* into, size_t count) {
    if (!file_) return -1;
    // After 1024 bytes read from offset 0, position_ is 1024: asking for 1024 reads straight on,
    // asking for 0 again seeks back.
    if (offset != position_) {
        // The bound keeps the cast to long valid where long has 32 bits.
        if (offset > uint64_t(0x7FFFFFFF) || std::fseek(file_, long(offset), SEEK_SET) != 0) return -1;
        position_ = offset;
    }
    const size_t got = std::fread(into, 1, count, file_);
    // A short count alone is just the end of the file; only the stream's error flag makes it a
    // failure.
    if (got < count && std::ferror(file_)) return -1;
    position_ += got;
    return long(got);
}

void SentFile::recordLogName() const {
    // A name as long as the field does not fit, as the terminator needs a byte; snprintf cuts a
    // last component that is still too long.
    std::snprintf(logFacts.name, sizeof logFacts.name, "%s",
                  name_.size() < sizeof logFacts.name ? name_.c_str() : displayName().c_str());
}

}  // namespace pixvane
