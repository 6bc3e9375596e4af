// The telnet layer of a socket link (`fd:N,telnet`, `tcp:HOST:PORT,telnet`,
// `listen:HOST:PORT,telnet`), on libtelnet. A transfer needs an 8-bit clean
// stream: we ask for BINARY in both directions at once, agree to it and to
// SUPPRESS-GO-AHEAD when asked, and refuse every other option. Commands,
// negotiation and subnegotiation are taken out of the stream; the program
// sees only data. libtelnet parses and escapes; the few options are settled
// here.
//
// Compatibility: a socket handed over by a BBS has usually been negotiated
// already, and by RFC 1143 a peer does not answer a request for a mode it
// is already in, so silence is taken as agreement and data flows from the
// first byte. Only a peer that says WONT BINARY is treated as sending NVT
// text, where CR is followed by NUL and that NUL is dropped; only a peer that
// says DONT BINARY gets CR NUL for each CR we send. Taking CR NUL for CR in
// binary mode would corrupt files, since data are full of both.
//
// The peer is not trusted. Subnegotiations are cut out of the raw stream
// before libtelnet sees it: none of our options has one, and libtelnet
// starts inflating on a COMPRESS2 subnegotiation whether or not that was
// agreed. A peer that starts a compressed stream all the same has the link
// ended, since what follows is no longer telnet. Decoded data go to the
// caller's buffer only as far as it reaches; the rest waits for the next
// read, and the socket is read only when nothing waits.
#include "host/telnet_link.h"

#include <poll.h>

#include <cstddef>  // libtelnet.h needs size_t
#include <libtelnet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <vector>

namespace pc::host {
namespace {

constexpr char kSuffix[] = ",telnet";
// Most plain bytes taken per write: the encoded form is at most twice that.
constexpr size_t kWriteChunk = 4096;
// Most raw bytes taken from the socket per read.
constexpr size_t kReadChunk = 4096;
// How long a closing link waits for the peer to take what is still queued.
constexpr int kCloseDrainMs = 2000;
// MCCP's two options: a subnegotiation of either starts a compressed stream.
constexpr uint8_t kCompress = 85;

// The options we take part in; every other one is refused.
bool supported(unsigned char option) { return option == TELNET_TELOPT_BINARY || option == TELNET_TELOPT_SGA; }

// Where the raw stream stands between two bytes, for cutting out
// subnegotiations. Outside of them it follows the grammar libtelnet parses,
// so both always agree on what is data.
enum class RawState : uint8_t {
    Data,
    Command,    // after IAC
    Option,     // after IAC WILL, WONT, DO or DONT
    SubOption,  // after IAC SB
    Sub,        // inside a subnegotiation
    SubIac,     // IAC inside a subnegotiation
};

// One side of one option, after RFC 1143 without the queue: `asked` while
// our request is unanswered. We answer only a change of state, so two sides
// can never echo one another for ever.
struct OptionSide {
    bool on = false;
    bool asked = false;
};

class TelnetLink final : public Link {
public:
    explicit TelnetLink(std::unique_ptr<Link> inner) : inner_(std::move(inner)) {
        // Proxy mode: libtelnet parses and escapes, and hands every
        // negotiation to us, refusals of our own requests too.
        telnet_ = telnet_init(nullptr, onEvent, TELNET_FLAG_PROXY, this);
        forward_.reserve(kReadChunk + 1);
        request(TELNET_WILL);
        request(TELNET_DO);
        flushRaw();
    }
    ~TelnetLink() override {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseDrainMs);
        while (!flushRaw() && !gone_ && std::chrono::steady_clock::now() < until) {
            pollfd p{inner_->pollWriteFd(), POLLOUT, 0};
            if (p.fd < 0 || poll(&p, 1, 20) < 0) break;
        }
        telnet_free(telnet_);
    }

    long read(uint8_t* buffer, size_t max) override {
        size_t n = std::min(max, pending_.size() - pendingHead_);
        if (n) std::memcpy(buffer, pending_.data() + pendingHead_, n);
        pendingHead_ += n;
        if (pendingHead_ < pending_.size()) return long(n);
        pending_.clear();
        pendingHead_ = 0;
        if (!ended_) {
            flushRaw();  // a reply or the tail of a write may still wait
            if (n == max) return long(n);
            uint8_t raw[kReadChunk];
            long got = inner_->read(raw, sizeof raw);
            if (got < 0) ended_ = true;
            if (got > 0) {
                readInto_ = buffer + n;
                readRoom_ = max - n;
                readCount_ = 0;
                decode(raw, size_t(got));
                readInto_ = nullptr;
                flushRaw();
                n += readCount_;
            }
        }
        if (n || !ended_) return long(n);
        endReported_ = true;
        return -1;
    }

    long write(const uint8_t* buffer, size_t count) override {
        if (broken_) return -1;
        if (!flushRaw()) return gone_ ? -1 : 0;  // back-pressure until the socket takes more
        size_t take = std::min(count, kWriteChunk);
        if (peerReceivesBinary_) {
            telnet_send(telnet_, reinterpret_cast<const char*>(buffer), take);
        } else {
            size_t from = 0;
            for (size_t i = 0; i < take; ++i) {
                if (buffer[i] != '\r') continue;
                telnet_send(telnet_, reinterpret_cast<const char*>(buffer + from), i + 1 - from);
                telnet_send(telnet_, "", 1);
                from = i + 1;
            }
            telnet_send(telnet_, reinterpret_cast<const char*>(buffer + from), take - from);
        }
        flushRaw();
        return gone_ ? -1 : long(take);
    }

    ModemLines modemLines() override { return inner_->modemLines(); }
    int pollFd() const override { return inner_->pollFd(); }
    short pollEvents() const override { return inner_->pollEvents(); }
    // Decoded bytes that wait, or an end not yet reported, are work now.
    bool ready() const override {
        return pendingHead_ < pending_.size() || (ended_ && !endReported_) || inner_->ready();
    }
    int pollWriteFd() const override { return inner_->pollWriteFd(); }
    uint64_t writeRoomInNanos() const override { return inner_->writeRoomInNanos(); }
    bool tellsHangUp() const override { return inner_->tellsHangUp(); }
    std::string describe() const override { return inner_->describe() + kSuffix; }
    bool usesStdout() const override { return inner_->usesStdout(); }
    bool usesTerminal() const override { return inner_->usesTerminal(); }
    bool usesStdin() const override { return inner_->usesStdin(); }

private:
    static void onEvent(telnet_t*, telnet_event_t* event, void* self) {
        static_cast<TelnetLink*>(self)->handle(*event);
    }

    // Hands libtelnet the raw bytes without their subnegotiations, up to a
    // compression start, which ends the link.
    void decode(const uint8_t* raw, size_t size) {
        forward_.clear();
        for (size_t i = 0; i < size && !broken_; ++i) {
            const uint8_t b = raw[i];
            switch (rawState_) {
            case RawState::Data: {
                // The hot path: plain data up to the next IAC in one piece.
                const void* iac = std::memchr(raw + i, TELNET_IAC, size - i);
                size_t stop = iac ? size_t(static_cast<const uint8_t*>(iac) - raw) : size;
                forward_.insert(forward_.end(), raw + i, raw + stop);
                i = stop;
                if (iac) rawState_ = RawState::Command;  // held back until its next byte says what it is
                break;
            }
            case RawState::Command:
                if (b == TELNET_SB) {
                    rawState_ = RawState::SubOption;
                } else {
                    forward_.push_back(TELNET_IAC);
                    forward_.push_back(b);
                    bool negotiation = b == TELNET_WILL || b == TELNET_WONT || b == TELNET_DO || b == TELNET_DONT;
                    rawState_ = negotiation ? RawState::Option : RawState::Data;
                }
                break;
            case RawState::Option:
                forward_.push_back(b);
                rawState_ = RawState::Data;
                break;
            case RawState::SubOption:
                if (b == kCompress || b == TELNET_TELOPT_COMPRESS2) {
                    end("the far side started a compressed stream, which was never agreed");
                } else {
                    rawState_ = RawState::Sub;
                }
                break;
            case RawState::Sub: {
                const void* iac = std::memchr(raw + i, TELNET_IAC, size - i);
                i = iac ? size_t(static_cast<const uint8_t*>(iac) - raw) : size;
                if (iac) rawState_ = RawState::SubIac;
                break;
            }
            case RawState::SubIac:
                if (b == TELNET_SE) {
                    rawState_ = RawState::Data;
                } else if (b == TELNET_IAC) {
                    rawState_ = RawState::Sub;
                } else {
                    // Any other command ends the subnegotiation and is read
                    // as a command, as libtelnet itself would take it.
                    rawState_ = RawState::Command;
                    --i;
                }
                break;
            }
        }
        if (!forward_.empty()) telnet_recv(telnet_, reinterpret_cast<const char*>(forward_.data()), forward_.size());
    }

    // The peer broke the protocol: what was decoded before still reaches the
    // program, then the link is at its end, as on a hang-up.
    void end(const char* reason) {
        if (broken_) return;
        broken_ = ended_ = true;
        ::host::message("%s: %s; the link is ended\n", describe().c_str(), reason);
    }

    void handle(const telnet_event_t& event) {
        switch (event.type) {
        case TELNET_EV_DATA: takeData(reinterpret_cast<const uint8_t*>(event.data.buffer), event.data.size); break;
        case TELNET_EV_SEND: rawOut_.insert(rawOut_.end(), event.data.buffer, event.data.buffer + event.data.size); break;
        case TELNET_EV_WILL: offered(event.neg.telopt, true); break;
        case TELNET_EV_WONT: offered(event.neg.telopt, false); break;
        case TELNET_EV_DO: askedOf(event.neg.telopt, true); break;
        case TELNET_EV_DONT: askedOf(event.neg.telopt, false); break;
        // Neither can come from a stream without subnegotiations; if a
        // libtelnet ever found one, its state is not to be trusted.
        case TELNET_EV_COMPRESS: end("the far side started a compressed stream, which was never agreed"); break;
        case TELNET_EV_ERROR: end(event.error.msg); break;
        default: break;  // commands, warnings: not for the program
        }
    }

    void request(unsigned char command) {
        OptionSide& side = command == TELNET_WILL ? ours_[TELNET_TELOPT_BINARY] : theirs_[TELNET_TELOPT_BINARY];
        side.asked = true;
        telnet_negotiate(telnet_, command, TELNET_TELOPT_BINARY);
    }

    // The peer will (or will not) use an option on its side.
    void offered(unsigned char option, bool will) {
        if (!supported(option)) {
            if (will) telnet_negotiate(telnet_, TELNET_DONT, option);
            return;
        }
        settle(theirs_[option], will, TELNET_DO, TELNET_DONT, option);
        if (option == TELNET_TELOPT_BINARY) peerSendsBinary_ = will;
    }

    // The peer asks us to use (or to stop using) an option on our side.
    void askedOf(unsigned char option, bool doIt) {
        if (!supported(option)) {
            if (doIt) telnet_negotiate(telnet_, TELNET_WONT, option);
            return;
        }
        settle(ours_[option], doIt, TELNET_WILL, TELNET_WONT, option);
        if (option == TELNET_TELOPT_BINARY) peerReceivesBinary_ = doIt;
    }

    void settle(OptionSide& side, bool on, unsigned char yes, unsigned char no, unsigned char option) {
        bool answer = !side.asked && side.on != on;
        side.asked = false;
        side.on = on;
        if (answer) telnet_negotiate(telnet_, on ? yes : no, option);
    }

    // Into the caller's buffer while it has room, then into the queue that
    // the next read empties first.
    void takeData(const uint8_t* data, size_t size) {
        if (!readInto_) return;
        for (size_t i = 0; i < size; ++i) {
            uint8_t b = data[i];
            bool dropped = !peerSendsBinary_ && afterCr_ && b == 0;
            afterCr_ = b == '\r';
            if (dropped) continue;
            if (readCount_ < readRoom_) {
                readInto_[readCount_++] = b;
            } else {
                pending_.push_back(b);
            }
        }
    }

    // Writes what the telnet layer has queued; true when nothing is left.
    bool flushRaw() {
        while (rawHead_ < rawOut_.size() && !gone_) {
            long n = inner_->write(rawOut_.data() + rawHead_, rawOut_.size() - rawHead_);
            if (n < 0) gone_ = true;
            if (n <= 0) break;
            rawHead_ += size_t(n);
        }
        if (gone_ || rawHead_ == rawOut_.size()) {
            rawOut_.clear();
            rawHead_ = 0;
            return !gone_;
        }
        return false;
    }

    std::unique_ptr<Link> inner_;
    telnet_t* telnet_ = nullptr;
    std::vector<uint8_t> rawOut_;
    size_t rawHead_ = 0;
    bool gone_ = false;   // the socket refused a write
    bool ended_ = false;  // the socket's end, or a peer that broke the protocol
    bool broken_ = false;  // the latter
    bool endReported_ = false;
    RawState rawState_ = RawState::Data;
    std::vector<uint8_t> forward_;  // the raw bytes libtelnet gets
    uint8_t* readInto_ = nullptr;
    size_t readRoom_ = 0;
    size_t readCount_ = 0;
    // Decoded bytes that did not fit; filled only while empty, from one raw
    // read, so never more than one read's worth.
    std::vector<uint8_t> pending_;
    size_t pendingHead_ = 0;
    bool afterCr_ = false;
    OptionSide ours_[256], theirs_[256];
    bool peerSendsBinary_ = true;     // until it says WONT BINARY
    bool peerReceivesBinary_ = true;  // until it says DONT BINARY
};

}  // namespace

bool hasTelnetSuffix(const std::string& spec, std::string& inner) {
    const size_t n = sizeof kSuffix - 1;
    if (spec.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)spec[spec.size() - n + i]) != kSuffix[i]) return false;
    inner = spec.substr(0, spec.size() - n);
    return true;
}

std::unique_ptr<Link> makeTelnetLink(std::unique_ptr<Link> inner) {
    return std::make_unique<TelnetLink>(std::move(inner));
}

}  // namespace pc::host
