// A Zmodem receiver for the sender's tests, written apart from the program's
// frame layer: it takes the sender's bytes apart into headers and data
// subpackets (checking every CRC), keeps what arrived, and answers through a
// reaction that each test may replace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/crc.h"
#include "support/scripted_peer.h"
#include "support/zm_wire.h"

using namespace pixvane;

namespace zsendpeer {

using Bytes = std::vector<uint8_t>;

// Header types and subpacket ends as the wire carries them.
enum : uint8_t {
    tZRQINIT = 0, tZRINIT = 1, tZACK = 3, tZFILE = 4, tZSKIP = 5, tZNAK = 6, tZABORT = 7,
    tZFIN = 8, tZRPOS = 9, tZDATA = 10, tZEOF = 11, tZCAN = 16,
};
constexpr uint8_t kZdle = 0x18, kZcrce = 'h', kZcrcg = 'i', kZcrcq = 'j', kZcrcw = 'k';

struct Event {
    enum Kind { Header, Data } kind = Header;
    char headerKind = 0;       // 'A', 'B', 'C' for headers
    uint8_t type = 0;          // header type
    uint8_t bytes[4] = {};     // header bytes
    Bytes data;                // subpacket data
    uint8_t end = 0;           // subpacket end letter
    bool crcOk = true;
    uint32_t position() const {
        return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    }
};

// A receiver's hex header; ZACK and ZFIN go without the XON.
inline Bytes hexHeader(uint8_t type, uint32_t position = 0) {
    return zmwire::hexHeader(type, zmwire::pos(position), type != tZACK && type != tZFIN);
}

// ZRINIT with the flags (ZF0) and the buffer length in bytes 0 and 1.
inline Bytes zrinit(uint8_t flags, uint16_t bufferLength) {
    return hexHeader(tZRINIT, uint32_t(bufferLength) | uint32_t(flags) << 24);
}

// Takes the sender's bytes apart. Bytes outside any frame are kept in
// `loose` (the wake-up, the final "OO", cancels).
class WireDecoder {
public:
    std::vector<Event> events;
    Bytes loose;
    std::function<void(const Event&)> onEvent;

    void feed(uint8_t byte) {
        // Five CAN end whatever frame was open: the cancel sequence.
        cancelRun_ = byte == kZdle ? cancelRun_ + 1 : 0;
        if (cancelRun_ == 5 && state_ != State::Idle) {
            hunt();
            loose.insert(loose.end(), 5, kZdle);
            return;
        }
        switch (state_) {
        case State::Idle:
            if (byte == '*') {
                ++stars_;
                return;
            }
            if (byte == kZdle && stars_ > 0) {
                state_ = State::Kind;
                return;
            }
            for (; stars_ > 0; --stars_) loose.push_back('*');
            if (byte != 0x11) loose.push_back(byte);
            return;
        case State::Kind:
            stars_ = 0;
            if (byte == 'A' || byte == 'B' || byte == 'C') {
                kind_ = char(byte);
                raw_.clear();
                escaped_ = false;
                state_ = kind_ == 'B' ? State::Hex : State::Binary;
            } else {
                loose.push_back(byte);
                state_ = State::Idle;
            }
            return;
        case State::Hex:
            hexChars_.push_back(char(byte));
            if (hexChars_.size() == 14) {
                Event e;
                e.kind = Event::Header;
                e.headerKind = 'B';
                uint8_t b[7];
                for (int i = 0; i < 7; ++i) b[i] = uint8_t(std::stoi(hexChars_.substr(size_t(i) * 2, 2), nullptr, 16));
                hexChars_.clear();
                e.type = b[0];
                for (int i = 0; i < 4; ++i) e.bytes[i] = b[1 + i];
                e.crcOk = crc16Of(b, 5) == (uint16_t(b[5]) << 8 | b[6]);
                state_ = State::HexTail;
                tail_ = 0;
                emit(e);
            }
            return;
        case State::HexTail:
            // CR LF and maybe XON; anything else starts the next frame.
            if ((byte == '\r' || byte == '\n' || byte == 0x11 || byte == 0x8a || byte == 0x8d) && tail_ < 3) {
                ++tail_;
                return;
            }
            state_ = State::Idle;
            feed(byte);
            return;
        case State::Binary: {
            int c;
            if (!unescape(byte, c)) return;
            raw_.push_back(uint8_t(c));
            const size_t need = kind_ == 'C' ? 9 : 7;
            if (raw_.size() == need) {
                Event e;
                e.kind = Event::Header;
                e.headerKind = kind_;
                e.type = raw_[0];
                for (int i = 0; i < 4; ++i) e.bytes[i] = raw_[1 + i];
                if (kind_ == 'C') {
                    const uint32_t crc = crc32Of(raw_.data(), 5);
                    e.crcOk = crc == (uint32_t(raw_[5]) | uint32_t(raw_[6]) << 8 | uint32_t(raw_[7]) << 16 |
                                      uint32_t(raw_[8]) << 24);
                } else {
                    e.crcOk = crc16Of(raw_.data(), 5) == (uint16_t(raw_[5]) << 8 | raw_[6]);
                }
                dataCrc32_ = kind_ == 'C';
                state_ = (e.type == tZDATA || e.type == tZFILE) ? State::Data : State::Idle;
                data_.clear();
                emit(e);
            }
            return;
        }
        case State::Data: {
            int c;
            if (!unescape(byte, c)) return;
            if (c >= 0x100) {
                end_ = uint8_t(c & 0xFF);
                raw_.clear();
                state_ = State::DataCrc;
                return;
            }
            data_.push_back(uint8_t(c));
            return;
        }
        case State::DataCrc: {
            int c;
            if (!unescape(byte, c)) return;
            raw_.push_back(uint8_t(c));
            if (raw_.size() == (dataCrc32_ ? 4u : 2u)) {
                Event e;
                e.kind = Event::Data;
                e.data = data_;
                e.end = end_;
                Bytes covered = data_;
                covered.push_back(end_);
                if (dataCrc32_) {
                    const uint32_t crc = crc32Of(covered.data(), covered.size());
                    e.crcOk = crc == (uint32_t(raw_[0]) | uint32_t(raw_[1]) << 8 | uint32_t(raw_[2]) << 16 |
                                      uint32_t(raw_[3]) << 24);
                } else {
                    e.crcOk = crc16Of(covered.data(), covered.size()) == (uint16_t(raw_[0]) << 8 | raw_[1]);
                }
                data_.clear();
                state_ = (end_ == kZcrcg || end_ == kZcrcq) ? State::Data : State::Idle;
                emit(e);
            }
            return;
        }
        }
    }

    // Bytes inside frames that went bare although they are flow-control
    // characters (always a fault), and bare bytes with bits 5 and 6 clear
    // (a fault only when the receiver asked for every control escaped).
    size_t bareFlowControl = 0;
    size_t bareLow = 0;

    // After a ZRPOS a receiver hunts for the next header and ignores data.
    void hunt() {
        state_ = State::Idle;
        stars_ = 0;
        escaped_ = false;
    }

private:
    enum class State { Idle, Kind, Hex, HexTail, Binary, Data, DataCrc } state_ = State::Idle;
    int stars_ = 0;
    int cancelRun_ = 0;
    char kind_ = 0;
    int tail_ = 0;
    bool escaped_ = false;
    bool dataCrc32_ = false;
    uint8_t end_ = 0;
    std::string hexChars_;
    Bytes raw_, data_;

    // One escaped byte: false while more is needed; 0x100 + letter for a
    // subpacket end.
    bool unescape(uint8_t byte, int& out) {
        if (!escaped_) {
            if (byte == kZdle) {
                escaped_ = true;
                return false;
            }
            if (byte == 0x11 || byte == 0x13 || byte == 0x91 || byte == 0x93 || byte == 0x10 || byte == 0x90)
                ++bareFlowControl;
            if ((byte & 0x60) == 0) ++bareLow;
            out = byte;
            return true;
        }
        escaped_ = false;
        if (byte >= kZcrce && byte <= kZcrcw) out = 0x100 | byte;
        else if (byte == 'l') out = 0x7F;
        else if (byte == 'm') out = 0xFF;
        else out = byte ^ 0x40;
        return true;
    }

    void emit(const Event& e) {
        events.push_back(e);
        if (onEvent) onEvent(events.back());
    }
};

// A receiver that does what a sound one does, with hooks to change any
// answer. It stores the data it accepted in `file`.
struct Receiver {
    WireDecoder wire;
    uint8_t flags = 0x23;          // CANFDX | CANOVIO | CANFC32
    uint16_t bufferLength = 0;
    uint32_t startAt = 0;          // ZRPOS after ZFILE
    Bytes file;                    // the last file offered, as far as it came
    std::vector<Bytes> headersOffered;  // ZFILE subpackets
    uint32_t expected = 0;
    bool inFrame = false;
    uint8_t lastHeader = 0xFF;
    // Answers to each event; return false to let the default answer go.
    std::function<bool(Receiver&, const Event&, ScriptedPeer&)> hook;

    void attach(ScriptedPeer& peer) {
        peer.react = [this](ScriptedPeer& p, uint8_t byte) {
            peer_ = &p;
            wire.feed(byte);
        };
        wire.onEvent = [this](const Event& e) { handle(e); };
    }

    void say(const Bytes& bytes) { peer_->answer(bytes); }
    // Asks for the data again from `position`.
    void askFrom(uint32_t position) {
        expected = position;
        inFrame = false;
        wire.hunt();
        say(hexHeader(tZRPOS, position));
    }

    // The events of one kind, in order.
    std::vector<Event> headers(uint8_t type) const {
        std::vector<Event> out;
        for (const Event& e : wire.events)
            if (e.kind == Event::Header && e.type == type) out.push_back(e);
        return out;
    }
    // The data subpackets that followed ZDATA headers.
    std::vector<Event> dataPackets() const {
        std::vector<Event> out;
        bool afterFile = false;
        for (const Event& e : wire.events) {
            if (e.kind == Event::Header) afterFile = e.type == tZFILE;
            else if (!afterFile) out.push_back(e);
        }
        return out;
    }

private:
    ScriptedPeer* peer_ = nullptr;

    void handle(const Event& e) {
        if (e.kind == Event::Header) lastHeader = e.type;
        if (hook && hook(*this, e, *peer_)) return;
        if (e.kind == Event::Header) {
            if (!e.crcOk) return;
            switch (e.type) {
            case tZRQINIT: say(zrinit(flags, bufferLength)); break;
            case tZDATA:
                inFrame = e.position() == expected;
                if (!inFrame) askFrom(expected);
                break;
            case tZEOF:
                if (e.position() == expected) say(zrinit(flags, bufferLength));
                break;
            case tZFIN: say(hexHeader(tZFIN)); break;
            default: break;
            }
            return;
        }
        if (lastHeader == tZFILE) {
            headersOffered.push_back(e.data);
            file.clear();
            expected = startAt;
            say(hexHeader(tZRPOS, startAt));
            return;
        }
        if (!inFrame) return;
        if (!e.crcOk) {
            askFrom(expected);
            return;
        }
        if (file.size() < expected + e.data.size()) file.resize(expected + e.data.size());
        std::copy(e.data.begin(), e.data.end(), file.begin() + expected);
        expected += uint32_t(e.data.size());
        if (e.end == kZcrcw || e.end == kZcrcq) say(hexHeader(tZACK, expected));
        if (e.end == kZcrce || e.end == kZcrcw) inFrame = false;
    }
};

}  // namespace zsendpeer
