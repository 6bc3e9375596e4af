// A Zmodem sender played on the scripted peer for the receiver's tests: it
// picks the hex headers out of what the program sends and answers them the
// way a sender does (ZFILE on ZRINIT, the data from the position a ZRPOS
// asks for, "OO" on ZFIN), unless the test's own reaction takes the header.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/scripted_peer.h"
#include "support/zm_wire.h"

using namespace pixvane;

struct SenderScript {
    using Bytes = zmwire::Bytes;
    using Header = zmwire::SentHeader;

    // The file on offer; an empty name ends the batch at the first ZRINIT.
    std::string name = "pic.bin";
    std::string info;               // the text after the name's NUL
    Bytes data;
    uint8_t zf0 = 1, zf1 = 0;       // conversion and management
    unsigned chunk = 1024;
    bool crc32 = true;
    bool escapeAll = false;         // every control character escaped
    bool offered = false;

    std::vector<Header> headers;    // every hex header the program sent
    // Sees each header first; true when it answered itself.
    std::function<bool(ScriptedPeer&, const Header&)> react;

    Bytes offer() const {
        return zmwire::cat({zmwire::binHeader(4 /*ZFILE*/, zmwire::flags(zf0, zf1), crc32, escapeAll),
                            zmwire::subpacket(zmwire::fileInfo(name, info), 'k', crc32, escapeAll)});
    }

    // ZDATA from `from` to the end in subpackets, then ZEOF.
    Bytes dataFrom(uint32_t from) const {
        Bytes out = zmwire::binHeader(10 /*ZDATA*/, zmwire::pos(from), crc32, escapeAll);
        for (uint32_t at = from; at < data.size(); at += chunk) {
            const uint32_t end = std::min<uint32_t>(uint32_t(data.size()), at + chunk);
            const Bytes piece(data.begin() + at, data.begin() + end);
            out = zmwire::cat({out, zmwire::subpacket(piece, end == data.size() ? 'h' : 'i', crc32, escapeAll)});
        }
        if (from >= data.size()) out = zmwire::cat({out, zmwire::subpacket({}, 'h', crc32, escapeAll)});
        return zmwire::cat(
            {out, zmwire::binHeader(11 /*ZEOF*/, zmwire::pos(uint32_t(data.size())), crc32, escapeAll)});
    }

    void onHeader(ScriptedPeer& peer, const Header& h) {
        headers.push_back(h);
        if (react && react(peer, h)) return;
        switch (h.type) {
        case 1:   // ZRINIT
            if (name.empty() || offered) {
                peer.answer(zmwire::hexHeader(8 /*ZFIN*/, zmwire::pos(0), false));
            } else {
                offered = true;
                peer.answer(offer());
            }
            break;
        case 9:   // ZRPOS
            peer.answer(dataFrom(h.position()));
            break;
        case 8:   // ZFIN
            peer.answer(Bytes{'O', 'O'});
            break;
        default:
            break;
        }
    }

    // The reaction for ScriptedPeer: headers end with their LF.
    std::function<void(ScriptedPeer&, uint8_t)> reaction() {
        auto pending = std::make_shared<Bytes>();
        return [this, pending](ScriptedPeer& peer, uint8_t byte) {
            pending->push_back(byte);
            if (byte != '\n') return;
            for (const Header& h : zmwire::hexHeadersIn(*pending)) onHeader(peer, h);
            pending->clear();
        };
    }

    int count(int type) const {
        int n = 0;
        for (const Header& h : headers) n += h.type == type;
        return n;
    }
};
