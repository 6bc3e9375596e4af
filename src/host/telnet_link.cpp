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
#include "host/telnet_link.h"

#include <poll.h>

#include <cstddef>  // libtelnet.h needs size_t
#include <libtelnet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <vector>

namespace pc::host {
namespace {

constexpr char kSuffix[] = ",telnet";
// Most plain bytes taken per write: the encoded form is at most twice that.
constexpr size_t kWriteChunk = 4096;
// How long a closing link waits for the peer to take what is still queued.
constexpr int kCloseDrainMs = 2000;

// The options we take part in; every other one is refused.
bool supported(unsigned char option) { return option == TELNET_TELOPT_BINARY || option == TELNET_TELOPT_SGA; }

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
        flushRaw();  // a reply or the tail of a write may still wait
        uint8_t raw[kWriteChunk];
        long n = inner_->read(raw, std::min(max, sizeof raw));
        if (n <= 0) return n;
        // Decoding never makes the data longer, so it fits in `buffer`.
        readInto_ = buffer;
        readCount_ = 0;
        telnet_recv(telnet_, reinterpret_cast<const char*>(raw), size_t(n));
        readInto_ = nullptr;
        flushRaw();
        return long(readCount_);
    }

    long write(const uint8_t* buffer, size_t count) override {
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
    bool ready() const override { return inner_->ready(); }
    int pollWriteFd() const override { return inner_->pollWriteFd(); }
    std::string describe() const override { return inner_->describe() + kSuffix; }
    bool usesStdout() const override { return inner_->usesStdout(); }
    bool usesTerminal() const override { return inner_->usesTerminal(); }
    bool usesStdin() const override { return inner_->usesStdin(); }

private:
    static void onEvent(telnet_t*, telnet_event_t* event, void* self) {
        static_cast<TelnetLink*>(self)->handle(*event);
    }

    void handle(const telnet_event_t& event) {
        switch (event.type) {
        case TELNET_EV_DATA: takeData(reinterpret_cast<const uint8_t*>(event.data.buffer), event.data.size); break;
        case TELNET_EV_SEND: rawOut_.insert(rawOut_.end(), event.data.buffer, event.data.buffer + event.data.size); break;
        case TELNET_EV_WILL: offered(event.neg.telopt, true); break;
        case TELNET_EV_WONT: offered(event.neg.telopt, false); break;
        case TELNET_EV_DO: askedOf(event.neg.telopt, true); break;
        case TELNET_EV_DONT: askedOf(event.neg.telopt, false); break;
        default: break;  // commands, subnegotiation, warnings: not for the program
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

    void takeData(const uint8_t* data, size_t size) {
        if (!readInto_) return;
        for (size_t i = 0; i < size; ++i) {
            uint8_t b = data[i];
            bool dropped = !peerSendsBinary_ && afterCr_ && b == 0;
            afterCr_ = b == '\r';
            if (!dropped) readInto_[readCount_++] = b;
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
    bool gone_ = false;
    uint8_t* readInto_ = nullptr;
    size_t readCount_ = 0;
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
