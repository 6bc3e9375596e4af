// The Zmodem wire layer that the receiver and the sender share: the header
// forms (hex, binary with CRC-16, binary with CRC-32), ZDLE escaping, data
// subpackets with their four kinds of end, reading bytes with time-outs, the
// garbage limit before a header, recognising a cancel, and the cancel
// sequence that ends a failed transfer. Every byte goes out through
// hubSendByte and comes in through hubReceiveByte; nothing here draws.
//
// Compatibility: senders differ in the subpacket length they use. The common
// 8K extension sends up to 8192 data bytes in one subpacket; a reader sized
// for 1024 fails on every one of them, so the receiver reads subpackets with
// kZmMaxSubpacket. Some senders put XON/XOFF bare into the data stream even
// inside a frame (line-level flow control): the readers drop them
// everywhere, as the protocol asks. A hex header's CR LF is followed by XON
// from most peers; the reader takes up the CR LF and the next read drops the
// XON. Frame types and flags keep their published upper-case names.
#pragma once

#include <cstdint>

namespace pixvane {

// Wire characters.
constexpr uint8_t ZPAD = 0x2A;     // '*', starts every header
constexpr uint8_t ZDLE = 0x18;     // escape character, the same value as CAN
constexpr uint8_t ZDLEE = ZDLE ^ 0x40;  // the escaped form of ZDLE itself
constexpr uint8_t ZBIN = 0x41;     // 'A': binary header, CRC-16
constexpr uint8_t ZHEX = 0x42;     // 'B': hex header, CRC-16
constexpr uint8_t ZBIN32 = 0x43;   // 'C': binary header, CRC-32
constexpr uint8_t ZCRCE = 0x68;    // 'h': end of frame, no answer expected
constexpr uint8_t ZCRCG = 0x69;    // 'i': frame goes on, no answer expected
constexpr uint8_t ZCRCQ = 0x6A;    // 'j': frame goes on, answer with ZACK
constexpr uint8_t ZCRCW = 0x6B;    // 'k': end of frame, answer with ZACK
constexpr uint8_t ZRUB0 = 0x6C;    // 'l' after ZDLE: the byte 0x7F
constexpr uint8_t ZRUB1 = 0x6D;    // 'm' after ZDLE: the byte 0xFF
constexpr uint8_t kZmXon = 0x11;
constexpr uint8_t kZmXoff = 0x13;
constexpr uint8_t kZmCan = 0x18;
constexpr uint8_t kZmBackspace = 0x08;

// Frame types: the type byte of a header.
enum ZmFrameType : int {
    ZRQINIT = 0,
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZNAK = 6,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCRC = 13,
    ZCHALLENGE = 14,
    ZCOMPL = 15,
    ZCAN = 16,
    ZFREECNT = 17,
    ZCOMMAND = 18,
};

// Where the four header bytes sit. As a position they are little-endian
// (ZP0 lowest); as flags ZF0 is the last byte on the wire.
constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
constexpr int ZF3 = 0, ZF2 = 1, ZF1 = 2, ZF0 = 3;

// ZRINIT ZF0: what the receiver can do.
constexpr uint8_t CANFDX = 0x01;   // send and receive at once
constexpr uint8_t CANOVIO = 0x02;  // receive while writing to disk
constexpr uint8_t CANBRK = 0x04;   // send a break
constexpr uint8_t CANFC32 = 0x20;  // check CRC-32
constexpr uint8_t ESCCTL = 0x40;   // wants every control character escaped
constexpr uint8_t ESC8 = 0x80;     // wants the 8th bit escaped
// ZSINIT ZF0.
constexpr uint8_t TESCCTL = 0x40;  // the sender wants control characters escaped
constexpr uint8_t TESC8 = 0x80;
// ZFILE ZF0: conversion.
constexpr uint8_t ZCBIN = 1;       // binary
constexpr uint8_t ZCNL = 2;        // text: convert line ends
constexpr uint8_t ZCRESUM = 3;     // resume an interrupted file
// ZFILE ZF1, low 5 bits (ZMMASK): management.
constexpr uint8_t ZMMASK = 0x1F;
constexpr uint8_t ZMNEWL = 1;
constexpr uint8_t ZMCRC = 2;
constexpr uint8_t ZMAPND = 3;      // append to an existing file
constexpr uint8_t ZMCLOB = 4;
constexpr uint8_t ZMNEW = 5;
constexpr uint8_t ZMDIFF = 6;
constexpr uint8_t ZMPROT = 7;      // never overwrite an existing file
constexpr uint8_t ZMSKNOLOC = 0x80;
// ZCOMMAND ZF0.
constexpr uint8_t ZCACK1 = 1;      // acknowledge the command at once

// Results of the readers. zmReadByte, zmReadEscaped and zmReceiveData give a
// data byte 0..255, or one of these; zmReceiveHeader gives a frame type
// (0..255), ZCAN for a cancel, ZmFailed, ZmTimedOut, or a subpacket-end mark
// that turned up inside a binary header (the engines take that like any
// unexpected frame type).
constexpr int ZmGotFlag = 0x100;             // or'ed with an end letter
constexpr int ZmGotCrcE = ZmGotFlag | ZCRCE; // 0x168
constexpr int ZmGotCrcG = ZmGotFlag | ZCRCG;
constexpr int ZmGotCrcQ = ZmGotFlag | ZCRCQ;
constexpr int ZmGotCrcW = ZmGotFlag | ZCRCW; // 0x16B
constexpr int ZmGotCan = ZmGotFlag | kZmCan; // 0x118: five CAN inside escaped data
constexpr int ZmFailed = -1;    // bad CRC, bad escape, too long, too much garbage
constexpr int ZmTimedOut = -2;  // nothing came in time

constexpr bool zmIsSubpacketEnd(int result) { return result >= ZmGotCrcE && result <= ZmGotCrcW; }

// The longest data subpacket the receiver takes: the common 8K extension.
// Buffers are one byte larger, as zmReceiveData accepts maximum + 1 bytes.
constexpr unsigned kZmMaxSubpacket = 8192;
// The sender's longest subpacket and the file-name subpacket's limit.
constexpr unsigned kZmBlockMax = 1024;

// What the receiver announced in the ZRINIT with which it answered the last
// file's ZEOF; the sender offers the next file of the batch on it.
struct ZmReadyReceiver {
    bool ready = false;
    uint8_t header[4] = {};
};

// The one record of Zmodem engine state. The per-call fields get their
// defaults from zmResetFrameState, which both engines call when they start;
// pendingCancels, receiveTimeout, the attention string and the ready
// receiver are kept for the whole run (resetZmodemState starts a run
// afresh). The options that the keys and the command line change while a
// transfer runs (resume, report-skip-after-EOF) live beside the hub in
// transfer/zm_options.h, and the skip key in the hub's own flags.
struct ZmodemState {
    uint8_t txHeader[4] = {};    // header bytes of the next header to send
    uint8_t rxHeader[4] = {};    // header bytes of the last header received
    uint32_t rxPosition = 0;     // zmHeaderPosition(rxHeader) after each header read, good or bad
    uint8_t rxHeaderKind = 0;    // ZBIN, ZHEX, ZBIN32 of the last header; 0 while reading one
    bool rxUsesCrc32 = false;    // the last header received was ZBIN32
    bool txUsesCrc32 = false;    // sender: binary headers go out as ZBIN32
    bool headerCrc32 = false;    // CRC of the last header sent; its data subpackets use it
    bool escapeAllControl = false;  // escape every byte whose bits 5 and 6 are clear
    uint8_t lastSent = 0;        // last byte on the wire from zmSendEscaped (the @-CR rule)
    int pendingCancels = 0;      // CAN bytes still to hand to the readers after a local abort
    int receiveTimeout = 100;    // zmReadByte units (about 22 s)
    int garbageLimit = 1400;     // bytes zmReceiveHeader passes over before a header
    bool garbageOverrun = false; // its last ZmFailed was the garbage limit, not a bad header
    unsigned rxCount = 0;        // data bytes in the last subpacket read
    bool rxOverflow = false;     // the last subpacket read ran past its maximum
    unsigned blockLength = 128;  // sender: subpacket length
    unsigned receiverBufferLength = 16384;  // sender: buffer length the receiver announced
    bool wantCrc32 = true;       // sender: use CRC-32 when the receiver offers it
    uint8_t receiverFlags = 0;   // sender: ZF0 of the receiver's ZRINIT
    unsigned readsSinceAbortCheck = 0;  // zmReadByte looks at the keyboard every few bytes
    // Receiver: the sender's attention string from ZSINIT (read with maximum
    // 32), sent before every ZRPOS; kept from file to file of a batch.
    uint8_t attention[32 + 2] = {};
    ZmReadyReceiver readyReceiver;  // sender: kept between the calls of a batch
};
extern ZmodemState zmState;

// Sets the per-call defaults of zmState (escape-all off, garbage limit, block
// length 128, receiver buffer 16384, CRC-32 wanted, ...). pendingCancels,
// receiveTimeout, the attention string and the ready receiver are left
// alone.
void zmResetFrameState();

// Header bytes as a position.
void zmStorePosition(uint32_t position);           // into zmState.txHeader
uint32_t zmHeaderPosition(const uint8_t* bytes);

// One byte within about 4n ticks (2n attempts of one tick each): 0..255, CAN,
// or ZmTimedOut, which comes at once when the carrier is gone. A local abort
// (Esc, SIGTERM) turns into a run of CAN bytes, so every reader above meets
// it as a cancel.
int zmReadByte(int n);

// Sending. Nothing is returned; the bytes are queued with hubSendByte.
void zmSendEscaped(uint8_t byte);
void zmSendHexHeader(int type, const uint8_t* bytes);
void zmSendBinaryHeader(int type, const uint8_t* bytes);   // ZBIN32 when txUsesCrc32
// `end` is one of ZCRCE, ZCRCG, ZCRCQ, ZCRCW; the CRC is the one of the last
// header sent. A length of 0 is allowed.
void zmSendData(const uint8_t* buffer, unsigned length, uint8_t end);

// Reading. zmReadEscaped undoes the ZDLE escapes (binary headers and
// subpackets); zmReadHexChar reads a hex header's characters with bit 7
// cleared.
int zmReadEscaped();
int zmReadHexChar();
// Passes over up to garbageLimit bytes of garbage before a header; fills
// `bytes` (normally zmState.rxHeader) and zmState.rxPosition.
int zmReceiveHeader(uint8_t* bytes);
// A data subpacket into `buffer`, which must hold maximum + 1 bytes: a
// subpacket end (ZmGotCrcE..ZmGotCrcW) with zmState.rxCount set, or ZCAN,
// ZmFailed, ZmTimedOut. The CRC is that of the header before it.
int zmReceiveData(uint8_t* buffer, unsigned maximum);

// Ten CAN and ten backspaces, "Ending" on the panel, then up to 20 ticks for
// the transmitter to empty before the rest is purged.
void zmCancel();

}  // namespace pixvane
