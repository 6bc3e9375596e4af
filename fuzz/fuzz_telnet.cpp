// Fuzz target: the telnet layer of a socket link, fed what a hostile peer
// sends. The first four bytes of an input seed the cuts: the peer's bytes
// arrive in pieces of 1 to 300 bytes and the program reads with buffers of
// 1 to 5000, each of exactly its size so that a write past it is caught.
// The rest is the peer's stream: data, every IAC sequence, subnegotiations,
// compression starts.
//
// Checked: no read returns more than its buffer; the bytes the program gets
// are the same however the stream was cut, and the same as a plain model of
// the grammar gives (IAC IAC is 0xFF, commands and negotiation are dropped,
// subnegotiations are dropped whole, a COMPRESS or COMPRESS2 subnegotiation
// ends the link, and after WONT BINARY the NUL behind a CR is dropped); a
// link that ended stays ended.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/link.h"
#include "host/telnet_link.h"

namespace {

int messages = 0;
void countMessage(const char*) { ++messages; }

// A small generator, so that the cuts follow from the input alone.
struct Cuts {
    uint32_t state;
    uint32_t next(uint32_t below) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % below;
    }
};

// The socket under the layer: the stream in pieces, each piece followed by
// a read that finds nothing; -1 after the last byte.
class Peer final : public pc::Link {
public:
    Peer(const uint8_t* data, size_t size, Cuts* cuts) : data_(data), size_(size), cuts_(cuts) {}
    long read(uint8_t* buffer, size_t max) override {
        if (at_ == size_) return -1;
        if (pieceLeft_ == 0) {
            if (!paused_) {
                paused_ = true;
                return 0;
            }
            paused_ = false;
            pieceLeft_ = cuts_ ? 1 + cuts_->next(300) : size_;
        }
        size_t n = std::min({max, pieceLeft_, size_ - at_});
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        pieceLeft_ -= n;
        return long(n);
    }
    long write(const uint8_t*, size_t count) override { return long(count); }
    std::string describe() const override { return "fuzz"; }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0, pieceLeft_ = 0;
    bool paused_ = false;
    Cuts* cuts_;
};

struct Outcome {
    std::string data;
    int messages = 0;
};

Outcome throughTheLink(const uint8_t* data, size_t size, Cuts* cuts) {
    Outcome o;
    messages = 0;
    auto link = pc::host::makeTelnetLink(std::make_unique<Peer>(data, size, cuts));
    // Each turn either takes bytes or lets the peer move on, so this bounds
    // the reads of any input.
    for (size_t turn = 0; turn < 4 * size + 16; ++turn) {
        const size_t max = cuts ? 1 + cuts->next(5000) : 65536;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[max]);
        long n = link->read(buffer.get(), max);
        if (n > long(max)) std::abort();
        if (n < 0) {
            uint8_t again[8];
            if (link->read(again, sizeof again) != -1) std::abort();
            o.messages = messages;
            return o;
        }
        o.data.append(reinterpret_cast<char*>(buffer.get()), size_t(n));
    }
    std::abort();  // never reached the end of the stream
}

// The grammar, written out plainly.
Outcome model(const uint8_t* data, size_t size) {
    enum { Data, Command, Option, SubOption, Sub, SubIac } state = Data;
    uint8_t verb = 0;
    bool binary = true, afterCr = false;
    Outcome o;
    auto emit = [&](uint8_t b) {
        bool dropped = !binary && afterCr && b == 0;
        afterCr = b == '\r';
        if (!dropped) o.data += char(b);
    };
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = data[i];
        switch (state) {
        case Data:
            if (b == 255) state = Command;
            else emit(b);
            break;
        case Command:
        command:
            if (b == 255) emit(b), state = Data;
            else if (b == 250) state = SubOption;
            else if (b >= 251) verb = b, state = Option;
            else state = Data;
            break;
        case Option:
            if (b == 0 && verb == 251) binary = true;
            if (b == 0 && verb == 252) binary = false;
            state = Data;
            break;
        case SubOption:
            if (b == 85 || b == 86) {
                o.messages = 1;
                return o;
            }
            state = Sub;
            break;
        case Sub:
            if (b == 255) state = SubIac;
            break;
        case SubIac:
            if (b == 240) state = Data;
            else if (b == 255) state = Sub;
            else goto command;
            break;
        }
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    ::host::setMessageSink(countMessage);
    Cuts cuts{uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24};
    const uint8_t* stream = data + 4;
    const size_t length = size - 4;
    const Outcome cut = throughTheLink(stream, length, &cuts);
    const Outcome whole = throughTheLink(stream, length, nullptr);
    const Outcome expected = model(stream, length);
    if (cut.data != whole.data || cut.messages != whole.messages) std::abort();
    if (whole.data != expected.data || whole.messages != expected.messages) std::abort();
    return 0;
}
