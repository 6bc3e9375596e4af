/*
 * Carries bytes both ways between raw data and telnet through one libtelnet state. Whatever
 * libtelnet wants sent comes back to onEvent during the call and is queued in forProgram_, so the
 * queue needs draining after fromProgram as well as after fromPeer. The constructor already queues
 * an ECHO request and a terminal type query, ahead of any data.
 */
#include "e2e/telnet_peer.h"

#include <libtelnet.h>

namespace {

// A command goes between the data this often (bytes).
constexpr size_t kCommandEvery = 700;

}  // namespace

TelnetPeer::TelnetPeer(bool binary) : binary_(binary) {
    // Proxy mode: every negotiation comes to onEvent, refusals too.
    telnet_ = telnet_init(nullptr, onEvent, TELNET_FLAG_PROXY, this);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_ECHO);
    const char ttype[] = {TELNET_TTYPE_SEND};
    telnet_subnegotiation(telnet_, TELNET_TELOPT_TTYPE, ttype, sizeof ttype);
}

TelnetPeer::~TelnetPeer() { telnet_free(telnet_); }

void TelnetPeer::onEvent(telnet_t*, telnet_event_t* event, void* self) {
    auto* peer = static_cast<TelnetPeer*>(self);
    switch (event->type) {
    case TELNET_EV_SEND:
        peer->forProgram_.insert(peer->forProgram_.end(), event->data.buffer,
                                 event->data.buffer + event->data.size);
        break;
    case TELNET_EV_DATA:
        for (size_t i = 0; i < event->data.size && peer->forPeer_; ++i) {
            const uint8_t b = uint8_t(event->data.buffer[i]);
            // afterCr_ outlives the call, so a CR ending one read still swallows a NUL that starts
            // the next. Only one NUL goes: CR NUL NUL becomes CR NUL.
            const bool dropped = !peer->binary_ && peer->afterCr_ && b == 0;
            peer->afterCr_ = b == '\r';
            if (!dropped) peer->forPeer_->push_back(b);
        }
        break;
    // The program asks once and answers only changes, so answering each
    // request cannot loop.
    case TELNET_EV_WILL:
    case TELNET_EV_DO: {
        const bool will = event->type == TELNET_EV_WILL;
        const bool agree = peer->binary_ && event->neg.telopt == TELNET_TELOPT_BINARY;
        if (event->neg.telopt == TELNET_TELOPT_BINARY) peer->askedBinary_ = true;
        // A WILL is answered with DO or DONT, a DO with WILL or WONT; without binary_, WILL BINARY
        // gets DONT.
        telnet_negotiate(peer->telnet_, will ? (agree ? TELNET_DO : TELNET_DONT) : (agree ? TELNET_WILL : TELNET_WONT),
                         event->neg.telopt);
        break;
    }
    case TELNET_EV_WONT:
        if (event->neg.telopt == TELNET_TELOPT_ECHO) peer->echoRefused_ = true;
        break;
    default: break;
    }
}

void TelnetPeer::fromProgram(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    // The caller's vector is borrowed only while telnet_recv runs, since data events arrive inside
    // that call.
    forPeer_ = &out;
    telnet_recv(telnet_, reinterpret_cast<const char*>(data), size);
    forPeer_ = nullptr;
}

void TelnetPeer::sendData(const uint8_t* data, size_t size) {
    telnet_send(telnet_, reinterpret_cast<const char*>(data), size);
}

void TelnetPeer::fromPeer(const uint8_t* data, size_t size) {
    size_t from = 0;
    for (size_t i = 0; i < size; ++i) {
        // The pad byte goes out before the command check, so no command can split it from its CR.
        if (!binary_ && data[i] == '\r') {
            sendData(data + from, i + 1 - from);
            sendData(reinterpret_cast<const uint8_t*>(""), 1);
            from = i + 1;
        }
        // Counts raw bytes across calls: after 500 bytes, a call with 300 puts the command behind
        // its 200th.
        if (++sinceCommand_ >= kCommandEvery) {
            sendData(data + from, i + 1 - from);
            from = i + 1;
            sinceCommand_ = 0;
            telnet_iac(telnet_, TELNET_NOP);
            const char is[] = {TELNET_TTYPE_IS, 'a', 'n', 's', 'i'};
            telnet_subnegotiation(telnet_, TELNET_TELOPT_TTYPE, is, sizeof is);
        }
    }
    sendData(data + from, size - from);
}

std::vector<uint8_t> TelnetPeer::takeForProgram() {
    std::vector<uint8_t> out;
    out.swap(forProgram_);
    return out;
}
