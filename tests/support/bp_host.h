// A B+ host of our own, written from the protocol as the terminal side sees
// it: it waits for the terminal's ENQ reply, then plays a list of phases
// (ENQ, "+" exchange, download, upload, a raw packet) and records what the
// terminal did. It only reacts to bytes and never looks at a clock, so the
// same object drives the tests (on the simulated clock) and the standalone
// benchmark host (over a descriptor).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/crc.h"

using namespace pixvane;

// What a host offers in its "+" packet.
struct BpOffer {
    uint8_t windowSend = 1, windowReceive = 1, blockSize = 8, check = 1;
};

class BpHost {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr uint8_t kEtx = 0x03, kEnq = 0x05, kDle = 0x10, kNak = 0x15;

    using Offer = BpOffer;
    struct Packet {
        int sequence;
        Bytes data;
    };

    // Bytes for the terminal.
    std::function<void(const Bytes&)> emit;

    // The script.
    void enq() { phases_.push_back(Step{Phase::Enq, {}, {}, {}}); }
    void plus(Offer offer = Offer()) { phases_.push_back(Step{Phase::Plus, {}, {}, offer}); }
    void download(const std::string& name, const Bytes& content, uint8_t kind = 'B') {
        Bytes t{'T', 'D', kind};
        t.insert(t.end(), name.begin(), name.end());
        phases_.push_back(Step{Phase::Download, t, content, {}});
    }
    void upload(const std::string& name) {
        Bytes t{'T', 'U', 'B'};
        t.insert(t.end(), name.begin(), name.end());
        phases_.push_back(Step{Phase::Upload, t, {}, {}});
    }
    // Any packet; the phase ends with the terminal's answering packet.
    void packet(const Bytes& data) { phases_.push_back(Step{Phase::Raw, data, {}, {}}); }

    // Faults to play. Each is asked once per packet, with the packet's index
    // counted from 0 in its direction.
    std::function<bool(int)> damageSent;       // our packet goes out with a bad check
    std::function<bool(int)> refuseReceived;   // a good packet of theirs is NAKed
    int failAfterData = -1;                    // our `F` after this many data packets
    int stallAfterData = -1;                   // silence after this many data packets

    // What happened.
    int enqReplies = 0;
    bool finished = false;                     // every phase played
    Bytes uploaded;
    std::vector<size_t> uploadSizes;           // data bytes of each accepted `N`
    std::vector<Packet> fromTerminal;          // every good packet, repeats too
    std::vector<Bytes> failures;               // the terminal's `F` packets
    unsigned maxInFlight = 0;
    int naksSent = 0, naksReceived = 0, resyncs = 0, resent = 0;
    bool crc = false;

    // One byte from the terminal.
    void feed(uint8_t byte) {
        // ENQ is always quoted inside a packet: a bare one means the packet
        // we were reading was cut short.
        if (byte == kEnq && in_ != In::Idle && in_ != In::AfterDle) in_ = In::Idle;
        switch (in_) {
        case In::Idle:
            if (byte == kDle) in_ = In::AfterDle;
            else if (byte == kNak) onNak();
            else if (byte == kEnq && lastWasEnq_) onResync();
            lastWasEnq_ = byte == kEnq && !lastWasEnq_;
            return;
        case In::AfterDle:
            lastWasEnq_ = false;
            in_ = In::Idle;
            if (byte >= '0' && byte <= '9') {
                if (helloPending_ && byte == '0') onHello();
                else onAck(byte - '0');
            } else if (byte == '+') {
                helloPending_ = true;
            } else if (byte == 'B') {
                in_ = In::Sequence;
            }
            return;
        case In::Sequence:
            if (byte < '0' || byte > '9') {
                in_ = In::Idle;
                return;
            }
            incoming_ = {byte - '0', {}};
            crc_ = 0xFFFF;
            sum_ = 0;
            add(byte);
            in_ = In::Data;
            return;
        case In::Data:
            if (byte == kDle) {
                in_ = In::Quoted;
            } else if (byte == kEtx) {
                add(byte);
                check_.clear();
                in_ = In::Check;
            } else {
                incoming_.data.push_back(byte);
                add(byte);
            }
            return;
        case In::Quoted:
            incoming_.data.push_back(uint8_t(byte & 0x1F));
            add(uint8_t(byte & 0x1F));
            in_ = In::Data;
            return;
        case In::Check:
        case In::CheckQuoted:
            if (in_ == In::Check && byte == kDle) {
                in_ = In::CheckQuoted;
                return;
            }
            check_.push_back(in_ == In::CheckQuoted ? uint8_t(byte & 0x1F) : byte);
            in_ = In::Check;
            if (check_.size() < (crc ? 2u : 1u)) return;
            in_ = In::Idle;
            onPacket(checkGood());
            return;
        }
    }

    // The standalone host's own time-out: the terminal went quiet, so what
    // we sent may be lost.
    void quiet() {
        if (!inFlight_.empty()) resendAll();
    }

private:
    enum class Phase { Enq, Plus, Download, Upload, Raw };
    struct Step {
        Phase kind;
        Bytes packet;
        Bytes content;
        Offer offer;
    };
    enum class In { Idle, AfterDle, Sequence, Data, Quoted, Check, CheckQuoted };
    enum class Down { WaitT, Data, WaitComplete, WaitFailure };

    std::deque<Step> phases_;
    bool started_ = false, active_ = false;
    In in_ = In::Idle;
    bool lastWasEnq_ = false, helloPending_ = false;
    Packet incoming_;
    uint16_t crc_ = 0;
    uint8_t sum_ = 0;
    Bytes check_;

    int current_ = 0;          // last packet we sent or took
    unsigned window_ = 1, dataSize_ = 511;
    std::deque<Packet> inFlight_;
    int sentCount_ = 0, receivedCount_ = 0;
    Down down_ = Down::WaitT;
    size_t offset_ = 0;
    int dataPackets_ = 0;

    static uint8_t checksumStep(uint8_t sum, uint8_t byte) {
        unsigned v = unsigned(sum) << 1;
        if (v & 0x100) v = (v & 0xFF) | 1;
        v += byte;
        if (v & 0x100) v = (v & 0xFF) + 1;
        return uint8_t(v);
    }
    void add(uint8_t byte) {
        crc_ = crc16Step(crc_, byte);
        sum_ = checksumStep(sum_, byte);
    }
    bool checkGood() const {
        if (!crc) return check_[0] == sum_;
        return crc16Step(crc16Step(crc_, check_[0]), check_[1]) == 0;
    }

    static bool quoted(uint8_t b) {
        return b == 0x03 || b == 0x05 || b == 0x10 || b == 0x11 || b == 0x13 || b == 0x15;
    }
    static void putQuoted(Bytes& out, uint8_t b) {
        if (quoted(b)) {
            out.push_back(kDle);
            out.push_back(uint8_t(b + 0x40));
        } else {
            out.push_back(b);
        }
    }
    Bytes frame(const Packet& p, bool damaged) const { return frameOf(p.sequence, p.data, crc, damaged); }

public:
    // A packet as it goes on the wire.
    static Bytes frameOf(int sequence, const Bytes& data, bool withCrc, bool damaged = false) {
        const uint8_t digit = uint8_t('0' + sequence);
        Bytes out{kDle, 'B', digit};
        uint16_t c = crc16Step(0xFFFF, digit);
        uint8_t s = checksumStep(0, digit);
        for (uint8_t b : data) {
            putQuoted(out, b);
            c = crc16Step(c, b);
            s = checksumStep(s, b);
        }
        out.push_back(kEtx);
        c = crc16Step(c, kEtx);
        s = checksumStep(s, kEtx);
        if (damaged) {
            c ^= 1;
            s ^= 1;
        }
        if (withCrc) {
            putQuoted(out, uint8_t(c >> 8));
            putQuoted(out, uint8_t(c));
        } else {
            putQuoted(out, s);
        }
        return out;
    }

private:
    void send(const Bytes& data) {
        current_ = (current_ + 1) % 10;
        inFlight_.push_back({current_, data});
        if (inFlight_.size() > maxInFlight) maxInFlight = unsigned(inFlight_.size());
        const bool damaged = damageSent && damageSent(sentCount_);
        ++sentCount_;
        emit(frame(inFlight_.back(), damaged));
    }
    void resendAll() {
        for (const Packet& p : inFlight_) {
            ++resent;
            emit(frame(p, false));
        }
    }
    void ack(int sequence) { emit({kDle, uint8_t('0' + sequence)}); }

    void next() {
        active_ = false;
        inFlight_.clear();
        if (phases_.empty()) {
            finished = true;
            return;
        }
        active_ = true;
        const Step& s = phases_.front();
        switch (s.kind) {
        case Phase::Enq: emit({kEnq}); break;
        case Phase::Plus: {
            const Offer& o = s.offer;
            send({'+', o.windowSend, o.windowReceive, o.blockSize, o.check});
            break;
        }
        case Phase::Download:
            down_ = Down::WaitT;
            offset_ = 0;
            dataPackets_ = 0;
            send(s.packet);
            break;
        case Phase::Upload:
        case Phase::Raw: send(s.packet); break;
        }
    }
    void done() {
        phases_.pop_front();
        next();
    }

    // DLE + DLE 0: the terminal speaks B+ and starts from sequence 0.
    void onHello() {
        helloPending_ = false;
        ++enqReplies;
        current_ = 0;
        crc = false;
        window_ = 1;
        dataSize_ = 511;
        if (!started_) {
            started_ = true;
            next();
        } else if (active_ && phases_.front().kind == Phase::Enq) {
            done();
        }
    }

    void onNak() {
        ++naksReceived;
        resendAll();
    }

    void onResync() {
        ++resyncs;
        ack(current_);
        ack(current_);
    }

    void onAck(int d) {
        bool known = false;
        for (const Packet& p : inFlight_) known = known || p.sequence == d;
        if (!known) return;
        while (!inFlight_.empty()) {
            const int s = inFlight_.front().sequence;
            inFlight_.pop_front();
            if (s == d) break;
        }
        if (active_ && phases_.front().kind == Phase::Download) downloadStep();
    }

    void downloadStep() {
        const Bytes& content = phases_.front().content;
        switch (down_) {
        case Down::WaitT: down_ = Down::Data; [[fallthrough]];
        case Down::Data:
            while (inFlight_.size() < window_ && offset_ < content.size()) {
                if (dataPackets_ == stallAfterData) return;
                if (failAfterData >= 0 && dataPackets_ >= failAfterData) {
                    if (!inFlight_.empty()) return;
                    down_ = Down::WaitFailure;
                    send({'F', 'X'});
                    return;
                }
                const size_t n = std::min<size_t>(dataSize_, content.size() - offset_);
                Bytes data{'N'};
                data.insert(data.end(), content.begin() + long(offset_), content.begin() + long(offset_ + n));
                offset_ += n;
                ++dataPackets_;
                send(data);
            }
            if (offset_ >= content.size() && inFlight_.empty()) {
                down_ = Down::WaitComplete;
                send({'T', 'C'});
            }
            return;
        case Down::WaitComplete:
        case Down::WaitFailure:
            if (inFlight_.empty()) done();
            return;
        }
    }

    void onPacket(bool good) {
        const Packet p = incoming_;
        const bool failure = !p.data.empty() && p.data[0] == 'F';
        if (!good) {
            ++naksSent;
            emit({kNak});
            return;
        }
        const int expected = (current_ + 1) % 10;
        if (!failure && p.sequence == current_) {
            fromTerminal.push_back(p);
            ack(current_);
            return;
        }
        if (!failure && p.sequence != expected) return;  // ahead of a lost one: it comes again
        if (refuseReceived && refuseReceived(receivedCount_++)) {
            ++naksSent;
            emit({kNak});
            return;
        }
        fromTerminal.push_back(p);
        current_ = p.sequence;
        inFlight_.clear();  // every packet of theirs answers ours
        ack(current_);
        if (failure) {
            failures.push_back(p.data);
            if (active_) done();
            return;
        }
        if (!active_) return;
        Step& s = phases_.front();
        switch (s.kind) {
        case Phase::Plus:
            if (p.data[0] == '+') {
                // The smaller offer of the two sides.
                const uint8_t theirCheck = p.data.size() > 4 ? p.data[4] : 0;
                const uint8_t theirBlock = p.data.size() > 3 ? p.data[3] : 0;
                const uint8_t theirReceive = p.data.size() > 2 ? p.data[2] : 0;
                crc = std::min(s.offer.check, theirCheck) == 1;
                unsigned block = std::min(s.offer.blockSize, theirBlock);
                dataSize_ = (block == 0 ? 4 : block) * 128;
                window_ = std::min(s.offer.windowSend, theirReceive) >= 1 ? 2 : 1;
                done();
            }
            return;
        case Phase::Upload:
            if (p.data[0] == 'N') {
                uploaded.insert(uploaded.end(), p.data.begin() + 1, p.data.end());
                uploadSizes.push_back(p.data.size() - 1);
            } else if (p.data[0] == 'T' && p.data.size() > 1 && p.data[1] == 'C') {
                done();
            }
            return;
        case Phase::Raw: done(); return;
        default: return;
        }
    }
};
